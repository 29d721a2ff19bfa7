// The run store: the only code that turns a line id into a file, reads,
// lists, creates and saves production lines. Each line is one run document
// "<runId>.json" in the "runs" folder of the production data folder; a save
// replaces it whole through "<runId>.pending" (flushed before and after the
// rename), so readers see the old or the new document, never a mixture, and
// a crash never leaves an empty document. The store takes no lock of its own
// around files: the editor work lanes keep two jobs off one line, and the
// last save wins. Every error is a production error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kRecentProductionRunLimit = 30;
inline constexpr std::string_view kRunBindingChangedDetail = "Run project binding changed.";

// The service over `parts`, refusing a data folder whose path is not valid
// UTF-8 (store_failed): every line records its work project's folder as
// text and is read back only when that text names the same folder.
Result<std::shared_ptr<ProductionService>, AppErrorV1> open_production_service(ProductionServiceParts parts);

// "<data>/runs/<runId>.json", or run_invalid "Invalid production run
// identity." for an id that is not 1 to 100 ASCII letters, digits or '-'.
Result<std::filesystem::path, AppErrorV1> resolve_production_run_path(const ProductionService& service,
                                                                      std::string_view run_id);

// The line `run_id`: run_invalid for a bad id; run_not_found when there is
// no document; store_failed for a file failure or a document that does not
// read; run_invalid "Run project binding changed." when the document's
// `runId` is another id or its `projectRoot` is not "<data>/projects/<runId>"
// (compared by components: '/' and '\' and doubled separators are equal).
// A line with a snapshot id and no revisions gets its legacy revision in
// memory; the file is not changed.
Result<ProductionRun, AppErrorV1> read_production_run(const ProductionService& service, std::string_view run_id);

// Up to 30 lines, greatest run id first. No "runs" folder gives none. Only
// "*.json" entries with a UTF-8 stem count; the first one that does not
// read fails the whole listing (a stray "my_line.json" gives run_invalid).
Result<std::vector<ProductionRun>, AppErrorV1> list_recent_production_runs(const ProductionService& service);

// The lines of at most `limit` ids from the front, in id order; an id whose
// line does not read is skipped and still counts.
std::vector<ProductionRun> read_runs_skipping_failures(const ProductionService& service,
                                                       const std::vector<std::string>& run_ids, std::size_t limit);

// Creates the line `run_id` ("preparing", no task, revision 0) with the
// user's source choices and the verified editor of `editor_path`, and saves
// it. Refusals, nothing written: the choice rules (sources_invalid);
// run_invalid for the id; run_exists "Run already exists." when anything is
// at the line's document path; source_missing "Source <id> is no longer
// present." for a choice that is not a local package input; the adapter's
// own errors. The work project folder itself is made by preparation.
Result<void, AppErrorV1> create_production_run(const ProductionService& service, std::string_view run_id,
                                               const std::vector<SourceChoice>& choices,
                                               const std::string& editor_path);

// The verified production editors, as the adapter lists them.
Result<std::vector<ProductionEditor>, AppErrorV1> service_list_production_editors(const ProductionService& service);

// Writes the line's document atomically and empties the durations cache.
// The line in memory is not changed.
Result<void, AppErrorV1> save_production_run(const ProductionService& service, const ProductionRun& run);

std::filesystem::path join_share_images_dir(const ProductionService& service);
// The folder that holds the data folder, or the data folder itself.
std::filesystem::path parent_folder_or_self(const ProductionService& service);

}  // namespace kiv::orchestrator
