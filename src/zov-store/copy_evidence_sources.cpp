/*
 * Streams up to seven tables to the caller's callbacks, one table after another, under a single
 * hold of the store's lock and inside one read transaction. The shared helper steps a cached
 * statement and hands over the current row; each lambda then turns that row's columns into views
 * and calls its visitor. Nothing is collected here, so a visitor has to copy whatever it keeps.
 * The first error ends the whole read, and calls already made to visitors are not undone, so a
 * caller must discard what it gathered when the result is an error.
 */
#include "zov-store/copy_evidence_sources.hpp"

namespace kiv::zov_store {

namespace {

// Steps every row of `sql`, handing each to `read`.
template <class Read>
ZovResult<void> pass(ZovStore::Locked& locked, const char* sql, const Read& read) {
  // The statement comes from the connection's cache, so `sql` should stay a fixed text with
  // nothing spliced in.
  KIV_TRY(auto select, locked.cached(sql));
  for (;;) {
    KIV_TRY(const bool row, select->step());
    // Running out of rows is the only successful way out of the loop; an empty table ends here on
    // the first step without calling `read`.
    if (!row) return ok;
    // `read` must finish with the row before it returns: the next step invalidates SQLite's text
    // pointers, and with them the views taken from this row.
    KIV_TRY_VOID(read(*select));
  }
}

}  // namespace

ZovResult<void> read_copy_evidence_sources(ZovStore& store, const CopyEvidenceSourceVisitors& visit) {
  auto locked = store.lock();
  // Declared after `locked`, so it is destroyed first: the transaction object is gone before the
  // lock is given up, on error returns too.
  ReadTransaction transaction(locked);
  KIV_TRY_VOID(transaction.begin());
  // The test also guards the call inside the lambda, since calling an empty std::function throws.
  if (visit.copy) {
    KIV_TRY_VOID(pass(locked,
                      "SELECT copy_id,warehouse_item_id,artifact_sha256,relative_path,stored_path,role,created_at "
                      "FROM artifact_copies",
                      [&](const sqlite::Statement& s) -> ZovResult<void> {
                        // Column numbers count from 0 in the order of the SELECT list above, so a
                        // change to either side needs the same change in the other.
                        CopySourceRow row;
                        KIV_TRY(row.copy_id, s.column_text_view(0));
                        KIV_TRY(row.warehouse_item_id, s.column_text_view(1));
                        KIV_TRY(row.artifact_sha256, s.column_text_view(2));
                        KIV_TRY(row.relative_path, s.column_text_view(3));
                        KIV_TRY(row.stored_path, s.column_text_view(4));
                        KIV_TRY(row.role, s.column_text_view(5));
                        KIV_TRY(row.created_at, s.column_text_view(6));
                        // Reached only when all seven columns were read, so a visitor never sees a
                        // half-filled row.
                        visit.copy(row);
                        return ok;
                      }));
  }
  if (visit.artifact) {
    KIV_TRY_VOID(pass(locked, "SELECT artifact_sha256,size_bytes FROM local_artifacts",
                      [&](const sqlite::Statement& s) -> ZovResult<void> {
                        KIV_TRY(const std::string_view sha, s.column_text_view(0));
                        KIV_TRY(const std::int64_t size, s.column_int64(1));
                        visit.artifact(sha, size);
                        return ok;
                      }));
  }
  if (visit.mapping) {
    KIV_TRY_VOID(pass(locked, "SELECT artifact_sha256,product_id FROM artifact_mappings",
                      [&](const sqlite::Statement& s) -> ZovResult<void> {
                        KIV_TRY(const std::string_view sha, s.column_text_view(0));
                        KIV_TRY(const std::string_view product, s.column_text_view(1));
                        // A content with rows for two products arrives as two calls, which need
                        // not be adjacent because the query sets no order.
                        visit.mapping(sha, product);
                        return ok;
                      }));
  }
  if (visit.managed) {
    KIV_TRY_VOID(pass(locked, "SELECT copy_id,downloadable_id FROM managed_library_files",
                      [&](const sqlite::Statement& s) -> ZovResult<void> {
                        KIV_TRY(const std::string_view copy, s.column_text_view(0));
                        KIV_TRY(const std::int64_t downloadable, s.column_int64(1));
                        visit.managed(copy, downloadable);
                        return ok;
                      }));
  }
  if (visit.superseded) {
    KIV_TRY_VOID(pass(locked, "SELECT copy_id FROM superseded_generated_copies",
                      [&](const sqlite::Statement& s) -> ZovResult<void> {
                        KIV_TRY(const std::string_view copy, s.column_text_view(0));
                        visit.superseded(copy);
                        return ok;
                      }));
  }
  if (visit.member) {
    KIV_TRY_VOID(pass(locked, "SELECT copy_id,parent_copy_id,parent_sha256 FROM archive_members",
                      [&](const sqlite::Statement& s) -> ZovResult<void> {
                        KIV_TRY(const std::string_view copy, s.column_text_view(0));
                        KIV_TRY(const std::string_view parent, s.column_text_view(1));
                        KIV_TRY(const std::string_view parent_sha, s.column_text_view(2));
                        // The parent's digest is the one kept in the member's own row, not looked
                        // up in artifact_copies, so it can differ from the digest the copy pass
                        // reports for that parent.
                        visit.member(copy, parent, parent_sha);
                        return ok;
                      }));
  }
  if (visit.expansion) {
    KIV_TRY_VOID(pass(locked, "SELECT parent_copy_id,parent_sha256,state FROM archive_expansions",
                      [&](const sqlite::Statement& s) -> ZovResult<void> {
                        KIV_TRY(const std::string_view parent, s.column_text_view(0));
                        KIV_TRY(const std::string_view parent_sha, s.column_text_view(1));
                        KIV_TRY(const std::string_view state, s.column_text_view(2));
                        // The state is passed on as text without a check against known states;
                        // judging it is left to the visitor.
                        visit.expansion(parent, parent_sha, state);
                        return ok;
                      }));
  }
  return ok;
}

}  // namespace kiv::zov_store
