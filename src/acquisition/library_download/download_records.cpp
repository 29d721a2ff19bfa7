/*
 * Ties the batch, parameter and proof records to JSON through constexpr field tables, and rebuilds
 * state from the task journal with them. A checkpoint goes out through a hand-written compact
 * writer whose text has to agree with the tables, and comes back as the newest matching event of
 * the batch's task. Proofs are gathered from the events of the reconciliation tasks and folded
 * into one map, later ones replacing earlier ones. Both loaders pick their events by the payload's
 * "operation" member.
 */
#include "acquisition/library_download/download_records.hpp"

#include <algorithm>
#include <tuple>

#include "common/codec_impl.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::acquisition::library_download {

using json::field;
using json::Unknown;

namespace detail_download_records {

// Key names and their order are repeated by hand in append_file_compact, so a field added, renamed
// or moved here has to change there in the same place, or the two texts of one file differ. Only
// errorReason disappears from the text when absent; the other optional texts stay as null.
constexpr auto kFile = json::record<File>(
    "File", Unknown::Refuse,
    field("downloadableId", &File::downloadable_id),
    field("fileName", &File::file_name),
    field("phase", &File::phase),
    field("downloadId", &File::download_id),
    field("errorCode", &File::error_code),
    field("entryId", &File::entry_id),
    field("copyId", &File::copy_id),
    field("expectedSha256", &File::expected_sha256),
    field("artifactSha256", &File::artifact_sha256),
    field("replaced", &File::replaced),
    field("errorReason", &File::error_reason).defaulted().omit_when_absent());

constexpr auto kCheckpoint = json::record<Checkpoint>(
    "Checkpoint", Unknown::Refuse,
    field("schemaVersion", &Checkpoint::schema_version),
    field("operation", &Checkpoint::operation),
    field("batchId", &Checkpoint::batch_id),
    field("productId", &Checkpoint::product_id),
    field("files", &Checkpoint::files),
    field("adoptionTaskId", &Checkpoint::adoption_task_id));

constexpr auto kTarget = json::record<Target>(
    "Target", Unknown::Refuse,
    field("downloadableId", &Target::downloadable_id),
    field("copyId", &Target::copy_id));

constexpr auto kBegin = json::record<Begin>(
    "Begin", Unknown::Refuse,
    field("schemaVersion", &Begin::schema_version),
    field("batchId", &Begin::batch_id),
    field("productId", &Begin::product_id),
    field("downloadableIds", &Begin::downloadable_ids),
    field("replacementTargets", &Begin::replacement_targets).defaulted());

constexpr auto kStatus = json::record<Status>(
    "Status", Unknown::Refuse,
    field("schemaVersion", &Status::schema_version),
    field("batchId", &Status::batch_id));

constexpr auto kObserve = json::record<Observe>(
    "Observe", Unknown::Refuse,
    field("schemaVersion", &Observe::schema_version),
    field("batchId", &Observe::batch_id),
    field("downloadableId", &Observe::downloadable_id),
    field("outcome", &Observe::outcome),
    field("downloadId", &Observe::download_id));

constexpr auto kStamp = json::record<Stamp>(
    "Stamp", Unknown::Ignore,
    field("location", &Stamp::location),
    field("expected", &Stamp::expected),
    field("length", &Stamp::length),
    field("modified", &Stamp::modified),
    field("created", &Stamp::created));

constexpr auto kProof = json::record<Proof>(
    "Proof", Unknown::Ignore,
    field("copyId", &Proof::copy_id),
    field("stamp", &Proof::stamp),
    field("outcome", &Proof::outcome));

void append_key(std::string& out, std::string_view key) {
  json::append_string(out, key);
  out += ':';
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::append_string(out, *text);
  } else {
    out += "null";
  }
}

// A payload that is no object, lacks the member or holds something other than a string there
// counts as another operation. The type check has to come before get_ref, which throws on a value
// of another type.
bool is_operation(const json::Value& payload, std::string_view operation) {
  if (!payload.is_object()) return false;
  auto op = payload.find("operation");
  return op != payload.end() && op->is_string() && op->get_ref<const std::string&>() == operation;
}

}  // namespace detail_download_records

KIV_JSON_RECORD(File, detail_download_records::kFile)
KIV_JSON_RECORD(Checkpoint, detail_download_records::kCheckpoint)
KIV_JSON_RECORD(Target, detail_download_records::kTarget)
KIV_JSON_RECORD(Begin, detail_download_records::kBegin)
KIV_JSON_RECORD(Status, detail_download_records::kStatus)
KIV_JSON_RECORD(Observe, detail_download_records::kObserve)
KIV_JSON_RECORD(Stamp, detail_download_records::kStamp)
KIV_JSON_RECORD(Proof, detail_download_records::kProof)

