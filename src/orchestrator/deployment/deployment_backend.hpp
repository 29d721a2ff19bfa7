// The machine-facing side of environment deployment, as planning and the
// deployment task see it: detect the download region, observe the
// components an intent concerns, resolve the Unity installer, and carry out
// one planned step. Built once at start-up and shared; every operation runs
// synchronously on the caller's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/deployment_records.hpp"

namespace kiv::orchestrator {

// A "kiv.deployment." error code.
using DeploymentErrorCode = std::string;

// Called synchronously from inside a step with each progress report of the
// installers; answers nothing to go on, or the code that ends the step
// ("kiv.deployment.cancelled" once the deployment must stop).
using DeploymentActivityCallback =
    std::function<std::optional<DeploymentErrorCode>(const DeploymentActivity& activity)>;

class DeploymentBackend {
 public:
  virtual ~DeploymentBackend() = default;

  // Never fails: a failed detection is "unknown". May reach the network.
  virtual DownloadRegion detect_download_region() = 0;

  // What the machine has of the components and tools `intent` concerns;
  // observes only, never fails (a component it could not judge has presence
  // "detection_failed", one it did not look at is left out).
  virtual std::vector<DeploymentObservation> observe(const DeploymentIntent& intent) = 0;

  // The Unity installer for an intent with an avatar purpose; none without
  // one, or when there is none.
  virtual std::optional<DeploymentInstaller> resolve_installer(const DeploymentIntent& intent) = 0;

  // Runs one action on a step it builds itself; not used by the deployment
  // task.
  virtual Result<void, DeploymentErrorCode> execute_action(const DeploymentIntent& intent, DeploymentAction action,
                                                           const std::optional<DeploymentInstaller>& installer,
                                                           const DeploymentActivityCallback& report) = 0;

  // Carries out one planned installing step; the callback is never called
  // after it returns.
  virtual Result<void, DeploymentErrorCode> execute_step(const DeploymentIntent& intent, const DeploymentStep& step,
                                                         const std::optional<DeploymentInstaller>& installer,
                                                         const DeploymentActivityCallback& report) = 0;
};

}  // namespace kiv::orchestrator
