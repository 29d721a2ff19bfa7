/*
 * Removes the snapshots a line no longer needs once its task has ended, and logs what the removal
 * reported. The line is finished first, then a keep list is built from it, the adapter prunes
 * against that list, and any diagnostics are appended to a JSON log. The log file is shared by all
 * lines of the service, so its rewrite runs under one mutex. Nothing after the finishing step can
 * alter the result handed back.
 */
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

#include "common/fs_safe.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_snapshot_pruning {

// A log larger than this is treated as damaged and started afresh.
constexpr std::uint64_t kMaxPruneLogBytes = 16u * 1024u * 1024u;

// Serialises the read-append-rewrite of the log across the tasks of the
// process.
std::mutex& prune_log_mutex() {
  // A function-local static is created once, on first use, even when several threads arrive
  // together.
  static std::mutex mutex;
  return mutex;
}

// Each failure gives an empty array rather than an error, so the caller can append at once. The
// array test matters because appending to a JSON object or string would throw.
json::Value read_prune_log(const std::filesystem::path& path) {
  auto text = common::read_file_bounded(path, kMaxPruneLogBytes);
  if (!text) return json::Value::array();
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return json::Value::array();
  return std::move(parsed).value();
}

}  // namespace detail_snapshot_pruning

std::filesystem::path snapshot_prune_log_path(const ProductionService& service) {
  return service.data_folder() / "snapshot-prune.json";
}

std::vector<std::string> snapshot_keep_list(const ProductionService& service, const ProductionRun& line) {
  std::vector<std::string> keep;
  if (line.snapshot_id) keep.push_back(*line.snapshot_id);
  if (line.ft_pre_patch_snapshot) {
    const RecipeServices* recipes = service.recipes();
    // The null test has to stand first: it keeps the snapshot when there is no service to ask and
    // prevents the call through a null pointer.
    if (recipes == nullptr || recipes->requires_face_tracking_manual_replay(line)) {
      keep.push_back(*line.ft_pre_patch_snapshot);
    }
  }
  return keep;
}

void prune_unreferenced_snapshots(const ProductionService& service, const ProductionRun& line) {
  namespace d = detail_snapshot_pruning;
  const std::vector<std::string> keep = snapshot_keep_list(service, line);
  if (keep.empty()) return;
  const std::vector<std::string> diagnostics = service.adapter().prune_work_project_snapshots_except(line, keep);
  if (diagnostics.empty()) return;

  const std::filesystem::path path = snapshot_prune_log_path(service);
  // Taken after the removal, so the lock covers only the log work. It must be held from the read
  // to the write: two tasks reading the same old log would each write back a version without the
  // other's entries.
  std::lock_guard guard(d::prune_log_mutex());
  json::Value log = d::read_prune_log(path);
  for (const std::string& diagnostic : diagnostics) {
    json::Value entry = json::Value::object();
    entry.emplace("at", service.now_text());
    entry.emplace("runId", line.run_id);
    entry.emplace("diagnostic", diagnostic);
    log.push_back(std::move(entry));
  }
  auto& entries = log.get_ref<json::Value::array_t&>();
  // Trims from the front, where the oldest entries are. With 48 entries read and 5 appended, the
  // size is 53, so the first 3 are erased and the newest 50 remain.
  if (entries.size() > kSnapshotPruneLogLimit) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kSnapshotPruneLogLimit));
  }
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  if (auto written = common::write_file_atomic(path, json::write_pretty(log), options); !written) {
    // The log is a courtesy: its failure never changes the task's outcome.
    [[maybe_unused]] const AppErrorV1 dropped = yox_store_error_from_io_error(written.error());
  }
}

Result<void, AppErrorV1> finish_production_task_and_prune(const ProductionService& service, ProductionRun& line,
                                                          Result<void, AppErrorV1> outcome) {
  // The result is held in a local while pruning runs, and pruning returns nothing, so a failed job
  // still reports its own error.
  Result<void, AppErrorV1> ended = finish_production_task_on_run(service, line, std::move(outcome));
  prune_unreferenced_snapshots(service, line);
  return ended;
}

}  // namespace kiv::orchestrator
