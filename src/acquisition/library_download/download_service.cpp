#include "acquisition/library_download/download_service.hpp"

#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_download/download_delivery.hpp"
#include "acquisition/shared/library_fs.hpp"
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
    if (is_download_batch_task_id(task.task_id) && !orchestrator::is_terminal(task.state)) set.insert(task.task_id);
  }
}

Result<std::shared_ptr<LibraryDownloadService>, std::string> open_library_download_service(
    std::filesystem::path data_root, std::filesystem::path staging_dir,
    std::shared_ptr<orchestrator::TaskStore> task_store, std::shared_ptr<zov_store::ZovStore> library_store,
    std::shared_ptr<orchestrator::TaskRuntime> runtime) {
  auto tasks = orchestrator::list_live_stored_tasks_with_id_prefix(*task_store, kBatchIdPrefix);
  if (!tasks) return Err(tasks.error().to_string());
  auto service = std::make_shared<LibraryDownloadService>();
  collect_interrupted_download_batches(*tasks, service->interrupted_batches);
  auto proofs = load_latest_reconcile_proofs(*task_store);
  if (!proofs) return Err(std::move(proofs).error());
  service->library_checks = std::move(proofs).value();
  service->data_root = std::move(data_root);
  service->staging_dir = std::move(staging_dir);
  service->task_store = std::move(task_store);
  service->library_store = std::move(library_store);
  service->runtime = std::move(runtime);
  service->clock = orchestrator::make_system_clock();
  return service;
}

void settle_interrupted_deliveries(LibraryDownloadService& service,
                                   const std::function<void(const LeftBackup&)>& each) {
  DeliveryStore store(service.library_store);
  for (const std::string& batch_id : service.interrupted_batches) {
    auto checkpoint = load_download_checkpoint(service, batch_id);
    if (!checkpoint) continue;  // read again at the next start
    for (const File& file : checkpoint->files) {
      auto copy_writes = service.lock_copy_writes();
      auto settled = settle_left_backup(store, service.data_root, batch_id, file);
      copy_writes.unlock();
      if (settled && each) each(*settled);
    }
  }
}

}  // namespace kiv::acquisition::library_download
