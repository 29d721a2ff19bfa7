/*
 * Turns the planned files of a removal into JSON: the strict form kept in the stored record, the
 * shorter form for answers, and one status per file. A status comes from the entry of a settled
 * result if that has one for the copy, else from the copy's newest progress event, else it reads
 * "pending". The copy id joins plan, result and events. The code here reads no store and no disk;
 * the caller passes in all it needs.
 */
#include "acquisition/removal/removal_files.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_impl.hpp"

namespace kiv::acquisition::removal {

namespace detail_removal_files {

// These keys are the format of removal records already stored, so renaming one makes old records
// unreadable. An extra key is refused too, and only the last field may be left out.
constexpr auto kPlannedFile = json::record<PlannedFile>(
    "PlannedFile", json::Unknown::Refuse,
    json::field("copyId", &PlannedFile::copy_id),
    json::field("entryId", &PlannedFile::entry_id),
    json::field("fileName", &PlannedFile::file_name),
    json::field("role", &PlannedFile::role),
    json::field("artifactSha256", &PlannedFile::artifact_sha256),
    json::field("sizeBytes", &PlannedFile::size_bytes),
    json::field("presence", &PlannedFile::presence),
    json::field("superseded", &PlannedFile::superseded),
    json::field("storedPath", &PlannedFile::stored_path),
    json::field("productIds", &PlannedFile::product_ids),
    json::field("affectedCopyIds", &PlannedFile::affected_copy_ids).defaulted());

// The type test must come before get_ref, which throws on a value that is not a string; a number
// or null under the key counts as no match.
bool is_text(const json::Value& object, const char* key, const std::string& expected) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// Null sends the caller on to the progress events. A found entry points into `resolved` and is
// valid only as long as that value lives.
const json::Value* resolved_entry(const std::optional<json::Value>& resolved, const std::string& copy_id) {
  if (!resolved || !resolved->is_object()) return nullptr;
  auto files = resolved->find("files");
  if (files == resolved->end() || !files->is_array()) return nullptr;
  for (const auto& entry : *files) {
    if (entry.is_object() && is_text(entry, "copyId", copy_id)) return &entry;
  }
  return nullptr;
}

// Walks from the back and stops at the first match, so `events` must be in ascending revision
// order. Events above the task's revision are passed over: with the task at 7 and events 5 and 8
// for the copy, event 5 is the answer.
const json::Value* newest_progress(const std::vector<RemovalEvent>& events, const std::string& copy_id,
                                   std::uint64_t task_revision) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->revision > task_revision || !it->payload.is_object()) continue;
    if (is_text(it->payload, "operation", "library.removeFiles") && is_text(it->payload, "copyId", copy_id)) {
      return &it->payload;
    }
  }
  return nullptr;
}

json::Value member_or_null(const json::Value& payload, const char* key) {
  auto found = payload.find(key);
  return found == payload.end() ? json::Value(nullptr) : *found;
}

}  // namespace detail_removal_files

KIV_JSON_RECORD(PlannedFile, detail_removal_files::kPlannedFile)

json::Value serialize_planned_file(const PlannedFile& file) { return to_json_value(file); }

json::Value build_removal_copy_json(const PlannedFile& file) {
  json::Value value = json::Value::object();
  value["copyId"] = file.copy_id;
  value["entryId"] = file.entry_id;
  value["fileName"] = file.file_name;
  value["role"] = file.role;
  value["artifactSha256"] = file.artifact_sha256;
  value["sizeBytes"] = file.size_bytes;
  value["presence"] = file.presence;
  value["superseded"] = file.superseded;
  return value;
}

std::vector<json::Value> build_removal_file_statuses(const std::vector<PlannedFile>& files,
                                                     const std::optional<json::Value>& resolved_result,
                                                     const std::vector<RemovalEvent>& events,
                                                     std::uint64_t task_revision) {
  using namespace detail_removal_files;
  std::vector<json::Value> statuses;
  statuses.reserve(files.size());
  for (const auto& file : files) {
    // The settled entry is taken whole, and the events are not asked for this copy.
    if (const json::Value* entry = resolved_entry(resolved_result, file.copy_id)) {
      statuses.push_back(*entry);
      continue;
    }
    json::Value status = json::Value::object();
    status["copyId"] = file.copy_id;
    status["entryId"] = file.entry_id;
    status["fileName"] = file.file_name;
    if (const json::Value* progress = newest_progress(events, file.copy_id, task_revision)) {
      status["phase"] = member_or_null(*progress, "phase");
      status["errorCode"] = member_or_null(*progress, "errorCode");
      // Why a file was kept, where the task said it.
      if (auto reason = progress->find("reason"); reason != progress->end() && reason->is_string()) {
        status["reason"] = *reason;
      }
    } else {
      // No event has reported this file. The resolution after a restart looks for this very word
      // to choose the files it inspects.
      status["phase"] = "pending";
      status["errorCode"] = nullptr;
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

}  // namespace kiv::acquisition::removal
