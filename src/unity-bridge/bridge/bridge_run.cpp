/*
 * Carries one editor command from request to result, with the files of a run tied together by its
 * command id. A run writes the request, clears the old result, builds the argument list, starts
 * the Editor through the process runner and judges the report before it opens the result file. The
 * order matters: writing the request also checks the id, and the later steps build paths from that
 * id without checking it again. Failures come back as `BridgeRunError` values made by the small
 * factory functions.
 */
#include "unity-bridge/bridge/bridge_run.hpp"

#include <algorithm>
#include <cerrno>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/projects/snapshots.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using orchestrator::BridgeOperation;
using orchestrator::ProcessError;
using project_manager::IoErrorKind;

namespace {

// Joins text only and touches no disk. With folder ".kiv/bridge", id "c1" and suffix
// ".result.json" it gives <root>/.kiv/bridge/c1.result.json. The id is not checked here.
fs::path exchange_file(const fs::path& root, std::string_view folder, std::string_view command_id,
                       std::string_view suffix) {
  std::string name(command_id);
  name += suffix;
  return root / folder / name;
}

std::string path_text(const fs::path& path) { return common::path_to_utf8_lossy(path); }

// An operating-system failure keeps its error code; the other two kinds have only a message to
// pass on. `Other` leaves the switch and is built by the last line.
IoError io_error_of(const ProcessError& error) {
  switch (error.kind) {
    case ProcessError::Kind::Os:
      return project_manager::os_io_error(error.os_error);
    case ProcessError::Kind::InvalidInput:
      return project_manager::io_error(IoErrorKind::InvalidInput, error.message);
    case ProcessError::Kind::Other:
      break;
  }
  return project_manager::io_error(IoErrorKind::Other, error.message);
}

// Removes whatever file or link stands under the result name. A folder of
// that name cannot be removed this way and fails the run.
Result<void, IoError> delete_stale_result(const fs::path& result_path) {
  auto removed = common::remove_file(result_path);
  // No file is the usual case for a new command id, so it counts as success.
  if (removed || removed.error() == std::errc::no_such_file_or_directory) return ok;
  return Err(project_manager::os_io_error(removed.error()));
}

}  // namespace

// Each factory sets only the fields that belong to its kind; the rest keep their defaults.
BridgeRunError BridgeRunError::io_failure(IoError error) {
  BridgeRunError e;
  e.kind = Kind::Io;
  e.io = std::move(error);
  return e;
}

// `run_bridge_command` derives both arguments from one optional, so they agree: code 3 gives true
// and 3, no code gives false and none.
BridgeRunError BridgeRunError::unity_exited(bool exited, std::optional<std::int32_t> exit_code) {
  BridgeRunError e;
  e.kind = Kind::UnityExited;
  e.exited = exited;
  e.exit_code = exit_code;
  return e;
}

BridgeRunError BridgeRunError::of(Kind kind) {
  BridgeRunError e;
  e.kind = kind;
  return e;
}

BridgeRunError BridgeRunError::result_invalid(std::string message) {
  BridgeRunError e;
  e.kind = Kind::ResultInvalid;
  e.json_error = std::move(message);
  return e;
}

// Leaves out the details held in `io` and `json_error`; a caller that wants them reads the fields.
std::string BridgeRunError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "bridge file operation failed";
    case Kind::UnityExited:
      if (exit_code) return "Unity exited unsuccessfully (Some(" + std::to_string(*exit_code) + "))";
      return "Unity exited unsuccessfully (None)";
    case Kind::TimedOut:
      return "Unity did not finish within the budget";
    case Kind::Cancelled:
      return "Unity was stopped on request";
    case Kind::CleanupUnverified:
      return "Unity child-process cleanup could not be verified";
    case Kind::ResultMissing:
      return "Unity did not write a bridge result";
    case Kind::ResultInvalid:
      return "Unity wrote an invalid bridge result";
  }
  // Reached only when `kind` holds a value outside the enum.
  return "bridge file operation failed";
}

fs::path bridge_request_path(const fs::path& project_root, std::string_view command_id) {
  return exchange_file(project_root, ".kiv/bridge", command_id, ".request.json");
}

fs::path bridge_result_path(const fs::path& project_root, std::string_view command_id) {
  return exchange_file(project_root, ".kiv/bridge", command_id, ".result.json");
}

fs::path bridge_log_path(const fs::path& project_root, std::string_view command_id) {
  return exchange_file(project_root, ".kiv/logs", command_id, ".log");
}

// The empty suffix makes the id itself the folder name. This only names the folder and does not
// create it.
fs::path bridge_previews_folder(const fs::path& project_root, std::string_view command_id) {
  return exchange_file(project_root, ".kiv/previews", command_id, "");
}

Result<fs::path, IoError> write_bridge_request(const fs::path& project_root, std::string_view command_id,
                                               const BridgeCommand& request) {
  // Has to come first, because the id becomes part of a file name: a "/" in it would lead out of
  // the exchange folder.
  KIV_TRY_VOID(project_manager::validate_identifier_text(command_id));
  auto created = common::create_private_directories(project_root / ".kiv/bridge");
  if (!created) return Err(project_manager::from_fs_error(created.error()));
  fs::path path = bridge_request_path(project_root, command_id);
  auto written = common::write_file_in_place(path, orchestrator::serialize_bridge_command(request));
  if (!written) return Err(project_manager::from_fs_error(written.error()));
  return path;
}

