#include "platform/elevated_launcher.hpp"

namespace kiv::platform {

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
