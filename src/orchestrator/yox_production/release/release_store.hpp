// Where a production line's release record lives and how it is read and
// replaced. Every release job and the release view go through these three
// operations; none opens "releases/<runId>.json" itself.
//
// A read never writes: a line that never released anything reads as a
// fresh record. A save replaces the file whole through the fixed sibling
// "releases/<runId>.pending", so a reader sees the previous or the new
// record, never a mixture. The record has no lock of its own: the Unity
// work lane runs one job of a line at a time, and the jobs and their
// progress callbacks (on the job's own thread) are the only writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/release/release_records.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kReleaseSchemaVersion = "0.1";
// A release record above this size is refused (store_failed) rather than
// read into memory; 20 uploads and 20 local tests at their text limits stay
// far below it.
inline constexpr std::uint64_t kMaxReleaseRecordBytes = 16ULL * 1024 * 1024;
inline constexpr std::string_view kReleaseInvalidDetail = "The release record belongs to another run.";

// "<data>/releases/<runId>.json", or run_invalid "Invalid production run
// identity." for a malformed run id (nothing is touched).
Result<std::filesystem::path, AppErrorV1> release_record_path(const ProductionService& service,
                                                              std::string_view run_id);

// The line's release record; a fresh one ("0.1", the run id, no turntable,
// no uploads, no local tests) when there is no file. store_failed for a file
// that cannot be read or does not read as a record; release_invalid when it
// names another run or schema version.
Result<ReleaseRecord, AppErrorV1> read_release_record(const ProductionService& service, std::string_view run_id);

// Replaces the file named after the record's own run id, creating the
// "releases" folder when missing. store_failed on any failure; the previous
// file then stays in place.
Result<void, AppErrorV1> save_release_record(const ProductionService& service, const ReleaseRecord& record);

}  // namespace kiv::orchestrator
