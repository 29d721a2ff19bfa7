/*
 * Binds each downloadable to one artifact copy through a row in managed_library_files, and writes
 * that row in the same transaction as the copy and mapping rows it depends on.
 * create_managed_download_entry makes the first set of rows; rebind_managed_library_file later
 * swaps the content under the same copy id, using the values its caller last read as proof that
 * the copy has not moved on. A swap to other content leaves marks that
 * has_superseded_generated_copy answers from. The search by download origin ignores bindings and
 * works from recorded download events. Each exported function that touches the database takes the
 * store's lock itself.
 */
#include "zov-store/managed_library_files.hpp"

#include <algorithm>
#include <tuple>

#include "zov-store/download_history.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::zov_store {

namespace {

// One row stands for a pair of content and product, so the same content may map to several
// products. Delivering a pair again is no error: the earlier row stays with its own channel and
// mapped_at.
constexpr const char* kInsertDownloadMapping =
    "INSERT INTO artifact_mappings(artifact_sha256,product_id,channel,mapped_at) VALUES "
    "(?1,?2,'download',?3) ON CONFLICT(artifact_sha256,product_id) DO NOTHING";

// The product of a downloadable; a downloadable without one is the database
// layer's "Query returned no rows".
ZovResult<std::string> managed_files_product_of(ZovStore::Locked& locked, std::int64_t downloadable_id) {
  KIV_TRY(auto select,
          locked.cached("SELECT product_id FROM product_downloadables WHERE downloadable_id=?1"));
  KIV_TRY_VOID(select->bind(1, downloadable_id));
  KIV_TRY(const bool found, select->step());
  // Both writers call this before their first write, so a downloadable without a product ends them
  // with nothing changed.
  if (!found) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(std::string product, select->column_text(0));
  return product;
}

// Works under the caller's lock, and so inside the caller's transaction: the mapping is kept or
// lost with the copy it describes.
ZovResult<void> managed_files_map_download(ZovStore::Locked& locked, std::string_view artifact_sha256,
                                           std::string_view product_id, std::string_view at) {
  KIV_TRY(auto insert, locked.cached(kInsertDownloadMapping));
  KIV_TRY_VOID(insert->bind_borrowed(1, artifact_sha256));
  KIV_TRY_VOID(insert->bind_borrowed(2, product_id));
  KIV_TRY_VOID(insert->bind_borrowed(3, at));
  KIV_TRY_VOID(insert->run());
  return ok;
}

// Runs one statement whose parameters are all texts.
ZovResult<void> managed_files_run(ZovStore::Locked& locked, const char* sql,
                                  std::initializer_list<std::string_view> texts) {
  KIV_TRY(auto statement, locked.cached(sql));
  // SQLite numbers parameters from 1, so the first text goes to ?1 and the order of the list must
  // follow the numbers in the statement. A number used twice in the SQL takes one text only.
  int index = 1;
  for (const auto text : texts) KIV_TRY_VOID(statement->bind_borrowed(index++, text));
  KIV_TRY_VOID(statement->run());
  return ok;
}

}  // namespace

ZovResult<std::optional<ManagedLibraryFile>> read_managed_library_file(ZovStore& store,
                                                                       std::int64_t downloadable_id) {
  auto locked = store.lock();
  // The hash and paths come from the copy's row and only download_id from the binding, so a
  // rebind, which updates the copy, shows here without the binding holding a hash of its own. The
  // inner join is what turns a binding without its copy into no row.
  KIV_TRY(auto select,
          locked.cached("SELECT m.downloadable_id, c.copy_id, c.warehouse_item_id, c.artifact_sha256, "
                        "c.stored_path, c.relative_path, m.download_id FROM managed_library_files m "
                        "JOIN artifact_copies c ON c.copy_id=m.copy_id WHERE m.downloadable_id=?1"));
  KIV_TRY_VOID(select->bind(1, downloadable_id));
  KIV_TRY(const bool found, select->step());
  if (!found) return std::optional<ManagedLibraryFile>();
  ManagedLibraryFile file;
  KIV_TRY(file.downloadable_id, select->column_int64(0));
  KIV_TRY(file.copy_id, select->column_text(1));
  KIV_TRY(file.warehouse_item_id, select->column_text(2));
  KIV_TRY(file.artifact_sha256, select->column_text(3));
  KIV_TRY(file.stored_path, select->column_text(4));
  KIV_TRY(file.relative_path, select->column_text(5));
  KIV_TRY(file.download_id, select->column_text(6));
  return std::optional<ManagedLibraryFile>(std::move(file));
}

