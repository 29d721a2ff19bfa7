/*
 * Cleans up after an earlier process that was cut off: temporary record files are removed on the
 * calling thread, then a detached thread settles download deliveries, warehouse leftovers and
 * package applies, in that order, writing a line to standard error for what it reports. The
 * starter and that thread share one mutex-guarded flag, which a stopping host can wait on for a
 * limited time. The download service and task store are held weakly, so a step whose object is
 * already gone is skipped or runs with less information.
 */
#include "provider-host/host/startup_sweep.hpp"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "acquisition/library_download/download_delivery.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "acquisition/warehouse/leftover_sweep.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/plan_stores/record_files.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "project-manager/projects/project_inspection.hpp"

namespace kiv::provider_host {

namespace detail_startup_sweep {

// Whether the background sweep runs, for the stop's wait.
struct SweepRunning {
  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by `mutex`. It is false before the first sweep too, so waiting when none was started
  // returns at once.
  bool running = false;
};

SweepRunning& sweep_running() {
  // Never destroyed: the detached sweep may outlive every other object.
  static auto* state = new SweepRunning();
  return *state;
}

// The write's result is dropped on purpose: a closed or failing standard error must not stop the
// clean-up.
void log_line(const std::string& text) {
  (void)common::write_standard_stream(common::StandardStream::Error, "KIV provider: " + text + "\n");
}

// Each line is written as soon as its removal or repair is done, so that a
// process stopped part-way through the sweep still tells what it did.
void sweep_in_background(const StartupSweep& sweep) {
  // The locked pointer keeps the download service alive until its deliveries are settled, and no
  // longer.
  if (auto downloads = sweep.downloads.lock(); sweep.library && downloads) {
    namespace dl = acquisition::library_download;
    dl::settle_interrupted_deliveries(*downloads, [](const dl::LeftBackup& left) {
      switch (left.outcome) {
        case dl::LeftBackupOutcome::Restored:
          log_line("put back a file that an interrupted download replacement had set aside: " + left.text);
          break;
        case dl::LeftBackupOutcome::PutBack:
          log_line("put back a file that an interrupted download delivery had set aside: " + left.text);
          break;
        case dl::LeftBackupOutcome::Removed: log_line("removed the leftover of interrupted work " + left.text); break;
        case dl::LeftBackupOutcome::Kept: log_line("kept the leftover of interrupted work " + left.text); break;
      }
    });
  }
  if (sweep.library) {
    using acquisition::warehouse::LeftoverOutcome;
    // Both maps stay empty when the task store is already gone; the warehouse sweep then runs
    // without what the tasks could tell it.
    std::map<std::string, std::filesystem::path> cut_imports;
    std::map<std::string, std::set<std::string>> interrupted_removals;
    if (auto tasks = sweep.tasks.lock()) {
      cut_imports = acquisition::warehouse::find_cut_import_items(*tasks, sweep.unfinished_at_start);
      interrupted_removals = acquisition::removal::find_interrupted_removal_files(*tasks, sweep.unfinished_at_start);
    }
    (void)acquisition::warehouse::sweep_warehouse_leftovers(
        *sweep.library, sweep.warehouse_root, sweep.started_ns, [](LeftoverOutcome outcome, const std::string& text) {
          switch (outcome) {
            case LeftoverOutcome::Removed: log_line("removed the leftover of interrupted work " + text); break;
            case LeftoverOutcome::Restored:
              log_line("restored an expansion set aside by interrupted work: " + text);
              break;
            case LeftoverOutcome::PutBack:
              log_line("put back a file that interrupted work had set aside under a private name: " + text);
              break;
            case LeftoverOutcome::Kept: log_line("kept the leftover of interrupted work " + text); break;
            case LeftoverOutcome::Unrecorded: log_line("kept a file the library does not record: " + text); break;
            case LeftoverOutcome::Found:
              log_line("left as it is a file named as the provider names a file it sets aside: " + text);
              break;
          }
        }, cut_imports, interrupted_removals);
    // Dropped only after the sweep has used them: a process stopped in between still finds the
    // notes at its next start. The store is locked afresh because it was not held during the sweep
    // and may have gone since.
    if (auto tasks = sweep.tasks.lock()) acquisition::warehouse::drop_cut_import_notes(*tasks, sweep.unfinished_at_start);
  }
  if (sweep.projects) {
    (void)project_manager::settle_interrupted_package_applies(
        sweep.vcc_settings_candidates, sweep.alcom_settings_candidates, [](const std::string& line) { log_line(line); });
  }
}

}  // namespace detail_startup_sweep

void start_startup_sweep(StartupSweep sweep) {
  // Done before this function returns, even with neither library nor projects to sweep, and so not
  // covered by `wait_for_startup_sweep`.
  for (const auto& folder : sweep.record_folders) {
    for (const auto& path : orchestrator::remove_stale_record_temps(folder)) {
      detail_startup_sweep::log_line("removed the leftover of an interrupted save " + common::path_to_utf8_lossy(path));
    }
  }
  if (!sweep.library && !sweep.projects) return;
  auto& state = detail_startup_sweep::sweep_running();
  {
    std::lock_guard hold(state.mutex);
    // Set before the thread exists. Set afterwards, a quick sweep could clear the flag first, and
    // it would then stay true with nothing left to clear it.
    state.running = true;
  }
  try {
    // The closure owns the inputs from here on, since the caller's frame may be gone while the
    // sweep runs; `sweep` must not be read after this move.
    std::thread([sweep = std::move(sweep)] {
      detail_startup_sweep::sweep_in_background(sweep);
      auto& ended = detail_startup_sweep::sweep_running();
      {
        // Changing the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep.
        std::lock_guard hold(ended.mutex);
        ended.running = false;
      }
      ended.ended.notify_all();
    }).detach();
  } catch (const std::exception&) {
    // No thread: the leftovers wait for a later start.
    std::lock_guard hold(state.mutex);
    state.running = false;
  }
}

// Returns true once no sweep is running and false when `patience` passes first; the sweep itself
// is not cancelled. With a patience of 0 it merely reports the present state.
bool wait_for_startup_sweep(std::chrono::milliseconds patience) {
  auto& state = detail_startup_sweep::sweep_running();
  std::unique_lock hold(state.mutex);
  return state.ended.wait_for(hold, patience, [&] { return !state.running; });
}

}  // namespace kiv::provider_host
