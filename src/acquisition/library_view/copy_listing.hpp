// What the removal plan and the removal task keep of the library's stored
// copies between calls, so that the cost of a call does not grow with the
// library.
//
// The evidence rows are kept up to date with the library through the change
// log of the copy evidence that the store's connection keeps of its own
// writes (zov-store/copy_changes.hpp): when its last entry moved, only the
// rows of the copies the new entries name are read again, and only those
// rows examined on disk; a commit to any other table costs one read of that
// entry. A commit by another connection (another process, a tool) is not in
// the log: after one, the rows are listed whole again, and so they are after
// any commit when the store holds no log this program can trust. Beside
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
#include "zov-store/copy_changes.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::library_view {

// The last name of a stored path (after its last '/' or '\'), reduced so
// that every spelling a file system may take for one name has one skeleton:
// ASCII letters upper-cased, the letters I, K and S and every other
// character outside ASCII read as '?' (their case partners lie outside
// ASCII), and trailing dots and spaces dropped.
std::string name_skeleton(std::string_view stored_path);

// The rows with what is kept beside them.
struct StoredCopyIndex;

// The rows as one call sees them; they do not change while the view lives.
class StoredCopyView {
 public:
  explicit StoredCopyView(std::shared_ptr<const StoredCopyIndex> index);

  // Every row, in the order of `list_library_copy_evidence`.
  const std::vector<CopyEvidenceRow>& rows() const;
  // The row of `copy_id`; null when there is none.
  const CopyEvidenceRow* row_of_copy(std::string_view copy_id) const;
  // The rows (positions, ascending) of one warehouse item.
  std::vector<std::uint32_t> rows_of_item(std::string_view item_id) const;
  // Every row whose stored path may name the same file as a path whose
  // last names (as stored, and as its key ends) are `names`: the rows with
  // one of their skeletons, and the rows a link or an odd path may lead
  // anywhere. Positions, ascending, each once.
  std::vector<std::uint32_t> rows_that_may_share(
      std::initializer_list<std::string_view> names) const;

 private:
  std::shared_ptr<const StoredCopyIndex> index_;
};

class StoredCopyListing {
 public:
  StoredCopyListing();
  ~StoredCopyListing();
  StoredCopyListing(const StoredCopyListing&) = delete;
  StoredCopyListing& operator=(const StoredCopyListing&) = delete;

  // The library's rows as they are now: the kept ones, brought up to date
  // with what was committed since they were read (listed afresh each time
  // for a store that cannot tell). `store` is the one the library is
  // written through, always the same one. With `recheck_links`, the folders whose
  // entries may have changed since they were examined are examined again
  // first.
  zov_store::ZovResult<StoredCopyView> current(zov_store::ZovStore& store, bool recheck_links);
  // The same while the caller holds the store's connection (`held`, the
  // lock of `store`), inside a write transaction for a last check that no
  // other writer can make stale: the rows as they stand and will stand
  // until that transaction ends.
  zov_store::ZovResult<StoredCopyView> current_held(zov_store::ZovStore::Locked& held, zov_store::ZovStore& store);
  // The same for a last check inside a write transaction, whose cost must
  // not grow with the library: the kept rows follow what this program wrote
  // since they were read (the change log); after a commit of another
  // connection (or any commit, for a store that keeps no log) they are
  // listed whole only when that is known to be brief: the last whole
  // listing took at most `whole_budget`, and the library's copies have not
  // grown much since (their row ids). Otherwise `stale` is set and the view
  // holds no rows: the caller lets go, brings the rows up to date with
  // `current` and tries again.
  zov_store::ZovResult<StoredCopyView> current_held_within(zov_store::ZovStore::Locked& held,
                                                           zov_store::ZovStore& store,
                                                           std::chrono::nanoseconds whole_budget, bool& stale);

  // The rows as they were last brought up to date, without reading the
  // store; none before the first listing. For a last check that compares
  // them with the rows it reads itself, where listing them again would cost
  // too much.
  std::optional<StoredCopyView> last_view();

  // How many times the rows were listed whole: what a commit that the kept
  // rows could follow must not add to.
  std::uint64_t whole_listings() const { return whole_listings_.load(std::memory_order_relaxed); }

 private:
  // `held`: the store's connection when the caller holds it, else null.
  // `whole_budget`: when set, the rows are listed whole only within it
  // (`current_held_within`); when they would have to be and may not,
  // `*stale` is set and the view holds no rows.
  zov_store::ZovResult<StoredCopyView> current_from(zov_store::ZovStore& store, zov_store::ZovStore::Locked* held,
                                                    bool recheck_links,
                                                    std::optional<std::chrono::nanoseconds> whole_budget,
                                                    bool* stale);
  // Whether a whole listing fits `whole_budget` (see `current_held_within`).
  zov_store::ZovResult<bool> whole_listing_fits(zov_store::ZovStore& rows_from, zov_store::ZovStore::Locked* rows_held,
                                                std::optional<std::chrono::nanoseconds> whole_budget);
  zov_store::ZovResult<void> list_whole(zov_store::ZovStore& rows_from, zov_store::ZovStore::Locked* held);
  // Makes the kept index this listing's alone, to be changed.
  void own_index();

  std::mutex mutex_;
  zov_store::CopyChangeLog log_;
  // What the kept rows are up to date with: the change log's mark, or
  // without a log the library's commit mark (none: cannot tell).
  std::optional<zov_store::CopyChangeMark> log_mark_;
  std::optional<std::int64_t> commit_mark_;
  std::shared_ptr<StoredCopyIndex> index_;
  std::atomic<std::uint64_t> whole_listings_{0};
  // How long the last whole listing took.
  std::chrono::nanoseconds last_whole_{0};
};

}  // namespace kiv::acquisition::library_view
