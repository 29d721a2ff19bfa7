// The library download service as the host builds it: over the task store,
// the library configuration's store and data root, with a task runtime of
// its own for the adoption and reconciliation tasks. Every background task
// runtime gets a worker thread that queues each event for the front end and
// lets the library follow it up (batch adoption, source reconciliation).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/host/host_services.hpp"

namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::provider_host {

struct LibraryConfig;
class RuntimeEvents;

using LibraryDownloadServicePtr = std::shared_ptr<acquisition::library_download::LibraryDownloadService>;

// The service, or the task-store failure of its start (which stops start-up).
// With `events`, a runtime worker serves the service's own runtime.
Result<LibraryDownloadServicePtr, std::string> build_library_download_service(
    const LibraryConfig& config, orchestrator::TaskStorePtr store, std::shared_ptr<orchestrator::Clock> clock,
    std::shared_ptr<RuntimeEvents> events);

// Whether a task event makes a source reconciliation due: a completion in
// succeeded or succeeded_with_warnings whose payload holds "foldersImported"
// as a number, or a "files" array with an object whose "phase" is "stored".
bool is_reconciliation_due(const orchestrator::TaskEvent& event);

// Receives until the runtime's channel closes; for each event: queues it,
// then (while the service lives) follows up the batch its correlation id
// names and, when due, starts the reconciliation "acquisition:" + task id.
void run_library_runtime_worker(common::Receiver<orchestrator::TaskEvent> receiver,
                                std::shared_ptr<RuntimeEvents> events,
                                std::weak_ptr<acquisition::library_download::LibraryDownloadService> library);

// The cancellation hook of the task methods over the service; failures are
// not reported.
class HostLibraryDownloadBatches final : public LibraryDownloadBatches {
 public:
  HostLibraryDownloadBatches(LibraryDownloadServicePtr service, std::shared_ptr<RuntimeEvents> events)
      : service_(std::move(service)), events_(std::move(events)) {}
  void cancel_library_download_batch(std::string_view task_id) override;

 private:
  LibraryDownloadServicePtr service_;
  std::shared_ptr<RuntimeEvents> events_;
};

}  // namespace kiv::provider_host
