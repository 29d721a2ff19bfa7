/*
 * Steps through the copies, artifacts and mappings by ranges of row ids, and looks up further
 * facts for chosen copies. A caller takes a table's bounds, cuts them with `split_rowid_range` and
 * gives each piece to a scan, which locks the store passed to it for that piece alone. Pieces
 * scanned this way share no transaction, so the file may change between them; comparing
 * `read_commit_mark` from before and after shows whether it did. Visitors run while the connection
 * is held and get views into the current row, so they must copy what they keep.
 */
#include "zov-store/library_copy_scan.hpp"

#include <algorithm>

namespace kiv::zov_store {

namespace detail_library_copy_scan {

// Each bound in a query of its own: SQLite finds a lone min() or max() of
// the row id at one end of the table, but steps every row for both in one.
const char* span_statement(ScannedTable table) {
  switch (table) {
    case ScannedTable::Copies:
      return "SELECT (SELECT min(rowid) FROM artifact_copies),(SELECT max(rowid) FROM artifact_copies)";
    case ScannedTable::Artifacts:
      return "SELECT (SELECT min(rowid) FROM local_artifacts),(SELECT max(rowid) FROM local_artifacts)";
    case ScannedTable::Mappings:
      return "SELECT (SELECT min(rowid) FROM artifact_mappings),(SELECT max(rowid) FROM artifact_mappings)";
  }
  return "";
}

// Steps `sql` (two parameters: the first and last row id) and hands each
// row to `read`.
template <class Read>
ZovResult<void> scan_range(ZovStore& store, const char* sql, RowidRange range, Read read) {
  // Returns before taking the lock, so an empty piece never waits for the connection.
  if (range.empty()) return ok;
  auto locked = store.lock();
  KIV_TRY(auto select, locked.cached(sql));
  KIV_TRY_VOID(select->bind(1, range.first));
  KIV_TRY_VOID(select->bind(2, range.last));
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) return ok;
    // The statement stands on its current row here, and the next step ends the views taken from
    // it. A failure of `read` leaves the loop at once, with the remaining rows unread.
    KIV_TRY_VOID(read(*select));
  }
}

}  // namespace detail_library_copy_scan

ZovResult<RowidRange> scanned_rowid_range(ZovStore& store, ScannedTable table) {
  auto locked = store.lock();
  return scanned_rowid_range(locked, table);
}

ZovResult<RowidRange> scanned_rowid_range(ZovStore::Locked& locked, ScannedTable table) {
  KIV_TRY(auto span, locked.cached(detail_library_copy_scan::span_statement(table)));
  KIV_TRY(const bool row, span->step());
  if (!row) return RowidRange{};
  KIV_TRY(const auto first, span->column_optional_int64(0));
  KIV_TRY(const auto last, span->column_optional_int64(1));
  // Over an empty table min and max are NULL, yet the statement still gives its one row. The
  // default range, 1 to 0, then stands for "no rows".
  if (!first || !last) return RowidRange{};
  return RowidRange{*first, *last};
}

// The number has meaning only beside an earlier reading of the same connection; those of two
// connections cannot be compared.
ZovResult<std::int64_t> read_data_version(ZovStore& store) {
  auto locked = store.lock();
  KIV_TRY(auto version, locked.cached("PRAGMA data_version"));
  KIV_TRY(const bool row, version->step());
  if (!row) return Err(ZovStoreError::corrupt_value("data version", "none"));
  KIV_TRY(const std::int64_t value, version->column_int64(0));
  return value;
}

ZovResult<std::optional<std::int64_t>> read_commit_mark(ZovStore& store) {
  ZovStore* watcher = store.concurrent_reader();
  if (watcher == nullptr) return std::optional<std::int64_t>();
  KIV_TRY(const std::int64_t version, read_data_version(*watcher));
  return std::optional<std::int64_t>(version);
}

std::uint64_t rowid_span(RowidRange range) {
  if (range.empty()) return 0;
  // From -2 to 3 this gives 6. Only the range from the smallest to the largest signed value wraps
  // to 0, which the next line turns into UINT64_MAX.
  const std::uint64_t span = static_cast<std::uint64_t>(range.last) - static_cast<std::uint64_t>(range.first) + 1;
  return span == 0 ? UINT64_MAX : span;
}

std::vector<RowidRange> split_rowid_range(RowidRange range, std::size_t parts) {
  std::vector<RowidRange> out;
  if (range.empty()) return out;
  const std::uint64_t span = rowid_span(range);
  // Zero parts become one, and 10 parts of 3 ids become 3, so no piece is empty. The range is
  // known to hold an id here, which keeps the lower bound of the clamp at or below the upper.
  const std::uint64_t count = std::clamp<std::uint64_t>(parts, 1, span);
  std::uint64_t start = static_cast<std::uint64_t>(range.first);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The first `span % count` pieces take one id more: 1 to 10 in 3 parts gives lengths 4, 3 and
    // 3, so 1-4, 5-7 and 8-10.
    const std::uint64_t length = span / count + (i < span % count ? 1 : 0);
    // The last piece ends at `range.last` itself and not at a computed end. For the full range of
    // row ids `span` is one short, and the sum would leave out the largest id.
    const std::uint64_t last = i + 1 == count ? static_cast<std::uint64_t>(range.last) : start + length - 1;
    out.push_back(RowidRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(last)});
    start = last + 1;
  }
  return out;
}