ZovResult<ArtifactCopy> create_managed_download_entry(ZovStore& store,
                                                      const NewManagedDownload& d) {
  auto locked = store.lock();
  // Immediate takes SQLite's write lock at the start, so no other connection can write between the
  // product lookup, the removal of a stale binding and the inserts.
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<ArtifactCopy> {
    KIV_TRY(const std::string product_id, managed_files_product_of(locked, d.downloadable_id));
    // The copy id is derived, not drawn: item "w1" gives "cpy-w1". An item thus has one original
    // copy under this scheme, and the value returned at the end is built here rather than read
    // back from the table.
    ArtifactCopy copy{"cpy-" + d.warehouse_item_id, d.warehouse_item_id, d.artifact_sha256,
                      d.relative_path,              d.stored_path,       CopyRole::Original,
                      d.created_at};
    // A binding left behind by a deleted copy would refuse this downloadable
    // for ever; it goes. A binding to a live copy stays and fails the insert.
    {
      KIV_TRY(auto stale, locked.cached("DELETE FROM managed_library_files WHERE downloadable_id=?1 "
                                        "AND NOT EXISTS (SELECT 1 FROM artifact_copies c WHERE "
                                        "c.copy_id=managed_library_files.copy_id)"));
      KIV_TRY_VOID(stale->bind(1, d.downloadable_id));
      KIV_TRY_VOID(stale->run());
    }
    // ?1 stands twice in the statement: the item's id is also its folder name, and display_name
    // does not affect the folder.
    KIV_TRY_VOID(managed_files_run(locked,
                                   "INSERT INTO warehouse_items(warehouse_item_id,display_name,"
                                   "folder_name,kind,created_at) VALUES "
                                   "(?1,?2,?1,'downloaded_material',?3)",
                                   {d.warehouse_item_id, d.display_name, d.created_at}));
    KIV_TRY_VOID(managed_files_run(locked,
                                   "INSERT INTO artifact_copies(copy_id,artifact_sha256,"
                                   "warehouse_item_id,relative_path,stored_path,role,created_at) "
                                   "VALUES (?1,?2,?3,?4,?5,'original',?6)",
                                   {copy.copy_id, d.artifact_sha256, d.warehouse_item_id,
                                    d.relative_path, d.stored_path, d.created_at}));
    {
      KIV_TRY(auto bind, locked.cached("INSERT INTO managed_library_files(downloadable_id,copy_id,"
                                       "download_id,bound_at) VALUES (?1,?2,?3,?4)"));
      KIV_TRY_VOID(bind->bind(1, d.downloadable_id));
      KIV_TRY_VOID(bind->bind_borrowed(2, copy.copy_id));
      KIV_TRY_VOID(bind->bind_borrowed(3, d.download_id));
      KIV_TRY_VOID(bind->bind_borrowed(4, d.created_at));
      KIV_TRY_VOID(bind->run());
    }
    KIV_TRY_VOID(managed_files_map_download(locked, d.artifact_sha256, product_id, d.created_at));
    return copy;
  });
}

