// The packages context: what the "packages." routes need of the host
// besides the package backend. It gives the task runtime that package
// commands are accepted on, and the registered Unity projects (the paths
// that a fresh project inspection snapshot lists from the manager
// applications' settings) that a request's "projectPath" must name.
//
// Shared, reference-counted and read-only once built: the routes on the
// frame loop's thread and the package tasks hold it at the same time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orchestrator/runtime/task_runtime.hpp"

namespace kiv::provider_host {

struct PackagesContext {
  orchestrator::TaskRuntimePtr task_runtime;
  // Takes a fresh project inspection snapshot and answers the path text of
  // every project it lists, in its order. Called once per request that
  // checks a project, on the frame loop's thread.
  std::function<std::vector<std::string>()> registered_project_paths;
};

using PackagesContextPtr = std::shared_ptr<const PackagesContext>;

}  // namespace kiv::provider_host
