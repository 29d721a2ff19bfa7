/*
 * Runs library download batches as stored tasks: a begin request is validated, planned file by
 * file against the library and written as a task whose checkpoint lists its files. Observations
 * about each browser transfer then move single files on, checked against the recorded download
 * history. Once no transfer is open, one adoption task takes over the downloaded files; its
 * reports are folded back into the checkpoint until every file is final and the batch task is
 * completed. That checkpoint, loaded, changed and saved again, is the state the methods share, so
 * the entry points that change it take the service's mutation lock before loading it. Batches in
 * `interrupted_batches`, left by an earlier run, are only reported or cancelled, not advanced.
 */
#include "acquisition/library_download/batch_methods.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "acquisition/library_download/adoption_task.hpp"
#include "acquisition/library_view/library_list.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/time/clock.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/managed_library_files.hpp"

namespace kiv::acquisition::library_download {

namespace detail_batch_methods {

using orchestrator::TaskState;
using orchestrator::TaskUpdate;

// Equals 2^53 - 1, the largest value up to which a reader that keeps JSON numbers as doubles still
// tells every integer apart. The bound itself is accepted.
constexpr std::int64_t kMaxDownloadableId = 9007199254740991;
// Inclusive: a begin with 200 ids passes, one with 201 is refused.
constexpr std::size_t kMaxBatchFiles = 200;
constexpr std::size_t kMaxDownloadIdBytes = 200;
// The command name under which pending removals are looked up by `check_no_pending_removal`. It
// has to equal the name they were recorded with, or the lookup finds none and the check passes.
constexpr std::string_view kRemoveFilesCommand = "library.removeFiles";

Code code(const char* text) { return Code(text); }

// `Downloaded` is not final: the transfer is over, but the file still waits for adoption. A batch
// is completed once this holds for each of its files.
bool is_final_phase(FilePhase phase) {
  return phase == FilePhase::Stored || phase == FilePhase::Failed || phase == FilePhase::Cancelled ||
         phase == FilePhase::Unconfirmed;
}

// Accepts the prefix followed by at least one ASCII digit: "booth:123" passes, "booth:" and
// "booth:12a" do not. The digits are not parsed as a number, so neither their count nor leading
// zeros matter here.
bool is_valid_product_id(std::string_view id) {
  constexpr std::string_view prefix = "booth:";
  if (!id.starts_with(prefix) || id.size() == prefix.size()) return false;
  return std::all_of(id.begin() + prefix.size(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the request by itself, before any store is read. Later steps rely on it: the file list is
// not empty, no id occurs twice, and an id has at most one replacement target.
Result<void, Code> validate_begin(const Begin& begin) {
  KIV_TRY_VOID(validate_download_batch_ref(begin.schema_version, begin.batch_id));
  if (!is_valid_product_id(begin.product_id)) return Err(code("invalid_params"));
  const auto& ids = begin.downloadable_ids;
  if (ids.empty() || ids.size() > kMaxBatchFiles) return Err(code("invalid_params"));
  std::set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    // `insert` reports false for an id already in the set, so [11, 12, 11] is refused at its third
    // entry.
    if (id < 1 || id > kMaxDownloadableId || !seen.insert(id).second) return Err(code("invalid_params"));
  }
  // Targets may cover fewer files than were requested, but each has to name a requested id and a
  // copy. A second target for the same id is refused even when it repeats the first.
  std::set<std::int64_t> targeted;
  for (const Target& target : begin.replacement_targets) {
    if (!seen.contains(target.downloadable_id) || target.copy_id.empty() ||
        !targeted.insert(target.downloadable_id).second) {
      return Err(code("invalid_params"));
    }
  }
  return ok;
}

// Whether a repeated begin asks for exactly the batch the checkpoint holds.
bool begin_matches(const Begin& begin, const Checkpoint& checkpoint) {
  // The sizes are compared first because the loop below indexes both lists by the same position.
  // Order counts: a batch begun with [11, 12] does not match a repeat with [12, 11].
  if (checkpoint.product_id != begin.product_id || checkpoint.files.size() != begin.downloadable_ids.size()) {
    return false;
  }
  for (std::size_t i = 0; i < checkpoint.files.size(); ++i) {
    if (checkpoint.files[i].downloadable_id != begin.downloadable_ids[i]) return false;
  }
  // Compares just the targets the repeat gives. A copy that planning chose without a target is no
  // mismatch, so repeating a begin that had no targets still matches.
  return std::all_of(begin.replacement_targets.begin(), begin.replacement_targets.end(), [&](const Target& target) {
    return std::any_of(checkpoint.files.begin(), checkpoint.files.end(), [&](const File& file) {
      return file.downloadable_id == target.downloadable_id && file.copy_id == target.copy_id;
    });
  });
}

// The returned pointer points into `begin.replacement_targets` and is valid only while `begin`
// lives. Null means the request leaves the choice of copy to planning.
const Target* find_target(const Begin& begin, std::int64_t downloadable_id) {
  for (const Target& target : begin.replacement_targets) {
    if (target.downloadable_id == downloadable_id) return &target;
  }
  return nullptr;
}

// The batch `task` (checkpoint `checkpoint`) as a refusal names it for the
// downloadable it holds.
HoldingBatch describe_holder(const LibraryDownloadService& service, const orchestrator::StoredTask& task,
                             const Checkpoint& checkpoint, std::int64_t downloadable_id) {
  // The queued and downloading ids are gathered separately because `holding_batch_reason` asks for
  // a different report for each. Files in other phases need no report from the front end and are
  // left out.
  HoldingBatch holder;
  holder.batch_id = task.task_id;
  holder.state = task.state;
  holder.left_by_earlier_run = service.interrupted_batches.contains(task.task_id);
  holder.downloadable_id = downloadable_id;
  holder.cancellation_requested = task.cancel_requested;
  for (const File& file : checkpoint.files) {
    if (file.phase == FilePhase::Queued) holder.queued.push_back(file.downloadable_id);
    if (file.phase == FilePhase::Downloading) holder.downloading.push_back(file.downloadable_id);
  }
  holder.adoption_under_way = checkpoint.adoption_task_id.has_value();
  return holder;
}

// Refuses a downloadable that another unfinished batch holds, naming that
// batch in `refusal`. A live batch without any checkpoint (its begin was cut
// off) holds no file.
Result<void, Code> check_files_not_busy(LibraryDownloadService& service, const Begin& begin, MethodRefusal* refusal) {
  // A check whose answer shows none of the tasks it reads: it holds back no event of theirs.
  const orchestrator::TaskMentionScope quiet(nullptr);
  auto tasks = orchestrator::list_stored_tasks(*service.task_store);
  if (!tasks) return Err(code("store_failed"));
  for (const auto& task : *tasks) {
    // An ended batch holds nothing. An unfinished one holds each of its files, even those already
    // final: if file 11 is stored while file 12 still downloads, a new batch asking for 11 is
    // refused.
    if (!is_download_batch_task_id(task.task_id) || orchestrator::is_terminal(task.state)) continue;
    // A begin that resumes after being cut off finds its own task in this list and must not be
    // refused because of it.
    if (task.task_id == begin.batch_id) continue;
    auto other = load_download_checkpoint(service, task.task_id);
    if (!other && other.error() == "batch_not_found") continue;
    // Another unfinished batch whose checkpoint cannot be read might hold a requested file, so the
    // begin fails instead of counting those files as free.
    if (!other) return Err(std::move(other).error());
    for (const File& file : other->files) {
      if (std::find(begin.downloadable_ids.begin(), begin.downloadable_ids.end(), file.downloadable_id) !=
          begin.downloadable_ids.end()) {
        // Describes just the first clash found, since the function returns here. `refusal` may be
        // null when the caller wants the code alone.
        if (refusal != nullptr) refusal->holding_batch = describe_holder(service, task, *other, file.downloadable_id);
        return Err(code("file_busy"));
      }
    }
  }
  return ok;
}

// The file of one requested downloadable, with the copy it replaces.
Result<File, Code> plan_file(LibraryDownloadService& service, const Begin& begin,
                             const std::vector<std::pair<std::int64_t, std::string>>& captured,
                             std::int64_t downloadable_id) {
  // `captured` holds the (id, file name) pairs listed for the product, so an id that belongs to
  // another product is refused here as well as an unknown one.
  auto found = std::find_if(captured.begin(), captured.end(),
                            [&](const auto& entry) { return entry.first == downloadable_id; });
  if (found == captured.end()) return Err(code("file_not_captured"));
  File file;
  file.downloadable_id = downloadable_id;
  file.file_name = found->second;
  file.phase = FilePhase::Queued;

  // Read beside a list's passes over the library, which hold its store.
  zov_store::ZovStore& library = library_view::quick_reader(*service.library_store);
  // Two levels of result: an error means the read failed, while an empty optional means that this
  // downloadable has no managed file yet.
  auto binding = zov_store::read_managed_library_file(library, downloadable_id);
  if (!binding) return Err(code("store_failed"));
  const Target* target = find_target(begin, downloadable_id);
  // An existing binding decides which copy is replaced. A target can merely confirm it; one that
  // names a different copy is a conflict, not an override.
  if (*binding) {
    const auto& bound = **binding;
    if (target && target->copy_id != bound.copy_id) return Err(code("replacement_target_conflict"));
    file.copy_id = bound.copy_id;
    file.entry_id = bound.warehouse_item_id;
    // Records the hash the bound copy has at planning time, so the checkpoint tells which content
    // the replacement was planned against.
    file.expected_sha256 = bound.artifact_sha256;
    return file;
  }
  // Without a binding, the copies recorded as downloaded from this downloadable are searched, and
  // those with the `Original` role are candidates. With no target, none gives a file without a
  // copy to replace, one is taken, and two or more are refused as ambiguous.
  auto copies = zov_store::find_copies_downloaded_from_downloadable(library, service.marketplace_host, downloadable_id);
  if (!copies) return Err(code("store_failed"));
  // The candidates, and `chosen` below, point into `*copies`, which therefore has to stay alive
  // and unchanged until the fields have been copied out.
  std::vector<const zov_store::ArtifactCopy*> candidates;
  for (const auto& copy : *copies) {
    if (copy.role == zov_store::CopyRole::Original) candidates.push_back(&copy);
  }
  const zov_store::ArtifactCopy* chosen = nullptr;
  if (target) {
    for (const auto* candidate : candidates) {
      if (candidate->copy_id == target->copy_id) chosen = candidate;
    }
    // A target that names no candidate is refused even if there are no candidates at all; it is
    // not dropped in favour of a fresh download.
    if (!chosen) return Err(code("replacement_target_conflict"));
  } else if (candidates.size() == 1) {
    chosen = candidates.front();
  } else if (candidates.size() > 1) {
    return Err(code("replacement_ambiguous"));
  }
  if (chosen) {
    file.copy_id = chosen->copy_id;
    file.entry_id = chosen->warehouse_item_id;
    file.expected_sha256 = chosen->artifact_sha256;
  }
  return file;
}

// Refuses a batch that a removal still pending would touch.
Result<void, Code> check_no_pending_removal(LibraryDownloadService& service, const Checkpoint& checkpoint) {
  // A check whose answer shows none of the tasks it reads: it holds back no event of theirs.
  const orchestrator::TaskMentionScope quiet(nullptr);
  // Lists the recorded removal requests; whether one is still pending is decided below from the
  // state of its task.
  auto records = orchestrator::list_idempotency_keys_for_command(*service.task_store, kRemoveFilesCommand);
  if (!records) return Err(code("store_failed"));
  std::vector<std::string> copy_ids;
  // Files that replace nothing add no copy id, so this list can be empty. The product id is handed
  // to the check as well.
  for (const File& file : checkpoint.files) {
    if (file.copy_id) copy_ids.push_back(*file.copy_id);
  }
  for (const auto& record : *records) {
    auto task = orchestrator::read_stored_task(*service.task_store, record.task_id);
    if (!task) return Err(code("store_failed"));
    // A record whose task no longer exists or has ended does not block the batch.
    if (!*task || orchestrator::is_terminal((*task)->state)) continue;
    if (!service.pending_removal_touches_files) continue;
    // The stored request fingerprint is what tells the callback which files the removal names. Its
    // error is passed on, so a removal that cannot be judged refuses the batch.
    auto touches = service.pending_removal_touches_files(record.request_fingerprint, copy_ids, checkpoint.product_id,
                                                         *service.library_store);
    if (!touches) return Err(std::move(touches).error());
    if (*touches) return Err(code("file_busy"));
  }
  return ok;
}

// One update carries both the serialized checkpoint and the new state, so the two are handed to
// the store together.
Result<void, Code> change_state(LibraryDownloadService& service, const Checkpoint& checkpoint, TaskState to,
                                const EventSink& sink) {
  TaskUpdate update{TaskUpdate::StateChange{serialize_download_checkpoint(checkpoint), to}};
  return update_download_batch_task(service, checkpoint.batch_id, update, sink);
}

// Everything that can refuse the batch on its content runs before the task is created, so such a
// refusal leaves no new task behind. The batch id makes the call repeatable: the same request
// again answers with the batch's present status.
Result<json::Value, Code> begin_download(LibraryDownloadService& service, const json::Value& params,
                                         const EventSink& sink, MethodRefusal* refusal) {
  auto read = json::from_value<Begin>(params);
  if (!read) return Err(code("invalid_params"));
  const Begin& begin = *read;
  KIV_TRY_VOID(validate_begin(begin));

  auto existing = orchestrator::read_stored_task(*service.task_store, begin.batch_id);
  if (!existing) return Err(code("store_failed"));
  bool resume = false;
  if (*existing) {
    auto checkpoint = load_download_checkpoint(service, begin.batch_id);
    if (checkpoint) {
      // The same batch id with other content is a conflict. A matching repeat returns the status
      // without planning again or writing anything.
      if (!begin_matches(begin, *checkpoint)) return Err(code("batch_conflict"));
      return build_download_batch_status(service, *checkpoint);
    }
    // A begin cut off after creating the task left it queued without a
    // checkpoint: planning goes on from there.
    if (checkpoint.error() != "batch_not_found" || (*existing)->state != TaskState::Queued) {
      return Err(std::move(checkpoint).error());
    }
    resume = true;
  }

  // Runs on a resume too: another batch may have taken one of the files since the earlier begin
  // was cut off.
  KIV_TRY_VOID(check_files_not_busy(service, begin, refusal));
  auto captured =
      zov_store::list_product_downloadables(library_view::quick_reader(*service.library_store), begin.product_id);
  if (!captured) return Err(code("store_failed"));

  Checkpoint checkpoint;
  checkpoint.schema_version = "0.1";
  checkpoint.operation = std::string(kDownloadOperation);
  checkpoint.batch_id = begin.batch_id;
  checkpoint.product_id = begin.product_id;
  // The files keep the order of the request, which `begin_matches` later compares by position. One
  // file that cannot be planned refuses the whole batch.
  for (std::int64_t id : begin.downloadable_ids) {
    KIV_TRY(File file, plan_file(service, begin, *captured, id));
    checkpoint.files.push_back(std::move(file));
  }
  // Has to follow planning, because `plan_file` finds out which copies the batch would replace.
  KIV_TRY_VOID(check_no_pending_removal(service, checkpoint));

  // On a resume the queued task already exists, and creating it again under the same id has to be
  // avoided.
  if (!resume) {
    const std::string now = service.clock->format_now_rfc3339_millis();
    auto created = orchestrator::create_stored_task(*service.task_store, {begin.batch_id, begin.batch_id, now});
    if (!created) return Err(code("store_failed"));
    if (sink) sink(created->event);
  }
  // The first write that carries a checkpoint. Before it, a repeated begin resumes planning; after
  // it, a repeat finds the checkpoint and gets the status instead.
  KIV_TRY_VOID(change_state(service, checkpoint, TaskState::Preparing, sink));
  KIV_TRY_VOID(change_state(service, checkpoint, TaskState::Running, sink));
  return build_download_batch_status(service, checkpoint);
}

// Not a pure read: asking for the status also moves the batch on, so it can fold adoption reports,
// start the adoption task or complete the batch. For a batch left by an earlier run it only
// reports.
Result<json::Value, Code> download_status(LibraryDownloadService& service, const json::Value& params,
                                          const EventSink& sink) {
  auto read = json::from_value<Status>(params);
  if (!read) return Err(code("invalid_params"));
  KIV_TRY_VOID(validate_download_batch_ref(read->schema_version, read->batch_id));
  KIV_TRY(Checkpoint checkpoint, load_download_checkpoint(service, read->batch_id));
  if (!service.interrupted_batches.contains(read->batch_id)) {
    KIV_TRY_VOID(adopt_download_batch(service, checkpoint, sink));
  }
  // Built after the step above, so the answer already shows what that step changed.
  return build_download_batch_status(service, checkpoint);
}

// The address has to match exactly, either as an event's source or as an entry of its URL chain.
// The chain is optional, and an event without one is judged by its source alone.
bool history_names_url(const std::vector<zov_store::StoredDownloadEvent>& history, const std::string& url) {
  return std::any_of(history.begin(), history.end(), [&](const zov_store::StoredDownloadEvent& event) {
    if (event.source_url == url) return true;
    return event.url_chain && std::find(event.url_chain->begin(), event.url_chain->end(), url) != event.url_chain->end();
  });
}

// Applies a "started" or "settled" observation from the download's recorded
// history.
Result<void, Code> apply_transfer_observation(LibraryDownloadService& service, const Observe& observe,
                                              bool cancel_requested, File& file) {
  // `observe_download` has already made sure that the id is present for the two outcomes that lead
  // here.
  const std::string& download_id = *observe.download_id;
  // Read beside a list's passes over the library, which hold its store.
  auto history = zov_store::read_download_event_history(library_view::quick_reader(*service.library_store),
                                                        download_id);
  if (!history) return Err(code("store_failed"));
  // Ties the download id to this file: its history has to name the file's own address. Without
  // this, the id of some other download could be reported and its result credited to this file.
  const std::string url = zov_store::downloadable_address(service.marketplace_host, file.downloadable_id);
  if (history->empty() || !history_names_url(*history, url)) return Err(code("delivery_not_persisted"));
  auto fold = zov_store::fold_download_events(download_id, *history);
  if (!fold) return Err(code("delivery_not_persisted"));
  const bool started = observe.outcome == Observation::Started;
  using zov_store::DownloadState;
  // The recorded history decides the phase, not the reported outcome. A "started" report that
  // arrives after the transfer is done moves the file straight to `Downloaded`, while a "settled"
  // report for a transfer still running is refused.
  switch (fold->state) {
    case DownloadState::Queued:
      return Err(code("delivery_not_settled"));
    case DownloadState::Downloading:
    case DownloadState::Interrupted:
      if (!started) return Err(code("delivery_not_settled"));
      file.phase = FilePhase::Downloading;
      break;
    case DownloadState::TransferDone:
      // With a cancellation pending, a finished transfer becomes `Cancelled`, so it is not handed
      // to adoption.
      file.phase = cancel_requested ? FilePhase::Cancelled : FilePhase::Downloaded;
      break;
    case DownloadState::Cancelled:
      file.phase = FilePhase::Cancelled;
      break;
    case DownloadState::Failed:
      file.phase = FilePhase::Failed;
      file.error_code = "kiv.library.transfer_failed";
      file.error_reason.reset();
      break;
  }
  // Reached only when the observation was accepted. From then on, a report for this file with a
  // different download id is a conflict.
  file.download_id = download_id;
  return ok;
}

Result<json::Value, Code> observe_download(LibraryDownloadService& service, const json::Value& params,
                                           const EventSink& sink) {
  // The typed request keeps the id as an optional, which has no separate value for an explicit
  // null. Null is therefore refused on the raw JSON, before the conversion.
  if (params.is_object()) {
    auto given = params.find("downloadId");
    if (given != params.end() && given->is_null()) return Err(code("invalid_params"));
  }
  auto read = json::from_value<Observe>(params);
  if (!read) return Err(code("invalid_params"));
  const Observe& observe = *read;
  KIV_TRY_VOID(validate_download_batch_ref(observe.schema_version, observe.batch_id));
  const bool needs_download_id = observe.outcome == Observation::Started || observe.outcome == Observation::Settled;
  // The id is required for "started" and "settled" and forbidden for the other outcomes, so both a
  // missing and a surplus id are refused.
  if (needs_download_id != observe.download_id.has_value()) return Err(code("invalid_params"));
  if (observe.download_id &&
      (observe.download_id->empty() || observe.download_id->size() > kMaxDownloadIdBytes)) {
    return Err(code("invalid_params"));
  }

  KIV_TRY(Checkpoint checkpoint, load_download_checkpoint(service, observe.batch_id));
  // The downloads of a batch left by an earlier run are no longer followed, so its reports are
  // refused and the caller is told to inspect it.
  if (service.interrupted_batches.contains(observe.batch_id)) return Err(code("inspect_required"));
  auto task = orchestrator::read_stored_task(*service.task_store, observe.batch_id);
  if (!task) return Err(code("store_failed"));
  if (!*task) return Err(code("batch_not_found"));
  auto found = std::find_if(checkpoint.files.begin(), checkpoint.files.end(),
                            [&](const File& file) { return file.downloadable_id == observe.downloadable_id; });
  if (found == checkpoint.files.end()) return Err(code("file_not_selected"));
  if (found->download_id && observe.download_id && *found->download_id != *observe.download_id) {
    return Err(code("delivery_conflict"));
  }
  // A late or repeated report for a file past downloading leaves that file as it is, but still
  // gives the batch a chance to move on. Placed before the terminal check, so a repeat after the
  // batch has ended gets the status, not an error.
  if (found->phase != FilePhase::Queued && found->phase != FilePhase::Downloading) {
    KIV_TRY_VOID(adopt_download_batch(service, checkpoint, sink));
    return build_download_batch_status(service, checkpoint);
  }
  if (orchestrator::is_terminal((*task)->state)) return Err(code("batch_terminal"));

  // The change is made on a copy, so a refusal inside the switch leaves the checkpoint entry
  // untouched.
  File file = *found;
  switch (observe.outcome) {
    case Observation::InitiationFailed:
      file.phase = FilePhase::Failed;
      file.error_code = "kiv.library.initiation_failed";
      file.error_reason.reset();
      break;
    case Observation::Cancelled:
      // A transfer already seen running cannot simply be declared cancelled; it has to be settled
      // through its recorded history. This outcome is for a file that is still queued.
      if (file.phase == FilePhase::Downloading) return Err(code("delivery_not_settled"));
      file.phase = FilePhase::Cancelled;
      break;
    case Observation::Unconfirmed:
      file.phase = FilePhase::Unconfirmed;
      file.error_code = "kiv.library.delivery_unconfirmed";
      file.error_reason.reset();
      break;
    case Observation::Started:
    case Observation::Settled:
      KIV_TRY_VOID(apply_transfer_observation(service, observe, (*task)->cancel_requested, file));
      break;
  }
  *found = std::move(file);
  // Saved before the batch moves on, so the observation is kept even when starting the adoption or
  // completing the batch fails.
  KIV_TRY_VOID(save_download_checkpoint(service, checkpoint, sink));
  KIV_TRY_VOID(adopt_download_batch(service, checkpoint, sink));
  return build_download_batch_status(service, checkpoint);
}

// Accepts the adoption task of a batch whose files are all past downloading.
Result<std::string, Code> start_adoption_task(LibraryDownloadService& service, const Checkpoint& checkpoint) {
  // Taken while the checkpoint has no adoption id yet. If the task is accepted but saving its id
  // fails, the next attempt loads the same checkpoint and presents the same key and fingerprint.
  const std::string fingerprint = write_checkpoint_compact(checkpoint);
  auto owner = service.weak_from_this().lock();
  AdoptionInput input;
  input.batch_id = checkpoint.batch_id;
  input.product_key = checkpoint.product_id;
  // The task gets its own copy of the files and does not touch the checkpoint. Its results come
  // back as task events, which `fold_adoption_reports` reads.
  input.files = checkpoint.files;
  input.managed_folder = service.data_root;
  input.staging_folder = service.staging_dir;
  // Points at the service's mutex while sharing ownership of the service, so the mutex lives as
  // long as the task holds its input.
  input.copy_writes = std::shared_ptr<std::mutex>(owner, &service.copy_writes);
  input.store = service.library_store;
  input.clock = service.clock;
  input.archive_intake = service.archive_intake;
  orchestrator::TaskCommand command;
  // The batch id as correlation id is what leads from an event of the adoption task back to its
  // batch in `advance_download_batch_on_event`.
  command.correlation_id = checkpoint.batch_id;
  // The input is moved into the body, which can run after this function has returned and so must
  // not refer to its locals.
  command.body = [input = std::move(input)](orchestrator::TaskContext& context) -> orchestrator::TaskBodyOutcome {
    return std::optional<json::Value>(run_batch_adoption_task(input, context));
  };
  auto accepted = orchestrator::accept_idempotent_task_command(service.runtime, std::move(command), kAdoptBatchCommand,
                                                               checkpoint.batch_id, fingerprint);
  if (!accepted) {
    // The runtime's own code when its journal needs recovery: the routes
    // answer it as the runtime's error.
    if (orchestrator::task_errors::is_journal_recovery_required(accepted.error())) {
      return Err(Code(orchestrator::task_errors::kJournalRecoveryRequiredCode));
    }
    return Err(code("store_failed"));
  }
  return accepted->task_id;
}

// Folds the adoption task's file reports into the files; when the task has
// ended, settles what it left open.
Result<void, Code> fold_adoption_reports(LibraryDownloadService& service, Checkpoint& checkpoint) {
  // The caller has to make sure that the checkpoint names an adoption task.
  const std::string& adoption_id = *checkpoint.adoption_task_id;
  // The state is read before the events. Read the other way round, a report written between the
  // two reads would be missed while the task already counted as ended, and its file would be
  // settled as unconfirmed.
  auto adoption = orchestrator::read_stored_task(*service.task_store, adoption_id);
  if (!adoption || !*adoption) return Err(code("store_failed"));
  // Reads the events from the start on each call. Folding them again is harmless because a report
  // replaces the whole file entry and a later one wins.
  auto events = orchestrator::read_task_events_after_revision(*service.task_store, adoption_id, 0);
  if (!events) return Err(code("store_failed"));
  for (const auto& event : *events) {
    if (!event.payload.is_object()) continue;
    auto report = event.payload.find("libraryFile");
    if (report == event.payload.end()) continue;
    auto file = json::from_value<File>(*report);
    if (!file) return Err(code("store_failed"));
    // A report for a downloadable outside this batch matches no entry and has no effect.
    for (File& current : checkpoint.files) {
      if (current.downloadable_id == file->downloadable_id) current = *file;
    }
  }
  const TaskState ended = (*adoption)->state;
  if (orchestrator::is_terminal(ended)) {
    // An ended task sends no more reports, so a file still open would stay open for good. A
    // cancelled task makes it cancelled; after any other ending its outcome is unknown.
    for (File& file : checkpoint.files) {
      if (is_final_phase(file.phase)) continue;
      if (ended == TaskState::Cancelled) {
        file.phase = FilePhase::Cancelled;
        file.error_code.reset();
        file.error_reason.reset();
      } else {
        file.phase = FilePhase::Unconfirmed;
        file.error_code = "kiv.library.inspection_unconfirmed";
        file.error_reason.reset();
      }
    }
  }
  return ok;
}

// Expects every file to be final; the order of the tests matters. A requested cancellation wins
// even if all files were stored. Otherwise, one stored and one failed file give
// `SucceededWithWarnings`, as does a stored file with an error code, while one cancelled and one
// failed give `Failed`.
TaskState choose_final_state(const Checkpoint& checkpoint, bool cancel_requested) {
  const auto& files = checkpoint.files;
  auto all = [&](auto pred) { return std::all_of(files.begin(), files.end(), pred); };
  if (cancel_requested) return TaskState::Cancelled;
  // `all_of` is true for an empty list, which would end here as cancelled; `validate_begin`
  // refuses a batch without files.
  if (all([](const File& f) { return f.phase == FilePhase::Cancelled; })) return TaskState::Cancelled;
  if (all([](const File& f) { return f.phase == FilePhase::Stored && !f.error_code; })) return TaskState::Succeeded;
  if (std::any_of(files.begin(), files.end(), [](const File& f) { return f.phase == FilePhase::Stored; })) {
    return TaskState::SucceededWithWarnings;
  }
  return TaskState::Failed;
}

Result<void, Code> complete_batch(LibraryDownloadService& service, const Checkpoint& checkpoint,
                                  const EventSink& sink) {
  KIV_TRY(json::Value status, build_download_batch_status(service, checkpoint));
  const bool cancel_requested = status["cancellationRequested"].get<bool>();
  const TaskState final_state = choose_final_state(checkpoint, cancel_requested);
  // The status was built while the task was still unfinished, so state and revision are set
  // forward to count the completing update: a status read at revision 7 is stored as 8.
  status["state"] = convert_task_state_to_json_value(final_state);
  status["revision"] = status["revision"].get<std::uint64_t>() + 1;
  std::optional<orchestrator::AppErrorV1> error;
  // Only a failed batch gets an error of its own; a partial success is told by the files' error
  // codes in the status.
  if (final_state == TaskState::Failed) {
    error = orchestrator::new_app_error_with_correlation("kiv.library.download_failed",
                                                         orchestrator::ErrorCategory::ExternalFailure,
                                                         "errors.library.downloadFailed", checkpoint.batch_id);
  }
  TaskUpdate update{TaskUpdate::Complete{std::move(error), std::move(status), final_state}};
  return update_download_batch_task(service, checkpoint.batch_id, update, sink);
}

// Every file still open becomes cancelled (no adoption task) or unconfirmed.
void settle_open_files(Checkpoint& checkpoint) {
  for (File& file : checkpoint.files) {
    if (is_final_phase(file.phase)) continue;
    // Once an adoption task was started, it may have stored the file before the run ended, so
    // calling it cancelled could be untrue. Without one, nothing was adopted.
    if (checkpoint.adoption_task_id) {
      file.phase = FilePhase::Unconfirmed;
      file.error_code = "kiv.library.inspection_unconfirmed";
      file.error_reason.reset();
    } else {
      file.phase = FilePhase::Cancelled;
    }
  }
}

// "its file 11" or "each of its files 11, 12", with `what` after "files".
std::string files_text(const std::vector<std::int64_t>& ids, std::string_view what) {
  // Expects at least one id. `what` brings its own trailing space: {11} with "queued " gives "its
  // queued file 11".
  std::string listed;
  for (std::int64_t id : ids) listed += (listed.empty() ? "" : ", ") + std::to_string(id);
  if (ids.size() == 1) return fmt::format("its {}file {}", what, listed);
  return fmt::format("each of its {}files {}", what, listed);
}

// The reports a batch of this run still waits for before it can end, once
// its cancellation was asked for: each queued file reported cancelled, each
// downloading one settled once the browser has ended it.
std::string reports_text(const HoldingBatch& holder) {
  // Expects at least one queued or downloading file, since otherwise the sentence would name no
  // outcome. With both kinds present, the second part is joined by ", and".
  std::string text = "report with \"library.observeDownload\"";
  if (!holder.queued.empty()) {
    text += fmt::format(" the outcome \"cancelled\" for {}", files_text(holder.queued, "queued "));
  }
  if (!holder.downloading.empty()) {
    text += fmt::format("{} the outcome \"settled\" with its download id for {} once the browser has ended {} "
                        "(cancel {} there), or \"unconfirmed\" where the browser cannot tell",
                        holder.queued.empty() ? "" : ", and", files_text(holder.downloading, "still downloading "),
                        holder.downloading.size() == 1 ? "that download" : "those downloads",
                        holder.downloading.size() == 1 ? "it" : "them");
  }
  return text;
}

}  // namespace detail_batch_methods

std::string holding_batch_reason(const HoldingBatch& holder) {
  using namespace detail_batch_methods;
  const std::string state = convert_task_state_to_json_value(holder.state).get<std::string>();
  std::string reason = fmt::format("the downloadable {} is held by the batch {} ({}), ", holder.downloadable_id,
                                   holder.batch_id, state);
  // Tested first because `observe_download` refuses reports for such a batch; asking for them
  // would lead nowhere. Its cancellation settles the open files directly.
  if (holder.left_by_earlier_run) {
    return reason + "left unfinished by an earlier run of the provider, so its browser downloads are no longer "
                    "followed: end it with \"task.requestCancellation\" of its batch id, then begin the new batch "
                    "again";
  }
  reason += "which is still under way: ";
  // Its cancellation only marks it: it ends once every file is final.
  const std::string cancel = holder.cancellation_requested
                                 ? "its cancellation has been asked for, and it ends "
                                 : "end it with \"task.requestCancellation\" of its batch id; it then ends ";
  // Open transfers come before adoption because the adoption task is not started until no file is
  // queued or downloading.
  if (!holder.queued.empty() || !holder.downloading.empty()) {
    reason += cancel + "once every file is reported: " + reports_text(holder);
  } else if (holder.adoption_under_way) {
    reason += cancel + "when its adoption task, asked to stop with it, has ended (\"library.downloadStatus\" of its "
                       "batch id tells)";
  } else {
    // No transfer is open and no adoption runs, so nothing has to be awaited: the next status call
    // runs `adopt_download_batch`, which can then end the cancelled batch.
    reason += cancel + "at the next \"library.downloadStatus\" of its batch id";
  }
  return reason + "; then begin the new batch again";
}

Result<json::Value, Code> handle_library_download_methods(LibraryDownloadService& service, std::string_view method,
                                                         const json::Value& params, const EventSink& sink,
                                                         MethodRefusal* refusal) {
  using namespace detail_batch_methods;
  // Held until the method returns, so that loading, changing and saving a checkpoint is one step
  // and two requests cannot overwrite each other's changes.
  auto mutations = service.lock_mutations();
  if (method == "library.beginDownload") {
    // Planning reads which copies exist and what they contain, and the adoption task is given this
    // same mutex. It is taken after the mutation lock; code that needs both has to keep that order
    // to avoid a deadlock.
    auto copy_writes = service.lock_copy_writes();
    return begin_download(service, params, sink, refusal);
  }
  if (method == "library.downloadStatus") return download_status(service, params, sink);
  if (method == "library.observeDownload") return observe_download(service, params, sink);
  return Err(code("invalid_params"));
}

// Moves a batch as far as its files allow and can be called again at any time: ok means either
// that it ended or that it still waits. It takes no lock itself, and `checkpoint` is updated in
// place so the caller can build a status from it.
Result<void, Code> adopt_download_batch(LibraryDownloadService& service, Checkpoint& checkpoint,
                                        const EventSink& sink) {
  using namespace detail_batch_methods;
  auto task = orchestrator::read_stored_task(*service.task_store, checkpoint.batch_id);
  if (!task) return Err(code("store_failed"));
  if (!*task) return Err(code("batch_not_found"));
  if (orchestrator::is_terminal((*task)->state)) return ok;
  auto& files = checkpoint.files;
  if (!checkpoint.adoption_task_id) {
    // Adoption starts once for the whole batch. With file 11 downloaded and file 12 queued nothing
    // happens; when 12 then fails, the adoption starts. If no file was downloaded, the step is
    // skipped and the batch can complete directly.
    const bool transfers_open = std::any_of(files.begin(), files.end(), [](const File& f) {
      return f.phase == FilePhase::Queued || f.phase == FilePhase::Downloading;
    });
    const bool any_downloaded =
        std::any_of(files.begin(), files.end(), [](const File& f) { return f.phase == FilePhase::Downloaded; });
    if (!transfers_open && any_downloaded) {
      if ((*task)->cancel_requested) {
        for (File& file : files) {
          if (file.phase == FilePhase::Downloaded) file.phase = FilePhase::Cancelled;
        }
      } else {
        KIV_TRY(std::string adoption_id, start_adoption_task(service, checkpoint));
        checkpoint.adoption_task_id = std::move(adoption_id);
      }
      // Stores the new adoption id, without which later calls could not find the task's reports,
      // or the cancelled phases.
      KIV_TRY_VOID(save_download_checkpoint(service, checkpoint, sink));
    }
  } else {
    // Kept for comparison, so that repeated status calls that bring no new report write no
    // checkpoint.
    const std::vector<File> before = files;
    KIV_TRY_VOID(fold_adoption_reports(service, checkpoint));
    if (files != before) KIV_TRY_VOID(save_download_checkpoint(service, checkpoint, sink));
  }
  // Right after the adoption was started its files are still `Downloaded`, so the function returns
  // here and a later call folds the reports.
  if (!std::all_of(files.begin(), files.end(), [](const File& f) { return is_final_phase(f.phase); })) return ok;
  return complete_batch(service, checkpoint, sink);
}

// Acts on a cancellation request already recorded on the task. A live batch is not ended here; it
// ends when its files are reported or its adoption task has finished.
Result<void, Code> cancel_library_download_batch(LibraryDownloadService& service, std::string_view task_id,
                                                 const EventSink& sink) {
  using namespace detail_batch_methods;
  // Ids of other kinds of task are ignored without error, so the caller need not sort them out
  // first.
  if (!is_download_batch_task_id(task_id)) return ok;
  auto mutations = service.lock_mutations();
  auto checkpoint = load_download_checkpoint(service, task_id);
  if (!checkpoint) {
    // A begin cut off before its first checkpoint leaves a live task that
    // nothing else would ever end.
    if (checkpoint.error() != "batch_not_found") return Err(std::move(checkpoint).error());
    auto task = orchestrator::read_stored_task(*service.task_store, task_id);
    if (!task) return Err(code("store_failed"));
    if (!*task || orchestrator::is_terminal((*task)->state) || !(*task)->cancel_requested) {
      return Err(code("batch_not_found"));
    }
    // Completed with neither an error nor a status, as there is no checkpoint to build a status
    // from.
    TaskUpdate update{TaskUpdate::Complete{std::nullopt, std::nullopt, TaskState::Cancelled}};
    return update_download_batch_task(service, task_id, update, sink);
  }
  if (service.interrupted_batches.contains(std::string(task_id))) {
    auto task = orchestrator::read_stored_task(*service.task_store, task_id);
    if (!task) return Err(code("store_failed"));
    if (!*task) return Err(code("batch_not_found"));
    // Without a recorded cancellation request the interrupted batch is left as it is.
    if (orchestrator::is_terminal((*task)->state) || !(*task)->cancel_requested) return ok;
    settle_open_files(*checkpoint);
    // The settled files are saved before the task is completed, so the last checkpoint of the
    // ended batch shows no file as open.
    KIV_TRY_VOID(save_download_checkpoint(service, *checkpoint, sink));
    TaskUpdate update{TaskUpdate::Complete{std::nullopt, std::nullopt, TaskState::Cancelled}};
    return update_download_batch_task(service, task_id, update, sink);
  }
  // The stop is passed on to the adoption task. How its files ended is folded in later, and the
  // recorded request then makes the batch end as cancelled.
  if (checkpoint->adoption_task_id) {
    (void)orchestrator::request_task_cancellation(*service.runtime, *checkpoint->adoption_task_id);
  }
  return ok;
}

// Called with the correlation id of a task event, so that adoption reports move the batch on
// without a status request. Ids that name no download batch are ignored.
Result<void, Code> advance_download_batch_on_event(LibraryDownloadService& service, std::string_view correlation_id,
                                                   const EventSink& sink) {
  if (!is_download_batch_task_id(correlation_id)) return ok;
  if (service.interrupted_batches.contains(std::string(correlation_id))) return ok;
  // Taken before the checkpoint is loaded; one loaded earlier could be outdated by a request
  // running at the same time, and saving it would undo that change.
  auto mutations = service.lock_mutations();
  KIV_TRY(Checkpoint checkpoint, load_download_checkpoint(service, correlation_id));
  return adopt_download_batch(service, checkpoint, sink);
}

}  // namespace kiv::acquisition::library_download
