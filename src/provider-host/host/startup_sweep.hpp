// The start-up sweep of what work killed with an earlier process left
// behind, so that it does not pile up: the temporary files of record and
// draft saves (".<id>.tmp"), the files that download deliveries cut short
// had set aside (acquisition/library_download/download_delivery.hpp), the
// leftovers of warehouse imports and zip expansions, the copy a cut import
// left without a row (acquisition/warehouse/leftover_sweep.hpp) and package
// applies cut short in the listed Unity projects
// (project-manager/vpm/apply_journal.hpp).
// Every removal and repair is reported on standard error, one line each
// ("KIV provider: ..."): the process keeps no log file.
#pragma once

#include <chrono>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace kiv::orchestrator {
class TaskStore;
}
namespace kiv::zov_store {
class ZovStore;
}
namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::provider_host {

struct StartupSweep {
  // Folders of one-document-per-id stores.
  std::vector<std::filesystem::path> record_folders;
  // The warehouse, when the library services run.
  std::shared_ptr<zov_store::ZovStore> library;
  std::filesystem::path warehouse_root;
  // The library download service, whose interrupted batches name the
  // replacements that may have been cut short (looked at with `library`);
  // held only while they are settled, so that it ends with the host.
  std::weak_ptr<acquisition::library_download::LibraryDownloadService> downloads;
  // The task database and the tasks with a worker of their own that an
  // earlier process left unfinished, among them the imports it cut short,
  // whose items are looked at with `library`; the store is held only while
  // their events are read.
  std::weak_ptr<orchestrator::TaskStore> tasks;
  std::unordered_set<std::string> unfinished_at_start;
  // The environment managers' settings candidates, when the project
  // service runs.
  bool projects = false;
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  // Nanoseconds since the Unix epoch when this process started: leftovers
  // stamped later are this process's own work.
  std::uint64_t started_ns = 0;
};

// Sweeps the record folders at once (nothing writes them before the frame
// loop runs), then the warehouse and the projects on a detached thread, so
// that a large warehouse does not hold up the first answer.
void start_startup_sweep(StartupSweep sweep);

// At the stop: waits up to `patience` for a sweep still running to end, so
// that a stop soon after the start does not cut a repair between its act
// and the line that tells it. True when no sweep runs any more.
bool wait_for_startup_sweep(std::chrono::milliseconds patience);

}  // namespace kiv::provider_host