ZovResult<void> scan_copies(ZovStore& store, RowidRange range, bool with_created_at,
                            const ScanVisitor<CopyScanRow>& visit) {
  // Only the columns asked for: each text read is copied out of the row.
  const char* sql = with_created_at ? "SELECT rowid,warehouse_item_id,artifact_sha256,role,created_at "
                                      "FROM artifact_copies WHERE rowid BETWEEN ?1 AND ?2"
                                    : "SELECT rowid,warehouse_item_id,artifact_sha256,role "
                                      "FROM artifact_copies WHERE rowid BETWEEN ?1 AND ?2";
  return detail_library_copy_scan::scan_range(store, sql, range, [&](const sqlite::Statement& s) -> ZovResult<void> {
    CopyScanRow row;
    KIV_TRY(row.rowid, s.column_int64(0));
    KIV_TRY(row.warehouse_item_id, s.column_text_view(1));
    KIV_TRY(row.artifact_sha256, s.column_text_view(2));
    KIV_TRY(row.role, s.column_text_view(3));
    // `created_at` is the last column of the longer statement, so the other four keep their
    // positions in both. Without it the view in the row stays empty.
    if (with_created_at) {
      KIV_TRY(row.created_at, s.column_text_view(4));
    }
    return visit(row);
  });
}

ZovResult<bool> scan_copy_paths_until(ZovStore::Locked& locked, std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool(std::string_view copy_id,
                                                               std::string_view stored_path)>& visit) {
  // How many rows are stepped between two readings of the clock.
  constexpr int kRowsPerClockReading = 256;
  KIV_TRY(auto select, locked.cached("SELECT copy_id,stored_path FROM artifact_copies"));
  for (int n = 1;; ++n) {
    KIV_TRY(const bool row, select->step());
    if (!row) return true;
    KIV_TRY(const std::string_view copy_id, select->column_text_view(0));
    KIV_TRY(const std::string_view stored_path, select->column_text_view(1));
    // A pass ended by the visitor answers true, as one that reached the end of the table does; a
    // caller that must tell them apart has to note it in the visitor.
    if (!visit(copy_id, stored_path)) return true;
    // The clock is read after rows 256, 512 and so on. A table of fewer than 256 rows is therefore
    // read to its end even when the deadline has already passed.
    if (n % kRowsPerClockReading == 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
}

ZovResult<void> scan_artifacts(ZovStore& store, RowidRange range, const ScanVisitor<ArtifactScanRow>& visit) {
  return detail_library_copy_scan::scan_range(
      store, "SELECT artifact_sha256,size_bytes,inspection_state FROM local_artifacts WHERE rowid BETWEEN ?1 AND ?2",
      range, [&](const sqlite::Statement& s) -> ZovResult<void> {
        ArtifactScanRow row;
        KIV_TRY(row.artifact_sha256, s.column_text_view(0));
        KIV_TRY(row.size_bytes, s.column_int64(1));
        KIV_TRY(row.inspection_state, s.column_text_view(2));
        return visit(row);
      });
}

ZovResult<void> scan_mappings(ZovStore& store, RowidRange range, const ScanVisitor<MappingScanRow>& visit) {
  return detail_library_copy_scan::scan_range(
      store, "SELECT artifact_sha256,product_id FROM artifact_mappings WHERE rowid BETWEEN ?1 AND ?2", range,
      [&](const sqlite::Statement& s) -> ZovResult<void> {
        MappingScanRow row;
        KIV_TRY(row.artifact_sha256, s.column_text_view(0));
        KIV_TRY(row.product_id, s.column_text_view(1));
        return visit(row);
      });
}

// An item without copies gets no call of `visit`, and an id listed twice is visited under both of
// its positions.
ZovResult<void> scan_item_copy_paths(
    ZovStore& store, const std::vector<std::string_view>& item_ids,
    const std::function<ZovResult<void>(std::size_t item, std::int64_t rowid, std::string_view path)>& visit) {
  auto locked = store.lock();
  // Declared after the lock, so it is destroyed while the connection is still held. One
  // transaction keeps the items consistent with each other if another connection commits during
  // the loop.
  ReadTransaction transaction(locked);
  KIV_TRY_VOID(transaction.begin());
  KIV_TRY(auto select, locked.cached("SELECT rowid,relative_path FROM artifact_copies WHERE warehouse_item_id=?1"));
  for (std::size_t item = 0; item < item_ids.size(); ++item) {
    // Ends the previous item's pass; the new id could not be bound without it.
    select->reset();
    KIV_TRY_VOID(select->bind(1, item_ids[item]));
    for (;;) {
      KIV_TRY(const bool row, select->step());
      if (!row) break;
      KIV_TRY(const std::int64_t rowid, select->column_int64(0));
      KIV_TRY(const std::string_view path, select->column_text_view(1));
      KIV_TRY_VOID(visit(item, rowid, path));
    }
  }
  return ok;
}

ZovResult<std::vector<std::pair<std::int64_t, std::int64_t>>> list_managed_copy_rowids(ZovStore& store) {
  auto locked = store.lock();
  // Driven by the few managed files: each finds its copy by the copy's key.
  KIV_TRY(auto select, locked.cached("SELECT c.rowid,MIN(f.downloadable_id) FROM managed_library_files f JOIN "
                                     "artifact_copies c ON c.copy_id=f.copy_id GROUP BY c.rowid ORDER BY c.rowid"));
  // A copy at row 7 named by the downloadable ids 12 and 9 gives the single pair (7, 9).
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) return out;
    KIV_TRY(const std::int64_t copy, select->column_int64(0));
    KIV_TRY(const std::int64_t downloadable, select->column_int64(1));
    out.emplace_back(copy, downloadable);
  }
}

