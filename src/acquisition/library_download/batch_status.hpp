// Download batch task records: the batch reference check, loading and saving
// the checkpoint on the batch task, one update of that task, the status value
// every batch method answers with, the status list, and whether an
// unfinished batch stands in a removal's way.
//
// Failures are the short codes "invalid_params", "store_failed" and
// "batch_not_found".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_download/download_service.hpp"

namespace kiv::acquisition::library_download {

// Receives every recorded event of a batch task (the host queues it for the
// front end).
using EventSink = std::function<void(const orchestrator::TaskEvent&)>;

using Code = std::string;

Result<void, Code> validate_download_batch_ref(std::string_view schema_version, std::string_view batch_id);

Result<Checkpoint, Code> load_download_checkpoint(LibraryDownloadService& service, std::string_view batch_id);
Result<void, Code> save_download_checkpoint(LibraryDownloadService& service, const Checkpoint& checkpoint,
                                            const EventSink& sink);
Result<void, Code> update_download_batch_task(LibraryDownloadService& service, std::string_view task_id,
                                              const orchestrator::TaskUpdate& update, const EventSink& sink);

json::Value serialize_download_checkpoint(const Checkpoint& checkpoint);

json::Value convert_task_state_to_json_value(orchestrator::TaskState state);
json::Value convert_file_phase_to_json_value(FilePhase phase);

Result<json::Value, Code> build_download_batch_status(LibraryDownloadService& service, const Checkpoint& checkpoint);

// The status of every batch task of `tasks`, in list order. A batch task
// without any checkpoint (its begin was cut off after the task was made) is
// passed over; any other failure ends the list.
Result<std::vector<json::Value>, Code> collect_download_batch_statuses(
    LibraryDownloadService& service, const std::vector<orchestrator::StoredTask>& tasks);

// The second of the library list's two passes over batch statuses: the
// candidate when there is one (nothing consumed); else the first status from
// `next` on whose "state" is not the text "running" (one without a text
// "state" counts as not running), moved out, with `next` left after it; none
// when the statuses run out.
using BatchStatusIterator = std::vector<json::Value>::iterator;
std::optional<json::Value> find_first_non_running_item(std::optional<json::Value> candidate, BatchStatusIterator& next,
                                                       BatchStatusIterator end);

// Whether a live batch names one of the products or plans to replace one of
// the copies.
Result<bool, Code> check_download_batch_touches_removal(LibraryDownloadService& service,
                                                        const std::vector<std::string>& copy_ids,
                                                        const std::vector<std::string>& product_ids);

}  // namespace kiv::acquisition::library_download
