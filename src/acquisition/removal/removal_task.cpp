// The body of the removal task: each planned file is checked, hashed, then
// checked again and deleted under the copy-writes lock and the library's
// write lock, and leaves one progress event.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/last_check.hpp"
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
  // Why the file was kept, where the code alone does not tell it.
  std::string reason;
};

FileOutcome failed(const char* code, std::string reason = {}) { return {"failed", code, std::move(reason)}; }

// A store failure, with the store's own words.
FileOutcome store_failed(const zov_store::ZovStoreError& error) {
  return failed("store_failed", error.kind == zov_store::ZovStoreError::Kind::Database ? error.detail
                                                                                        : error.to_string());
}

// Whether `copy_id` is the planned copy or one the plan showed as affected.
bool is_planned(std::string_view copy_id, const PlannedFile& file) {
  return copy_id == file.copy_id ||
         std::find(file.affected_copy_ids.begin(), file.affected_copy_ids.end(), copy_id) !=
             file.affected_copy_ids.end();
}

// Whether the planned copy's row (null: it is gone) is still as planned.
bool still_as_planned(const library_view::CopyEvidenceRow* row, const PlannedFile& file) {
  return row != nullptr && row->copy.stored_path == file.stored_path && row->copy.warehouse_item_id == file.entry_id &&
         row->copy.artifact_sha256 == file.artifact_sha256 && row->size_bytes == file.size_bytes;
}

// Why the library no longer describes `file` as planned, as `view` shows
// it; none while it does: its own row unchanged, and no other row naming its
// file but those the plan showed as affected (rows of the same content at
// the time of the plan). A row that came to name the file since, whatever
// its content, keeps it: the user was never shown it.
std::optional<FileOutcome> check_rows(const library_view::StoredCopyView& view, const PlannedFile& file) {
  if (!still_as_planned(view.row_of_copy(file.copy_id), file)) return failed("copy_changed");
  const auto planned = [&](const zov_store::ArtifactCopy& copy) { return is_planned(copy.copy_id, file); };
  if (row_sharing_file(view, file.stored_path, planned) != nullptr) return failed("copy_changed");
  return std::nullopt;
}

// `check_rows` on the library's rows as they are now; `recheck_links` as
// for the listing.
std::optional<FileOutcome> check_current_rows(const RemoveFilesTask& task, const PlannedFile& file,
                                              bool recheck_links) {
  // Followed as far as the change log tells: after another program's
  // commit the rows as last listed serve this early check, and the last
  // check reads what came since.
  zov_store::ZovStore& store = *task.service->library_store;
  auto followed = task.service->stored_copies.follow(store, recheck_links);
  if (!followed) return store_failed(followed.error());
  if (followed->view) return check_rows(*followed->view, file);
  auto view = task.service->stored_copies.current(store, recheck_links);
  if (!view) return store_failed(view.error());
  return check_rows(*view, file);
}

// What a failure to reach or remove the file means: gone from its own
// folder, a folder on the way missing (the file may be elsewhere and come
// back: not gone), something else than the file on the way or at its name
// (a link, another folder or file put there since), not inside the data
// root (a link or a mount point on the way leads out of it), or unreadable.
FileOutcome reach_outcome(const library_fs::ReachFailure& failure) {
  using Fault = library_fs::ReachFault;
  switch (failure.fault) {
    case Fault::Missing: return {"already_missing", nullptr, {}};
    case Fault::FolderMissing: return failed("file_unreadable", library_fs::reach_failure_text(failure));
    case Fault::NotAFile: return failed("file_changed");
    case Fault::Changed:
      return failed("file_changed", failure.kept_under ? library_fs::reach_failure_text(failure) : std::string());
    case Fault::Redirected: return failed("outside_managed_root", library_fs::reach_failure_text(failure));
    case Fault::Outside: return failed("outside_managed_root");
    case Fault::NotRemoved: return failed("file_remove_failed");
    case Fault::Unreadable: break;
  }
  return failed("file_unreadable");
}

// The file as it was reached from the data root along its stored path
// without following a link: its folder held open, the file open, and its
// identity, size and change time taken before the hash.
struct ReachedFile {
  library_fs::CheckedFile checked;
  library_fs::ReachedFile reached;
};