ZovResult<std::vector<ManagedArchiveMember>> list_managed_archive_members(ZovStore& store) {
  auto locked = store.lock();
  // A member has one row (keyed by its copy) and one parent copy (keyed by
  // its id); only the managed files of the parent can repeat. Driven by the
  // members, whatever indexes the file has (CROSS JOIN keeps the order): a
  // file without the index of the members' parents would otherwise step
  // every copy and look its members up.
  KIV_TRY(auto select,
          locked.cached("SELECT c.rowid,MIN(f.downloadable_id),MAX(COALESCE(m.parent_sha256=p.artifact_sha256,0)) "
                        "FROM archive_members m CROSS JOIN managed_library_files f ON f.copy_id=m.parent_copy_id "
                        "CROSS JOIN artifact_copies c ON c.copy_id=m.copy_id LEFT JOIN artifact_copies p ON "
                        "p.copy_id=m.parent_copy_id GROUP BY c.rowid ORDER BY c.rowid"));
  std::vector<ManagedArchiveMember> out;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) return out;
    ManagedArchiveMember& member = out.emplace_back();
    KIV_TRY(member.member_rowid, select->column_int64(0));
    KIV_TRY(member.downloadable_id, select->column_int64(1));
    // When the parent copy is gone, the LEFT JOIN leaves its digest NULL and so the comparison
    // too; COALESCE makes that 0, and the member counts as not current.
    KIV_TRY(const std::int64_t current, select->column_int64(2));
    member.parent_current = current != 0;
  }
}

// `into` and `found` must already hold at least `first + rowids.size()` elements, since they are
// indexed and not grown. After an error the elements before the failing one are already filled.
ZovResult<void> read_copy_facts_by_rowid(ZovStore& store, const std::vector<std::int64_t>& rowids,
                                         std::vector<LibraryCopyEvidence>& into, std::vector<char>& found,
                                         std::size_t first) {
  auto locked = store.lock();
  ReadTransaction transaction(locked);
  KIV_TRY_VOID(transaction.begin());
  // The size is the caller's: 0 stands in its column.
  KIV_TRY(auto select,
          locked.cached("SELECT c.copy_id,c.warehouse_item_id,c.artifact_sha256,c.relative_path,c.stored_path,c.role,"
                        "c.created_at,0,EXISTS(SELECT 1 FROM superseded_generated_copies s WHERE "
                        "s.copy_id=c.copy_id),(SELECT state FROM archive_expansions e WHERE "
                        "e.parent_copy_id=c.copy_id AND e.parent_sha256=c.artifact_sha256) FROM artifact_copies c "
                        "WHERE c.rowid=?1"));
  for (std::size_t k = 0; k < rowids.size(); ++k) {
    select->reset();
    KIV_TRY_VOID(select->bind(1, rowids[k]));
    KIV_TRY(const bool row, select->step());
    // Set for a missing row too, so no older value survives in `found`; the matching element of
    // `into` is then left as it was.
    found[first + k] = row ? 1 : 0;
    if (!row) continue;
    LibraryCopyEvidence& e = into[first + k];
    KIV_TRY_VOID(read_copy_evidence_columns(*select, e));
    // The positions 8 and 9 follow the order of the SELECT list above, after the eight columns
    // from `copy_id` to the constant 0. A column added before them shifts both.
    KIV_TRY(const std::int64_t superseded, select->column_int64(8));
    e.superseded = superseded != 0;
    KIV_TRY(e.expansion_state, select->column_optional_text(9));
  }
  return ok;
}

}  // namespace kiv::zov_store
