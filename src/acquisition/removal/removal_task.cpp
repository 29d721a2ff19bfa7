// The body of the removal task: each planned file is checked and deleted
// under the copy-writes lock, and leaves one progress event.
#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/path_text.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::removal {

namespace detail_removal_task {

struct FileOutcome {
  const char* phase;
  const char* error;  // null for an effective outcome
};

FileOutcome failed(const char* code) { return {"failed", code}; }

FileOutcome remove_one_file(const RemoveFilesTask& task, const PlannedFile& file) {
  auto rows = zov_store::list_library_copy_evidence(*task.service->library_store);
  if (!rows) return failed("store_failed");
  const library_view::CopyEvidenceRow* row = nullptr;
  for (const auto& candidate : *rows) {
    if (candidate.copy.copy_id == file.copy_id) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr || row->copy.stored_path != file.stored_path || row->copy.warehouse_item_id != file.entry_id ||
      row->copy.artifact_sha256 != file.artifact_sha256 || row->size_bytes != file.size_bytes) {
    return failed("copy_changed");
  }
  const std::filesystem::path stored = common::path_from_utf8(file.stored_path);
  if (path_claimed_with_other_digest(*rows, stored_path_comparison_key(stored), file.artifact_sha256)) {
    return failed("copy_changed");
  }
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
  if (!std::filesystem::remove(stored, ec) || ec) return failed("file_remove_failed");
  return {"removed", nullptr};
}

}  // namespace detail_removal_task

orchestrator::TaskBodyOutcome run_remove_files_task(RemoveFilesTask& task, orchestrator::TaskContext& context) {
  using namespace detail_removal_task;
  if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
  std::int32_t effective = 0;
  std::int32_t failures = 0;
  for (const auto& file : task.files) {
    auto lock = task.service->lock_copy_writes();
    if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
    const FileOutcome outcome = remove_one_file(task, file);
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
