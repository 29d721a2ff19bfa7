// A scripted deployment backend for tests: fixed region, observations and
// installer; per-component step results and activity scripts; a hook that
// runs inside `execute_step` (to request a stop mid-step); a record of the
// calls it received.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/deployment/deployment_backend.hpp"

namespace kiv::test_support {

class FakeDeploymentBackend : public orchestrator::DeploymentBackend {
 public:
  orchestrator::DownloadRegion region = orchestrator::DownloadRegion::Other;
  std::vector<orchestrator::DeploymentObservation> observations;
  std::optional<orchestrator::DeploymentInstaller> installer;
  // By component: the code a step ends with (absent: success).
  std::map<std::string, std::string> step_codes;
  // By component: the activities reported during the step, in order.
  std::map<std::string, std::vector<orchestrator::DeploymentActivity>> activities;
  // Runs at the start of each step (before its activities).
  std::function<void(const orchestrator::DeploymentStep&)> during_step;
  // Observations answered after a step of that component succeeded.
  std::map<std::string, std::vector<orchestrator::DeploymentObservation>> observations_after;

  // What was called, in order: "region", "observe", "installer", "step:<component>".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // What each activity report answered.
  std::vector<std::optional<std::string>> report_answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

  orchestrator::DownloadRegion detect_download_region() override {
    record("region");
    return region;
  }
  std::vector<orchestrator::DeploymentObservation> observe(const orchestrator::DeploymentIntent&) override {
    record("observe");
    std::lock_guard lock(mutex_);
    return observations;
  }
  std::optional<orchestrator::DeploymentInstaller> resolve_installer(const orchestrator::DeploymentIntent&) override {
    record("installer");
    return installer;
  }
  Result<void, orchestrator::DeploymentErrorCode> execute_action(
      const orchestrator::DeploymentIntent&, orchestrator::DeploymentAction, const std::optional<orchestrator::DeploymentInstaller>&,
      const orchestrator::DeploymentActivityCallback&) override {
    record("action");
    return Err(std::string("kiv.deployment.action_refused"));
  }
  Result<void, orchestrator::DeploymentErrorCode> execute_step(const orchestrator::DeploymentIntent&,
                                                               const orchestrator::DeploymentStep& step,
                                                               const std::optional<orchestrator::DeploymentInstaller>&,
                                                               const orchestrator::DeploymentActivityCallback& report) override {
    record("step:" + step.component);
    if (during_step) during_step(step);
    for (const orchestrator::DeploymentActivity& activity : activities[step.component]) {
      auto answer = report(activity);
      {
        std::lock_guard lock(mutex_);
        answers_.push_back(answer);
      }
      if (answer) return Err(*answer);
    }
    if (auto it = step_codes.find(step.component); it != step_codes.end()) return Err(it->second);
    if (auto it = observations_after.find(step.component); it != observations_after.end()) {
      std::lock_guard lock(mutex_);
      observations = it->second;
    }
    return {};
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::optional<std::string>> answers_;
};

}  // namespace kiv::test_support
