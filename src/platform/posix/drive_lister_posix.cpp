#include "platform/drive_lister.hpp"

namespace kiv::platform {
namespace {

class PosixDriveLister final : public DriveLister {
 public:
  Result<std::vector<std::string>, std::error_code> list_logical_drives() override {
    return std::vector<std::string>{};
  }
};

}  // namespace

std::unique_ptr<DriveLister> system_drive_lister() { return std::make_unique<PosixDriveLister>(); }

}  // namespace kiv::platform
