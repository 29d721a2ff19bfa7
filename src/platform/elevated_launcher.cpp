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

Result<ElevatedLaunchResult, ElevatedLaunchError> RecordingElevatedLauncher::launch(
    const ElevatedLaunchRequest& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  return outcome_;
}

void RecordingElevatedLauncher::answer(Result<ElevatedLaunchResult, ElevatedLaunchError> outcome) {
  std::lock_guard lock(mu_);
  outcome_ = std::move(outcome);
}

std::vector<ElevatedLaunchRequest> RecordingElevatedLauncher::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace kiv::platform
