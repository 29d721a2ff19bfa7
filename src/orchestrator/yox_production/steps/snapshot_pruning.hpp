// The end of every production task: removal of the work-project snapshots
// its line no longer references, with a small bounded log of what the
// removal reported.
//
// The log "snapshot-prune.json" in the production data folder is a JSON
// array of at most 50 entries, oldest first, each {"at", "runId",
// "diagnostic"}, in the run document's pretty layout. Entries read back are
// written back unchanged whatever they hold; a log that is missing,
// unreadable or not an array starts afresh. Several tasks may end at once:
// the read, append and rewrite of the log run under one process-wide lock,
// so no entry of one task is lost to another's rewrite.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::size_t kSnapshotPruneLogLimit = 50;

// "<data folder>/snapshot-prune.json".
std::filesystem::path snapshot_prune_log_path(const ProductionService& service);

// The snapshot ids the line still depends on, in this order: its
// `snapshotId`, then its `ftPrePatchSnapshot` while the line carries an
// opaque face-tracking creator patch (as the Recipe services judge it; a
// service without them keeps the pre-patch snapshot, since it cannot tell).
std::vector<std::string> snapshot_keep_list(const ProductionService& service, const ProductionRun& line);

// Asks the adapter to remove every snapshot of the line's work project not
// in the keep list and appends one log entry per reported diagnostic. An
// empty keep list asks nothing (the adapter would remove every snapshot).
// Never fails: the removal reports only diagnostics, and a failure to
// write the log is dropped, leaving the previous log in place.
void prune_unreferenced_snapshots(const ProductionService& service, const ProductionRun& line);

// The end of a job whose line may hold protecting snapshots:
// `finish_production_task_on_run`, then `prune_unreferenced_snapshots`
// whatever the outcome. Returns what the first returns.
Result<void, AppErrorV1> finish_production_task_and_prune(const ProductionService& service, ProductionRun& line,
                                                          Result<void, AppErrorV1> outcome);

}  // namespace kiv::orchestrator
