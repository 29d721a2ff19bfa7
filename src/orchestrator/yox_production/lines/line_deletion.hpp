// Deleting a production line: its managed work project, its release record,
// its record files, its stills and, last, the line file itself. Nothing else
// in the production data folder is touched.
//
// The deletion runs as Unity work on the task's worker thread of the editor
// work lane, so no job of the line runs beside it. The only lock it takes is
// the one of the cached usual step durations, at the very end, to empty
// them.
//
// A deletion that fails part-way leaves the line file in place (the line is
// still listed) and what it removed before stays removed; running it again
// continues where it stopped, because every removal before the line file
// passes over a target that is already gone.
#pragma once

#include <string_view>
#include <system_error>
#include <vector>

#include "common/fs_safe.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kDeleteLineProjectOpenDetail = "Close Unity for this line, then delete it.";

// The production error delete_failed with the file system's text as detail.
AppErrorV1 delete_failed_error_from_io_error(const std::error_code& error);
AppErrorV1 delete_failed_error_from_io_error(const common::FsError& error);

// The run ids whose record forms the "records" file name `name` fits, at
// most two. The system names a line's records in two forms only:
// "<runId>-<16 lower-case hex digits>.json" (assembly records) and
// "<runId>-optimizer-<decimal>.json" (optimizer measurements). Run ids may
// hold '-', so one name can fit two lines: "a-optimizer-1234567890123456.json"
// is line "a"'s optimizer record and line "a-optimizer"'s assembly record.
// A name fitting neither form gives none.
std::vector<std::string_view> record_file_name_owners(std::string_view name);

// Deletes the line `run_id`, in this order, the first failure ending it:
// reads the line (its errors returned as they are); project_open "Close
// Unity for this line, then delete it." while a Unity Editor holds its work
// project (nothing removed); the work project tree when it exists
// (delete_failed); the release record when it exists (store_failed); each of
// the line's regular record files (delete_failed; a name that the forms of
// another existing line also fit stays; a "records" folder that cannot be
// listed is passed over); the stills folder when it exists
// (delete_failed); the line file (store_failed, also when it vanished
// meanwhile). Then the cached usual step durations are emptied.
Result<void, AppErrorV1> delete_production_line(const ProductionService& service, std::string_view run_id);

}  // namespace kiv::orchestrator
