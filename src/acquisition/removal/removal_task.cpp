// The body of the removal task: each planned file is checked and deleted
// under the copy-writes lock, and leaves one progress event.
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/path_text.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"

namespace kiv::acquisition::removal {

namespace detail_removal_task {

struct FileOutcome {
  const char* phase;
  const char* error;  // null for an effective outcome
};

FileOutcome failed(const char* code) { return {"failed", code}; }

// Whether a row other than the planned file's own, with another digest, is
// stored at the file of comparison key `key`. Only the rows whose stored
// path may lead to that file are keyed, and keyed now, on disk, so the
// task's own deletions and any file made or removed under one of their
// names since the last file are seen.
bool claimed_with_other_digest(const library_view::StoredCopyView& view, const PlannedFile& file,
                               const std::filesystem::path& key) {
  const std::string key_text = common::path_to_utf8(key);
  for (std::uint32_t i : view.rows_that_may_share({file.stored_path, key_text})) {
    const auto& copy = view.rows()[i].copy;
    if (copy.artifact_sha256 == file.artifact_sha256) continue;
    if (stored_path_comparison_key(common::path_from_utf8(copy.stored_path)) == key) return true;
  }
  return false;
}

// `first`: the task's first file, for which the links in the library's
// folders are examined again where those folders changed.
FileOutcome remove_one_file(const RemoveFilesTask& task, const PlannedFile& file, bool first) {
  auto view = task.service->stored_copies.current(*task.service->library_store, first);
  if (!view) return failed("store_failed");
  const library_view::CopyEvidenceRow* row = view->row_of_copy(file.copy_id);
  if (row == nullptr || row->copy.stored_path != file.stored_path || row->copy.warehouse_item_id != file.entry_id ||
      row->copy.artifact_sha256 != file.artifact_sha256 || row->size_bytes != file.size_bytes) {
    return failed("copy_changed");
  }
  const std::filesystem::path stored = common::path_from_utf8(file.stored_path);
  if (claimed_with_other_digest(*view, file, stored_path_comparison_key(stored))) return failed("copy_changed");
  auto status = library_fs::status_no_follow(stored);
  if (!status) return status.error().not_found ? FileOutcome{"already_missing", nullptr} : failed("file_unreadable");
  if (status->kind != library_fs::EntryKind::File || status->size != file.size_bytes) return failed("file_changed");
  auto root = library_fs::resolve_final(task.data_root);
  if (!root) return failed("file_unreadable");
  auto canonical = library_fs::resolve_final(stored);
  if (!canonical) return failed("file_unreadable");
  if (!library_fs::lies_within(*canonical, *root)) return failed("outside_managed_root");
  auto digest = library_download::hash_file_sha256(stored);
  if (!digest) return failed("file_unreadable");
  if ("sha256:" + library_download::encode_lower_hex(*digest) != file.artifact_sha256) return failed("file_changed");
  std::error_code ec;
  const bool removed = std::filesystem::remove(stored, ec) && !ec;
  if (!removed) return failed("file_remove_failed");
  return {"removed", nullptr};
}

}  // namespace detail_removal_task

orchestrator::TaskBodyOutcome run_remove_files_task(RemoveFilesTask& task, orchestrator::TaskContext& context) {
  using namespace detail_removal_task;
  if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
  std::int32_t effective = 0;
  std::int32_t failures = 0;
  bool first = true;
  for (const auto& file : task.files) {
    auto lock = task.service->lock_copy_writes();
    if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
    const FileOutcome outcome = remove_one_file(task, file, first);
    first = false;
    if (outcome.error == nullptr) {
      ++effective;
    } else {
      ++failures;
    }
    json::Value payload = json::Value::object();
    payload["operation"] = std::string(kRemoveFilesCommand);
    payload["copyId"] = file.copy_id;
    payload["phase"] = outcome.phase;
    payload["errorCode"] = outcome.error == nullptr ? json::Value(nullptr) : json::Value(outcome.error);
    orchestrator::report_task_progress(context, std::move(payload));
  }
  if (failures > 0) orchestrator::mark_task_succeeded_with_warnings(context);
  if (failures > 0 && effective == 0) {
    return Err(orchestrator::new_app_error("kiv.library.removal_failed", orchestrator::ErrorCategory::Validation,
                                           "errors.library.removalFailed", context.task_id));
  }
  json::Value result = json::Value::object();
  result["operation"] = std::string(kRemoveFilesCommand);
  result["effectiveCount"] = effective;
  result["failedCount"] = failures;
  return std::optional<json::Value>(std::move(result));
}

}  // namespace kiv::acquisition::removal
