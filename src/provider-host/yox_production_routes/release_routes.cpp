/*
 * Answers the release methods of a production line and runs the jobs behind those that are
 * commands. The method name is looked up in a fixed table, and the row found drives the rest: the
 * expected request kind, the allowed keys and the branch taken. Queries are answered on the
 * calling thread from the production service. A command is packed into a task body and queued on
 * the Unity work lane, so its caller receives a task id and not the job's outcome. When the task
 * runs, the body looks the same name up again, picks one job and turns its end into the task's
 * result.
 */
#include "provider-host/yox_production_routes/release_routes.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/task_lane.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/local_test/local_test_job.hpp"
#include "orchestrator/yox_production/release/release_gates.hpp"
#include "orchestrator/yox_production/release/release_state.hpp"
#include "orchestrator/yox_production/release/turntable_bake.hpp"
#include "orchestrator/yox_production/release/turntable_frames.hpp"
#include "common/base64.hpp"
#include "orchestrator/yox_production/release/upload_job.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_release_routes {

namespace ko = orchestrator;
using ko::AppErrorV1;
using ko::new_yox_production_error;

enum class ReleaseMethod { Upload, LocalTest, BakeTurntable, ReleaseState, TurntableFrame };

// One table row; `command` decides whether the payload must be of kind "command" or "query".
struct ReleaseMethodRow {
  std::string_view name;
  ReleaseMethod method;
  bool command;
  // Shorter key sets are padded with empty texts, which has_exact_keys skips, so a method with
  // more than four keys needs a larger array.
  std::array<std::string_view, 4> keys;  // the exact key set of "params"
};

constexpr ReleaseMethodRow kReleaseMethods[] = {
    {"yox.production.upload", ReleaseMethod::Upload, true, {"schemaVersion", "runId", "avatarName", "rightsConfirmed"}},
    {"yox.production.localTest", ReleaseMethod::LocalTest, true, {"schemaVersion", "runId", "", ""}},
    {"yox.production.bakeTurntable", ReleaseMethod::BakeTurntable, true, {"schemaVersion", "runId", "", ""}},
    {"yox.production.releaseState", ReleaseMethod::ReleaseState, false, {"schemaVersion", "runId", "", ""}},
    {"yox.production.turntableFrame", ReleaseMethod::TurntableFrame, false, {"schemaVersion", "runId", "index", ""}},
};

// The name must match as a whole, case included. The pointer leads into the constant table, so it
// stays valid for the life of the program.
const ReleaseMethodRow* find_release_method(std::string_view method) {
  for (const ReleaseMethodRow& row : kReleaseMethods) {
    if (row.name == method) return &row;
  }
  return nullptr;
}

// Signed, so that it compares directly with a signed index; the refusal text "0 to 59" repeats the
// limit and has to change with it.
constexpr std::int64_t kTurntableFrames = 60;

AppErrorV1 params_invalid(std::string detail) { return new_yox_production_error("params_invalid", std::move(detail)); }

// Gives null for a missing key or a value that is no object; a member that holds JSON null still
// gives a pointer. The pointer leads into `object` and must not outlive it.
const json::Value* release_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Finding every named key and then comparing the counts rules out extra keys without listing them.
// For releaseState two keys are expected, so a request that also sends "index" has size 3 and
// fails.
bool has_exact_keys(const json::Value& params, const ReleaseMethodRow& row) {
  std::size_t expected = 0;
  for (std::string_view key : row.keys) {
    if (key.empty()) continue;
    ++expected;
    if (!params.contains(std::string(key))) return false;
  }
  return params.size() == expected;
}

// The preconditions of a command, run when the lane is idle.
Result<void, AppErrorV1> check_release_preconditions(ReleaseMethod method, const ko::ProductionService& service,
                                                     const std::string& run_id, const std::string& avatar_name) {
  switch (method) {
    case ReleaseMethod::Upload:
      return ko::check_release_request_preconditions(service, run_id, avatar_name);
    case ReleaseMethod::LocalTest:
      return ko::check_release_editor_and_project(service, run_id);
    // Only BakeTurntable gets here, because handle_release_method returns for both queries before
    // it runs this check.
    default:
      return ko::check_turntable_preconditions(service, run_id);
  }
}

