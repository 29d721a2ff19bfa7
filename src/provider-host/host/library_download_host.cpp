#include "provider-host/host/library_download_host.hpp"

#include "acquisition/download_service.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/host/serving.hpp"

namespace kiv::provider_host {

Result<std::shared_ptr<acquisition::library_download::LibraryDownloadService>, std::string>
build_library_download_service(const LibraryConfig& config, orchestrator::TaskStorePtr store,
                               std::shared_ptr<orchestrator::Clock> clock, std::shared_ptr<RuntimeEvents> events) {
  namespace dl = acquisition::library_download;
  auto runtime = orchestrator::open_task_runtime_with_store(store, std::move(clock), orchestrator::make_task_id_source());
  if (!runtime) return Err(runtime.error().to_string());
  auto service = dl::open_library_download_service(config.data_root, dl::staging_folder_for(config.data_root),
                                                   std::move(store), config.store, *runtime);
  if (!service) return Err("the library download service cannot start: " + service.error());
  if (events) start_runtime_event_forwarder(**runtime, std::move(events));
  return std::move(service).value();
}

}  // namespace kiv::provider_host
