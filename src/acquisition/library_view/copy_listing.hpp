// What the removal plan and the removal task keep of the library's stored
// copies between calls, so that the cost of a call does not grow with the
// library.
//
// The evidence rows are kept up to date with the library through the change
// log of the copy evidence that the store's connection keeps of its own
// writes (zov-store/copy_changes.hpp): when its last entry moved, only the
// rows of the copies the new entries name are read again, and only those
// rows examined on disk; a commit to any other table costs one read of that
// entry; a row deleted is taken out of the index where it stands. A commit by
// another connection (another process, a tool) is not in the log, and
// neither is any commit when the store holds no log this program can
// trust: after one, when a caller asks for the rows as they stand (never
// inside a write transaction), the tables the rows are made of are read in
// plain passes and compared with the kept rows, and only the rows that
// differ are read again (zov-store/copy_evidence_sources.hpp): at a
// million copies about a fifth of a listing whole, which is made only the
// first time, or where many rows differ. Beside
// the rows the listing keeps, for each stored path, the skeleton of its last
// name and whether the path ends in a link. Two stored paths can only name
// one file when their last names have one skeleton, or when one of them
// ends in a link (or cannot be examined, or is not a plain folder-and-name
// path): whatever else stands on the way, the last name a path is resolved
// to is its own. So a caller that needs the rows naming one file keys only
// those rows, on disk, now.
//
// Whether a path ends in a link is a fact of the disk, not of the library.
// It is examined folder by folder when the rows are listed, row by row when
// a row changes (its whole folder when the folder is new to the listing),
// and examined again, when asked, in every folder whose entries changed
// since its last examination (its modification time moved), or that was
// changed too recently for its time to tell.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/library_view/held_version.hpp"
#include "zov-store/copy_changes.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::library_view {

// The last name of a stored path (after its last '/' or '\'), reduced so
// that every spelling a file system may take for one name has one skeleton:
// ASCII letters upper-cased, the letters I, K and S and every other
// character outside ASCII read as '?' (their case partners lie outside
// ASCII), and trailing dots and spaces dropped.
std::string name_skeleton(std::string_view stored_path);

// Whether the file a stored path names may be reached by another spelling
// than its own last name: a path that does not split plainly into a folder
// and a name of one spelling, one that ends in a link, or one that cannot be
// examined. Examined on disk, now.
bool stored_path_may_lead_anywhere(std::string_view stored_path);

// The rows with what is kept beside them.
struct StoredCopyIndex;

// What a view of the kept rows is up to date with: the change log's mark,
// or, for a store that keeps no log (`log.last` none), the library's commit
// mark (none: cannot tell).
struct ListingMark {
  zov_store::CopyChangeMark log;
  std::optional<std::int64_t> commit;

  bool operator==(const ListingMark&) const = default;
};

// The rows as one call sees them; they do not change while the view lives:
// the version of the rows and index a view holds is never changed (a
// change the listing makes meanwhile goes into a new version), so a view
// is read on any thread without the listing's lock.
// A row this program deleted leaves a gap at its position until the rows
// are listed for a caller of `StoredCopyListing::current`: the positions of
// the others stay as they were, so that a deletion costs no more than the
// row itself. Such a view is read through the lookups and `row_at`.
class StoredCopyView {
 public:
  explicit StoredCopyView(HeldVersion<StoredCopyIndex> index);
  StoredCopyView(const StoredCopyView&);
  StoredCopyView(StoredCopyView&&) noexcept;
  StoredCopyView& operator=(const StoredCopyView&);
  StoredCopyView& operator=(StoredCopyView&&) noexcept;
  ~StoredCopyView();

  // Every row, in the order of `list_library_copy_evidence`: for a view
  // without gaps (every view `current` gives). Asked of a view with gaps,
  // the process stops: it is a programming fault.
  const std::vector<CopyEvidenceRow>& rows() const;
  // The number of positions, gaps included, and the row at one of them
  // (null at a gap).
  std::uint32_t positions() const;
  const CopyEvidenceRow* row_at(std::uint32_t position) const;
  // The row at a position that a lookup of this view answered.
  const CopyEvidenceRow& row(std::uint32_t position) const;
  // The row of `copy_id`; null when there is none.
  const CopyEvidenceRow* row_of_copy(std::string_view copy_id) const;
  // Its position; none when there is none.
  std::optional<std::uint32_t> position_of(std::string_view copy_id) const;
  // The rows (positions, ascending) of one warehouse item.
  std::vector<std::uint32_t> rows_of_item(std::string_view item_id) const;
  // Every row whose stored path may name the same file as a path whose
  // last names (as stored, and as its key ends) are `names`: the rows with
  // one of their skeletons, and the rows a link or an odd path may lead
  // anywhere. Positions, ascending, each once.
  std::vector<std::uint32_t> rows_that_may_share(
      std::initializer_list<std::string_view> names) const;

