// Two task bodies that live beside the package bodies: the inspection run
// accepted by "inspection.requestRun", and the Editor launch accepted by
// "release.openForHandoff" and "release.openForInspection". They follow
// the same contract as every task body: a result value, the empty outcome
// (cancelled) or an error record (failed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::provider_host {

// What the inspection handler captures for one run: the project path and
// the second text come from the inspection service's own configuration,
// the avatar reference and global object id from the request.
struct InspectionRunRequest {
  std::filesystem::path project_path;
  std::string configured_text;
  json::Value avatar_ref;
  std::string avatar_global_object_id;
  std::string correlation_id;
};

// The inspection run through the Unity bridge, bound to the inspection
// service's context and bridge runner (shared by every run, so callable
// from several task threads): the inspection result value or an error.
using InspectionRun =
    std::function<Result<json::Value, orchestrator::AppErrorV1>(const InspectionRunRequest&)>;

// Runs the inspection once and returns its outcome unchanged.
orchestrator::TaskBody make_inspection_run_body(InspectionRun run, InspectionRunRequest request);

struct HandoffLaunch;

// The release hand-off service's Editor launcher: starts the Unity Editor
// on the hand-off's project and waits for its handshake. It is handed the
// whole captured hand-off (both flag bytes included). Answers whether the
// handshake timed out, or the launch error's text. Shared by every
// hand-off task, so callable from several task threads at once.
class ReleaseHandoffLauncher {
 public:
  virtual ~ReleaseHandoffLauncher() = default;
  virtual Result<bool, std::string> launch_and_await_handshake(const HandoffLaunch& launch) = 0;
};

// Builds the hand-off document from the build id, the project id, the
// Editor's executable path text, its version and the launch time.
using HandoffRecordBuilder = json::Value (*)(std::string_view build_id, std::string_view project_id,
                                             std::string_view exe_path,
                                             std::string_view editor_version,
                                             std::string_view occurred_at);

// {"schemaVersion": "0.2", "buildId", "projectId", "editor": {"exePath",
// "version"}, "occurredAt"}.
json::Value build_release_handoff_record(std::string_view build_id, std::string_view project_id,
                                         std::string_view exe_path, std::string_view editor_version,
                                         std::string_view occurred_at);
// The same with "operation": "release.openForInspection" after
// "schemaVersion".
json::Value build_release_inspection_record(std::string_view build_id, std::string_view project_id,
                                            std::string_view exe_path, std::string_view editor_version,
                                            std::string_view occurred_at);

struct HandoffLaunch {
  std::string build_id;
  std::string project_id;
  std::filesystem::path editor_exe;
  std::string editor_version;
  std::string correlation_id;
  // The managed project the Editor opens, the plan service's configuration
  // flag and the chosen Editor entry's flag.
  std::filesystem::path project_path;
  std::uint8_t config_flag = 0;
  std::uint8_t editor_flag = 0;
};

// Checks for cancellation once, before the launch (cancelled: the Editor
// is not started). A launch error fails the task with
// "kiv.job.handoff_launch_failed" (param "detail": the launcher's text), a
// handshake timeout with "kiv.task.timeout"; both of category
// external_failure. Otherwise the result is the hand-off document stamped
// with the clock's time.
orchestrator::TaskBody make_handoff_launch_body(std::shared_ptr<ReleaseHandoffLauncher> launcher,
                                                HandoffRecordBuilder build_record,
                                                std::shared_ptr<const orchestrator::Clock> clock,
                                                HandoffLaunch launch);

}  // namespace kiv::provider_host
