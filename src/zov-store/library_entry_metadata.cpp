/*
 * Reads and edits the metadata of local entries, which is split between the warehouse item row and
 * an optional metadata row. EntryLoader is the one place that joins the two and turns a row into a
 * record, so single reads, the list and the checks of an update agree on what an entry is. An
 * update is validated before the store is touched. Its revision check, both writes and a re-read
 * then run inside one callback of the idempotent command. A repeated command is answered from its
 * stored JSON instead.
 */
#include "zov-store/library_entry_metadata.hpp"

#include "common/unicode.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

namespace {

constexpr std::string_view kMetadataInvalidParams = "invalid_params";
constexpr std::string_view kMetadataConflict = "metadata_conflict";
constexpr std::string_view kThumbnailPrefix = "kiv-img://local/";
// Counted in code points, not bytes: 500 characters of three bytes each take 1500 bytes and still
// pass.
constexpr std::size_t kMaxDisplayName = 500;

bool is_display_name(std::string_view name) {
  return !common::is_blank(name) && common::code_point_count(name) <= kMaxDisplayName &&
         !common::contains_control(name);
}

bool is_thumbnail_ref(std::string_view ref) {
  // The exact length is tested first, so the hash part is known to be 64 bytes when it is scanned:
  // 16 for the prefix plus 64 makes 80. Upper-case hex digits are refused, which leaves one
  // spelling for each hash.
  if (ref.size() != kThumbnailPrefix.size() + 64 || ref.substr(0, kThumbnailPrefix.size()) != kThumbnailPrefix) {
    return false;
  }
  for (char c : ref.substr(kThumbnailPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool update_is_valid(const LibraryEntryMetadataUpdate& u, std::string_view command_id) {
  // An absent product or thumbnail passes here and later replaces the stored one, so an update has
  // to carry every value that should survive it. The bound on the revision is what allows the
  // later increment and the cast to a signed integer.
  return u.schema_version == "0.1" && !command_id.empty() && is_store_identifier(u.entry_id) &&
         is_display_name(u.display_name) && u.expected_revision <= kMaxExpectedRevision &&
         (!u.product_id || is_booth_product_id(*u.product_id)) &&
         (!u.thumbnail_ref || is_thumbnail_ref(*u.thumbnail_ref));
}

// The outer join keeps an item that has no metadata row, and COALESCE then gives it revision 0.
// load_into reads these columns by position, so a change of their order must be made there too.
constexpr const char* kLoadEntry =
    "SELECT w.kind,w.display_name,COALESCE(m.revision,0),m.product_id,m.thumbnail_ref "
    "FROM warehouse_items w LEFT JOIN library_entry_metadata m "
    "ON m.warehouse_item_id=w.warehouse_item_id WHERE w.warehouse_item_id=?1";

// The entry reader with its statement prepared once, for lists of entries.
class EntryLoader {
 public:
  // Preparing can fail and a constructor could not return that failure, so this is the only way to
  // obtain a loader.
  static ZovResult<EntryLoader> prepare(ZovStore::Locked& locked) {
    KIV_TRY(auto statement, locked->prepare(kLoadEntry));
    return EntryLoader(std::move(statement));
  }

  ZovResult<LibraryEntryMetadata> load(std::string_view entry_id) {
    LibraryEntryMetadata metadata;
    KIV_TRY_VOID(load_into(entry_id, metadata));
    return metadata;
  }

  // Fills `metadata` in place (an element of a list being built).
  ZovResult<void> load_into(std::string_view entry_id, LibraryEntryMetadata& metadata) {
    // On a failure `metadata` may be left partly filled, so callers must drop it.
    if (!is_store_identifier(entry_id)) return Err(ZovStoreError::rejected(kMetadataInvalidParams));
    // SQLite refuses new bindings on a statement that still stands on a row, as this one does
    // after an earlier load.
    statement_.reset();
    // The id outlives this read; it is rebound before the next one.
    KIV_TRY_VOID(statement_.bind_borrowed(1, entry_id));
    KIV_TRY(const bool found, statement_.step());
    if (!found) return Err(ZovStoreError::unknown_warehouse_item(std::string(entry_id)));
    KIV_TRY(const std::int64_t revision, statement_.column_int64(2));
    // Tested while still signed: a stored -1 cast to unsigned would become a huge revision instead
    // of an error.
    if (revision < 0) return Err(ZovStoreError(integer_out_of_range(revision, 2)));
    KIV_TRY(const std::string_view kind, statement_.column_text_view(0));
    KIV_TRY(metadata.display_name, statement_.column_text(1));
    KIV_TRY(metadata.product_id, statement_.column_optional_text(3));
    KIV_TRY(metadata.thumbnail_ref, statement_.column_optional_text(4));
    // `kind` is a view into the current row, so it has to be compared before the statement is
    // stepped or reset. An item of another kind is refused even when it has a metadata row.
    if (kind != "imported_material") return Err(ZovStoreError::rejected("entry_not_local"));
    metadata.schema_version = "0.1";
    metadata.entry_id = std::string(entry_id);
    metadata.revision = static_cast<std::uint64_t>(revision);
    return ok;
  }

 private:
  explicit EntryLoader(sqlite::Statement statement) : statement_(std::move(statement)) {}
  sqlite::Statement statement_;
};

}  // namespace

ZovResult<LibraryEntryMetadata> load_entry_metadata(ZovStore::Locked& locked,
                                                    std::string_view entry_id) {
  // Tested here as well as in the loader, so that a malformed id is refused without preparing a
  // statement.
  if (!is_store_identifier(entry_id)) return Err(ZovStoreError::rejected(kMetadataInvalidParams));
  KIV_TRY(auto loader, EntryLoader::prepare(locked));
  return loader.load(entry_id);
}

ZovResult<LibraryEntryMetadata> read_library_entry_metadata(ZovStore& store,
                                                            std::string_view entry_id) {
  auto locked = store.lock();
  return load_entry_metadata(locked, entry_id);
}

ZovResult<std::vector<LibraryEntryMetadata>> list_entries_with_metadata(ZovStore& store) {
  auto locked = store.lock();
  std::vector<LibraryEntryMetadata> entries;
  {
    // Room for every entry at once: a growing list of records would move
    // them all again at each doubling.
    KIV_TRY(auto count, locked->prepare("SELECT COUNT(*) FROM library_entry_metadata"));
    KIV_TRY(const bool row, count.step());
    if (row) {
      KIV_TRY(const std::int64_t rows, count.column_int64(0));
      // Only a capacity hint: a count that no longer matches the rows costs at most a
      // reallocation.
      if (rows > 0) entries.reserve(static_cast<std::size_t>(rows));
    }
  }
  // Each id is loaded while the id statement stands on its row: the same
  // reads as collecting the ids first, without a copy of every id.
  KIV_TRY(auto select, locked->prepare("SELECT warehouse_item_id FROM library_entry_metadata"));
  // A second statement, so that resetting it for each entry leaves the position of the id
  // statement alone.
  KIV_TRY(auto loader, EntryLoader::prepare(locked));
  for (;;) {
    KIV_TRY(const bool row, select.step());
    if (!row) break;
    // This view is valid until `select` steps again. The loader is done with it by then, having
    // copied it into the record.
    KIV_TRY(const std::string_view id, select.column_text_view(0));
    KIV_TRY_VOID(loader.load_into(id, entries.emplace_back()));
  }
  return entries;
}

ZovResult<LibraryEntryMetadata> update_library_entry_metadata(
    ZovStore& store, const LibraryEntryMetadataUpdate& update, std::string_view command_id,
    std::string_view updated_at) {
  if (!update_is_valid(update, command_id)) return Err(ZovStoreError::rejected(kMetadataInvalidParams));
  // The fingerprint covers the whole update, so reusing a command id with only another display
  // name counts as a conflict and not as a repeat.
  KIV_TRY(const std::string fingerprint, compact_text(update));
  LibraryEntryMetadata result;
  KIV_TRY(const CommandReply reply,
          run_idempotent_command(
              store, CommandFamily::EntryMetadata, command_id, fingerprint, kMetadataConflict,
              [&](ZovStore::Locked& locked) -> ZovResult<std::string> {
                KIV_TRY(const LibraryEntryMetadata current, load_entry_metadata(locked, update.entry_id));
                // With the entry at revision 3, an update made from 3 stores 4, and a second one
                // also made from 3 now finds 4 and is refused. An entry without a metadata row is
                // edited from 0 and gets its first row at revision 1.
                if (current.revision != update.expected_revision) {
                  return Err(ZovStoreError::rejected(kMetadataConflict));
                }
                if (update.product_id) {
                  KIV_TRY(auto exists, locked->prepare(
                                           "SELECT EXISTS(SELECT 1 FROM products WHERE product_id=?1)"));
                  KIV_TRY_VOID(exists.bind(1, *update.product_id));
                  KIV_TRY(const bool row, exists.step());
                  // SELECT EXISTS yields one row holding 0 or 1, so a missing row is a query
                  // failure, while 0 means that the product is unknown.
                  if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
                  KIV_TRY(const std::int64_t found, exists.column_int64(0));
                  if (found == 0) return Err(ZovStoreError::unobserved_target(*update.product_id));
                }
                {
                  KIV_TRY(auto rename, locked->prepare(
                                           "UPDATE warehouse_items SET display_name=?1 "
                                           "WHERE warehouse_item_id=?2"));
                  KIV_TRY_VOID(rename.bind(1, update.display_name));
                  KIV_TRY_VOID(rename.bind(2, update.entry_id));
                  KIV_TRY_VOID(rename.run());
                }
                {
                  // The first edit inserts the row and later ones overwrite each of its columns.
                  // An absent product or thumbnail therefore clears the old value.
                  KIV_TRY(auto upsert,
                          locked->prepare(
                              "INSERT INTO library_entry_metadata(warehouse_item_id,revision,"
                              "product_id,thumbnail_ref,updated_at) VALUES (?1,?2,?3,?4,?5) "
                              "ON CONFLICT(warehouse_item_id) DO UPDATE SET "
                              "revision=excluded.revision,product_id=excluded.product_id,"
                              "thumbnail_ref=excluded.thumbnail_ref,updated_at=excluded.updated_at"));
                  KIV_TRY_VOID(upsert.bind(1, update.entry_id));
                  // At the highest accepted revision this gives 9007199254740991, well inside the
                  // signed 64-bit range.
                  KIV_TRY_VOID(upsert.bind(2, static_cast<std::int64_t>(update.expected_revision + 1)));
                  KIV_TRY_VOID(upsert.bind(3, update.product_id));
                  KIV_TRY_VOID(upsert.bind(4, update.thumbnail_ref));
                  KIV_TRY_VOID(upsert.bind(5, updated_at));
                  KIV_TRY_VOID(upsert.run());
                }
                // Read back after both writes, so the answer holds what the tables now hold. The
                // same record is returned to the caller and, as text, handed to the command as its
                // result.
                KIV_TRY(result, load_entry_metadata(locked, update.entry_id));
                return compact_text(result);
              }));
  // On a repeat `result` was not filled by this call. The answer is the one recorded for the
  // command, even if the entry has been edited since.
  if (reply.replayed) return read_stored_entry_metadata(reply.result_json);
  return result;
}

}  // namespace kiv::zov_store
