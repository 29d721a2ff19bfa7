// The release methods of a production line: "yox.production.upload"
// (build and upload through the VRChat SDK), "yox.production.localTest"
// (build and test locally), "yox.production.bakeTurntable" (the 60-frame
// turntable), and the queries "yox.production.releaseState" and
// "yox.production.turntableFrame". The production router offers every
// request to this handler before its own methods; it declines every other
// name.
//
// The commands check their parameters at once, run the release
// preconditions only while the Unity work lane is idle (a queued task meets
// them again inside its job), and queue the job on the lane; the answer is
// the task's receipt. The release commands read no command id: a resent
// upload queues a second one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"

namespace kiv::orchestrator {
class ProductionService;
}

namespace kiv::provider_host {

// The work a release command hands to the Unity work lane.
struct YoxReleaseWork {
  std::string method;       // the full method name, as received
  std::string run_id;
  std::string avatar_name;  // upload only
  std::shared_ptr<const orchestrator::ProductionService> service;
};

// The three release jobs a task runs.
struct YoxReleaseJobs {
  using Done = Result<void, orchestrator::AppErrorV1>;
  Done (*upload)(const orchestrator::ProductionService& service, std::string_view run_id,
                 std::string_view avatar_name, orchestrator::TaskContext& task);
  Done (*local_test)(const orchestrator::ProductionService& service, std::string_view run_id,
                     orchestrator::TaskContext& task);
  Done (*bake_turntable)(const orchestrator::ProductionService& service, std::string_view run_id,
                         orchestrator::TaskContext& task);
};

// The jobs of the production service.
const YoxReleaseJobs& production_release_jobs();

// The sibling handler: none for a method outside the five; otherwise the
// answer value or the production error (parameter refusals, the
// preconditions' and the stores' errors, the lane's refusal, unchanged).
std::optional<ProductionRouteOutcome> handle_yox_release_request(const YoxProductionRoutes& routes,
                                                                 std::string_view method,
                                                                 const json::Value& payload);

// The task body: the method's job, then {"schemaVersion":"0.1",
// "operation":"yox.production","runId"}; no result (the task ends
// cancelled) when cancellation was asked for during an upload or a bake
// that succeeded. A job's error is the task's error.
orchestrator::TaskBodyOutcome run_yox_release_work(const YoxReleaseWork& work, const YoxReleaseJobs& jobs,
                                                   orchestrator::TaskContext& task);

}  // namespace kiv::provider_host
