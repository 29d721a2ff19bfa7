// What a running bridge command is doing, for the user: derived from the
// Editor's log, which is tailed and classified line by line, the run's
// previews folder and its result file.
//
// The observer is polled by its caller (the production adapter polls it from
// the run's stop check, at most every 500 ms, behind a lock); a poll reads
// only the log's new bytes, at most 4 MiB of them, and never fails: a log,
// folder or file that cannot be read counts as nothing new. A log that has
// become shorter than what was read was replaced and is read again from its
// start.
//
// Stages only move forward by rank, except that importing and compiling
// share one and may alternate; the import count keeps growing across the
// alternation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/records/unity_progress.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::unity_bridge {

using orchestrator::UnityProgress;
using orchestrator::UnityStage;

// The most a poll reads, and the most kept of a line still being written.
inline constexpr std::size_t kProgressReadLimit = 0x400000;
inline constexpr std::size_t kProgressLineLimit = 65536;

struct BridgeRunObserver {
  std::filesystem::path log_path;
  std::filesystem::path previews_folder;
  std::filesystem::path result_path;
  // The unfinished last line of the log read so far.
  std::string line_buffer;
  std::string last_activity;
  std::optional<std::uint32_t> total;
  std::uint32_t count = 0;  // imported assets seen
  UnityStage stage = UnityStage::Starting;
  std::uint64_t read_position = 0;  // bytes of the log consumed

  std::shared_ptr<const orchestrator::Clock> clock;
  std::string read_buffer;  // reused between polls
};

// The observer of the run of `command_id` in the project, made before the
// Editor starts. `total` is the number of assets the caller expects the run
// to import, when it knows it.
BridgeRunObserver bridge_run_paths(const std::filesystem::path& project_root, std::string_view command_id,
                                   std::optional<std::uint32_t> total,
                                   std::shared_ptr<const orchestrator::Clock> clock);

// One poll. The counts are reported only while the stage is importing and
// the result file does not exist yet.
UnityProgress observe_bridge_run_progress(BridgeRunObserver& observer);

// Moves `stage` and `count` by one log line (without its line end). The
// first of these texts that the line contains decides, and only when its
// stage ranks at least as high as the current one:
//   "[KIV] stage=" + bridge | previews | finishing (any other word: nothing,
//   and no later text is tried); "Batchmode quit successfully invoked",
//   "Exiting batchmode", "Application will terminate with return code":
//   finishing; the Production scene loaded: bridge; "Start importing ":
//   importing, counting the line when the path starts with "Assets/"; a
//   rebuilt asset database: importing; script compilation and assembly
//   reloads: compiling; Package Manager texts: packages; licensing: license.
// Bytes that are not UTF-8 count as U+FFFD.
void classify_unity_log_line(std::uint32_t& count, UnityStage& stage, std::string_view line);

}  // namespace kiv::unity_bridge