 private:
  HeldVersion<StoredCopyIndex> index_;  // read only
};

class StoredCopyListing {
 public:
  StoredCopyListing();
  ~StoredCopyListing();
  StoredCopyListing(const StoredCopyListing&) = delete;
  StoredCopyListing& operator=(const StoredCopyListing&) = delete;

  // The library's rows as they are now: the kept ones, brought up to date
  // with what was committed since they were read (through the log, or by
  // comparing them with the tables where the log cannot tell: a commit of
  // another connection, any commit for a store that keeps no log), or
  // listed whole the first time. `store` is the one the library is written
  // through, always the same one. With `recheck_links`, the folders whose
  // entries may have changed since they were examined are examined again
  // first. The view has no gaps.
  zov_store::ZovResult<StoredCopyView> current(zov_store::ZovStore& store, bool recheck_links);

  // The kept rows brought up to date only as far as the change log tells
  // what this program wrote since they were read: never listed whole, each
  // row this program deleted taken out where it stood, each row it added
  // put after the others (or, where one comes before a kept row, the index
  // built again from the kept rows). `stale` when that does not bring them
  // up to date: another connection committed since they were read, a store
  // without a log committed, or the rows were never listed. The view then
  // holds the rows as last brought up to date (none before the first
  // listing), and `mark` what they are up to date with. With
  // `recheck_links`, as for `current`, also when stale.
  struct Followed {
    std::optional<StoredCopyView> view;
    ListingMark mark;
    bool stale = false;
  };
  zov_store::ZovResult<Followed> follow(zov_store::ZovStore& store, bool recheck_links);

  // The rows as they were last brought up to date, without reading the
  // store; none before the first listing.
  std::optional<StoredCopyView> last_view();

  // How many times the rows were listed whole, and how many times the
  // index was built again from kept rows: what a commit that the kept rows
  // could follow must not add to.
  std::uint64_t whole_listings() const { return whole_listings_.load(std::memory_order_relaxed); }
  std::uint64_t rebuilds() const { return rebuilds_.load(std::memory_order_relaxed); }
  // How many times the kept rows were brought up to date after a commit
  // the change log cannot tell (`current`), by comparing them with the
  // library's tables instead of listing them whole.
  std::uint64_t catch_ups() const { return catch_ups_.load(std::memory_order_relaxed); }

 private:
  // What one step of following the log found: whether the kept rows are now
  // up to date, and the marks read before anything else.
  struct Step {
    bool followed = false;
    ListingMark mark;
  };
  // With `mutex_` held.
  zov_store::ZovResult<Step> follow_locked(zov_store::ZovStore& store);
  static zov_store::ZovStore& rows_connection(zov_store::ZovStore& store);
  zov_store::ZovResult<void> list_whole(zov_store::ZovStore& rows_from);
  // Reads again, by their ids, the rows of `copy_ids` and the generated
  // copies of `item_ids`, and puts them in the kept rows' places.
  zov_store::ZovResult<void> read_again(zov_store::ZovStore& rows_from, const std::vector<std::string>& copy_ids,
                                        const std::vector<std::string>& item_ids);
  // After a commit the log cannot tell: the library's tables compared with
  // the kept rows in plain passes, and only the rows that differ read
  // again. False (nothing changed) where so many differ that a listing
  // whole costs less.
  zov_store::ZovResult<bool> catch_up(zov_store::ZovStore& rows_from);
  // Makes the kept index this listing's alone, to be changed: a version a
  // view holds is copied first (its rows stay shared until they change).
  void own_index();

  // Taken before the store's lock (or a reader's), never under it: no
  // caller holds the store while it reads the listing.
  std::mutex mutex_;
  zov_store::CopyChangeLog log_;
  // What the kept rows are up to date with: the change log's mark, or
  // without a log the library's commit mark (none: cannot tell).
  std::optional<zov_store::CopyChangeMark> log_mark_;
  std::optional<std::int64_t> commit_mark_;
  HeldVersion<StoredCopyIndex> index_;
  std::atomic<std::uint64_t> whole_listings_{0};
  std::atomic<std::uint64_t> rebuilds_{0};
  std::atomic<std::uint64_t> catch_ups_{0};
};

}  // namespace kiv::acquisition::library_view
