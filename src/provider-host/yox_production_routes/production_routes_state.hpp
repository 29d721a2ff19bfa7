// What the production routes work on: the production service, the one Unity
// work lane, the operations the Unity-work tasks run and the sibling
// handlers that answer their own production methods first. Built once at
// start-up with the production service and shared by the main thread, the
// read workers and the lane tasks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {
class ProductionService;
}

namespace kiv::provider_host {

class UnityWorkLaneState;
class UnityWorkOperations;
struct YoxProductionRoutes;

using ProductionRouteOutcome = Result<json::Value, orchestrator::AppErrorV1>;

// A handler that answers some production methods of its own (the share
// image and release routes): its value or error when the method is one of
// its own, none otherwise.
using SiblingProductionRoute = std::function<std::optional<ProductionRouteOutcome>(
    const YoxProductionRoutes& routes, std::string_view method, const json::Value& payload)>;

struct YoxProductionRoutes {
  std::shared_ptr<const orchestrator::ProductionService> service;
  std::shared_ptr<UnityWorkLaneState> lanes;
  // What the Unity-work tasks run (absent: no Unity-work arm submits).
  std::shared_ptr<const UnityWorkOperations> operations;
  // Asked in order before the router's own checks.
  std::vector<SiblingProductionRoute> siblings;
};

}  // namespace kiv::provider_host