std::vector<std::string> bridge_arguments(const fs::path& project_root, const fs::path& request_path,
                                          const fs::path& result_path) {
  // Each value must directly follow its flag. `run_bridge_command` relies on that when it replaces
  // the string after "-executeMethod".
  return {"-batchmode",
          "-quit",
          "-projectPath",
          path_text(project_root),
          "-executeMethod",
          std::string(kCoreEntryPoint),
          "-kivRequest",
          path_text(request_path),
          "-kivResult",
          path_text(result_path)};
}

Result<UnityResult, BridgeRunError> run_bridge_command(const BridgeRunOptions& options,
                                                       const fs::path& project_root,
                                                       const BridgeCommand& request,
                                                       const orchestrator::StopCheck& stop) {
  // Checked before anything is written, since the pointer is used further down without another
  // test.
  if (!options.process_runner) fatal("bridge run without a process runner");
  auto request_path = write_bridge_request(project_root, request.command_id, request);
  if (!request_path) return Err(BridgeRunError::io_failure(std::move(request_path).error()));

  const fs::path result_path = bridge_result_path(project_root, request.command_id);
  // Must happen before the Editor starts. If the Editor ended without writing a result, a file
  // left under the same id would be read as this run's answer.
  auto deleted = delete_stale_result(result_path);
  if (!deleted) return Err(BridgeRunError::io_failure(std::move(deleted).error()));

  std::vector<std::string> arguments = bridge_arguments(project_root, *request_path, result_path);
  bool interactive = false;
  if (options.production_entry) {
    // A core run is never interactive, even for this operation.
    interactive = request.operation == BridgeOperation::YoxFtPatch;
    if (interactive) {
      // Without these two flags the Editor opens its window and does not quit once the method
      // returns.
      std::erase_if(arguments, [](const std::string& a) { return a == "-batchmode" || a == "-quit"; });
    }
    // Found by its flag and not by position, because the erase above moves it from index 4 to
    // index 2.
    auto method = std::find(arguments.begin(), arguments.end(), "-executeMethod");
    if (method == arguments.end() || std::next(method) == arguments.end()) {
      fatal("bridge arguments without an entry method");
    }
    *std::next(method) = std::string(kProductionEntryPoint);
    // Done before the launch, so a log folder that cannot be created fails the run without
    // starting the Editor.
    auto logs = common::create_private_directories(project_root / ".kiv/logs");
    if (!logs) return Err(BridgeRunError::io_failure(project_manager::from_fs_error(logs.error())));
    arguments.emplace_back("-logFile");
    arguments.push_back(path_text(bridge_log_path(project_root, request.command_id)));
  }

  orchestrator::ChildProcessOptions child = orchestrator::new_child_process_options();
  child.program = options.editor_executable;
  child.arguments = std::move(arguments);
  // An interactive run ignores the caller's limit and gets 28800 seconds, which is 8 hours.
  child.run_time_limit = interactive ? std::chrono::nanoseconds(kInteractiveBridgeTimeLimit) : options.time_limit;
  child.output_limit_bytes = kBridgeOutputLimit;

  // Stands in for an empty `stop`, so the runner gets a check it can call. Being static, it is
  // made once and outlives the call.
  static const orchestrator::StopCheck never = [] { return false; };
  auto report = options.process_runner->run_process_with_stop_check(child, stop ? stop : never);
  if (!report) return Err(BridgeRunError::io_failure(io_error_of(report.error())));

  // Only an interactive run can leave a process behind that matters: the
  // Editor window may have started helpers that outlive the session.
  if (interactive && !report->job_drained) return Err(BridgeRunError::of(BridgeRunError::Kind::CleanupUnverified));
  // Tested before the time limit, so a report with both flags set counts as cancelled.
  if (report->stopped_on_request) return Err(BridgeRunError::of(BridgeRunError::Kind::Cancelled));
  if (report->time_limit_reached) return Err(BridgeRunError::of(BridgeRunError::Kind::TimedOut));
  // False as well when there is no exit code.
  const bool succeeded = report->exit_code == 0;

  auto bytes = common::read_file_bounded(result_path, kBridgeResultReadLimit);
  if (!bytes) {
    // Only a missing file makes the exit code matter: code 0 gives ResultMissing, code 3 gives
    // UnityExited with 3. Other read failures are reported as Io, whatever the code.
    if (bytes.error().kind == common::FsErrorKind::NotFound) {
      if (succeeded) return Err(BridgeRunError::of(BridgeRunError::Kind::ResultMissing));
      return Err(BridgeRunError::unity_exited(report->exit_code.has_value(), report->exit_code));
    }
    return Err(BridgeRunError::io_failure(project_manager::from_fs_error(bytes.error())));
  }
  auto result = orchestrator::read_unity_result(*bytes);
  if (!result) return Err(BridgeRunError::result_invalid(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace kiv::unity_bridge
