// The library download service: the one shared object behind download
// batches, their adoption, source reconciliation and the views' use of the
// latest copy proofs. The host builds it once at start-up.
//
// Locks, always taken in this order: `mutations` (every change to a batch,
// every start of a reconciliation), then `copy_writes` (every change of
// managed copies), then "library checks" (the latest proofs). An exception
// leaving a held lock ends the process with the lock's message.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_download/download_records.hpp"
#include "acquisition/library_view/copy_listing.hpp"
#include "acquisition/library_view/library_list_cache.hpp"
#include "common/checked_lock.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator {
class TaskRuntime;
class Clock;
}
namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::library_download {

inline constexpr std::string_view kBatchIdPrefix = "library-download-";
inline constexpr std::string_view kStagingFolderName = "downloads-staging";

// Whether a task id names a download batch ("library-download-" and more).
bool is_download_batch_task_id(std::string_view task_id);

class ArchiveIntake;
struct LeftBackup;

// Whether the pending removal whose stored request is `request_text` touches
// the product or one of the copies; a failure is a short code
// ("store_failed"). Library removal supplies it.
using PendingRemovalCheck = std::function<Result<bool, std::string>(
    std::string_view request_text, const std::vector<std::string>& copy_ids, std::string_view product_id,
    zov_store::ZovStore& store)>;

struct LibraryDownloadService : std::enable_shared_from_this<LibraryDownloadService> {
  std::filesystem::path data_root;
  std::filesystem::path staging_dir;
  std::shared_ptr<orchestrator::TaskStore> task_store;
  std::shared_ptr<zov_store::ZovStore> library_store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  // The batch tasks that were not final when the service was built.
  std::set<std::string> interrupted_batches;
  // The marketplace host whose downloadable addresses the download events
  // name ("https://<host>/downloadables/<id>").
  std::string marketplace_host = "booth.pm";
  // Stamps batch task changes and deliveries.
  std::shared_ptr<const orchestrator::Clock> clock;
  // Expands delivered zip archives (the warehouse's zip intake); without it
  // a delivered archive stays unexpanded.
  std::shared_ptr<ArchiveIntake> archive_intake;
  // Without it no pending removal is seen.
  PendingRemovalCheck pending_removal_touches_files;

  std::mutex mutations;
  std::mutex copy_writes;
  std::mutex library_checks_mutex;
  std::map<std::string, Proof> library_checks;  // guarded by library_checks_mutex
  // What "library.list" keeps of the library's copies between listings.
  library_view::ListedCopyFactsCache listed_copy_facts;
  // What the removal plan and the removal task keep of the stored copies
  // between calls.
  library_view::StoredCopyListing stored_copies;

  common::CheckedLock lock_mutations() { return common::CheckedLock(mutations, "library download mutations poisoned"); }
  // The same lock as taken to start a reconciliation.
  common::CheckedLock lock_mutations_for_reconcile() { return common::CheckedLock(mutations, "library mutations poisoned"); }
  common::CheckedLock lock_copy_writes() { return common::CheckedLock(copy_writes, "copy writes poisoned"); }
  common::CheckedLock lock_library_checks() {
    return common::CheckedLock(library_checks_mutex, "library checks poisoned");
  }
};

// The staging folder: "downloads-staging" beside the data root (inside it
// when the data root has no parent).
std::filesystem::path staging_folder_for(const std::filesystem::path& data_root);

// Adds the ids of the live batch tasks of `tasks` to `set`.
void collect_interrupted_download_batches(const std::vector<orchestrator::StoredTask>& tasks,
                                          std::set<std::string>& set);

// Builds the service: the interrupted batches, then the latest proofs from
// the reconciliation journal. A task-store failure is returned (start-up
// stops).
Result<std::shared_ptr<LibraryDownloadService>, std::string> open_library_download_service(
    std::filesystem::path data_root, std::filesystem::path staging_dir,
    std::shared_ptr<orchestrator::TaskStore> task_store, std::shared_ptr<zov_store::ZovStore> library_store,
    std::shared_ptr<orchestrator::TaskRuntime> runtime);

// Settles what deliveries cut short by a killed process left: beside the
// files they replaced (download_delivery.hpp `settle_left_delivery`), for
// every file of every batch that was not final when the service was built,
// and in the item folder a new item's delivery was making
// (`settle_left_new_item`), for the file whose delivery the batch's
// adoption task shows begun and never ended; each file under the
// copy-writes lock. `each` is told of every file settled or kept as soon as
// that file is done.
void settle_interrupted_deliveries(LibraryDownloadService& service,
                                   const std::function<void(const LeftBackup&)>& each);

}  // namespace kiv::acquisition::library_download
