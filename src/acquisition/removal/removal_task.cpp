// The body of the removal task: each planned file is checked, hashed, then
// checked again and deleted under the copy-writes lock and the library's
// write lock, and leaves one progress event.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "zov-store/library_copy_scan.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::removal {

namespace detail_removal_task {

// How long one file waits in all for another program to let go of the
// library's write lock, and the pause between two tries. The store's lock
// is let go between the tries: the provider's reads and answers go on.
constexpr std::chrono::milliseconds kWriteLockPatience{5000};
constexpr std::chrono::milliseconds kWriteLockRetry{20};
// How long the last check of one file is begun again, in all, when
// something was committed to the library between reading its rows and
// taking its write lock: each time the rows are read again outside the
// locks (see `read_rows_before_the_lock`).
constexpr std::chrono::milliseconds kLastCheckPatience{5000};
// How long one pass over the copies' ids and paths may take, outside the
// locks, before it is given up.
constexpr std::chrono::milliseconds kRowsPassPatience{10000};
// After this many attempts whose rows another commit made stale, the pass
// runs under the locks instead, where the last one outside took at most
// the task's `rows_under_lock_budget` (and is stopped there if it would
// take longer): a library of some tens of thousands of copies beside a program
// that commits several times a second. A larger one only begins again.
constexpr int kAttemptsBeforeRowsUnderLock = 3;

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

// Whether the library still describes `file` as planned, as `view` shows
// it: its own row unchanged, and no other row naming its file but those the
// plan showed as affected (rows of the same content at the time of the
// plan). A row that came to name the file since, whatever its content,
// keeps it: the user was never shown it.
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

std::optional<FileOutcome> check_rows(const library_view::StoredCopyView& view, const PlannedFile& file) {
  if (!still_as_planned(view.row_of_copy(file.copy_id), file)) return failed("copy_changed");
  const auto planned = [&](const zov_store::ArtifactCopy& copy) { return is_planned(copy.copy_id, file); };
  if (row_sharing_file(view, file.stored_path, planned) != nullptr) return failed("copy_changed");
  return std::nullopt;
}

// What the last check found when it read the rows itself.
struct RowsAsTheyStand {
  bool finished = false;  // false: the pass did not end before its deadline
  std::optional<FileOutcome> refusal;
};

// The last check on the rows as they stand, read on the connection
// `locked` holds (inside the library's write lock, or before it on the
// store's reader), for when another program committed after the listing was
// brought up to date and listing it whole again would cost too much: only
// the copies' ids and paths are read, and compared with the listing as last
// brought up to date (`known`). A row it holds under the same path is judged
// as it was there; any other row (added or moved since) claims the file when
// its comparison key is the file's (`key`), whatever its content. The
// planned row itself is read again by its id. Unfinished when the pass does
// not end before `deadline`.
RowsAsTheyStand check_rows_as_they_stand(zov_store::ZovStore::Locked& locked, const library_view::StoredCopyView& known,
                                         const PlannedFile& file, const std::filesystem::path& key,
                                         std::chrono::steady_clock::time_point deadline) {
  RowsAsTheyStand out;
  out.finished = true;
  if ((out.refusal = check_rows(known, file))) return out;
  auto own = zov_store::list_copy_evidence_of_copies(locked, {file.copy_id});
  if (!own) {
    out.refusal = store_failed(own.error());
    return out;
  }
  if (!still_as_planned(own->empty() ? nullptr : &own->front(), file)) {
    out.refusal = failed("copy_changed");
    return out;
  }
  bool claimed = false;
  auto passed = zov_store::scan_copy_paths_until(
      locked, deadline, [&](std::string_view copy_id, std::string_view stored_path) {
        if (is_planned(copy_id, file)) return true;
        const library_view::CopyEvidenceRow* was = known.row_of_copy(copy_id);
        if (was != nullptr && was->copy.stored_path == stored_path) return true;
        claimed = stored_path_comparison_key(common::path_from_utf8(stored_path)) == key;
        return !claimed;
      });
  if (!passed) {
    out.refusal = store_failed(passed.error());
    return out;
  }
  out.finished = *passed;
  if (claimed) out.refusal = failed("copy_changed");
  return out;
}

// `check_rows` on the library's rows as they are now; `recheck_links` as
// for the listing.
std::optional<FileOutcome> check_current_rows(const RemoveFilesTask& task, const PlannedFile& file,
                                              bool recheck_links) {
  auto view = task.service->stored_copies.current(*task.service->library_store, recheck_links);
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
    case Fault::NotAFile:
    case Fault::Changed: return failed("file_changed");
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
  // the data root, one folder at a time from the opened root (no link
  // followed, no mount point entered; on Windows also at the final path
  // those names give, which shows a link the client cannot see as one), the
  // file opened there once, its content hashed through that handle, and the
  // same file, unchanged since (its identity, size and change time),
  // deleted relative to that folder.
  auto found = library_fs::reach_stored_file(task.data_root, common::path_from_utf8(file.stored_path));
  if (!found) return Err(reach_outcome(found.error()));
  if (found->reached.expected.size != file.size_bytes) return Err(failed("file_changed"));
  return ReachedFile{std::move(found->checked), std::move(found->reached)};
}

// The rows as they stand, read outside both locks (on the store's reader
// where it has one: the provider's writers go on meanwhile), with the
// commit mark read before them: when no commit of any connection moved the
// mark by the time the write lock is held, what was read still stands.
struct RowsBeforeTheLock {
  std::optional<std::int64_t> mark;
  RowsAsTheyStand rows;
  std::chrono::nanoseconds took{0};  // how long the pass took
};

RowsBeforeTheLock read_rows_before_the_lock(const RemoveFilesTask& task, const PlannedFile& file,
                                            const std::filesystem::path& key) {
  zov_store::ZovStore& store = *task.service->library_store;
  RowsBeforeTheLock out;
  auto mark = zov_store::read_commit_mark(store);
  if (!mark) {
    out.rows.finished = true;
    out.rows.refusal = store_failed(mark.error());
    return out;
  }
  auto known = task.service->stored_copies.last_view();
  if (!known) {
    // Never listed yet: listed now, outside both locks.
    auto view = task.service->stored_copies.current(store, false);
    if (!view) {
      out.rows.finished = true;
      out.rows.refusal = store_failed(view.error());
      return out;
    }
    known.emplace(std::move(view).value());
  }
  out.mark = *mark;
  zov_store::ZovStore* reader = store.concurrent_reader();
  auto locked = (reader != nullptr ? *reader : store).lock();
  const auto started = std::chrono::steady_clock::now();
  out.rows = check_rows_as_they_stand(locked, *known, file, key, started + kRowsPassPatience);
  out.took = std::chrono::steady_clock::now() - started;
  return out;
}

// The last check and the deletion, while no writer of any process can
// commit to the library (its write transaction) and no other change of
// stored copies of this process runs (the copy-writes lock): another row
// that came to name the file during the hash is seen here, and none can
// come before the file is gone. Only what does not grow with the library
// runs under those locks: the first attempt follows what this program wrote
// since the library was listed (or lists a small library whole); after
// another program's commit the rows are read outside the locks, with the
// commit mark, and stand under the locks when nothing was committed since.
// Otherwise the locks are let go and the check begun again. The wait for
// another program's write lock holds neither lock.
FileOutcome remove_checked_file(const RemoveFilesTask& task, const PlannedFile& file, ReachedFile& reached) {
  zov_store::ZovStore& store = *task.service->library_store;
  const auto started = std::chrono::steady_clock::now();
  const auto lock_deadline = started + kWriteLockPatience;
  // The file's key, taken while no lock is held.
  const std::filesystem::path key = stored_path_comparison_key(common::path_from_utf8(file.stored_path));
  int attempts = 0;
  for (;;) {
    RowsBeforeTheLock before;
    if (attempts > 0) {
      before = read_rows_before_the_lock(task, file, key);
      if (before.rows.finished && before.rows.refusal) return *before.rows.refusal;
    }
    ++attempts;
    for (;;) {
      {
        auto copy_writes = task.service->lock_copy_writes();
        zov_store::WriteTransaction hold(store);
        auto begun = hold.begin_now();
        if (begun) {
          auto mark = zov_store::read_commit_mark(store);
          if (!mark) return store_failed(mark.error());
          const std::optional<std::int64_t>& mark_now = *mark;
          // The rows read before still stand: nothing was committed since.
          const bool read_stands = before.rows.finished && before.mark && mark_now && *mark_now == *before.mark;
          if (!read_stands) {
            bool stale = false;
            auto now =
                task.service->stored_copies.current_held_within(hold.locked(), store, task.rows_under_lock_budget, stale);
            if (!now) return store_failed(now.error());
            std::optional<FileOutcome> refused;
            if (!stale) {
              refused = check_rows(*now, file);
            } else {
              // Another program committed since: the rows are read again
              // under the locks where that is known to be brief and the
              // attempts outside them kept being overtaken; otherwise the
              // check is begun again.
              if (attempts < kAttemptsBeforeRowsUnderLock || !before.rows.finished ||
                  before.took > task.rows_under_lock_budget) {
                break;
              }
              auto known = task.service->stored_copies.last_view();
              if (!known) break;
              RowsAsTheyStand rows = check_rows_as_they_stand(
                  hold.locked(), *known, file, key, std::chrono::steady_clock::now() + task.rows_under_lock_budget);
              if (!rows.finished) break;
              refused = std::move(rows.refusal);
            }
            if (refused) return *refused;
          }
          if (auto removed = library_fs::remove_reached_file(reached.reached, reached.checked); !removed) {
            return reach_outcome(removed.error());
          }
          return {"removed", nullptr, {}};
        }
        if (!zov_store::is_busy(begun.error())) return store_failed(begun.error());
      }
      if (std::chrono::steady_clock::now() >= lock_deadline) {
        return failed("store_failed",
                      fmt::format("the library is held by another program: its write lock was not let go within "
                                  "{} seconds, so the file was kept",
                                  kWriteLockPatience.count() / 1000));
      }
      std::this_thread::sleep_for(kWriteLockRetry);
    }
    if (std::chrono::steady_clock::now() - started >= kLastCheckPatience) {
      return failed("store_failed",
                    fmt::format("the library kept changing: another program committed to it before each of {} last "
                                "checks in {} seconds, so the file was kept",
                                attempts, kLastCheckPatience.count() / 1000));
    }
  }
}

// `first`: the task's first file, for which the links in the library's
// folders are examined again where those folders changed.
FileOutcome remove_one_file(const RemoveFilesTask& task, const PlannedFile& file, bool first) {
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
  return remove_checked_file(task, file, *reached);
}

}  // namespace detail_removal_task

orchestrator::TaskBodyOutcome run_remove_files_task(RemoveFilesTask& task, orchestrator::TaskContext& context) {
  using namespace detail_removal_task;
  if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
  std::int32_t effective = 0;
  std::int32_t failures = 0;
  bool first = true;
  for (const auto& file : task.files) {
    {
      // A file is handled from here on: a cancellation asked before, while
      // another change of stored copies held the lock included, ends the
      // task; one asked later lets the file finish. The lock is held again
      // only for the file's last check and its deletion.
      auto lock = task.service->lock_copy_writes();
      if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
    }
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
