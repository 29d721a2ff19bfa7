// POSIX has no elevated shell launch: every launch is Unsupported.
#include "platform/elevated_launcher.hpp"

namespace kiv::platform {
namespace {

class UnsupportedElevatedLauncher final : public ElevatedLauncher {
 public:
  Result<ElevatedLaunchResult, ElevatedLaunchError> launch(const ElevatedLaunchRequest&) override {
    return Err(ElevatedLaunchError{ElevatedLaunchError::Kind::Unsupported, {}});
  }
};

}  // namespace

std::shared_ptr<ElevatedLauncher> system_elevated_launcher() {
  return std::make_shared<UnsupportedElevatedLauncher>();
}

}  // namespace kiv::platform
