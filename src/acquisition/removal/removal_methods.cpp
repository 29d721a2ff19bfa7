// The removal methods: status of a removal from its task, the pending
// listing, the resolution after a restart, and the dispatcher.
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::removal {

namespace detail_removal_methods {

Code store_failed() { return "store_failed"; }

// A refused removal task: the runtime's own code when its journal needs
// recovery (the routes answer it as the runtime's error), else a store
// failure.
Code refusal_code(const orchestrator::AppErrorV1& refusal) {
  if (orchestrator::task_errors::is_journal_recovery_required(refusal)) {
    return std::string(orchestrator::task_errors::kJournalRecoveryRequiredCode);
  }
  return store_failed();
}

// States not named here read as "running"; build_removal_status may then replace that word with
// "unconfirmed".
const char* removal_state_text(orchestrator::TaskState state) {
  using orchestrator::TaskState;
  switch (state) {
    case TaskState::Succeeded: return "succeeded";
    case TaskState::SucceededWithWarnings: return "succeeded_with_warnings";
    case TaskState::Failed: return "failed";
    case TaskState::Cancelled: return "cancelled";
    default: return "running";
  }
}

// Both marks must be there, as resolve_removal_after_inspection writes them. Another result, such
// as one without "inspectionResolved", is not used for the file statuses, which then come from the
// events.
bool is_resolution_result(const std::optional<json::Value>& result) {
  if (!result || !result->is_object()) return false;
  auto op = result->find("operation");
  auto resolved = result->find("inspectionResolved");
  return op != result->end() && op->is_string() && op->get_ref<const std::string&>() == kRemoveFilesCommand &&
         resolved != result->end() && resolved->is_boolean() && resolved->get<bool>();
}

// A decoding error of whatever kind becomes "invalid_params". This checks the shape only; the
// validate functions check the values afterwards.
template <class T>
Result<T, Code> read_params(const json::Value& params) {
  auto read = json::from_value<T>(params);
  if (!read) return Err(Code("invalid_params"));
  return std::move(read).value();
}

// Removals have no list of their own: each is an idempotency row of the remove command, with the
// removal id as key and the record text as fingerprint. Finished removals are among the rows, so
// callers filter by task state where it matters.
Result<std::vector<orchestrator::IdempotencyRecordRow>, Code> list_removal_records(
    library_download::LibraryDownloadService& service) {
  auto rows = orchestrator::list_idempotency_keys_for_command(*service.task_store, kRemoveFilesCommand);
  if (!rows) return Err(store_failed());
  return std::move(rows).value();
}

// The comparison keys of the planned files' stored paths.
std::unordered_set<std::string> comparison_keys_of(const std::vector<PlannedFile>& files) {
  // The keys are worked out now, and two spellings of one path that lead to the same key take one
  // place in the set.
  std::unordered_set<std::string> keys;
  for (const auto& file : files) keys.insert(stored_path_comparison_text(file.stored_path));
  return keys;
}

// Whether an unfinished removal plans one of the stored files of `keys`.
Result<bool, Code> unfinished_removal_overlaps(library_download::LibraryDownloadService& service,
                                               const std::unordered_set<std::string>& keys) {
  // A check whose answer shows none of the tasks it reads: it holds back no event of theirs.
  const orchestrator::TaskMentionScope quiet(nullptr);
  KIV_TRY(auto records, list_removal_records(service));
  for (const auto& record : records) {
    auto task = orchestrator::read_stored_task(*service.task_store, record.task_id);
    if (!task) return Err(store_failed());
    // Finished removals are skipped before their record is parsed, so a damaged record of a
    // finished one does no harm here. For an unfinished one it fails the check, since "no overlap"
    // could not be known.
    if (!*task || orchestrator::is_terminal((*task)->state)) continue;
    auto plan = parse_removal_record_json(record.request_fingerprint);
    if (!plan) return Err(store_failed());
    for (const auto& file : plan->files) {
      // Paths are compared by key and not by copy id, because two copies with different ids may be
      // stored in one file.
      if (keys.count(stored_path_comparison_text(file.stored_path)) != 0) return true;
    }
  }
  return false;
}

// Starts a removal, or answers the status of the one already started under this id. The order
// matters: known id first, then a fresh plan, the hash, the two busy checks, and only then the
// task.
Result<json::Value, Code> remove_files(library_download::LibraryDownloadService& service, const json::Value& params,
                                       const ReferenceStores& stores) {
  KIV_TRY(auto request, read_params<RemoveRequest>(params));
  KIV_TRY_VOID(validate_remove_request(request));
  // Held until the function returns, so that no other holder of this lock can change copies
  // between the lookup, the plan, the busy checks and the acceptance of the task.
  auto lock = service.lock_copy_writes();
  // A repeated request must be recognised before planning: once the first run has deleted files, a
  // new plan would fail or give another hash. The same id with a different request is a conflict.
  KIV_TRY(auto found, find_removal_record(service, request.removal_id));
  if (found) {
    if (!same_remove_request(found->plan.request, request)) return Err(Code("removal_conflict"));
    return build_removal_status(service, found->task_id, found->plan);
  }
  KIV_TRY(auto planned, plan_library_removal(service, request.target, request.copy_ids, stores));
  // The plan was just made anew, so its hash equals the caller's only if the removal is still the
  // one that was previewed. Otherwise no task is created and the caller has to preview again.
  const json::Value& hash = planned.preview["previewHash"];
  if (!hash.is_string() || hash.get_ref<const std::string&>() != request.preview_hash) {
    return Err(Code("preview_changed"));
  }
  // Ids are gathered without removing repeats: two files of one product put its id in the list
  // twice.
  std::vector<std::string> product_ids;
  std::vector<std::string> copy_ids;
  for (const auto& file : planned.files) {
    product_ids.insert(product_ids.end(), file.product_ids.begin(), file.product_ids.end());
    copy_ids.insert(copy_ids.end(), file.affected_copy_ids.begin(), file.affected_copy_ids.end());
  }
  KIV_TRY(bool batch_touches, library_download::check_download_batch_touches_removal(service, copy_ids, product_ids));
  if (batch_touches) return Err(Code("file_busy"));
  KIV_TRY(bool removal_touches, unfinished_removal_overlaps(service, comparison_keys_of(planned.files)));
  if (removal_touches) return Err(Code("file_busy"));

  // The plan copies the files and the text is written before the files are moved into the task
  // below. Moving them first would store a record without its files.
  RemovalPlan plan{request, planned.files};
  const std::string text = write_removal_record_json(plan);
  RemoveFilesTask task{service.data_root, std::move(planned.files), service.shared_from_this()};
  orchestrator::TaskCommand command;
  command.correlation_id = request.removal_id;
  // The lambda owns the task, and with it a shared pointer that keeps the service alive as long as
  // the body exists. It is mutable because the run takes the task by non-const reference.
  command.body = [task = std::move(task)](orchestrator::TaskContext& context) mutable {
    return run_remove_files_task(task, context);
  };
  // The id and text handed over here are what find_removal_record later reads back, so the plan
  // can be found again after a restart.
  auto accepted = orchestrator::accept_idempotent_task_command(service.runtime, std::move(command),
                                                               kRemoveFilesCommand, request.removal_id, text);
  if (!accepted) return Err(refusal_code(accepted.error()));
  return build_removal_status(service, accepted->task_id, plan);
}

}  // namespace detail_removal_methods

// Only the record with the wanted id is parsed, so a damaged record of another removal does not
// hinder this lookup. No match is an empty optional, not an error.
Result<std::optional<FoundRemoval>, Code> find_removal_record(library_download::LibraryDownloadService& service,
                                                              std::string_view removal_id) {
  KIV_TRY(auto records, detail_removal_methods::list_removal_records(service));
  for (const auto& record : records) {
    if (record.idempotency_key != removal_id) continue;
    auto plan = parse_removal_record_json(record.request_fingerprint);
    if (!plan) return Err(detail_removal_methods::store_failed());
    return std::optional<FoundRemoval>(FoundRemoval{record.task_id, std::move(plan).value()});
  }
  return std::optional<FoundRemoval>();
}

Result<json::Value, Code> build_removal_status(library_download::LibraryDownloadService& service,
                                               std::string_view task_id, const RemovalPlan& plan) {
  using namespace detail_removal_methods;
  // The task is read before its events. An event written between the two reads has a higher
  // revision and is left out of the file statuses, so they never run ahead of the "revision"
  // answered. A record whose task is gone is a store failure.
  auto stored = orchestrator::read_stored_task(*service.task_store, task_id);
  if (!stored || !*stored) return Err(store_failed());
  const orchestrator::StoredTask& task = **stored;
  auto events = orchestrator::read_task_events_after_revision(*service.task_store, task_id, 0);
  if (!events) return Err(store_failed());
  std::optional<json::Value> resolution;
  if (is_resolution_result(task.result)) resolution = *task.result;
  std::vector<RemovalEvent> removal_events;
  removal_events.reserve(events->size());
  for (const auto& event : *events) removal_events.push_back(RemovalEvent{event.revision, event.payload});
  auto statuses = build_removal_file_statuses(plan.files, resolution, removal_events, task.revision);

  std::string disposition = "none";
  std::string state = removal_state_text(task.state);
  // A settled removal needs no look at the runtime. Otherwise a missing snapshot, a failed journal
  // or a needed recovery asks for inspection, but only an unfinished task becomes "unconfirmed": a
  // stored "running" changes, while a stored "failed" stays "failed" with "inspect_required"
  // beside it.
  if (!resolution) {
    auto snapshot = orchestrator::read_task_snapshot(*service.runtime, task_id);
    if (!snapshot || snapshot->journal_failed || snapshot->recovery_required) {
      disposition = "inspect_required";
      if (!orchestrator::is_terminal(task.state)) state = "unconfirmed";
    }
  }
  json::Value out = json::Value::object();
  out["schemaVersion"] = std::string(kRemovalSchemaVersion);
  out["removalId"] = plan.request.removal_id;
  out["target"] = serialize_removal_target(plan.request.target);
  out["taskId"] = task.task_id;
  out["taskState"] = library_download::convert_task_state_to_json_value(task.state);
  out["revision"] = task.revision;
  out["cancelRequested"] = task.cancel_requested;
  out["recoveryDisposition"] = disposition;
  out["state"] = state;
  json::Value files = json::Value::array();
  for (auto& status : statuses) files.push_back(std::move(status));
  out["files"] = std::move(files);
  // The key is written only when true, so readers must test that it is present before they read
  // it.
  if (resolution) out["inspectionResolved"] = true;
  return out;
}

// A kind other than "entry" is taken as a product. A plan without files touches nothing.
bool removal_touches_target(const std::vector<PlannedFile>& files, const Target& target) {
  for (const auto& file : files) {
    if (target.kind == "entry") {
      if (file.entry_id == target.id) return true;
    } else {
      for (const auto& product : file.product_ids) {
        if (product == target.id) return true;
      }
    }
  }
  return false;
}

Result<json::Value, Code> list_pending_removals(library_download::LibraryDownloadService& service,
                                                const Target& target) {
  KIV_TRY(auto records, detail_removal_methods::list_removal_records(service));
  json::Value items = json::Value::array();
  for (const auto& record : records) {
    auto plan = parse_removal_record_json(record.request_fingerprint);
    // One unreadable record fails the whole listing, because it cannot be told whether that
    // removal concerns the target.
    if (!plan) return Err(detail_removal_methods::store_failed());
    // This test needs only the parsed plan, so it comes before the status, which reads the task
    // and all its events.
    if (!same_removal_target(plan->request.target, target) && !removal_touches_target(plan->files, target)) continue;
    KIV_TRY(auto status, build_removal_status(service, record.task_id, *plan));
    // A removal that is running normally, or has ended, is not listed.
    if (status["state"] == "unconfirmed") items.push_back(std::move(status));
  }
  json::Value out = json::Value::object();
  out["schemaVersion"] = std::string(kRemovalSchemaVersion);
  out["target"] = serialize_removal_target(target);
  out["items"] = std::move(items);
  return out;
}

// Asks three things of each planned file: does it belong to the product, is one of its copies
// wanted, or does its path lead to the file of a wanted copy. `text` is the record as stored in
// the fingerprint.
Result<bool, Code> check_pending_removal_touches_files(std::string_view text,
                                                       const std::vector<std::string>& copy_ids,
                                                       std::string_view product_id, zov_store::ZovStore& store) {
  auto plan = parse_removal_record_json(text);
  if (!plan) return Err(detail_removal_methods::store_failed());
  // The set drops repeated ids. Its views point into `copy_ids`, which outlives them as the
  // caller's argument.
  const std::set<std::string_view> wanted(copy_ids.begin(), copy_ids.end());
  // Only the rows of the copies asked about, read by their ids: this costs
  // nothing like a reading of every copy of a large library.
  const std::vector<std::string> ids(wanted.begin(), wanted.end());
  auto rows = zov_store::list_copy_evidence_of_copies(store, ids);
  if (!rows) return Err(detail_removal_methods::store_failed());
  std::unordered_set<std::string> keys;
  // An id without a row adds no key here; it can still match by id below.
  for (const auto& row : *rows) keys.insert(stored_path_comparison_text(row.copy.stored_path));
  for (const auto& file : plan->files) {
    for (const auto& product : file.product_ids) {
      if (product == product_id) return true;
    }
    if (!wanted.empty()) {
      if (wanted.count(file.copy_id) != 0) return true;
      for (const auto& affected : file.affected_copy_ids) {
        if (wanted.count(affected) != 0) return true;
      }
    }
    // Catches a copy with another id that is stored in the same file, which the id tests above
    // would miss.
    if (keys.count(stored_path_comparison_text(file.stored_path)) != 0) return true;
  }
  return false;
}

// Settles a removal by looking at the disk; it deletes nothing itself.
Result<json::Value, Code> resolve_removal_after_inspection(library_download::LibraryDownloadService& service,
                                                           std::string_view removal_id,
                                                           std::uint64_t observed_revision) {
  using namespace detail_removal_methods;
  // Keeps other holders of the lock from changing copies between the inspection of the files and
  // the settling of the task.
  auto lock = service.lock_copy_writes();
  KIV_TRY(auto found, find_removal_record(service, removal_id));
  if (!found) return Err(Code("removal_not_found"));
  KIV_TRY(auto status, build_removal_status(service, found->task_id, found->plan));
  // Tested before the revision, so a caller who lost the first answer and repeats the call with
  // its old revision gets the settled status instead of a conflict.
  if (status.contains("inspectionResolved") && status["inspectionResolved"] == true) return status;
  if (status["state"] != "unconfirmed") return Err(Code("inspection_not_required"));
  // The caller must have seen the latest status: if the task is at 12 and the caller sends 11,
  // nothing is inspected or settled.
  if (!status["revision"].is_number_unsigned() || status["revision"].get<std::uint64_t>() != observed_revision) {
    return Err(Code("removal_conflict"));
  }
  json::Value& files = status["files"];
  if (!files.is_array()) return Err(store_failed());
  // The rows of the planned copies alone, read by their ids: the
  // resolution costs as little in a library of a million copies as in a
  // small one.
  std::set<std::string> planned_ids;
  for (const auto& planned : found->plan.files) planned_ids.insert(planned.copy_id);
  auto rows = zov_store::list_copy_evidence_of_copies(
      *service.library_store, std::vector<std::string>(planned_ids.begin(), planned_ids.end()));
  if (!rows) return Err(store_failed());
  for (auto& file_status : files) {
    // Files the task did report keep the phase from their event; only those without a report are
    // inspected.
    if (!file_status.is_object() || file_status["phase"] != "pending") continue;
    const PlannedFile* planned = nullptr;
    for (const auto& candidate : found->plan.files) {
      if (file_status["copyId"] == candidate.copy_id) {
        planned = &candidate;
        break;
      }
    }
    if (planned == nullptr) return Err(store_failed());
    const library_view::CopyEvidenceRow* row = nullptr;
    for (const auto& candidate : *rows) {
      if (candidate.copy.copy_id == planned->copy_id) {
        row = &candidate;
        break;
      }
    }
    // These starting values stand when the copy has no row any more or when its row differs from
    // the plan.
    const char* phase = "failed";
    json::Value error = "copy_changed";
    // Path, item, digest and size must all equal the plan before the disk is looked at, else the
    // file found might not be the one planned. With a planned size of 500 and a row that now says
    // 700, the answer is "copy_changed".
    if (row != nullptr && row->copy.stored_path == planned->stored_path &&
        row->copy.warehouse_item_id == planned->entry_id && row->copy.artifact_sha256 == planned->artifact_sha256 &&
        row->size_bytes == planned->size_bytes) {
      // An intact file was not deleted, so it is "kept". A missing one gets a phase of its own,
      // since no event says that the task deleted it; neither is an error. In the remaining cases
      // the phase stays "failed" and only the code is refined.
      switch (library_view::classify_copy_presence_under_root(service.data_root, *row)) {
        case library_view::CopyPresence::Present: phase = "kept"; error = nullptr; break;
        case library_view::CopyPresence::Missing: phase = "missing_after_inspection"; error = nullptr; break;
        case library_view::CopyPresence::Changed: error = "file_changed"; break;
        default: error = "file_unreadable"; break;
      }
    }
    file_status["phase"] = phase;
    file_status["errorCode"] = std::move(error);
  }
  // The operation and the mark are what is_resolution_result looks for. The list holds every file,
  // those with reported phases too, because from now on the statuses are read from this result
  // before the events.
  json::Value outcome = json::Value::object();
  outcome["operation"] = std::string(kRemoveFilesCommand);
  outcome["inspectionResolved"] = true;
  outcome["files"] = files;
  // The observed revision goes along, so that a change the test above did not see can still be
  // refused; the runtime's conflict becomes "removal_conflict".
  auto resolved = orchestrator::resolve_task_after_inspection(*service.runtime, found->task_id, observed_revision,
                                                              std::move(outcome));
  if (!resolved) {
    return Err(Code(resolved.error().category == orchestrator::ErrorCategory::Conflict ? "removal_conflict"
                                                                                      : "store_failed"));
  }
  // Built again from the store, because the status made above still shows the task as unconfirmed.
  return build_removal_status(service, found->task_id, found->plan);
}

// Each branch decodes the parameters, then validates them, and only then touches the stores.
Result<json::Value, Code> route_library_removal_method(library_download::LibraryDownloadService& service,
                                                       std::string_view method, const json::Value& params,
                                                       const ReferenceStores& stores) {
  using namespace detail_removal_methods;
  if (method == "library.removalPreview") {
    // Tested on the raw JSON, where an explicit null can still be told from a key that was left
    // out.
    if (preview_params_have_null_copy_ids(params)) return Err(Code("invalid_params"));
    KIV_TRY(auto request, read_params<PreviewRequest>(params));
    KIV_TRY_VOID(validate_preview_request(request));
    KIV_TRY(auto planned, plan_library_removal(service, request.target, request.copy_ids, stores));
    // Only the preview is answered, and the planned files are dropped. Nothing is reserved for the
    // caller: remove_files plans again and compares the hashes.
    return std::move(planned.preview);
  }
  if (method == "library.removeFiles") return remove_files(service, params, stores);
  if (method == "library.removalStatus") {
    KIV_TRY(auto request, read_params<Status>(params));
    KIV_TRY_VOID(validate_status_request(request));
    KIV_TRY(auto found, find_removal_record(service, request.removal_id));
    // An unknown id is an error here, whereas in remove_files it means a new removal.
    if (!found) return Err(Code("removal_not_found"));
    return build_removal_status(service, found->task_id, found->plan);
  }
  if (method == "library.pendingRemovals") {
    KIV_TRY(auto request, read_params<Pending>(params));
    KIV_TRY_VOID(validate_pending_request(request));
    return list_pending_removals(service, request.target);
  }
  if (method == "library.resolveRemoval") {
    KIV_TRY(auto request, read_params<Resolve>(params));
    KIV_TRY_VOID(validate_resolve_request(request));
    return resolve_removal_after_inspection(service, request.removal_id, request.observed_revision);
  }
  return Err(Code("invalid_params"));
}

}  // namespace kiv::acquisition::removal
