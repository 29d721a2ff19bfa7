// Library-sync runs: the front end walks the user's libraries page by page
// and submits each page; a run is one task of the task store, which this
// module creates and moves through its states itself (no worker thread).
// Its checkpoint, with one receipt per ingested page, is the payload of the
// task's events, so a run can be replayed page by page, inspected after a
// restart and finished with the front end's outcome.
//
// Failures are short codes ("invalid_params", "store_failed",
// "run_not_found", ...); the catalog route turns them into error envelopes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "acquisition/acquisition_settings.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator {
class TaskStore;
}
namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::catalog_sync {

struct LibrarySyncContext {
  orchestrator::TaskStore& tasks;
  zov_store::ZovStore& library;
  const AcquisitionSettings& settings;
  // Receives every task event a run writes, for the front end.
  std::function<void(orchestrator::TaskEvent)> on_event;
};

// Serves "catalog.beginLibrarySync", "catalog.ingestLibraryPage" (schema
// "0.3"), "catalog.librarySyncStatus" and "catalog.finishLibrarySync".
// `params` is the request's params (null when absent), `now` the current time
// in the shared millisecond form, `inspect` whether the run id names a task
// left unfinished by an earlier process. Returns the answer or a short code.
Result<json::Value, std::string> handle_catalog_library_sync_method(
    std::string_view method, const json::Value& params, std::string_view now, bool inspect,
    const LibrarySyncContext& context);

}  // namespace kiv::acquisition::catalog_sync
