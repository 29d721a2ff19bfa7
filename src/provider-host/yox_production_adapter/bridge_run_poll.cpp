/*
 * Serves a running Unity process in two ways: while it runs, a throttled poll reports progress and
 * says whether to cancel; once it has failed, the failure is turned into one error for the user.
 * The poll works on shared state behind two mutexes. The classification reads the log file afresh
 * from disk, keeps only its two ends and tests for known causes in a fixed order, the first match
 * winning.
 */
#include "provider-host/yox_production_adapter/bridge_run_poll.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/checked_lock.hpp"
#include "common/file_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"

namespace kiv::provider_host {

namespace detail_bridge_run_poll {

// Both ends are held as separate texts. They overlap in a small log, so the same message can
// appear in each.
struct LogEnds {
  std::string head;
  std::string tail;
};

// Loops because one read may return fewer bytes than asked. Reaching the end of the file is not a
// failure: the text is cut to what arrived, so callers may ask for more than the file holds. False
// means a read error.
bool read_at(common::File& file, std::uint64_t offset, std::size_t length, std::string& out) {
  out.assign(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    auto n = file.read_at(offset + done, out.data() + done, length - done);
    if (!n) return false;
    if (*n == 0) break;
    done += *n;
  }
  out.resize(done);
  return true;
}

// The first 64 KiB and the last 512 KiB of the log, as UTF-8 with invalid
// sequences replaced; nothing when the log cannot be read.
std::optional<LogEnds> read_log_ends(const std::filesystem::path& log) {
  auto fd = common::File::open(log);
  if (!fd) return std::nullopt;
  auto st = fd->info();
  if (!st || st->kind != common::FileKind::Regular) return std::nullopt;
  const std::uint64_t size = st->size;
  LogEnds ends;
  if (!read_at(*fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kUnityLogHeadBytes)), ends.head))
    return std::nullopt;
  // With a 600 KiB log the tail starts at 88 KiB; a 100 KiB log would go below zero in unsigned
  // arithmetic, so it starts at 0.
  const std::uint64_t tail_start = size > kUnityLogTailBytes ? size - kUnityLogTailBytes : 0;
  if (!read_at(*fd, tail_start, kUnityLogTailBytes, ends.tail)) return std::nullopt;
  ends.head = common::to_utf8_lossy(ends.head);
  ends.tail = common::to_utf8_lossy(ends.tail);
  return ends;
}

// Plain, case-sensitive substring search; one hit is enough.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

// Up to eight distinct compiler error lines of the tail, trimmed and cut.
std::vector<std::string> compile_error_lines(std::string_view tail) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  std::size_t pos = 0;
  // Scanning runs forwards and stops at eight, so the earliest errors within the tail are the ones
  // kept.
  while (pos < tail.size() && kept.size() < 8) {
    std::size_t end = tail.find('\n', pos);
    std::string_view line = tail.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? tail.size() : end + 1;
    if (line.find(": error CS") == std::string_view::npos) continue;
    std::string cut(common::truncate_code_points(common::trim_white_space(line), 1200));
    // Duplicates are judged after trimming and cutting, so two lines that differ only beyond 1200
    // code points count as one. The vector keeps log order, which the set would lose.
    if (seen.insert(cut).second) kept.push_back(std::move(cut));
  }
  return kept;
}

}  // namespace detail_bridge_run_poll

// True asks the caller to stop the run. False also covers a call that came too early, so a
// cancellation is noticed only at the next due poll.
bool poll_bridge_run(BridgePollState& state, const WaitClock& clock, ProductionStepContext& step) {
  common::CheckedLock poll_lock(state.poll_mutex, "Unity poll poisoned");
  const auto now = clock.now();
  if (now < state.next_due) return false;
  // Set under the poll lock and before the work, so the interval counts from the start of a poll
  // and other callers arriving meanwhile find it not yet due.
  state.next_due = now + kBridgePollInterval;
  {
    // Taken inside the poll lock; code needing both must keep this order or risk a deadlock. The
    // inner scope releases it before the cancellation query.
    common::CheckedLock log_lock(state.log_mutex, "Unity log poisoned");
    const orchestrator::UnityProgress progress = unity_bridge::observe_bridge_run_progress(state.log);
    step.report_unity_progress(progress);
  }
  return step.is_work_project_task_cancelled();
}

// Cancellation and unverified cleanup are answered from the failure kind alone, before the log is
// opened, so no log text can mask them.
orchestrator::AppErrorV1 classify_bridge_run_failure(const unity_bridge::BridgeRunError& failure,
                                                     ProductionStepContext& step,
                                                     const std::filesystem::path& project,
                                                     std::string_view command_id) {
  using Kind = unity_bridge::BridgeRunError::Kind;
  using orchestrator::new_yox_production_error;
  if (failure.kind == Kind::Cancelled) return step.task_cancelled_error();
  if (failure.kind == Kind::CleanupUnverified) {
    return new_yox_production_error("process_cleanup_unverified",
                                    "Close the dedicated Editor and any creator helper before reviewing a manual "
                                    "restore. The protected snapshot is retained.");
  }
  // An unreadable log is no error of its own; control drops to the general bridge failure below.
  if (auto ends = detail_bridge_run_poll::read_log_ends(unity_bridge::bridge_log_path(project, command_id))) {
    const std::initializer_list<std::string_view> licence = {
        "No ULF license found", "License is not active", "No valid Unity Editor license found"};
    // The head is searched as well, since in a long log an early licence message may lie before
    // the tail.
    if (detail_bridge_run_poll::contains_any(ends->head, licence) ||
        detail_bridge_run_poll::contains_any(ends->tail, licence)) {
      return new_yox_production_error(
          "unity_license_unavailable",
          "Activate this Editor's license in Unity Hub, then retry preparation. Selected materials are retained.");
    }
    if (detail_bridge_run_poll::contains_any(ends->tail, {"Failed to start the Unity Package Manager local server",
                                                          "UpmClient::Connect -- Could not connect to IPC stream"})) {
      return new_yox_production_error(
          "unity_package_manager_unavailable",
          "Unity's Package Manager service did not start. Allow UnityPackageManager.exe in antivirus software if it "
          "is blocked, then reinspect the retained project. Selected materials are retained.");
    }
    // Comes after the licence and package manager tests, so a log showing a missing licence and
    // "error CS" lines is reported as a licence problem.
    const std::vector<std::string> errors = detail_bridge_run_poll::compile_error_lines(ends->tail);
    if (!errors.empty()) {
      std::string detail =
          "Unity could not compile the prepared project. Resolve the reported package or script dependency, then "
          "reinspect the retained project.";
      for (const std::string& line : errors) detail += "\n" + line;
      return new_yox_production_error("unity_compile_failed", std::move(detail));
    }
  }
  // The exit code is shown in decimal, as the user reads it.
  if (failure.kind == Kind::UnityExited && failure.exit_code) {
    return new_yox_production_error("bridge_failed",
                                    "Unity exited unsuccessfully (" + std::to_string(*failure.exit_code) + ")");
  }
  // Also reached when Unity exited but no exit code is known.
  return new_yox_production_error("bridge_failed", failure.to_string());
}

}  // namespace kiv::provider_host