// The order of the steps decides which error a request with several faults gets, and later steps
// rely on earlier ones having passed.
ProductionRouteOutcome handle_release_method(const YoxProductionRoutes& routes, const ReleaseMethodRow& row,
                                             const json::Value& payload) {
  // 2. The kind.
  if (!request_kind_is(payload, row.command ? "command" : "query")) {
    return Err(params_invalid("Production method kind does not match its operation."));
  }
  // 3. The params object.
  const json::Value* params = release_member(payload, "params");
  if (params == nullptr || !params->is_object()) return Err(params_invalid("Missing params."));
  // 4. Keys and version.
  if (!has_exact_keys(*params, row) || !has_schema_version(*params, "0.1")) {
    return Err(params_invalid("Unknown keys or unsupported production version."));
  }
  // 5. The line.
  const json::Value* run = release_member(*params, "runId");
  if (!run->is_string() || run->get_ref<const std::string&>().empty()) return Err(params_invalid("Missing runId."));
  const std::string run_id = run->get<std::string>();
  // 6. The upload's rights and name.
  std::string avatar_name;
  if (row.method == ReleaseMethod::Upload) {
    const json::Value* rights = release_member(*params, "rightsConfirmed");
    // Only the JSON boolean true counts as consent; the text "true" or the number 1 is refused
    // like false. This comes before the name check, so a request that fails both reports
    // rights_unconfirmed.
    if (!rights->is_boolean() || !rights->get<bool>()) {
      return Err(new_yox_production_error("rights_unconfirmed", "Confirm that you have the rights to upload this content."));
    }
    const json::Value* name = release_member(*params, "avatarName");
    if (!name->is_string()) return Err(params_invalid("Missing avatarName."));
    avatar_name = name->get<std::string>();
    KIV_TRY_VOID(ko::check_release_avatar_name(avatar_name));
  }
  const ko::ProductionService& service = *routes.service;
  // 7. One turntable frame.
  if (row.method == ReleaseMethod::TurntableFrame) {
    const json::Value* index = release_member(*params, "index");
    std::optional<std::uint32_t> frame_index;
    // The JSON library stores integers as signed or unsigned, so both forms are read. 59 passes
    // here; 60 fails here and again in the signed branch; -1 fails on its sign; 1.0 is a
    // floating-point number, matches neither branch and is refused.
    if (index->is_number_unsigned() && index->get<std::uint64_t>() < static_cast<std::uint64_t>(kTurntableFrames)) {
      frame_index = static_cast<std::uint32_t>(index->get<std::uint64_t>());
    } else if (index->is_number_integer() && index->get<std::int64_t>() >= 0 &&
               index->get<std::int64_t>() < kTurntableFrames) {
      frame_index = static_cast<std::uint32_t>(index->get<std::int64_t>());
    }
    if (!frame_index) return Err(params_invalid("A turntable frame index is 0 to 59."));
    KIV_TRY(std::string png, ko::read_turntable_frame_png(service, run_id, *frame_index));
    json::Value answer = json::Value::object();
    answer["schemaVersion"] = "0.1";
    answer["runId"] = run_id;
    answer["index"] = *frame_index;
    answer["mediaType"] = "image/png";
    // JSON text cannot carry raw PNG bytes, hence the base64.
    answer["data"] = common::encode_base64_standard_padded(png);
    return answer;
  }
  // 8. The release view.
  if (row.method == ReleaseMethod::ReleaseState) return ko::build_release_state_view(service, run_id);
  // 9. The preconditions, only while no Unity work runs or waits.
  UnityWorkLaneState& lanes = *routes.lanes;
  // On a busy lane the preconditions are skipped and the command is still offered to the lane, so
  // a receipt does not prove that they hold.
  if (orchestrator::is_lane_idle(*lanes.lane())) {
    KIV_TRY_VOID(check_release_preconditions(row.method, service, run_id, avatar_name));
  }
  // 10. The task on the lane.
  YoxReleaseWork work{std::string(row.name), run_id, avatar_name, routes.service};
  orchestrator::TaskCommand task;
  // The correlation id is optional and sits beside "params", not inside it; one that is missing or
  // not a text is ignored without an error.
  if (const json::Value* correlation = release_member(payload, "correlationId");
      correlation != nullptr && correlation->is_string()) {
    task.correlation_id = correlation->get<std::string>();
  }
  task.body = [work = std::move(work)](orchestrator::TaskContext& context) -> orchestrator::TaskBodyOutcome {
    return run_yox_release_work(work, production_release_jobs(), context);
  };
  // `work` has been moved into the body by now, so the lane and the receipt use `run_id` and the
  // row's name. A refusal by the lane returns here and no receipt is built.
  KIV_TRY(orchestrator::CommandAcceptedV1 accepted,
          lanes.submit_unity_lane_command(std::move(task), run_id, std::string(row.name)));
  // 11. The receipt.
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["operation"] = std::string(row.name);
  answer["runId"] = run_id;
  answer["taskId"] = accepted.task_id;
  return answer;
}

}  // namespace detail_release_routes

