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

std::vector<std::string> drive_roots_from_mask(std::uint32_t mask) {
  std::vector<std::string> roots;
  for (int i = 0; i < 26; ++i) {
    if ((mask >> i) & 1u) roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  }
  return roots;
}

std::unique_ptr<DriveLister> system_drive_lister() { return std::make_unique<PosixDriveLister>(); }

Result<std::vector<std::string>, std::error_code> FakeDriveLister::list_logical_drives() {
  if (mask_ == 0) return Err(error_);
  return drive_roots_from_mask(mask_);
}

}  // namespace kiv::platform