void append_file_compact(std::string& out, const File& file) {
  using namespace detail_download_records;
  out += '{';
  append_key(out, "downloadableId");
  out += std::to_string(file.downloadable_id);
  out += ',';
  append_key(out, "fileName");
  json::append_string(out, file.file_name);
  out += ',';
  append_key(out, "phase");
  json::append_string(out, orchestrator::to_string(file.phase));
  // Holds pointers, so no optional text is copied; they point into `file` and are used only within
  // this call. The order of the entries is their order in the text and follows kFile.
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"downloadId", &file.download_id},         {"errorCode", &file.error_code},
      {"entryId", &file.entry_id},               {"copyId", &file.copy_id},
      {"expectedSha256", &file.expected_sha256}, {"artifactSha256", &file.artifact_sha256},
  };
  for (const auto& [key, text] : texts) {
    out += ',';
    append_key(out, key);
    append_optional_text(out, *text);
  }
  out += ',';
  append_key(out, "replaced");
  out += file.replaced ? "true" : "false";
  // Left out altogether when absent, as omit_when_absent does in kFile; a null here would alter
  // the text of every file without a reason.
  if (file.error_reason) {
    out += ',';
    append_key(out, "errorReason");
    json::append_string(out, *file.error_reason);
  }
  out += '}';
}

// A member added to Checkpoint needs a line both here and in kCheckpoint, at the same position.
// With no files and no adoption task the text ends in "files":[],"adoptionTaskId":null}.
std::string write_checkpoint_compact(const Checkpoint& checkpoint) {
  using namespace detail_download_records;
  std::string out = "{";
  append_key(out, "schemaVersion");
  json::append_string(out, checkpoint.schema_version);
  out += ',';
  append_key(out, "operation");
  json::append_string(out, checkpoint.operation);
  out += ',';
  append_key(out, "batchId");
  json::append_string(out, checkpoint.batch_id);
  out += ',';
  append_key(out, "productId");
  json::append_string(out, checkpoint.product_id);
  out += ',';
  append_key(out, "files");
  out += '[';
  for (std::size_t i = 0; i < checkpoint.files.size(); ++i) {
    if (i) out += ',';
    append_file_compact(out, checkpoint.files[i]);
  }
  out += "],";
  append_key(out, "adoptionTaskId");
  append_optional_text(out, checkpoint.adoption_task_id);
  out += '}';
  return out;
}

Result<Checkpoint, std::string> load_download_batch_checkpoint(orchestrator::TaskStore& store,
                                                               std::string_view batch_id) {
  // Newest first, stopping at the first checkpoint payload: a long batch
  // leaves hundreds of versions, and only the newest one counts.
  auto newest = orchestrator::find_newest_task_event(store, batch_id, [](const orchestrator::TaskEvent& event) {
    return detail_download_records::is_operation(event.payload, kDownloadOperation);
  });
  if (!newest) return Err(std::string("store_failed"));
  if (!*newest) return Err(std::string("batch_not_found"));
  // The newest checkpoint payload decides alone: if it does not read, for instance because of a
  // key outside kCheckpoint, no older one is tried, since that would bring back a state the batch
  // has already left.
  auto checkpoint = json::from_value<Checkpoint>((*newest)->payload);
  if (!checkpoint) return Err(std::string("store_failed"));
  return std::move(checkpoint).value();
}

Result<std::map<std::string, Proof>, std::string> load_latest_reconcile_proofs(
    orchestrator::TaskStore& store) {
  auto rows = orchestrator::list_idempotency_keys_for_command(store, kReconcileOperation);
  if (!rows) return Err(rows.error().to_string());
  std::vector<orchestrator::TaskEvent> events;
  for (const auto& row : *rows) {
    auto task_events = orchestrator::read_task_events_after_revision(store, row.task_id, 0);
    if (!task_events) return Err(task_events.error().to_string());
    for (auto& e : *task_events) events.push_back(std::move(e));
  }
  // Tasks were read one after another, so their events are merged into one time order first. Task
  // id and revision settle equal times, which keeps the result the same whatever order the rows
  // came in.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return std::tie(a.occurred_at, a.task_id, a.revision) < std::tie(b.occurred_at, b.task_id, b.revision);
  });
  std::map<std::string, Proof> latest;
  for (const auto& event : events) {
    if (!detail_download_records::is_operation(event.payload, kReconcileOperation)) continue;
    auto member = event.payload.find("proof");
    if (member == event.payload.end()) continue;
    auto proof = json::from_value<Proof>(*member);
    // A row that ended unproved was reported with null here; skipping it leaves the copy's earlier
    // proof in the map.
    if (!proof) continue;
    // The key is copied out first because the proof holding it is moved away in the same call. If
    // copy "c1" was "changed" in one event and "present" in a later one, the map ends with
    // "present".
    std::string copy_id = proof->copy_id;
    latest.insert_or_assign(std::move(copy_id), std::move(proof).value());
  }
  return latest;
}

}  // namespace kiv::acquisition::library_download