const YoxReleaseJobs& production_release_jobs() {
  // The order must match the fields of YoxReleaseJobs. The local test and the bake share one
  // signature, so swapping them would still compile and run the wrong job.
  static const YoxReleaseJobs kJobs{orchestrator::build_and_upload_line, orchestrator::build_and_test_line_locally,
                                    orchestrator::bake_turntable};
  return kJobs;
}

std::optional<ProductionRouteOutcome> handle_yox_release_request(const YoxProductionRoutes& routes,
                                                                 std::string_view method,
                                                                 const json::Value& payload) {
  const detail_release_routes::ReleaseMethodRow* row = detail_release_routes::find_release_method(method);
  // An empty optional means "not a release method", so the caller can try its own; a refused
  // release request comes back as a filled optional that holds the error.
  if (row == nullptr) return std::nullopt;
  return detail_release_routes::handle_release_method(routes, *row, payload);
}

orchestrator::TaskBodyOutcome run_yox_release_work(const YoxReleaseWork& work, const YoxReleaseJobs& jobs,
                                                   orchestrator::TaskContext& task) {
  // The service is dereferenced for whichever job is chosen, so work without one stops here.
  if (!work.service) fatal("release work without its production service");
  // Any name outside the table bakes the turntable.
  const detail_release_routes::ReleaseMethodRow* row = detail_release_routes::find_release_method(work.method);
  const bool upload = row != nullptr && row->method == detail_release_routes::ReleaseMethod::Upload;
  const bool local_test = row != nullptr && row->method == detail_release_routes::ReleaseMethod::LocalTest;
  // Exactly one job runs, on the calling task's thread, and only the upload is given the avatar
  // name.
  YoxReleaseJobs::Done done = local_test ? jobs.local_test(*work.service, work.run_id, task)
                              : upload   ? jobs.upload(*work.service, work.run_id, work.avatar_name, task)
                                         : jobs.bake_turntable(*work.service, work.run_id, task);
  // The job's error is tested before cancellation, so a job that fails after a cancel request ends
  // with its error and not as cancelled.
  if (!done) return Err(std::move(done).error());
  // A local test that succeeded reports its result even when cancellation was requested meanwhile;
  // an upload or a bake in the same position gives no result.
  if (!local_test && orchestrator::is_task_cancellation_requested(task)) {
    return std::optional<json::Value>();
  }
  json::Value result = json::Value::object();
  result["schemaVersion"] = "0.1";
  // This is the fixed family name, unlike the receipt, whose "operation" is the full method name.
  result["operation"] = "yox.production";
  result["runId"] = work.run_id;
  return std::optional<json::Value>(std::move(result));
}

}  // namespace kiv::provider_host
