// The file exchanges with a Unity Editor that has a line's work project
// open: open the project for the VRChat SDK, upload the Avatar, build it for
// a local test, and save and close Unity.
//
// Each exchange writes a command into the project's exchange folder
// ".kiv/bridge", which the editor bridge inside Unity watches, and then polls
// the folder every 250 ms on the adapter's monotonic clock for the bridge's
// answer, seeing the task's cancellation on every pass. Nothing is kept in
// the process between calls; files of an earlier exchange are removed before
// a new command is written, so an old answer is never taken for a new one.
//
// Answer files are read only as regular files (never through a link, never
// blocking on a pipe) of at most 262,144 bytes; anything else counts as "no
// answer yet".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::provider_host {

class YoxProductionAdapter;

inline constexpr std::chrono::milliseconds kExchangePollInterval{250};
inline constexpr std::uint64_t kAnswerFileMaxBytes = 262144;
inline constexpr std::string_view kExchangeFolder = ".kiv/bridge";
inline constexpr std::string_view kHandoffFromDesktopVariable = "KIV_YOX_HANDOFF_FROM_DESKTOP";

// What an exchange asks of its task: whether to stop (the task runtime's
// cancelled error, correlation "yox-production") and where its one progress
// report goes.
struct ExchangeTask {
  std::function<Result<void, orchestrator::AppErrorV1>()> fail_if_cancelled;
  std::function<void(json::Value)> report_progress;
};

// The hooks of a running task.
ExchangeTask exchange_task_of(orchestrator::TaskContext& task);

// "<projectRoot>/.kiv/bridge".
std::filesystem::path exchange_folder_of(const orchestrator::ProductionRun& line);

// The Avatar identity of the line's result ("facts"."avatarGlobalObjectId"),
// or "result_invalid" "Result has no Avatar identity." unless it is a
// non-empty text.
Result<std::string, orchestrator::AppErrorV1> require_avatar_identity(const orchestrator::ProductionRun& line);

// Whether the desktop application opens Unity itself: the hand-off variable
// is exactly "1".
bool handoff_from_desktop();

// Writes `object` as two-space pretty JSON without a trailing line break to
// the target's "pending" sibling (its extension replaced) and renames that
// over the target. Failure: "upload_failed" with the I/O text.
Result<void, orchestrator::AppErrorV1> write_exchange_file(const std::filesystem::path& target,
                                                           const json::Value& object);

// An answer of the editor: the parsed object when the file is a regular file
// of at most 262,144 bytes holding JSON whose "schemaVersion" is "0.1",
// whose "runId" is `run_id` and whose `id_member` is `id`; else nothing.
std::optional<json::Value> read_sdk_answer_file(const std::filesystem::path& path, std::string_view run_id,
                                                std::string_view id_member, std::string_view id);
std::optional<json::Value> read_upload_receipt(const std::filesystem::path& path, std::string_view run_id,
                                               std::string_view upload_id);
std::optional<json::Value> read_local_test_receipt(const std::filesystem::path& path, std::string_view run_id,
                                                   std::string_view test_id);

// Removes one exchange file; a missing file is fine. The system's error
// otherwise.
std::error_code remove_exchange_file(const std::filesystem::path& path);

// Whether the path's own metadata can be read (the file exists in some form).
bool exchange_file_exists(const std::filesystem::path& path);

// Whether a running Editor holds the line's work project.
bool work_project_held(const YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line);

// Starts the line's Editor on its work project for the user, unless the
// desktop application does that itself or an Editor holds the project
// already ("open_failed" when it cannot start). The Editor outlives this
// process: the user may have unsaved scenes in it.
Result<void, orchestrator::AppErrorV1> start_editor_unless_desktop_opens(const YoxProductionAdapter& adapter,
                                                                        const orchestrator::ProductionRun& line);

// "sdk_busy" while "yox-upload.json", "yox-upload.started", "yox-test.json"
// or "yox-test.started" exists in the project's exchange folder.
Result<void, orchestrator::AppErrorV1> refuse_while_sdk_task_pending(const std::filesystem::path& project_root);

// Opens the line's work project in an interactive Unity Editor for the
// VRChat SDK and waits up to 10 minutes until the bridge reports the work
// scene open with the line's Avatar selected; returns the bridge's result.
Result<json::Value, orchestrator::AppErrorV1> open_work_project_for_sdk(YoxProductionAdapter& adapter,
                                                                       const orchestrator::ProductionRun& line,
                                                                       const ExchangeTask& task);

// Hands an upload to the bridge and relays its progress until its result
// (at most 90 minutes; 10 minutes for the SDK to pick the upload up).
Result<orchestrator::UploadOutcome, orchestrator::AppErrorV1> run_upload_exchange(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line, const orchestrator::UploadInput& input,
    const ExchangeTask& task, const orchestrator::SdkTaskProgressCallback& progress);

// Hands a local build-and-test to the bridge and relays its progress until
// its result (at most 60 minutes; 10 minutes for the editor to answer).
// Cancellation reaches the editor only before it takes the test into work.
Result<orchestrator::LocalTestOutcome, orchestrator::AppErrorV1> run_local_test_exchange(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line, std::string_view test_id,
    const ExchangeTask& task, const orchestrator::SdkTaskProgressCallback& progress);

// Asks the bridge to save the open scenes and assets and quit Unity, and
// watches its receipt and Unity's hold on the project for two minutes. A
// save that fails inside Unity, or a time-out, is a result, not an error.
Result<orchestrator::EditorCloseResult, orchestrator::AppErrorV1> run_editor_close_exchange(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line, const ExchangeTask& task);

}  // namespace kiv::provider_host