ZovResult<void> rebind_managed_library_file(ZovStore& store, std::int64_t downloadable_id,
                                            const ArtifactCopy& bound_copy,
                                            std::string_view new_artifact_sha256,
                                            std::string_view download_id, std::string_view at) {
  auto locked = store.lock();
  // The binding check and the conditional update below rely on each other, so both run under one
  // write transaction; a writer on another connection cannot change the binding between them.
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<void> {
    KIV_TRY(const std::string product_id, managed_files_product_of(locked, downloadable_id));
    {
      KIV_TRY(auto binding,
              locked.cached("SELECT copy_id FROM managed_library_files WHERE downloadable_id=?1"));
      KIV_TRY_VOID(binding->bind(1, downloadable_id));
      KIV_TRY(const bool found, binding->step());
      // No binding is not a conflict: the copy is still tested by the update below, and the insert
      // at the end then creates the binding. Only a binding to a different copy is refused.
      if (found) {
        KIV_TRY(const std::string_view bound, binding->column_text_view(0));
        if (bound != bound_copy.copy_id) {
          return Err(ZovStoreError::rejected("managed file binding conflict"));
        }
      }
    }
    // Compare and swap: the new hash is written only if the row still has the hash, path, item and
    // role the caller read. If the caller read hash A and another rebind has since stored B, the
    // WHERE matches no row and the call is refused instead of overwriting B.
    KIV_TRY_VOID(managed_files_run(
        locked,
        "UPDATE artifact_copies SET artifact_sha256=?1 WHERE copy_id=?2 AND artifact_sha256=?3 AND "
        "stored_path=?4 AND warehouse_item_id=?5 AND relative_path=?6 AND role='original'",
        {new_artifact_sha256, bound_copy.copy_id, bound_copy.artifact_sha256, bound_copy.stored_path,
         bound_copy.warehouse_item_id, bound_copy.relative_path}));
    // Must directly follow the update, as the next insert, update or delete replaces the count.
    // SQLite counts matched rows even when the value stays the same, so downloading identical
    // content again still gives 1 and passes.
    if (locked->changes() != 1) return Err(ZovStoreError::rejected("managed file fingerprint conflict"));
    // Generated copies stay valid when the content is the same, so only a real change marks them.
    // A copy already marked keeps its first mark: with content going from A to B to C, a copy
    // marked at the first change still names A, while one added between the changes is marked with
    // B.
    if (new_artifact_sha256 != bound_copy.artifact_sha256) {
      KIV_TRY_VOID(managed_files_run(
          locked,
          "INSERT INTO superseded_generated_copies(copy_id,replaced_original_sha256,superseded_at) "
          "SELECT copy_id,?1,?2 FROM artifact_copies WHERE warehouse_item_id=?3 AND "
          "role='generated_vpm' ON CONFLICT(copy_id) DO NOTHING",
          {bound_copy.artifact_sha256, at, bound_copy.warehouse_item_id}));
    }
    {
      // On conflict only the download and its time are updated. copy_id can be left out because an
      // existing binding was found above to name this same copy.
      KIV_TRY(auto bind, locked.cached("INSERT INTO managed_library_files(downloadable_id,copy_id,"
                                       "download_id,bound_at) VALUES (?1,?2,?3,?4) ON "
                                       "CONFLICT(downloadable_id) DO UPDATE SET "
                                       "download_id=excluded.download_id,bound_at=excluded.bound_at"));
      KIV_TRY_VOID(bind->bind(1, downloadable_id));
      KIV_TRY_VOID(bind->bind_borrowed(2, bound_copy.copy_id));
      KIV_TRY_VOID(bind->bind_borrowed(3, download_id));
      KIV_TRY_VOID(bind->bind_borrowed(4, at));
      KIV_TRY_VOID(bind->run());
    }
    return managed_files_map_download(locked, new_artifact_sha256, product_id, at);
  });
}

ZovResult<bool> has_superseded_generated_copy(ZovStore& store, std::string_view warehouse_item_id,
                                              std::string_view artifact_sha256) {
  // The hash compared is the generated copy's own, not that of the original it was made from,
  // which the mark holds as replaced_original_sha256.
  auto locked = store.lock();
  KIV_TRY(auto select,
          locked.cached("SELECT EXISTS(SELECT 1 FROM artifact_copies c JOIN "
                        "superseded_generated_copies s ON s.copy_id=c.copy_id WHERE "
                        "c.warehouse_item_id=?1 AND c.artifact_sha256=?2)"));
  KIV_TRY_VOID(select->bind_borrowed(1, warehouse_item_id));
  KIV_TRY_VOID(select->bind_borrowed(2, artifact_sha256));
  KIV_TRY(const bool row, select->step());
  // SELECT EXISTS yields one row holding 0 or 1 in either case, so a missing row is an error and
  // not the answer "no".
  if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const std::int64_t exists, select->column_int64(0));
  return exists != 0;
}

std::string downloadable_address(std::string_view marketplace_host, std::int64_t downloadable_id) {
  // Compared as a whole string with recorded addresses, so a trailing slash or a query makes a
  // different address. Changing this form would stop earlier events from matching.
  return "https://" + std::string(marketplace_host) + "/downloadables/" +
         std::to_string(downloadable_id);
}

