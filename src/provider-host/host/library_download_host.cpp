/*
 * Builds the library download service over a task runtime of its own and follows up events from
 * background runtimes. The worker takes an event from its channel, queues it in the shared runtime
 * list, then lets the service advance the batch it belongs to and, after a completion that brought
 * in files, reconcile sources. Events raised by batch steps and by the cancellation hook reach the
 * same list through a sink.
 */
#include "provider-host/host/library_download_host.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/library_download/adoption_task.hpp"
#include "acquisition/library_download/batch_methods.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_download/source_reconcile.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/host/serving.hpp"

namespace kiv::provider_host {

namespace detail_library_download_host {

// One stored file is enough, whatever the phases of the others. Entries that are not objects, or
// have no string "phase", are passed over, so an odd payload gives false rather than an exception
// from the JSON library.
bool files_hold_stored(const json::Value& payload) {
  auto files = payload.find("files");
  if (files == payload.end() || !files->is_array()) return false;
  for (const auto& file : *files) {
    if (!file.is_object()) continue;
    auto phase = file.find("phase");
    if (phase != file.end() && phase->is_string() && phase->get_ref<const std::string&>() == "stored") return true;
  }
  return false;
}

acquisition::library_download::EventSink sink_into(const std::shared_ptr<RuntimeEvents>& events) {
  // The sink holds its own shared pointer, so the list lives as long as the sink does; `events`
  // must not be null.
  return [events](const orchestrator::TaskEvent& event) { events->push(event); };
}

}  // namespace detail_library_download_host

Result<LibraryDownloadServicePtr, std::string> build_library_download_service(
    const LibraryConfig& config, orchestrator::TaskStorePtr store, std::shared_ptr<orchestrator::Clock> clock,
    std::shared_ptr<RuntimeEvents> events) {
  namespace dl = acquisition::library_download;
  // The runtime is given copies of `store` and `clock`, so this call has to stay ahead of the
  // moves below that empty them.
  auto runtime = orchestrator::open_task_runtime_with_store(store, clock, orchestrator::make_task_id_source());
  if (!runtime) return Err(runtime.error().to_string());
  auto service = dl::open_library_download_service(config.data_root, dl::staging_folder_for(config.data_root),
                                                   std::move(store), config.store, *runtime);
  if (!service) return Err("the library download service cannot start: " + service.error());
  (*service)->clock = std::move(clock);
  // A delivered zip is expanded by the warehouse's intake.
  (*service)->archive_intake = dl::make_warehouse_archive_intake();
  // A batch that would write files an unfinished removal plans to delete is refused.
  (*service)->pending_removal_touches_files = acquisition::removal::check_pending_removal_touches_files;
  // Started last, so the worker meets a service whose clock, archive intake and removal check are
  // already set. With null `events` the service is built without a worker.
  if (events) start_runtime_event_forwarder(**runtime, std::move(events), *service);
  return std::move(service).value();
}

bool is_reconciliation_due(const orchestrator::TaskEvent& event) {
  using orchestrator::TaskState;
  if (event.kind != orchestrator::TaskEventKind::Completed) return false;
  if (event.state != TaskState::Succeeded && event.state != TaskState::SucceededWithWarnings) return false;
  if (!event.payload.is_object()) return false;
  auto folders = event.payload.find("foldersImported");
  // Only the type counts, not the value: a completion with "foldersImported" 0 is due as well.
  if (folders != event.payload.end() && folders->is_number()) return true;
  return detail_library_download_host::files_hold_stored(event.payload);
}

void run_library_runtime_worker(common::Receiver<orchestrator::TaskEvent> receiver,
                                std::shared_ptr<RuntimeEvents> events,
                                std::weak_ptr<acquisition::library_download::LibraryDownloadService> library) {
  namespace dl = acquisition::library_download;
  orchestrator::TaskEvent event;
  while (receiver.recv(event) == common::RecvStatus::Message) {
    // The correlation id, the due test and the key are taken now because the event is moved into
    // the list below.
    const std::string correlation_id = event.correlation_id;
    const bool reconcile = is_reconciliation_due(event);
    const std::string key = "acquisition:" + event.task_id;
    // Queued before the library acts, so this event stands ahead of those its follow-up adds.
    events->push(std::move(event));
    // The service is held for one event at a time, so this thread does not keep it alive while
    // waiting. Once it is gone, events are still queued but no longer followed up.
    if (auto service = library.lock()) {
      (void)dl::advance_download_batch_on_event(*service, correlation_id,
                                                detail_library_download_host::sink_into(events));
      if (reconcile) (void)dl::handle_reconcile_sources(*service, key);
    }
  }
}

void HostLibraryDownloadBatches::cancel_library_download_batch(std::string_view task_id) {
  (void)acquisition::library_download::cancel_library_download_batch(
      *service_, task_id, detail_library_download_host::sink_into(events_));
}

}  // namespace kiv::provider_host
