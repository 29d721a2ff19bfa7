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
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::removal {

namespace detail_removal_task {

struct FileOutcome {
  const char* phase;
  const char* error;  // null for an effective outcome
};

FileOutcome failed(const char* code) { return {"failed", code}; }

// Whether the library still describes `file` as planned, as `view` shows
// it: its own row unchanged and no row of another content stored at its
// file.
std::optional<FileOutcome> check_rows(const library_view::StoredCopyView& view, const PlannedFile& file) {
  const library_view::CopyEvidenceRow* row = view.row_of_copy(file.copy_id);
  if (row == nullptr || row->copy.stored_path != file.stored_path || row->copy.warehouse_item_id != file.entry_id ||
      row->copy.artifact_sha256 != file.artifact_sha256 || row->size_bytes != file.size_bytes) {
    return failed("copy_changed");
  }
  const auto same_content = [&](const zov_store::ArtifactCopy& copy) {
    return copy.artifact_sha256 == file.artifact_sha256;
  };
  if (row_sharing_file(view, file.stored_path, same_content) != nullptr) return failed("copy_changed");
  return std::nullopt;
}

// `check_rows` on the library's rows as they are now; `recheck_links` as
// for the listing.
std::optional<FileOutcome> check_current_rows(const RemoveFilesTask& task, const PlannedFile& file,
                                              bool recheck_links) {
  auto view = task.service->stored_copies.current(*task.service->library_store, recheck_links);
  if (!view) return failed("store_failed");
  return check_rows(*view, file);
}

// What a failure to reach the file through its folders means: gone, or
// something else (a link) put on the way since it was examined.
FileOutcome unreachable(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return {"already_missing", nullptr};
  if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory) {
    return failed("file_changed");
  }
  return failed("file_unreadable");
}

// `first`: the task's first file, for which the links in the library's
// folders are examined again where those folders changed.
FileOutcome remove_one_file(const RemoveFilesTask& task, const PlannedFile& file, bool first) {
  zov_store::ZovStore& store = *task.service->library_store;
  {
    // A library file replaced while in use is written no more: nothing is
    // deleted on the word of the old file either.
    auto locked = store.lock();
    if (!locked.check_file_in_place()) return failed("store_failed");
  }
  const std::filesystem::path stored = common::path_from_utf8(file.stored_path);
  // Each view is let go before the listing is brought up to date again: a
  // view still held would make the listing copy all its rows to change them.
  if (auto refused = check_current_rows(task, file, first)) return *refused;
  auto status = library_fs::status_no_follow(stored);
  if (!status) return status.error().not_found ? FileOutcome{"already_missing", nullptr} : failed("file_unreadable");
  if (status->kind != library_fs::EntryKind::File || status->size != file.size_bytes) return failed("file_changed");
  auto root = library_fs::resolve_final(task.data_root);
  if (!root) return failed("file_unreadable");
  auto canonical = library_fs::resolve_final(stored);
  if (!canonical) return failed("file_unreadable");
  if (!library_fs::lies_within(*canonical, *root)) return failed("outside_managed_root");
  // From here the file is reached as the checks found it: its folder opened
  // from the root without following a link, the file opened there once, its
  // content hashed through that handle and the same file (by its identity)
  // deleted relative to that folder. A folder or file swapped for a link
  // meanwhile is refused, never followed.
  auto parent = library_fs::parent_folder(*canonical);
  if (!parent) return failed("file_unreadable");
  const std::string name = common::path_to_utf8(canonical->filename());
  auto folder = library_fs::open_folder_within(*root, *parent);
  if (!folder) return unreachable(folder.error());
  common::Directory& held_folder = *folder;
  std::optional<common::FileIdentity> identity;
  {
    auto opened = held_folder.open_child_file(name);
    if (!opened) return unreachable(opened.error());
    auto info = opened->info();
    if (!info) return failed("file_unreadable");
    if (info->kind != common::FileKind::Regular || info->size != file.size_bytes) return failed("file_changed");
    auto id = common::handle_identity(opened->native_handle());
    if (!id) return failed("file_unreadable");
    identity = *id;
    auto digest = library_download::hash_open_file_sha256(*opened, stored);
    if (!digest) return failed("file_unreadable");
    if ("sha256:" + library_download::encode_lower_hex(*digest) != file.artifact_sha256) return failed("file_changed");
    // Closed before the deletion: Windows removes no file a handle holds.
  }
  // What was committed during the hash is read first, outside the write
  // lock (another program's commit costs a listing of the whole library),
  // so that the last check under the lock mostly finds nothing new.
  if (auto refused = check_current_rows(task, file, false)) return *refused;
  // The last check and the deletion, while no writer of any process can
  // commit to the library: another row that came to name the file during
  // the hash is seen here, and none can come before the file is gone.
  zov_store::WriteTransaction hold(store);
  if (!hold.begin()) return failed("store_failed");
  auto now = task.service->stored_copies.current_held(hold.locked(), store);
  if (!now) return failed("store_failed");
  if (auto refused = check_rows(*now, file)) return *refused;
  auto removed = held_folder.remove_child_file(name, identity);
  if (!removed) {
    if (removed.error() == std::errc::no_such_file_or_directory) return {"already_missing", nullptr};
    return failed("file_remove_failed");
  }
  if (!*removed) return failed("file_changed");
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
