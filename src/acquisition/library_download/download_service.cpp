/*
 * Builds the shared service at start-up and cleans up after deliveries that a killed process cut
 * short. Opening takes a snapshot of the live batch tasks and loads the latest proofs; settling
 * walks that snapshot afterwards, so it needs an opened service. For each batch it joins two
 * sources, the checkpoint's file list and the events of the adoption task, to decide which files
 * need work. Files are settled under the copy-writes lock, and the reports go out after it is
 * released.
 */
#include "acquisition/library_download/download_service.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_download/download_delivery.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::acquisition::library_download {

bool is_download_batch_task_id(std::string_view task_id) {
  return task_id.size() > kBatchIdPrefix.size() - 1 && task_id.starts_with(kBatchIdPrefix);
}

std::filesystem::path staging_folder_for(const std::filesystem::path& data_root) {
  auto parent = library_fs::parent_folder(data_root);
  return (parent ? *parent : data_root) / kStagingFolderName;
}

void collect_interrupted_download_batches(const std::vector<orchestrator::StoredTask>& tasks,
                                          std::set<std::string>& set) {
  for (const auto& task : tasks) {
    // Filters by id and state itself, so the list may also hold finished tasks or tasks of other
    // kinds.
    if (is_download_batch_task_id(task.task_id) && !orchestrator::is_terminal(task.state)) set.insert(task.task_id);
  }
}

Result<std::shared_ptr<LibraryDownloadService>, std::string> open_library_download_service(
    std::filesystem::path data_root, std::filesystem::path staging_dir,
    std::shared_ptr<orchestrator::TaskStore> task_store, std::shared_ptr<zov_store::ZovStore> library_store,
    std::shared_ptr<orchestrator::TaskRuntime> runtime) {
  auto tasks = orchestrator::list_live_stored_tasks_with_id_prefix(*task_store, kBatchIdPrefix);
  if (!tasks) return Err(tasks.error().to_string());
  // Has to be owned by a shared_ptr: starting a reconciliation takes its owner from
  // weak_from_this, which is empty for an object held any other way.
  auto service = std::make_shared<LibraryDownloadService>();
  collect_interrupted_download_batches(*tasks, service->interrupted_batches);
  auto proofs = load_latest_reconcile_proofs(*task_store);
  if (!proofs) return Err(std::move(proofs).error());
  // No lock is taken, since no other thread can reach the service before it is returned.
  service->library_checks = std::move(proofs).value();
  // Both reads above go through *task_store, so the pointers may be moved into the service only
  // now; a shared_ptr is null after being moved from.
  service->data_root = std::move(data_root);
  service->staging_dir = std::move(staging_dir);
  service->task_store = std::move(task_store);
  service->library_store = std::move(library_store);
  service->runtime = std::move(runtime);
  service->clock = orchestrator::make_system_clock();
  return service;
}