// The checks before the hash, on the rows and the path, then the file
// reached through its folders. No lock is held: the last check, under the
// locks, is the one that decides.
Result<ReachedFile, FileOutcome> reach_file(const RemoveFilesTask& task, const PlannedFile& file, bool first) {
  zov_store::ZovStore& store = *task.service->library_store;
  {
    // A library file replaced while in use is written no more: nothing is
    // deleted on the word of the old file either.
    auto locked = store.lock();
    if (auto in_place = locked.check_file_in_place(); !in_place) {
      return Err(failed("store_failed", std::move(in_place).error().message));
    }
  }
  // Each view is let go before the listing is brought up to date again: a
  // view still held would make the listing copy all its rows to change them.
  // The first file's listing is brought up to date (its links examined
  // again where folders changed); the others are refused early on the rows
  // as last listed, which costs nothing whatever another program commits
  // meanwhile: the last check reads what came since.
  if (first) {
    if (auto refused = check_current_rows(task, file, true)) return Err(std::move(*refused));
  } else if (auto known = task.service->stored_copies.last_view()) {
    if (auto refused = check_rows(*known, file)) return Err(std::move(*refused));
  } else if (auto refused = check_current_rows(task, file, false)) {
    return Err(std::move(*refused));
  }
  // From here the file is reached along the part of its stored path below
  // the data root (where the part up to it spells the root otherwise, that
  // part is told by the folder it names), one folder at a time from the
  // opened root (no link followed, no mount point entered; on Windows also
  // at the final path those names give, which shows a link the client
  // cannot see as one), the file opened there once, its content hashed
  // through that handle, and the same file, unchanged since (its identity,
  // size and change time), deleted relative to that folder.
  const std::filesystem::path stored = common::path_from_utf8(file.stored_path);
  auto found = library_fs::reach_stored_file(task.data_root, stored);
  if (!found) {
    if (found.error().fault == library_fs::ReachFault::Outside) {
      const auto& library = store.path();
      const bool library_in_root = library && library_fs::lies_directly_in(*library, task.data_root);
      return Err(failed("outside_managed_root", library_fs::outside_root_text(found.error(), task.data_root,
                                                                              file.file_name, library_in_root)));
    }
    return Err(reach_outcome(found.error()));
  }
  if (found->reached.expected.size != file.size_bytes) return Err(failed("file_changed"));
  return ReachedFile{std::move(found->checked), std::move(found->reached)};
}

// The last check and the deletion, while no writer of any process can
// commit to the library and no other change of stored copies of this
// process runs (last_check.hpp): the planned row as planned, and no other
// row naming the file but those the plan showed, so that another row that
// came to name the file during the hash is seen, and none can come before
// the file is gone.
FileOutcome remove_checked_file(LastCheck& last_check, const PlannedFile& file, ReachedFile& reached) {
  LastCheck::File checked;
  checked.stored_path = file.stored_path;
  checked.passed_over = [&](std::string_view copy_id) { return is_planned(copy_id, file); };
  checked.rows = {file.copy_id};
  auto held = last_check.hold(checked);
  if (!held) {
    const NotChecked& why = held.error();
    return failed("store_failed",
                  why.kind == NotChecked::Kind::StoreFailed ? why.reason : why.reason + ", so the file was kept");
  }
  const StandingRows& rows = (*held)->rows();
  if (!still_as_planned(rows.row(file.copy_id), file) || rows.claim()) return failed("copy_changed");
  if (auto removed = library_fs::remove_reached_file(reached.reached, reached.checked); !removed) {
    return reach_outcome(removed.error());
  }
  return {"removed", nullptr, {}};
}

// `first`: the task's first file, for which the links in the library's
// folders are examined again where those folders changed.
FileOutcome remove_one_file(const RemoveFilesTask& task, LastCheck& last_check, const PlannedFile& file, bool first) {
  auto reached = reach_file(task, file, first);
  if (!reached) return std::move(reached).error();
  // The hash holds no lock: the provider's requests, a second removal's
  // acceptance among them, are answered meanwhile. What may change during
  // it is seen by the last check.
  const std::filesystem::path stored = common::path_from_utf8(file.stored_path);
  auto digest = library_download::hash_open_file_sha256(reached->reached.file, stored);
  if (!digest) return failed("file_unreadable");
  if ("sha256:" + library_download::encode_lower_hex(*digest) != file.artifact_sha256) return failed("file_changed");
  // Closed before the deletion: Windows removes no file a handle holds.
  (void)reached->reached.file.close();
  return remove_checked_file(last_check, file, *reached);
}

}  // namespace detail_removal_task

orchestrator::TaskBodyOutcome run_remove_files_task(RemoveFilesTask& task, orchestrator::TaskContext& context) {
  using namespace detail_removal_task;
  if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
  std::int32_t effective = 0;
  std::int32_t failures = 0;
  bool first = true;
  LastCheck::Options options;
  options.rows_under_lock_budget = task.rows_under_lock_budget;
  LastCheck last_check(*task.service->library_store, task.service->stored_copies, &task.service->copy_writes,
                       std::move(options));
  // The rows are brought up to date before the first file's patience
  // starts (a library never listed here is listed whole first). A store
  // failure here is met again by each file's own checks, which report it.
  if (!task.files.empty()) (void)last_check.prepare();
  for (const auto& file : task.files) {
    {
      // A file is handled from here on: a cancellation asked before, while
      // another change of stored copies held the lock included, ends the
      // task; one asked later lets the file finish. The lock is held again
      // only for the file's last check and its deletion.
      auto lock = task.service->lock_copy_writes();
      if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
    }
    const FileOutcome outcome = remove_one_file(task, last_check, file, first);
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
    if (!outcome.reason.empty()) payload["reason"] = outcome.reason;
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
