// The body of the removal task: each planned file is checked and deleted
// under the copy-writes lock, and leaves one progress event.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "acquisition/removal/shared_files.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/path_text.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "zov-store/library_copy_scan.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::removal {

namespace detail_removal_task {

struct FileOutcome {
  const char* phase;
  const char* error;  // null for an effective outcome
};

FileOutcome failed(const char* code) { return {"failed", code}; }

// What the task knows of the library's stored copies between two of its
// files. The evidence rows are listed again only when something was
// committed to the library since the last listing (every time when the
// store cannot tell), and the comparison key of a stored path is worked out
// when the path is first met, not again for every file: a row whose path is
// unchanged keeps its key. The task's own deletions are the one change on
// disk it makes, so the rows stored at a file it deleted are keyed anew.
class KnownCopies {
 public:
  explicit KnownCopies(zov_store::ZovStore& store) : store_(store) {}

  // Brings the rows up to date with the library; false when they cannot be
  // listed.
  bool refresh() {
    auto mark = zov_store::read_commit_mark(store_);
    const std::optional<std::int64_t> now = mark ? *mark : std::optional<std::int64_t>();
    if (listed_ && now && mark_ == now) return true;
    auto rows = zov_store::list_library_copy_evidence(store_);
    if (!rows) {
      listed_ = false;
      return false;
    }
    rows_ = std::move(*rows);
    mark_ = now;
    listed_ = true;
    by_copy_.clear();
    rows_at_.clear();
    std::vector<const std::string*> unseen;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      by_copy_.try_emplace(rows_[i].copy.copy_id, i);
      if (!path_numbers_.contains(rows_[i].copy.stored_path)) {
        path_numbers_.try_emplace(rows_[i].copy.stored_path, 0);
        unseen.push_back(&rows_[i].copy.stored_path);
      }
    }
    const std::vector<std::uint32_t> numbers = numbers_.number_all(unseen);
    for (std::size_t i = 0; i < unseen.size(); ++i) path_numbers_.find(*unseen[i])->second = numbers[i];
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      rows_at_[path_numbers_.find(rows_[i].copy.stored_path)->second].push_back(static_cast<std::uint32_t>(i));
    }
    return true;
  }

  // The first row of `copy_id` in listing order; null when there is none.
  const library_view::CopyEvidenceRow* row(const std::string& copy_id) const {
    const auto found = by_copy_.find(copy_id);
    return found == by_copy_.end() ? nullptr : &rows_[found->second];
  }

  // Whether a row stored at the file of comparison key `key` has another
  // digest than `digest`.
  bool path_claimed_with_other_digest(const std::string& key, std::string_view digest) const {
    const auto number = numbers_.find_key(key);
    if (!number) return false;
    const auto rows = rows_at_.find(*number);
    if (rows == rows_at_.end()) return false;
    return std::any_of(rows->second.begin(), rows->second.end(),
                       [&](std::uint32_t i) { return rows_[i].copy.artifact_sha256 != digest; });
  }

  // The file of comparison key `key` was deleted (or its deletion was
  // tried): the rows stored at it key anew.
  void file_deleted(const std::string& key) {
    const auto number = numbers_.find_key(key);
    if (!number) return;
    const auto found = rows_at_.find(*number);
    if (found == rows_at_.end()) return;
    const std::vector<std::uint32_t> moved = std::move(found->second);
    rows_at_.erase(found);
    for (std::uint32_t i : moved) {
      const std::string& stored = rows_[i].copy.stored_path;
      const std::uint32_t renumbered = numbers_.number_by_key(stored);
      path_numbers_.find(stored)->second = renumbered;
      rows_at_[renumbered].push_back(i);
    }
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  zov_store::ZovStore& store_;
  bool listed_ = false;
  std::optional<std::int64_t> mark_;
  std::vector<library_view::CopyEvidenceRow> rows_;
  std::unordered_map<std::string_view, std::size_t> by_copy_;
  SharedFileNumbers numbers_;
  // Every stored path met during the task, with its file's number.
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> path_numbers_;
  // The rows (by position) stored at each numbered file.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> rows_at_;
};

FileOutcome remove_one_file(const RemoveFilesTask& task, KnownCopies& known, const PlannedFile& file) {
  if (!known.refresh()) return failed("store_failed");
  const library_view::CopyEvidenceRow* row = known.row(file.copy_id);
  if (row == nullptr || row->copy.stored_path != file.stored_path || row->copy.warehouse_item_id != file.entry_id ||
      row->copy.artifact_sha256 != file.artifact_sha256 || row->size_bytes != file.size_bytes) {
    return failed("copy_changed");
  }
  const std::string key = stored_path_comparison_text(file.stored_path);
  if (known.path_claimed_with_other_digest(key, file.artifact_sha256)) return failed("copy_changed");
  const std::filesystem::path stored = common::path_from_utf8(file.stored_path);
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
  known.file_deleted(key);
  if (!removed) return failed("file_remove_failed");
  return {"removed", nullptr};
}

}  // namespace detail_removal_task

orchestrator::TaskBodyOutcome run_remove_files_task(RemoveFilesTask& task, orchestrator::TaskContext& context) {
  using namespace detail_removal_task;
  if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
  std::int32_t effective = 0;
  std::int32_t failures = 0;
  KnownCopies known(*task.service->library_store);
  for (const auto& file : task.files) {
    auto lock = task.service->lock_copy_writes();
    if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
    const FileOutcome outcome = remove_one_file(task, known, file);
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
