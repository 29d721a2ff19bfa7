// What the removal plan and the removal task keep of the library's stored
// copies between calls, so that the cost of a call does not grow with the
// library.
//
// The evidence rows are listed again only when something was committed to
// the library since the last listing. Beside them the listing keeps, for
// each stored path, the skeleton of its last name and whether the path ends
// in a link. Two stored paths can only name one file when their last names
// have one skeleton, or when one of them ends in a link (or cannot be
// examined, or is not a plain folder-and-name path): whatever else stands
// on the way, the last name a path is resolved to is its own. So a caller
// that needs the rows naming one file keys only those rows, on disk, now.
//
// Whether a path ends in a link is a fact of the disk, not of the library.
// It is examined folder by folder when the rows are listed, and examined
// again, when asked, in every folder whose entries changed since (its
// modification time moved), or that was changed too recently for its time to
// tell.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquisition/library_view/copy_presence.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::library_view {

// The last name of a stored path (after its last '/' or '\'), reduced so
// that every spelling a file system may take for one name has one skeleton:
// ASCII letters upper-cased, the letters I, K and S and every other
// character outside ASCII read as '?' (their case partners lie outside
// ASCII), and trailing dots and spaces dropped.
std::string name_skeleton(std::string_view stored_path);

// One listing of the rows, never changed once built.
struct StoredCopyIndex;
// Which rows ended in a link when their folders were last examined.
struct StoredCopyLinks;

// The rows as one call sees them.
class StoredCopyView {
 public:
  StoredCopyView(std::shared_ptr<const StoredCopyIndex> index, std::shared_ptr<const StoredCopyLinks> links);

  const std::vector<CopyEvidenceRow>& rows() const;
  // The first row of `copy_id` in listing order; null when there is none.
  const CopyEvidenceRow* row_of_copy(std::string_view copy_id) const;
  // The rows (positions, ascending) of one warehouse item.
  const std::vector<std::uint32_t>& rows_of_item(std::string_view item_id) const;
  // Every row whose stored path may name the same file as a path whose
  // last names (as stored, and as its key ends) are `names`: the rows with
  // one of their skeletons, and the rows a link or an odd path may lead
  // anywhere. Positions, ascending, each once.
  std::vector<std::uint32_t> rows_that_may_share(std::initializer_list<std::string_view> names) const;

 private:
  std::shared_ptr<const StoredCopyIndex> index_;
  std::shared_ptr<const StoredCopyLinks> links_;
};

class StoredCopyListing {
 public:
  StoredCopyListing();
  ~StoredCopyListing();
  StoredCopyListing(const StoredCopyListing&) = delete;
  StoredCopyListing& operator=(const StoredCopyListing&) = delete;

  // The library's rows as they are now: the kept ones when nothing was
  // committed since they were listed (always listed afresh for a store that
  // cannot tell). With `recheck_links`, the folders whose entries may have
  // changed since they were examined are examined again first.
  zov_store::ZovResult<StoredCopyView> current(zov_store::ZovStore& store, bool recheck_links);

 private:
  std::mutex mutex_;
  std::optional<std::int64_t> mark_;
  std::shared_ptr<const StoredCopyIndex> index_;
  std::shared_ptr<const StoredCopyLinks> links_;
};

}  // namespace kiv::acquisition::library_view
