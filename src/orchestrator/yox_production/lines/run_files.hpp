// Run document files: one "<runId>.json" per line in the run store's
// "runs" folder, and the loading of listed lines.
//
// A save writes the document to "<runId>.pending" (the extension replaced),
// flushes it, renames it over the run file and flushes the folder, so a
// reader sees the old or the new document, never a mixture; a failed save
// keeps the previous file and leaves no pending file. Callers serialise the
// saves of one line. Run files are read only as regular files, never
// through a link, and only up to a size limit; the writer refuses a
// document above the same limit, so no line is written that cannot be read
// back. Run ids are checked before they become file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

inline constexpr std::uint64_t kMaxRunDocumentBytes = 128ULL * 1024 * 1024;

inline constexpr std::string_view kRunInvalidDetail = "Invalid production run identity.";
inline constexpr std::string_view kRunNotFoundDetail =
    "There is no production line with this ID. List the current lines and use one of their IDs.";

// 1 to 100 bytes, each an ASCII letter, an ASCII digit or '-', and not a
// Windows device name ("CON", "nul", "LPT1", ...).
bool is_valid_production_run_id(std::string_view run_id);

// "<runs_dir>/<runId>.json", or run_invalid "Invalid production run
// identity." when the id breaks the rule above.
Result<std::filesystem::path, AppErrorV1> production_run_file_path(const std::filesystem::path& runs_dir,
                                                                   std::string_view run_id);

// Writes the line's document as its run file, creating the folder when
// missing. Failures: run_invalid for the line's id; store_failed with the
// system's text for a file failure, or when the document exceeds
// `max_bytes`.
Result<void, AppErrorV1> save_production_run_file(const std::filesystem::path& runs_dir, const ProductionRun& run,
                                                  std::uint64_t max_bytes = kMaxRunDocumentBytes);

// Reads the run file of `run_id`. Failures: run_invalid for the id;
// run_not_found when there is no file; store_failed with the system's text
// for any other file failure (a link, a folder, more than `max_bytes`), or
// with the reader's message for a document that does not read.
Result<ProductionRun, AppErrorV1> load_production_run_file(const std::filesystem::path& runs_dir,
                                                           std::string_view run_id,
                                                           std::uint64_t max_bytes = kMaxRunDocumentBytes);

// Loads the lines of at most the first `limit` ids, in the caller's order.
// An id whose line fails to load (invalid id, missing, unreadable, too
// large, not a run document) is skipped and still counts toward the limit:
// one damaged file never fails the listing.
std::vector<ProductionRun> load_listed_production_runs(const std::filesystem::path& runs_dir,
                                                       const std::vector<std::string>& run_ids, std::size_t limit,
                                                       std::uint64_t max_bytes = kMaxRunDocumentBytes);

}  // namespace kiv::orchestrator
