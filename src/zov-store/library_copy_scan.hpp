// Plain passes over the library's largest tables, for a view that plans on
// every stored copy without reading each one whole: the copies, the
// registered artifacts and the artifact mappings are stepped a range of row
// ids at a time (so that several connections can share one table), each row
// handed over as views of its columns; and the stored facts of a few copies
// are read by row id. The views join the tables themselves, so no statement
// here needs more than the tables' own keys: a library file without the
// secondary indexes is read as fast.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "zov-store/library_evidence.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// Row ids from `first` to `last`, both included; empty when `last` is below
// `first`.
struct RowidRange {
  std::int64_t first = 1;
  std::int64_t last = 0;
  bool empty() const { return last < first; }
};

enum class ScannedTable { Copies, Artifacts, Mappings };

// The smallest and largest row id of the table (empty when it has no row).
ZovResult<RowidRange> scanned_rowid_range(ZovStore& store, ScannedTable table);
// The same on the store's connection that the caller holds.
ZovResult<RowidRange> scanned_rowid_range(ZovStore::Locked& locked, ScannedTable table);

// SQLite's data version of the store's connection: it changes whenever
// another connection, of this process or another, commits to the file, and
// never for the connection's own commits. Asked of a connection that never
// writes (a concurrent reader), it tells whether the file changed at all.
ZovResult<std::int64_t> read_data_version(ZovStore& store);

// A mark that changes whenever anything is committed to the store's file,
// by any connection, the store's own included: the data version of its
// concurrent reader, which never writes. None when the store has no such
// reader (no file, or the file cannot be opened again): the caller cannot
// tell whether the file changed and must read it again.
ZovResult<std::optional<std::int64_t>> read_commit_mark(ZovStore& store);

// How many row ids `range` holds: 0 when it is empty. Counted in unsigned
// arithmetic (the span of two signed row ids may not fit a signed number);
// the whole span of 2^64 ids, one more than the count holds, is UINT64_MAX.
std::uint64_t rowid_span(RowidRange range);

// `range` cut into `parts` consecutive ranges of about as many row ids each
// (fewer when the range is short; none when it is empty).
std::vector<RowidRange> split_rowid_range(RowidRange range, std::size_t parts);

// One copy as stored (its creation time only when asked for); the views
// last until the visitor returns.
struct CopyScanRow {
  std::int64_t rowid = 0;
  std::string_view warehouse_item_id;
  std::string_view artifact_sha256;
  std::string_view role;
  std::string_view created_at;
};

struct ArtifactScanRow {
  std::string_view artifact_sha256;
  std::int64_t size_bytes = 0;
  std::string_view inspection_state;
};

struct MappingScanRow {
  std::string_view artifact_sha256;
  std::string_view product_id;
};

template <class Row>
using ScanVisitor = std::function<ZovResult<void>(const Row&)>;

// Each row with a row id in `range`, in row id order; the first failure of
// the visitor ends the pass and is returned. A column of another type than
// the table declares is a database error, as in every read of the store.
ZovResult<void> scan_copies(ZovStore& store, RowidRange range, bool with_created_at,
                            const ScanVisitor<CopyScanRow>& visit);
ZovResult<void> scan_artifacts(ZovStore& store, RowidRange range, const ScanVisitor<ArtifactScanRow>& visit);
ZovResult<void> scan_mappings(ZovStore& store, RowidRange range, const ScanVisitor<MappingScanRow>& visit);

// The id and stored path of every copy, in row id order, on the connection
// the caller holds (inside its transaction: the rows as they stand then),
// each pair handed to `visit`, which answers false to end the pass there.
// Only these two columns are read, so that a last check under the write
// lock can compare every row with rows it read before. False when the pass
// reached `deadline` unfinished (the clock is read every few hundred rows).
ZovResult<bool> scan_copy_paths_until(ZovStore::Locked& locked, std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool(std::string_view copy_id,
                                                               std::string_view stored_path)>& visit);

// The row id and relative path of every copy of each of `item_ids`, handed
// to `visit` with the item's position in the list; all in one read
// transaction, each item's copies read from the key on item and path (in
// its order, not by row id).
ZovResult<void> scan_item_copy_paths(
    ZovStore& store, const std::vector<std::string_view>& item_ids,
    const std::function<ZovResult<void>(std::size_t item, std::int64_t rowid, std::string_view path)>& visit);

// The managed library files by the row id of their copy: (copy row id,
// downloadable id) for every copy that has one, its smallest downloadable
// id when several name it, ascending by row id.
ZovResult<std::vector<std::pair<std::int64_t, std::int64_t>>> list_managed_copy_rowids(ZovStore& store);

// A member of an archive whose copy is a managed library file.
struct ManagedArchiveMember {
  std::int64_t member_rowid = 0;
  std::int64_t downloadable_id = 0;  // the parent's (its smallest)
  // The member records its parent's current content (the parent copy
  // exists and its digest is the one recorded with the member).
  bool parent_current = false;
};
ZovResult<std::vector<ManagedArchiveMember>> list_managed_archive_members(ZovStore& store);

// The stored facts of the copies at the given row ids, into `into` and
// `found` from `first` on, in that order (`found` false for a row id that
// names no copy). Read here: the copy, whether it is a
// superseded generated copy and its archive expansion state. Left to the
// caller, which has them from the passes above: `size_bytes` (the size its
// content is registered with; 0 here), `product_ids`,
// `managed_downloadable_id`, `archive_parent_downloadable_id` and
// `archive_parent_current`. A stored role outside its domain is the same
// error as in `list_library_copy_evidence`.
ZovResult<void> read_copy_facts_by_rowid(ZovStore& store, const std::vector<std::int64_t>& rowids,
                                         std::vector<LibraryCopyEvidence>& into, std::vector<char>& found,
                                         std::size_t first);

}  // namespace kiv::zov_store
