/*
 * Keeps a download batch as a task in the task store: the batch id is the task id, and the task's
 * progress carries the serialized checkpoint. Callers load a checkpoint, change it in memory, save
 * it through the shared update path, and build the status value from it together with a fresh read
 * of the task. The update path also hands the recorded event to the sink. The status list and the
 * removal check both pick the batches out of stored tasks by id, but they treat a batch without a
 * checkpoint differently.
 */
#include "acquisition/library_download/batch_status.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"

#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::acquisition::library_download {

namespace detail_batch_status {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Compares with ASCII ranges directly, so the answer does not depend on the locale, and bytes of
// multi-byte UTF-8 characters fail whether char is signed or not.
bool is_batch_id_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// The service's set of interrupted batches decides first, whatever the files say. Otherwise one
// file is enough: three finished files and one in phase Unconfirmed still give true.
bool needs_inspection(const LibraryDownloadService& service, const Checkpoint& checkpoint) {
  if (service.interrupted_batches.contains(checkpoint.batch_id)) return true;
  return std::any_of(checkpoint.files.begin(), checkpoint.files.end(), [](const File& file) {
    return file.phase == FilePhase::Unconfirmed || file.error_code == std::optional<std::string>("kiv.library.staging_cleanup_failed");
  });
}

}  // namespace detail_batch_status

Result<void, Code> validate_download_batch_ref(std::string_view schema_version, std::string_view batch_id) {
  // The order of the tests matters: the prefix is confirmed before its length is used as an
  // iterator offset, so a short id never moves the iterator past its end.
  if (schema_version != "0.1" || batch_id.size() < 18 || batch_id.size() > 117 ||
      !batch_id.starts_with(kBatchIdPrefix) ||
      !std::all_of(batch_id.begin() + kBatchIdPrefix.size(), batch_id.end(), detail_batch_status::is_batch_id_byte)) {
    return Err(Code("invalid_params"));
  }
  return ok;
}

Result<Checkpoint, Code> load_download_checkpoint(LibraryDownloadService& service, std::string_view batch_id) {
  return load_download_batch_checkpoint(*service.task_store, batch_id);
}

json::Value serialize_download_checkpoint(const Checkpoint& checkpoint) { return json::to_value(checkpoint); }

json::Value convert_task_state_to_json_value(orchestrator::TaskState state) { return json::to_value(state); }
json::Value convert_file_phase_to_json_value(FilePhase phase) { return json::to_value(phase); }

// Reads the task first because the store's update call takes the revision it applies to. A failed
// read and a missing task stay apart as "store_failed" and "batch_not_found".
Result<void, Code> update_download_batch_task(LibraryDownloadService& service, std::string_view task_id,
                                              const orchestrator::TaskUpdate& update, const EventSink& sink) {
  auto task = orchestrator::read_stored_task(*service.task_store, task_id);
  if (!task) return Err(Code("store_failed"));
  if (!*task) return Err(Code("batch_not_found"));
  // The service's clock is optional; without one the system clock gives the timestamp, in the same
  // format.
  const std::string now = service.clock ? service.clock->format_now_rfc3339_millis()
                                        : orchestrator::SystemClock().format_now_rfc3339_millis();
  auto event = orchestrator::update_stored_task_state(*service.task_store, task_id, (*task)->revision, now, update);
  if (!event) return Err(Code("store_failed"));
  // The sink runs only after the store has accepted the update, so a failed write announces
  // nothing. An update that yields no event, or an empty sink, still counts as success.
  if (*event && sink) sink(**event);
  return ok;
}

Result<void, Code> save_download_checkpoint(LibraryDownloadService& service, const Checkpoint& checkpoint,
                                            const EventSink& sink) {
  // The checkpoint goes in whole, not as a difference, so it must be the complete, current one;
  // files left out of it would be missing from the saved progress.
  orchestrator::TaskUpdate update{orchestrator::TaskUpdate::Progress{serialize_download_checkpoint(checkpoint)}};
  return update_download_batch_task(service, checkpoint.batch_id, update, sink);
}

