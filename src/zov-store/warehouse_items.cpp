/*
 * Stores and reads warehouse items in the SQLite store and turns the results into JSON for the
 * front end. Each function that takes the store locks it once and runs cached statements under
 * that lock; the shared helpers take the locked store instead of locking again. An item's
 * effective artifact mode is its own stored mode, or else the fallback its caller passes in. The
 * stored warehouse default is read and written separately and is not looked up by the listings.
 * Stored text or sizes outside their domain end a read with a corrupt-value error, never with a
 * substitute.
 */
#include "zov-store/warehouse_items.hpp"

#include <algorithm>

#include "common/codec_impl.hpp"
#include "common/unicode.hpp"

namespace kiv::zov_store {

namespace {

// The column order is fixed by the indexes 0 to 5 in `warehouse_items_read_item`. The order by id
// is needed too: the listing with artifacts walks these rows in step with the copies.
constexpr const char* kSelectItems =
    "SELECT warehouse_item_id, display_name, folder_name, kind, artifact_mode, created_at "
    "FROM warehouse_items ORDER BY warehouse_item_id";
// Same columns in the same order as `kSelectItems`, so that one reader serves both; a column added
// to one has to be added to the other.
constexpr const char* kSelectItem =
    "SELECT warehouse_item_id, display_name, folder_name, kind, artifact_mode, created_at "
    "FROM warehouse_items WHERE warehouse_item_id = ?1";
// Column 0 names the owning item, and columns 1 to 5 are the run that
// `warehouse_items_read_artifact` reads. Sorting by item id first lets the copies be matched to
// the cards in one pass; the path then orders the copies within a card.
constexpr const char* kSelectListedCopies =
    "SELECT c.warehouse_item_id, c.relative_path, a.artifact_sha256, a.inspection_state, "
    "a.size_bytes, c.role FROM artifact_copies c JOIN local_artifacts a "
    "ON a.artifact_sha256 = c.artifact_sha256 ORDER BY c.warehouse_item_id, c.relative_path";
// A copy that is an archive member is suggested under its own member path:
// the artifact row keeps only the first name its content arrived under, so
// two identical members of one archive would otherwise share one name.
constexpr const char* kSelectDetailCopies =
    "SELECT c.relative_path, a.artifact_sha256, a.inspection_state, a.size_bytes, "
    "COALESCE(m.member_path, a.suggested_file_name), a.inspected_at, a.rejection_reason, c.role "
    "FROM artifact_copies c JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
    "LEFT JOIN archive_members m ON m.copy_id = c.copy_id "
    "WHERE c.warehouse_item_id = ?1 ORDER BY c.relative_path";

// Reads the item columns of a listing or detail row into `entry`; answers
// the item's own mode still as its stored text (valid until the next step).
template <class Artifact>
ZovResult<std::optional<std::string_view>> warehouse_items_read_item(const sqlite::Statement& s,
                                                                     WarehouseEntry<Artifact>& entry) {
  KIV_TRY(entry.warehouse_item_id, s.column_text(0));
  KIV_TRY(entry.display_name, s.column_text(1));
  KIV_TRY(entry.folder_name, s.column_text(2));
  KIV_TRY(entry.kind, s.column_text(3));
  // NULL is a normal value here: it means the item has no mode of its own.
  KIV_TRY(const std::optional<std::string_view> mode, s.column_optional_text_view(4));
  KIV_TRY(entry.created_at, s.column_text(5));
  return mode;
}

// The state, size and role of a copy row, tested in that order.
ZovResult<void> warehouse_items_read_facts(std::string_view state_text, std::int64_t size,
                                           std::string_view role_text, ArtifactState& state,
                                           std::uint64_t& size_bytes, CopyRole& role) {
  KIV_TRY(const ArtifactInspectionState inspection, parse_inspection_state(state_text));
  state = artifact_state_of(inspection);
  // SQLite integers are signed, so a negative size has to be refused before the cast: -1 would
  // otherwise become 18446744073709551615.
  if (size < 0) return Err(ZovStoreError::corrupt_value("artifact size", std::to_string(size)));
  size_bytes = static_cast<std::uint64_t>(size);
  // By now `state` and `size_bytes` are already set, so after an error the caller has to drop the
  // entry rather than use it half filled.
  const auto parsed = parse_copy_role(role_text);
  if (!parsed) return Err(ZovStoreError::corrupt_value("artifact copy role", std::string(role_text)));
  role = *parsed;
  return ok;
}

// The item's own mode and the one that applies to it. A stored text that
// is neither mode is kept in `refusal` (the first one only) and reported by
// the caller once the copies are read, as a bad copy is reported first.
template <class Artifact>
void warehouse_items_derive_modes(std::optional<std::string_view> stored, ArtifactMode fallback,
                                  WarehouseEntry<Artifact>& entry,
                                  std::optional<ZovStoreError>& refusal) {
  // With the fallback UseOriginalUnitypackage, a stored "generate_vpm" sets both fields to
  // GenerateVpm, while NULL leaves the own mode empty and the effective one at
  // UseOriginalUnitypackage.
  entry.artifact_mode.reset();
  entry.effective_artifact_mode = fallback;
  if (!stored) return;
  auto mode = parse_artifact_mode(*stored);
  if (!mode) {
    // The entry keeps the fallback and looks like one without a mode, so a caller must test
    // `refusal` before it hands any entry out.
    if (!refusal) refusal = std::move(mode).error();
    return;
  }
  entry.artifact_mode = *mode;
  entry.effective_artifact_mode = *mode;
}

// Runs a query with one text key and collects its first column in the query's own order. No
// matching row gives an empty list, not an error.
ZovResult<std::vector<std::string>> warehouse_items_text_column(ZovStore::Locked& locked,
                                                                const char* sql,
                                                                std::string_view key) {
  KIV_TRY(auto select, locked.cached(sql));
  KIV_TRY_VOID(select->bind_borrowed(1, key));
  std::vector<std::string> texts;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    KIV_TRY(std::string text, select->column_text(0));
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

// The inverse of `parse_artifact_mode`, used for item rows and for the warehouse default. A
// changed spelling would make the modes already stored unreadable, as the parser accepts these
// exact texts only.
std::string_view stored_text(ArtifactMode mode) {
  return mode == ArtifactMode::GenerateVpm ? "generate_vpm" : "use_original_unitypackage";
}

// The match is exact, case included, and there is no fallback for other text: "Generate_VPM" or an
// empty text is a corrupt value. Items and the warehouse default are both read through here.
ZovResult<ArtifactMode> parse_artifact_mode(std::string_view text) {
  if (text == "use_original_unitypackage") return ArtifactMode::UseOriginalUnitypackage;
  if (text == "generate_vpm") return ArtifactMode::GenerateVpm;
  return Err(ZovStoreError::corrupt_value("artifact mode", std::string(text)));
}

// Folds the four inspection states into the three that are shown. Only Admitted and Rejected are
// final answers; everything else stays Pending, so an artifact that was inspected but not yet
// decided on is still shown as waiting.
ArtifactState artifact_state_of(ArtifactInspectionState state) {
  switch (state) {
    case ArtifactInspectionState::Admitted:
      return ArtifactState::Clean;
    case ArtifactInspectionState::Rejected:
      return ArtifactState::Quarantined;
    case ArtifactInspectionState::Untrusted:
    case ArtifactInspectionState::Inspected:
      break;
  }
  return ArtifactState::Pending;
}

// Checks the name and kind before it draws an id or takes the lock, so a refused call writes
// nothing. The returned row is built here and not read back from the database.
ZovResult<WarehouseItemRow> create_warehouse_item(ZovStore& store, std::string_view display_name,
                                                  std::string_view kind,
                                                  std::string_view created_at) {
  // Only a blank name is refused. Any other is stored exactly as given, with the spaces at its
  // ends, and two items may be given the same name.
  if (common::is_blank(display_name)) return Err(ZovStoreError::rejected("warehouse display name"));
  if (kind != "downloaded_material" && kind != "imported_material") {
    return Err(ZovStoreError::rejected("warehouse item kind"));
  }
  const auto time = store.id_time().next();
  // Without a usable time there is no id, so the call ends here with code 0 and its own message,
  // before the database is touched.
  if (!time) return Err(ZovStoreError(sqlite::SqliteError{0, kClockBeforeEpoch}));
  WarehouseItemRow row{padded_time_id("whi-", *time), std::string(display_name), "",
                       std::string(kind), std::string(created_at), std::nullopt};
  // The folder is named after the id, not the display name, so renaming or repeating a display
  // name has no bearing on folder names.
  row.folder_name = row.warehouse_item_id;

  auto locked = store.lock();
  // ?1 is used twice, for the id and the folder name, which keeps the stored row equal to `row`.
  // The insert leaves `artifact_mode` out.
  KIV_TRY(auto insert, locked.cached("INSERT INTO warehouse_items( warehouse_item_id, display_name, "
                                     "folder_name, kind, created_at ) VALUES (?1, ?2, ?1, ?3, ?4)"));
  KIV_TRY_VOID(insert->bind_borrowed(1, row.warehouse_item_id));
  KIV_TRY_VOID(insert->bind_borrowed(2, row.display_name));
  KIV_TRY_VOID(insert->bind_borrowed(3, row.kind));
  KIV_TRY_VOID(insert->bind_borrowed(4, row.created_at));
  KIV_TRY_VOID(insert->run());
  return row;
}

// Every item in id order, without its copies; an item's stored mode outside
// its domain is kept in `mode_refusal` (the first one).
ZovResult<std::vector<WarehouseEntryCard>> warehouse_items_read_cards(ZovStore::Locked& locked, ArtifactMode fallback,
                                                                     std::optional<ZovStoreError>& mode_refusal) {
  std::vector<WarehouseEntryCard> cards;
  // Room for every card up front: a large warehouse's cards are megabytes,
  // too many to grow into by doubling.
  KIV_TRY(const std::size_t item_count, read_count_hint(locked, "SELECT count(*) FROM warehouse_items"));
  // The count only saves reallocations. Should it be too low, `emplace_back` still grows the
  // vector, so the result doesn't depend on it.
  cards.reserve(item_count);
  KIV_TRY(auto items, locked.cached(kSelectItems));
  for (;;) {
    KIV_TRY(const bool row, items->step());
    if (!row) break;
    WarehouseEntryCard& card = cards.emplace_back();
    KIV_TRY(const std::optional<std::string_view> mode, warehouse_items_read_item(*items, card));
    // `mode` points into the current row, so it has to be used up before the next `step`. A bad
    // mode doesn't stop the loop: the remaining items are still read, and a failure among them is
    // returned at once, ahead of the kept refusal.
    warehouse_items_derive_modes(mode, fallback, card, mode_refusal);
  }
  return cards;
}

// Reads five neighbouring columns from `first` on: path, digest, state, size and role. `assign`
// writes into the strings `ref` already holds, so an entry that is filled again and again, as
// `unlisted` is, can reuse their space.
ZovResult<void> warehouse_items_read_artifact(const sqlite::Statement& s, int first, WarehouseArtifactRef& ref) {
  KIV_TRY(const std::string_view path, s.column_text_view(first));
  ref.relative_path.assign(path);
  KIV_TRY(const std::string_view digest, s.column_text_view(first + 1));
  ref.artifact_sha256.assign(digest);
  KIV_TRY(const std::string_view state, s.column_text_view(first + 2));
  KIV_TRY(const std::int64_t size, s.column_int64(first + 3));
  KIV_TRY(const std::string_view role, s.column_text_view(first + 4));
  return warehouse_items_read_facts(state, size, role, ref.state, ref.size_bytes, ref.role);
}

// The cards come back with empty `artifacts` even for items that have copies, so an empty list in
// this result doesn't mean that an item has none.
ZovResult<std::vector<WarehouseEntryCard>> list_warehouse_items_without_artifacts(ZovStore& store,
                                                                                  ArtifactMode fallback) {
  auto locked = store.lock();
  std::optional<ZovStoreError> mode_refusal;
  KIV_TRY(auto cards, warehouse_items_read_cards(locked, fallback, mode_refusal));
  if (mode_refusal) return Err(std::move(*mode_refusal));
  return cards;
}

// Reads all items first and then all copies, under one lock, and merges them in memory instead of
// running one query per item. If one item has a bad mode and some copy has the size -1, the caller
// gets the error for the size.
ZovResult<std::vector<WarehouseEntryCard>> list_warehouse_items_with_artifacts(
    ZovStore& store, ArtifactMode fallback) {
  auto locked = store.lock();
  std::optional<ZovStoreError> mode_refusal;
  KIV_TRY(auto cards, warehouse_items_read_cards(locked, fallback, mode_refusal));
  // Both statements are in item-id order (byte order, as std::string
  // compares), so each copy row finds its item by walking forward; a copy
  // whose item id names no item is read (and checked) into `unlisted` and
  // passed over. Each item's copies are built in place, in space reserved
  // for as many copies as the item before it had.
  {
    KIV_TRY(auto copies, locked.cached(kSelectListedCopies));
    WarehouseArtifactRef unlisted;
    // Points into `cards`. It stays valid because no card is added or removed while the copies are
    // read.
    WarehouseEntryCard* owner = nullptr;
    std::size_t expected = 1;
    // Moves forward only, across the whole loop, so the merge costs one pass over the cards plus
    // one over the copies.
    std::size_t item = 0;
    for (;;) {
      KIV_TRY(const bool row, copies->step());
      if (!row) break;
      KIV_TRY(const std::string_view item_id, copies->column_text_view(0));
      // Most work is skipped while the item id stays the same. After a copy without an item
      // `owner` is null, so the next row always searches again, from where `item` stands.
      if (owner == nullptr || owner->warehouse_item_id != item_id) {
        // Has to run before `owner` moves on, as it takes the size of the item just finished. An
        // item with 3 copies makes the next one reserve 3; the lower bound is 1.
        if (owner != nullptr) expected = std::max<std::size_t>(owner->artifacts.size(), 1);
        while (item < cards.size() && cards[item].warehouse_item_id < item_id) ++item;
        // With cards a and c and copies of a, b and c, the walk for b stops at c, which doesn't
        // match, so b's row goes to `unlisted`. The copy of c then matches at once, because `item`
        // was not moved past it.
        owner = item < cards.size() && cards[item].warehouse_item_id == item_id ? &cards[item] : nullptr;
        if (owner != nullptr) owner->artifacts.reserve(expected);
      }
      WarehouseArtifactRef& ref = owner != nullptr ? owner->artifacts.emplace_back() : unlisted;
      KIV_TRY_VOID(warehouse_items_read_artifact(*copies, 1, ref));
    }
  }
  // Tested last, so that a bad copy takes precedence over a bad mode.
  if (mode_refusal) return Err(std::move(*mode_refusal));
  return cards;
}

// A light listing of ids and kinds. The kind is passed on as stored and is not checked against the
// two kinds that `create_warehouse_item` accepts.
ZovResult<std::vector<WarehouseItemKindRow>> list_warehouse_item_kinds(ZovStore& store) {
  auto locked = store.lock();
  KIV_TRY(auto items, locked.cached("SELECT warehouse_item_id, kind FROM warehouse_items ORDER BY warehouse_item_id"));
  std::vector<WarehouseItemKindRow> rows;
  for (;;) {
    KIV_TRY(const bool row, items->step());
    if (!row) break;
    WarehouseItemKindRow& item = rows.emplace_back();
    KIV_TRY(item.warehouse_item_id, items->column_text(0));
    KIV_TRY(item.kind, items->column_text(1));
  }
  return rows;
}

// Reads the item, then its copies, then the mapped products of each copy, all under one lock. Any
// failure drops the whole detail; a bad item mode is reported only when every copy was read
// without one.
ZovResult<std::optional<WarehouseEntryDetail>> read_warehouse_item_detail(
    ZovStore& store, std::string_view warehouse_item_id, ArtifactMode fallback) {
  auto locked = store.lock();
  WarehouseEntryDetail detail;
  std::optional<ZovStoreError> mode_refusal;
  {
    KIV_TRY(auto item, locked.cached(kSelectItem));
    KIV_TRY_VOID(item->bind_borrowed(1, warehouse_item_id));
    KIV_TRY(const bool found, item->step());
    // An unknown id is an empty answer here, whereas `set_warehouse_item_artifact_mode` treats it
    // as an error.
    if (!found) return std::optional<WarehouseEntryDetail>();
    KIV_TRY(const std::optional<std::string_view> mode, warehouse_items_read_item(*item, detail));
    // Done inside this block because `mode` points into the row of `item`, whose handle ends with
    // the block.
    warehouse_items_derive_modes(mode, fallback, detail, mode_refusal);
  }

  KIV_TRY(auto copies, locked.cached(kSelectDetailCopies));
  KIV_TRY_VOID(copies->bind_borrowed(1, warehouse_item_id));
  for (;;) {
    KIV_TRY(const bool row, copies->step());
    if (!row) break;
    WarehouseArtifactFact fact;
    KIV_TRY(fact.relative_path, copies->column_text(0));
    KIV_TRY(fact.artifact_sha256, copies->column_text(1));
    KIV_TRY(const std::string_view state, copies->column_text_view(2));
    KIV_TRY(const std::int64_t size, copies->column_int64(3));
    KIV_TRY(fact.suggested_file_name, copies->column_optional_text(4));
    KIV_TRY(fact.inspected_at, copies->column_optional_text(5));
    KIV_TRY(fact.rejection_reason, copies->column_optional_text(6));
    KIV_TRY(const std::string_view role, copies->column_text_view(7));
    // The views above stay valid: the mapping read runs on another statement.
    KIV_TRY(fact.mapped_product_ids,
            warehouse_items_text_column(
                locked, "SELECT product_id FROM artifact_mappings WHERE artifact_sha256 = ?1 "
                        "ORDER BY product_id",
                fact.artifact_sha256));
    // Runs after the mapping query, so a failure there is reported before a bad state, size or
    // role of the same copy.
    KIV_TRY_VOID(warehouse_items_read_facts(state, size, role, fact.state, fact.size_bytes, fact.role));
    // Derived on each read and not stored. Mappings belong to the content's digest, so two copies
    // with identical content always show the same products and the same flag.
    fact.source_correlated = !fact.mapped_product_ids.empty();
    detail.artifacts.push_back(std::move(fact));
  }
  if (mode_refusal) return Err(std::move(*mode_refusal));
  return std::optional<WarehouseEntryDetail>(std::move(detail));
}

// Passing no mode stores NULL, which makes the item follow the caller's fallback again in later
// reads.
ZovResult<void> set_warehouse_item_artifact_mode(ZovStore& store, std::string_view warehouse_item_id,
                                                 std::optional<ArtifactMode> mode) {
  auto locked = store.lock();
  KIV_TRY(auto update,
          locked.cached("UPDATE warehouse_items SET artifact_mode = ?1 WHERE warehouse_item_id = ?2"));
  if (mode) {
    KIV_TRY_VOID(update->bind(1, stored_text(*mode)));
  } else {
    KIV_TRY_VOID(update->bind_null(1));
  }
  KIV_TRY_VOID(update->bind_borrowed(2, warehouse_item_id));
  KIV_TRY_VOID(update->run());
  // SQLite counts the rows the WHERE clause matched, even if the value was the same as before, so
  // setting a mode twice succeeds both times and 0 means that no item has the id. The count
  // belongs to the connection's last change, so it must be read before the lock is given up.
  if (locked->changes() != 1) {
    return Err(ZovStoreError::unknown_warehouse_item(std::string(warehouse_item_id)));
  }
  return ok;
}

// None means that no default was ever stored, and the choice is left to the caller. A stored text
// that is neither mode is an error, so a damaged setting can't be mistaken for a missing one.
ZovResult<std::optional<ArtifactMode>> read_warehouse_default_artifact_mode(ZovStore& store) {
  auto locked = store.lock();
  KIV_TRY(auto select, locked.cached("SELECT value FROM zov_meta WHERE key = "
                                     "'warehouse_global_default_mode'"));
  KIV_TRY(const bool found, select->step());
  if (!found) return std::optional<ArtifactMode>();
  KIV_TRY(const std::string_view value, select->column_text_view(0));
  KIV_TRY(const ArtifactMode mode, parse_artifact_mode(value));
  return std::optional<ArtifactMode>(mode);
}

// The first call inserts the row and later ones overwrite its value. Item rows are not touched: an
// item with its own mode keeps it whatever the default is.
ZovResult<ArtifactMode> set_warehouse_default_artifact_mode(ZovStore& store, ArtifactMode mode) {
  auto locked = store.lock();
  KIV_TRY(auto upsert, locked.cached("INSERT INTO zov_meta(key, value) VALUES "
                                     "('warehouse_global_default_mode', ?1) ON CONFLICT(key) DO "
                                     "UPDATE SET value = excluded.value"));
  KIV_TRY_VOID(upsert->bind(1, stored_text(mode)));
  KIV_TRY_VOID(upsert->run());
  return mode;
}

// Lists the stored copies of one item by path. It doesn't check that the item exists, so an
// unknown id and an item without copies both give an empty list.
ZovResult<std::vector<ArtifactCopy>> list_warehouse_item_copies(ZovStore& store,
                                                                std::string_view warehouse_item_id) {
  auto locked = store.lock();
  KIV_TRY(auto select, locked.cached("SELECT copy_id, warehouse_item_id, artifact_sha256, "
                                     "relative_path, stored_path, role, created_at FROM "
                                     "artifact_copies WHERE warehouse_item_id = ?1 "
                                     "ORDER BY relative_path"));
  KIV_TRY_VOID(select->bind_borrowed(1, warehouse_item_id));
  std::vector<ArtifactCopy> copies;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    ArtifactCopy copy;
    KIV_TRY(copy.copy_id, select->column_text(0));
    KIV_TRY(copy.warehouse_item_id, select->column_text(1));
    KIV_TRY(copy.artifact_sha256, select->column_text(2));
    KIV_TRY(copy.relative_path, select->column_text(3));
    KIV_TRY(copy.stored_path, select->column_text(4));
    KIV_TRY(const std::string_view role, select->column_text_view(5));
    KIV_TRY(copy.created_at, select->column_text(6));
    // `role` points into the current row and has to be parsed before the next `step`. One unknown
    // role fails the whole listing, without a partial result.
    const auto parsed = parse_copy_role(role);
    if (!parsed) return Err(ZovStoreError::corrupt_value("artifact copy role", std::string(role)));
    copy.role = *parsed;
    copies.push_back(std::move(copy));
  }
  return copies;
}

// Copies and products are linked through the artifact digest. DISTINCT is needed because several
// copies can lead to one product: two files mapped to the same product would otherwise list it
// twice.
ZovResult<std::vector<std::string>> list_products_of_warehouse_item(
    ZovStore& store, std::string_view warehouse_item_id) {
  auto locked = store.lock();
  return warehouse_items_text_column(
      locked,
      "SELECT DISTINCT am.product_id FROM artifact_copies ac JOIN artifact_mappings am ON "
      "ac.artifact_sha256 = am.artifact_sha256 WHERE ac.warehouse_item_id = ?1 ORDER BY am.product_id",
      warehouse_item_id);
}

// The same join read from the other side. Here DISTINCT keeps an item that holds several of the
// product's artifacts from appearing more than once.
ZovResult<std::vector<std::string>> list_warehouse_items_of_product(ZovStore& store,
                                                                    std::string_view product_id) {
  auto locked = store.lock();
  return warehouse_items_text_column(
      locked,
      "SELECT DISTINCT ac.warehouse_item_id FROM artifact_copies ac JOIN artifact_mappings am ON "
      "ac.artifact_sha256 = am.artifact_sha256 WHERE am.product_id = ?1 ORDER BY ac.warehouse_item_id",
      product_id);
}

// --- how cards and details are shown to the front end ---------------------
// Written only; every member is always present, an absent value as null.

namespace detail_warehouse_codec {

using json::field;
using json::Unknown;

// The names are given without their enumerators, so their order has to follow the enum's; the same
// holds for the two enums below. These spellings equal those of `stored_text`, but they are a
// separate list, and a change to one doesn't reach the other.
constexpr auto kArtifactMode =
    json::enumeration<ArtifactMode>("ArtifactMode", "use_original_unitypackage", "generate_vpm");
constexpr auto kArtifactState =
    json::enumeration<ArtifactState>("ArtifactState", "pending", "clean", "quarantined");
constexpr auto kCopyRole = json::enumeration<CopyRole>("CopyRole", "original", "generated_vpm");

// The quoted keys are what the front end sees. They are written out apart from the member names,
// so a member can be renamed without changing the JSON, while a changed key breaks its readers.
constexpr auto kArtifactRef = json::record<WarehouseArtifactRef>(
    "WarehouseArtifactRef", Unknown::Refuse,
    field("relativePath", &WarehouseArtifactRef::relative_path),
    field("artifactSha256", &WarehouseArtifactRef::artifact_sha256),
    field("state", &WarehouseArtifactRef::state),
    field("sizeBytes", &WarehouseArtifactRef::size_bytes),
    field("role", &WarehouseArtifactRef::role));

// Has all the keys of a card's artifact with the same spelling, plus those that only the detail
// query fills, so code that reads a card's artifact finds the same keys here.
constexpr auto kArtifactFact = json::record<WarehouseArtifactFact>(
    "WarehouseArtifactFact", Unknown::Refuse,
    field("relativePath", &WarehouseArtifactFact::relative_path),
    field("artifactSha256", &WarehouseArtifactFact::artifact_sha256),
    field("state", &WarehouseArtifactFact::state),
    field("sizeBytes", &WarehouseArtifactFact::size_bytes),
    field("suggestedFileName", &WarehouseArtifactFact::suggested_file_name),
    field("inspectedAt", &WarehouseArtifactFact::inspected_at),
    field("rejectionReason", &WarehouseArtifactFact::rejection_reason),
    field("sourceCorrelated", &WarehouseArtifactFact::source_correlated),
    field("mappedProductIds", &WarehouseArtifactFact::mapped_product_ids),
    field("role", &WarehouseArtifactFact::role));

// One description serves the card and the detail, which keeps their keys alike; they differ in the
// element type of `artifacts`. Both types need every member named here, or the template doesn't
// compile for them.
template <class E>
constexpr auto describe_entry(std::string_view name) {
  return json::record<E>(
      name, Unknown::Refuse,
      field("warehouseItemId", &E::warehouse_item_id),
      field("folderName", &E::folder_name),
      field("displayName", &E::display_name),
      field("kind", &E::kind),
      field("artifactMode", &E::artifact_mode),
      field("effectiveArtifactMode", &E::effective_artifact_mode),
      field("createdAt", &E::created_at),
      field("artifacts", &E::artifacts));
}

constexpr auto kEntryCard = describe_entry<WarehouseEntryCard>("WarehouseEntryCard");
constexpr auto kEntryDetail = describe_entry<WarehouseEntryDetail>("WarehouseEntryDetail");

}  // namespace detail_warehouse_codec

// An artifact identity and an inline text are shown as their texts.
namespace detail_warehouse_codec {

// Shared by the two text-like types below. A value that can't be read as a string passes its read
// error on unchanged; beyond that, nothing is checked here before `T` is built from the text.
template <class T>
Result<T, json::ReadError> read_as_text(const json::Value& value, const json::ReadCtx& ctx) {
  auto text = json::read_value<std::string>(value, ctx);
  if (!text) return Err(std::move(text).error());
  return T(*text);
}

}  // namespace detail_warehouse_codec

// Written as a bare JSON string, not as an object with a member, which is also the form that its
// `from_json_value` reads.
json::Value to_json_value(const ArtifactDigest& digest) { return json::Value(digest.text()); }

Result<ArtifactDigest, json::ReadError> from_json_value(json::tag<ArtifactDigest>, const json::Value& value,
                                                        const json::ReadCtx& ctx) {
  return detail_warehouse_codec::read_as_text<ArtifactDigest>(value, ctx);
}

json::Value to_json_value(const InlineText& text) { return json::Value(text.str()); }

Result<InlineText, json::ReadError> from_json_value(json::tag<InlineText>, const json::Value& value,
                                                    const json::ReadCtx& ctx) {
  return detail_warehouse_codec::read_as_text<InlineText>(value, ctx);
}

// These lines tie each type to its description and have to stand below the descriptions they name.
// A new type shown to the front end needs both parts.
KIV_JSON_ENUM(ArtifactMode, detail_warehouse_codec::kArtifactMode)
KIV_JSON_ENUM(ArtifactState, detail_warehouse_codec::kArtifactState)
KIV_JSON_ENUM(CopyRole, detail_warehouse_codec::kCopyRole)
KIV_JSON_RECORD(WarehouseArtifactRef, detail_warehouse_codec::kArtifactRef)
KIV_JSON_RECORD(WarehouseArtifactFact, detail_warehouse_codec::kArtifactFact)
KIV_JSON_RECORD(WarehouseEntryCard, detail_warehouse_codec::kEntryCard)
KIV_JSON_RECORD(WarehouseEntryDetail, detail_warehouse_codec::kEntryDetail)

}  // namespace kiv::zov_store