ZovResult<std::vector<ArtifactCopy>> find_copies_downloaded_from_downloadable(
    ZovStore& store, std::string_view marketplace_host, std::int64_t downloadable_id) {
  const std::string address = downloadable_address(marketplace_host, downloadable_id);
  // The downloads one of whose events may name the address: its source, or
  // a chain that holds the downloadable's number (however the chain's text
  // escapes the rest). Each is then read whole and kept only when one of
  // its events names the address exactly; its copies are found by its
  // content. The lookups go by the tables' keys and indexes, so that the
  // cost follows the downloads, not the warehouse.
  std::vector<std::string> downloads;
  {
    // The block ends the statement and the lock before the histories are read, since
    // read_download_event_history is given the store and not a held lock.
    auto locked = store.lock();
    // The number test is deliberately loose: for id 123 a chain containing 91234 is also picked,
    // and the exact comparison below drops it. A null chain makes instr null, which does not count
    // as true, so source_url alone decides. DISTINCT keeps a download with several matching events
    // from being handled more than once.
    KIV_TRY(auto select, locked.cached("SELECT DISTINCT download_id FROM download_events WHERE source_url = ?1 "
                                       "OR instr(url_chain, ?2) > 0"));
    KIV_TRY_VOID(select->bind_borrowed(1, address));
    const std::string number = std::to_string(downloadable_id);
    KIV_TRY_VOID(select->bind_borrowed(2, number));
    for (;;) {
      KIV_TRY(const bool row, select->step());
      if (!row) break;
      KIV_TRY(downloads.emplace_back(), select->column_text(0));
    }
  }
  std::vector<ArtifactCopy> found;
  for (const std::string& download : downloads) {
    KIV_TRY(const auto history, read_download_event_history(store, download));
    const bool named = std::any_of(history.begin(), history.end(), [&](const auto& event) {
      if (event.source_url == address) return true;
      if (!event.url_chain) return false;
      return std::find(event.url_chain->begin(), event.url_chain->end(), address) != event.url_chain->end();
    });
    if (!named) continue;
    // The original copies of the download's content that lie in a warehouse
    // item.
    auto locked = store.lock();
    KIV_TRY(auto select,
            locked.cached("SELECT c.copy_id, c.warehouse_item_id, c.artifact_sha256, c.relative_path, c.stored_path, "
                          "c.role, c.created_at FROM local_artifacts a JOIN artifact_copies c ON "
                          "c.artifact_sha256 = a.artifact_sha256 WHERE a.download_id = ?1 AND EXISTS (SELECT 1 FROM "
                          "warehouse_items w WHERE w.warehouse_item_id = c.warehouse_item_id)"));
    KIV_TRY_VOID(select->bind_borrowed(1, download));
    for (;;) {
      KIV_TRY(const bool row, select->step());
      if (!row) break;
      KIV_TRY(const std::string_view role, select->column_text_view(5));
      const auto parsed = parse_copy_role(role);
      // The role is parsed before copies are filtered by it, so an unknown role text fails the
      // whole search instead of passing for a copy that is not an original.
      if (!parsed) return Err(ZovStoreError::corrupt_value("artifact copy role", std::string(role)));
      if (*parsed != CopyRole::Original) continue;
      ArtifactCopy& copy = found.emplace_back();
      copy.role = *parsed;
      KIV_TRY(copy.copy_id, select->column_text(0));
      KIV_TRY(copy.warehouse_item_id, select->column_text(1));
      KIV_TRY(copy.artifact_sha256, select->column_text(2));
      KIV_TRY(copy.relative_path, select->column_text(3));
      KIV_TRY(copy.stored_path, select->column_text(4));
      KIV_TRY(copy.created_at, select->column_text(6));
    }
  }
  // In the warehouse's order: item id, then relative path (byte order, as
  // the store orders both).
  std::sort(found.begin(), found.end(), [](const ArtifactCopy& a, const ArtifactCopy& b) {
    // Copies were gathered download by download, so the order has to be made here. The path only
    // decides within one item: ("w1", "b") comes before ("w2", "a").
    return std::tie(a.warehouse_item_id, a.relative_path) < std::tie(b.warehouse_item_id, b.relative_path);
  });
  return found;
}

}  // namespace kiv::zov_store