namespace detail_download_service {

// What an interrupted batch's adoption task recorded of its deliveries: per
// downloadable, the content and item of the last delivery that reached its
// install ("library.replacePrepared"), and whether its last file report
// shows it begun and never ended (phase "inspecting").
struct AdoptionTrail {
  std::map<std::int64_t, std::pair<std::string, std::string>> installing;  // newSha256, entryId
  std::map<std::int64_t, bool> begun;
};

std::optional<std::string> text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Puts the staged file of the completed download `download_id` back under
// its name in its folder, when a removal cut short left it set aside there.
std::vector<LeftBackup> put_back_staged_download(DeliveryStore& store, const std::string& download_id) {
  auto completed = store.read_completed_download(download_id);
  // A failed read and a missing record are treated alike: nothing is put back and nothing is
  // reported.
  if (!completed || !*completed) return {};
  const std::filesystem::path staged = common::path_from_utf8((*completed)->stored_path);
  const auto folder = library_fs::parent_folder(staged);
  if (!folder || !common::path_is_valid_utf8(staged.filename())) return {};
  auto dir = common::Directory::open(*folder);
  if (!dir) return {};
  return put_back_set_aside_files(*dir, *folder, {common::path_to_utf8(staged.filename())});
}

AdoptionTrail read_adoption_trail(orchestrator::TaskStore& tasks, const Checkpoint& checkpoint) {
  AdoptionTrail trail;
  // Without an adoption task, or when its events cannot be read, the trail stays empty: the caller
  // then settles only files that have a copy id, with no installed digest to go by.
  if (!checkpoint.adoption_task_id) return trail;
  auto events = orchestrator::read_task_events_after_revision(tasks, *checkpoint.adoption_task_id, 0);
  if (!events) return trail;
  for (const auto& event : *events) {
    const json::Value& payload = event.payload;
    if (!payload.is_object()) continue;
    if (auto report = payload.find("libraryFile"); report != payload.end()) {
      // Later reports overwrite earlier ones, so a file that went to "inspecting" and then to
      // another phase ends as false. A report that does not read leaves the value before it.
      if (auto file = json::from_value<File>(*report)) trail.begun[file->downloadable_id] = file->phase == FilePhase::Inspecting;
      continue;
    }
    auto id = payload.find("downloadableId");
    if (text_member(payload, "operation") != std::optional<std::string>("library.replacePrepared") ||
        text_member(payload, "batchId") != std::optional<std::string>(checkpoint.batch_id) || id == payload.end() ||
        !id->is_number_integer()) {
      continue;
    }
    auto digest = text_member(payload, "newSha256");
    auto entry = text_member(payload, "entryId");
    // Both texts are needed, because the digest and the item are kept as a pair; a later install
    // of the same downloadable replaces the earlier pair.
    if (digest && entry) trail.installing[id->get<std::int64_t>()] = {*digest, *entry};
  }
  return trail;
}

}  // namespace detail_download_service

void settle_interrupted_deliveries(LibraryDownloadService& service,
                                   const std::function<void(const LeftBackup&)>& each) {
  using detail_download_service::read_adoption_trail;
  DeliveryStore store(service.library_store);
  for (const std::string& batch_id : service.interrupted_batches) {
    auto checkpoint = load_download_checkpoint(service, batch_id);
    if (!checkpoint) continue;  // read again at the next start
    const auto trail = read_adoption_trail(*service.task_store, *checkpoint);
    for (const File& file : checkpoint->files) {
      std::optional<std::string> installed;
      std::optional<std::string> entry;
      if (auto it = trail.installing.find(file.downloadable_id); it != trail.installing.end()) {
        installed = it->second.first;
        entry = it->second.second;
      }
      const auto begun_at = trail.begun.find(file.downloadable_id);
      const bool begun = begun_at != trail.begun.end() && begun_at->second;
      // Taken anew for each file, so other writers of copies can get their turn between files.
      auto copy_writes = service.lock_copy_writes();
      std::vector<LeftBackup> settled;
      if (file.download_id && (installed || begun)) {
        // The browser's staged file, which the delivery removes once the
        // library records the copy: a removal cut short left it set aside.
        settled = detail_download_service::put_back_staged_download(store, *file.download_id);
      }
      // A file with a copy id is settled beside that copy; one without is looked at only if its
      // delivery had begun. For example, downloadable 7 has no copy id, was last reported
      // "inspecting" and has an install event naming item "a": only item "a" is settled. Without
      // the install event, the items come from find_left_new_items.
      if (file.copy_id) {
        auto left = settle_left_delivery(store, service.data_root, batch_id, file, installed);
        settled.insert(settled.end(), left.begin(), left.end());
      } else if (begun) {
        // A new item's folder is known once the delivery reached its
        // install; before that, it is the one that holds the delivery's
        // temporary.
        const std::vector<std::string> items =
            entry ? std::vector<std::string>{*entry} : find_left_new_items(service.data_root, batch_id, file);
        for (const std::string& item : items) {
          auto left = settle_left_new_item(store, service.data_root, batch_id, file, item, installed);
          settled.insert(settled.end(), left.begin(), left.end());
        }
      }
      // Released before the callbacks, which may be slow or take this lock themselves; one thread
      // must not lock a std::mutex twice.
      copy_writes.unlock();
      if (each) {
        for (const LeftBackup& left : settled) each(left);
      }
    }
  }
}

}  // namespace kiv::acquisition::library_download
