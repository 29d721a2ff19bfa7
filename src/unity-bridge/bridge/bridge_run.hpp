// One run of the Unity editor bridge in a project: the request goes into the
// project's exchange folder, the Unity Editor runs a bridge entry method on
// the project through the process runner, and the result file it leaves is
// read back as a `UnityResult`.
//
// Exchange files, all under the project root:
//   .kiv/bridge/<commandId>.request.json  written here before the run
//   .kiv/bridge/<commandId>.result.json   written by the editor; a file left
//                                         by an earlier run is deleted first
//   .kiv/logs/<commandId>.log             the Editor log of a production run
//   .kiv/previews/<commandId>/            preview images (only watched)
//
// A run never retries and never compares the result with the request; the
// caller does both as it needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/bridge_records.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

using orchestrator::BridgeCommand;
using orchestrator::UnityResult;
using project_manager::IoError;

// The entry methods the editor package provides.
inline constexpr std::string_view kCoreEntryPoint = "Kiv.Editor.Bridge.BridgeEntryPoint.Run";
inline constexpr std::string_view kProductionEntryPoint = "Kiv.Editor.Bridge.YoxProductionEntryPoint.Run";

// How long a run may take unless its caller says otherwise, and how long an
// interactive run (the Editor window stays open for the user) may take.
inline constexpr std::chrono::seconds kDefaultBridgeTimeLimit{1200};
inline constexpr std::chrono::seconds kInteractiveBridgeTimeLimit{28800};
// The most read of a result file (and of the other files the production
// adapter reads back from a project). A result is small (statuses, paths,
// diagnostics and the operation's data); anything near this size is not one
// the editor wrote.
inline constexpr std::uint64_t kBridgeResultReadLimit = 64ull << 20;
// Bytes kept of the Editor's standard output and of its standard error.
inline constexpr std::size_t kBridgeOutputLimit = 0x40000;

struct BridgeRunOptions {
  std::filesystem::path editor_executable;
  // Zero or less ends the run at the runner's first check.
  std::chrono::nanoseconds time_limit = kDefaultBridgeTimeLimit;
  std::shared_ptr<orchestrator::ProcessRunner> process_runner;
  // Run the production entry point and have the Editor write its log to
  // .kiv/logs/<commandId>.log. A yox_ft_patch run then opens the Editor
  // window instead of running in batch mode.
  bool production_entry = false;
};

// Why a run gave no result. Each kind has a fixed text (`to_string`); the
// text of `Io` leaves the operating-system error out.
struct BridgeRunError {
  enum class Kind : std::uint8_t {
    Io,
    UnityExited,
    TimedOut,
    Cancelled,
    CleanupUnverified,
    ResultMissing,
    ResultInvalid,
  };
  Kind kind = Kind::Io;
  IoError io;                           // Io
  bool exited = false;                  // UnityExited: the Editor ended by itself
  std::optional<std::int32_t> exit_code;  // UnityExited: none when a signal ended it
  std::string json_error;               // ResultInvalid: the reader's message

  static BridgeRunError io_failure(IoError error);
  static BridgeRunError unity_exited(bool exited, std::optional<std::int32_t> exit_code);
  static BridgeRunError of(Kind kind);
  static BridgeRunError result_invalid(std::string message);

  // "bridge file operation failed", "Unity exited unsuccessfully (Some(3))",
  // "Unity exited unsuccessfully (None)", ...
  std::string to_string() const;
};

std::filesystem::path bridge_request_path(const std::filesystem::path& project_root, std::string_view command_id);
std::filesystem::path bridge_result_path(const std::filesystem::path& project_root, std::string_view command_id);
std::filesystem::path bridge_log_path(const std::filesystem::path& project_root, std::string_view command_id);
std::filesystem::path bridge_previews_folder(const std::filesystem::path& project_root,
                                             std::string_view command_id);

// Writes the request text into .kiv/bridge/<commandId>.request.json,
// replacing a file of that name, and returns its path. A command id that is
// not ASCII letters, digits, "_" and "-" is refused ("invalid identifier")
// before anything is created.
Result<std::filesystem::path, IoError> write_bridge_request(const std::filesystem::path& project_root,
                                                            std::string_view command_id,
                                                            const BridgeCommand& request);

// The ten arguments of a core run: batch mode, quit, the project, the core
// entry point and the request and result paths, each path as UTF-8 text
// (bytes that are not UTF-8 become U+FFFD).
std::vector<std::string> bridge_arguments(const std::filesystem::path& project_root,
                                          const std::filesystem::path& request_path,
                                          const std::filesystem::path& result_path);

// Runs `request` in the project and blocks until the Editor has ended.
// `stop` is handed to the process runner, which calls it about every 5 ms on
// this thread; true ends the run as cancelled. An empty `stop` never stops.
//
// The outcome is judged in this order: an interactive run whose process
// group did not empty after the final termination is CleanupUnverified; a
// stopped run is Cancelled; a run past its limit is TimedOut; an Editor that
// exited with code 0 must have left a result (ResultMissing); any other end
// without a result file is UnityExited. Otherwise the result file is read,
// whatever the exit code, so a "failed" result reaches the caller.
Result<UnityResult, BridgeRunError> run_bridge_command(const BridgeRunOptions& options,
                                                       const std::filesystem::path& project_root,
                                                       const BridgeCommand& request,
                                                       const orchestrator::StopCheck& stop);

}  // namespace kiv::unity_bridge
