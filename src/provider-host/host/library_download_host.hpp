// The library download service as the host builds it: over the task store,
// the library configuration's store and data root, with a task runtime of
// its own for the adoption and reconciliation tasks, whose events reach the
// frame loop.
#pragma once

#include <memory>
#include <string>

#include "common/result.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::provider_host {

struct LibraryConfig;
class RuntimeEvents;

// The service, or the task-store failure of its start (which stops start-up).
Result<std::shared_ptr<acquisition::library_download::LibraryDownloadService>, std::string>
build_library_download_service(const LibraryConfig& config, orchestrator::TaskStorePtr store,
                               std::shared_ptr<orchestrator::Clock> clock, std::shared_ptr<RuntimeEvents> events);

}  // namespace kiv::provider_host
