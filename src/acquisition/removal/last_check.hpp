// The last check before one of the library's deleting tasks (the removal,
// delete-originals) deletes a file: it takes, for the check and the
// caller's deletion, the locks under which no writer of any process can
// commit to the library (its write transaction) and no other change of
// stored copies of this process runs (the copy-writes lock, where the task
// has one).
//
// Only what stays brief whatever the library's size runs inside those
// locks. The rows a check reads are brought up to date before the locks are
// taken, with the mark of what they stand for read first: the kept listing
// follows what this program wrote (change log); after another program's
// commit, which the log cannot tell, the copies' ids and stored paths are
// read once, outside the locks, and compared with the kept listing, and that
// reading serves every later file while nothing else is committed. Under
// the locks the mark is read again: unmoved, the rows stand; moved only by
// this program's writes, the copies those name are read again by their ids;
// moved by another program, the locks are let go and the check begun again
// (a small library is then read under the locks, where that is known to
// take at most the task's budget). The wait for another program's write
// lock holds neither lock: the provider's reads, the frame loop and a stop
// go on meanwhile.
//
// The kept listing is brought up to date before any file's patience
// starts (`prepare`): listed whole where it never was, which takes as long
// as the library is large, or read again after another program's commits.
// A file is kept when another program held the write lock for one whole
// wait of 5 seconds ("held by another program"), or when it committed
// before each check for 5 seconds ("kept changing"); those 5 seconds count
// the last checks and the readings between them, never a listing whole.
// Once a file was kept because the library kept changing while its rows
// were read up to date (so that its checks did meet the other program's
// commits), each later file is tried once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_view/copy_listing.hpp"
#include "common/checked_lock.hpp"
#include "common/result.hpp"
#include "zov-store/copy_changes.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::removal {

// How long one wait for another program's write lock lasts at most, and
// how long a file's last check is begun again, in all, while another
// program commits before each one.
inline constexpr std::chrono::milliseconds kWriteLockPatience{5000};
inline constexpr std::chrono::milliseconds kLastCheckPatience{5000};

// Another copy whose stored path names the checked file.
struct ClaimingCopy {
  std::string copy_id;
  std::string warehouse_item_id;
};

// What the last check read for its caller, as the library stands while the
// locks are held.
class StandingRows {
 public:
  // The row of one of the copies the check was asked to read; null when
  // the library no longer records it.
  const library_view::CopyEvidenceRow* row(std::string_view copy_id) const;
  // A copy, other than those the check passes over, whose stored path
  // names the checked file (by comparison key, on disk, now); none when
  // there is none or the check was not asked to look.
  const std::optional<ClaimingCopy>& claim() const { return claim_; }

 private:
  friend class LastCheck;
  std::vector<library_view::CopyEvidenceRow> rows_;
  std::optional<ClaimingCopy> claim_;
};

// Why the last check was never made; the file was kept.
struct NotChecked {
  enum class Kind { Held, KeptChanging, StoreFailed };
  Kind kind = Kind::StoreFailed;
  // What happened, in the user's words ("the library is held by another
  // program: ..."); the caller adds what was kept.
  std::string reason;
  // The store's failure (StoreFailed).
  std::optional<zov_store::ZovStoreError> store_error;
};

class LastCheck {
 public:
  struct Options {
    // The longest reading of the copies' paths that may run inside the
    // locks, after another program's commits overtook the readings before
    // them (zero: never).
    std::chrono::nanoseconds rows_under_lock_budget{std::chrono::milliseconds(25)};
    std::chrono::milliseconds lock_patience = kWriteLockPatience;
    std::chrono::milliseconds change_patience = kLastCheckPatience;
    // Run once the rows are brought up to date, just before the locks are
    // taken: for tests, which commit there as another program would.
    std::function<void()> before_locks;
  };
  // `copy_writes`: the copy-writes lock, or null for a task without one.
  LastCheck(zov_store::ZovStore& store, library_view::StoredCopyListing& listing, std::mutex* copy_writes,
            Options options);
  ~LastCheck();
  LastCheck(const LastCheck&) = delete;
  LastCheck& operator=(const LastCheck&) = delete;

  struct File {
    // The file about to be deleted, as stored.
    std::string stored_path;
    // Whether another copy naming the file keeps it (`StandingRows::claim`).
    bool check_claims = true;
    // The copies that may name the file without keeping it.
    std::function<bool(std::string_view copy_id)> passed_over;
    // The copies whose rows the caller reads under the locks.
    std::vector<std::string> rows;
  };

  // Both locks, held: the copy-writes lock (where the task has one), then
  // the library's write transaction, with the rows as they stand under
  // them. The caller deletes the file, and commits where it deletes rows;
  // the transaction is rolled back otherwise, and both locks let go, when
  // this goes.
  class Held {
   public:
    const StandingRows& rows() const { return rows_; }
    zov_store::WriteTransaction& transaction() { return transaction_; }

   private:
    friend class LastCheck;
    Held(zov_store::ZovStore& store, std::mutex* copy_writes);
    std::optional<common::CheckedLock> copy_writes_;
    zov_store::WriteTransaction transaction_;
    StandingRows rows_;
  };

  // Brings the rows up to date before the first file, outside the locks and
  // outside any file's patience: the kept listing listed whole where it
  // never was, or the copies' paths read after another program's commits.
  // Fails only when the store does.
  Result<void, NotChecked> prepare();

  // Checks `file`: both locks held once the rows stand under them, or why
  // they never did (the file is then kept).
  Result<std::unique_ptr<Held>, NotChecked> hold(const File& file);

  // How many times the copies' paths were read whole (tests).
  std::uint64_t readings() const { return readings_; }

 private:
  struct Standing;

  // `listing`: how long a listing whole took (none: there was none).
  Result<void, NotChecked> bring_up_to_date(bool reading_allowed, bool& stale, std::chrono::nanoseconds& listing);
  zov_store::ZovResult<library_view::ListingMark> read_mark(zov_store::ZovStore::Locked* held);
  zov_store::ZovResult<bool> fold_own_writes(const library_view::ListingMark& now, zov_store::ZovStore::Locked* held);
  // Reads the copies' paths on `locked` against `base`; none when the pass
  // did not end before `deadline`.
  zov_store::ZovResult<std::optional<Standing>> read_paths(zov_store::ZovStore::Locked& locked,
                                                           library_view::StoredCopyView base,
                                                           std::chrono::steady_clock::time_point deadline);
  std::optional<ClaimingCopy> claim_of(const File& file, const std::filesystem::path& key,
                                       const std::string& key_text) const;
  // Lets go of the kept rows the listing could follow: a view held would
  // make the listing copy its rows to change them.
  void let_go();

  zov_store::ZovStore& store_;
  library_view::StoredCopyListing& listing_;
  std::mutex* copy_writes_;
  Options options_;
  zov_store::CopyChangeLog log_;
  std::unique_ptr<Standing> standing_;
  // Set once a file was kept because the library kept changing, its rows
  // up to date for one of its checks at least.
  bool hopeless_ = false;
  std::uint64_t readings_ = 0;
};

}  // namespace kiv::acquisition::removal
