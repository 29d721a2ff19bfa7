// The environment services of the host: what "environment.getSnapshot"
// observes the machine with.
#pragma once

#include <memory>
#include <string>

#include "common/result.hpp"
#include "orchestrator/environment/environment_snapshot.hpp"

namespace kiv::provider_host {

struct EnvironmentService {
  orchestrator::EnvironmentObserver observer;
};

// The environment services of this process: the environment defaults built
// from its environment variables and its registry source (the registry
// fixture that KIV_REGISTRY_FIXTURE names, else an empty registry), with the
// editors root of KIV_UNITY_EDITORS_ROOT when set; the system's process
// runner and clock. Fails only when the registry fixture does not load.
Result<std::shared_ptr<const EnvironmentService>, std::string> make_host_environment_service();

}  // namespace kiv::provider_host