// Revision, state and cancellation flag come from the task as stored now, while the files come
// from the checkpoint passed in. A caller that changed the checkpoint has to save it first, or the
// files would not belong to the revision reported beside them.
Result<json::Value, Code> build_download_batch_status(LibraryDownloadService& service, const Checkpoint& checkpoint) {
  auto task = orchestrator::read_stored_task(*service.task_store, checkpoint.batch_id);
  if (!task) return Err(Code("store_failed"));
  if (!*task) return Err(Code("batch_not_found"));
  json::Value files = json::Value::array();
  for (const auto& file : checkpoint.files) {
    json::Value entry = json::Value::object();
    entry["downloadableId"] = file.downloadable_id;
    entry["fileName"] = file.file_name;
    entry["phase"] = convert_file_phase_to_json_value(file.phase);
    entry["downloadId"] = detail_batch_status::optional_text(file.download_id);
    entry["errorCode"] = detail_batch_status::optional_text(file.error_code);
    entry["entryId"] = detail_batch_status::optional_text(file.entry_id);
    entry["copyId"] = detail_batch_status::optional_text(file.copy_id);
    entry["artifactSha256"] = detail_batch_status::optional_text(file.artifact_sha256);
    entry["replaced"] = file.replaced;
    // Unlike the optional texts above, which appear as null when unset, this key is left out
    // entirely when there is no reason.
    if (file.error_reason) entry["errorReason"] = *file.error_reason;
    files.push_back(std::move(entry));
  }
  json::Value status = json::Value::object();
  status["schemaVersion"] = "0.1";
  status["batchId"] = checkpoint.batch_id;
  status["taskId"] = checkpoint.batch_id;
  status["productId"] = checkpoint.product_id;
  status["revision"] = (*task)->revision;
  status["state"] = convert_task_state_to_json_value((*task)->state);
  status["cancellationRequested"] = (*task)->cancel_requested;
  status["recoveryDisposition"] = detail_batch_status::needs_inspection(service, checkpoint) ? "inspect_required" : "none";
  status["files"] = std::move(files);
  return status;
}

Result<std::vector<json::Value>, Code> collect_download_batch_statuses(
    LibraryDownloadService& service, const std::vector<orchestrator::StoredTask>& tasks) {
  std::vector<json::Value> statuses;
  for (const auto& task : tasks) {
    if (!is_download_batch_task_id(task.task_id)) continue;
    auto checkpoint = load_download_checkpoint(service, task.task_id);
    // Only a missing checkpoint is passed over. The same code from building the status below ends
    // the list, since by then the checkpoint had been loaded.
    if (!checkpoint && checkpoint.error() == "batch_not_found") continue;
    if (!checkpoint) return Err(std::move(checkpoint).error());
    auto status = build_download_batch_status(service, *checkpoint);
    if (!status) return Err(std::move(status).error());
    statuses.push_back(std::move(status).value());
  }
  return statuses;
}

// Ended batches are skipped before their checkpoint is loaded, so an unreadable old one cannot
// block a removal. For a live batch every load failure is returned, a missing checkpoint included,
// so the caller never gets false for a batch that could not be examined. The first match ends the
// search.
Result<bool, Code> check_download_batch_touches_removal(LibraryDownloadService& service,
                                                        const std::vector<std::string>& copy_ids,
                                                        const std::vector<std::string>& product_ids) {
  // A check whose answer shows none of the tasks it reads: it holds back no event of theirs.
  const orchestrator::TaskMentionScope quiet(nullptr);
  auto tasks = orchestrator::list_stored_tasks(*service.task_store);
  if (!tasks) return Err(Code("store_failed"));
  auto contains = [](const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  for (const auto& task : *tasks) {
    if (!is_download_batch_task_id(task.task_id) || orchestrator::is_terminal(task.state)) continue;
    auto checkpoint = load_download_checkpoint(service, task.task_id);
    if (!checkpoint) return Err(std::move(checkpoint).error());
    if (contains(product_ids, checkpoint->product_id)) return true;
    for (const auto& file : checkpoint->files) {
      if (file.copy_id && contains(copy_ids, *file.copy_id)) return true;
    }
  }
  return false;
}

// Callers can continue from where the last call stopped. With states running, completed, running,
// the first call returns the second status and leaves `next` on the third; another call without a
// candidate passes that one and returns none.
std::optional<json::Value> find_first_non_running_item(std::optional<json::Value> candidate, BatchStatusIterator& next,
                                                       BatchStatusIterator end) {
  if (candidate) return candidate;
  for (; next != end; ++next) {
    // For a value that is not an object the end iterator stands in for "not found", so the test
    // below stops before it looks at any text.
    auto state = next->is_object() ? next->find("state") : next->end();
    const bool running =
        state != next->end() && state->is_string() && state->get_ref<const std::string&>() == "running";
    // The increment belongs to the returned element: `next` moves on before the return, so the
    // emptied value is not visited again.
    if (!running) return std::move(*next++);
  }
  return std::nullopt;
}

}  // namespace kiv::acquisition::library_download
