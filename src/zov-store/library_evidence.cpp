/*
 * Gathers facts about stored copies and products in bulk, and records order dates. Two statements
 * with the same fourteen columns, one for the whole library and one for a single copy, feed one
 * row reader, so both listings decode a row alike. The whole listing then makes a second pass that
 * passes products from original copies on to generated ones. The product maps share one loop that
 * holds the store's lock, steps a cached statement and lets a small callback store each row.
 * Functions that take the store lock it once and keep it until their answer is complete.
 */
#include "zov-store/library_evidence.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "common/unicode.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

namespace {

// Every lookup is by a table's own key. The managed files are joined once,
// grouped by their copy (the smallest downloadable when several name one
// copy), rather than searched for each copy by a column a library file may
// hold no index on.
constexpr const char* kSelectCopyEvidence =
    "SELECT c.copy_id,c.warehouse_item_id,c.artifact_sha256,c.relative_path,c.stored_path,c.role,"
    "c.created_at,a.size_bytes, (SELECT json_group_array(m.product_id) FROM artifact_mappings m "
    "WHERE m.artifact_sha256=c.artifact_sha256), mf.downloadable_id, EXISTS(SELECT 1 FROM "
    "superseded_generated_copies s WHERE s.copy_id=c.copy_id), pf.downloadable_id, EXISTS(SELECT 1 FROM "
    "archive_members m JOIN artifact_copies p ON "
    "p.copy_id=m.parent_copy_id WHERE m.copy_id=c.copy_id AND m.parent_sha256=p.artifact_sha256), "
    "(SELECT state FROM archive_expansions e WHERE e.parent_copy_id=c.copy_id AND "
    "e.parent_sha256=c.artifact_sha256) FROM artifact_copies c JOIN local_artifacts a ON "
    "a.artifact_sha256=c.artifact_sha256 LEFT JOIN (SELECT copy_id,MIN(downloadable_id) AS downloadable_id "
    "FROM managed_library_files GROUP BY copy_id) mf ON mf.copy_id=c.copy_id LEFT JOIN (SELECT "
    "m.copy_id AS copy_id,MIN(f.downloadable_id) AS downloadable_id FROM archive_members m JOIN "
    "managed_library_files f ON f.copy_id=m.parent_copy_id GROUP BY m.copy_id) pf ON pf.copy_id=c.copy_id "
    "ORDER BY c.created_at,c.copy_id";

// The same columns for one copy, each fact looked up for it.
constexpr const char* kSelectOneCopyEvidence =
    "SELECT c.copy_id,c.warehouse_item_id,c.artifact_sha256,c.relative_path,c.stored_path,c.role,"
    "c.created_at,a.size_bytes, (SELECT json_group_array(m.product_id) FROM artifact_mappings m "
    "WHERE m.artifact_sha256=c.artifact_sha256), (SELECT MIN(f.downloadable_id) FROM managed_library_files f "
    "WHERE f.copy_id=c.copy_id), EXISTS(SELECT 1 FROM superseded_generated_copies s WHERE s.copy_id=c.copy_id), "
    "(SELECT MIN(f.downloadable_id) FROM archive_members m JOIN managed_library_files f ON "
    "f.copy_id=m.parent_copy_id WHERE m.copy_id=c.copy_id), EXISTS(SELECT 1 FROM "
    "archive_members m JOIN artifact_copies p ON "
    "p.copy_id=m.parent_copy_id WHERE m.copy_id=c.copy_id AND m.parent_sha256=p.artifact_sha256), "
    "(SELECT state FROM archive_expansions e WHERE e.parent_copy_id=c.copy_id AND "
    "e.parent_sha256=c.artifact_sha256) FROM artifact_copies c JOIN local_artifacts a ON "
    "a.artifact_sha256=c.artifact_sha256 WHERE c.copy_id=?1";

// The product-id array as the database builds it: plain strings without
// escapes, no white space. Such a text is read directly; any other goes
// through the strict reader, which also gives the messages of bad texts.
bool library_evidence_read_plain_array(std::string_view text, std::vector<std::string>& out) {
  // Accepts `[]` and texts such as `["12","34"]`. A false return means only that the text is not
  // in this plain form, and `out` may already hold the elements before the point where reading
  // stopped.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::size_t at = 1;
  // Index of the closing bracket. The position never passes it, so after a trailing comma, as in
  // `["1",]`, the next test meets the bracket, finds no quote and gives up.
  const std::size_t end = text.size() - 1;
  if (at == end) return true;
  for (;;) {
    if (text[at] != '"') return false;
    const std::size_t start = ++at;
    while (at < end && text[at] != '"') {
      // Unsigned, because the bytes of a multi-byte character could be negative as plain char and
      // would then pass for control characters.
      const auto c = static_cast<unsigned char>(text[at]);
      if (c < 0x20 || c == '\\') return false;
      ++at;
    }
    // The closing bracket was reached inside a string, as in `["12]`.
    if (at >= end) return false;
    const std::string_view element = text.substr(start, at - start);
    if (!common::is_valid_utf8(element)) return false;
    out.emplace_back(element);
    ++at;
    if (at == end) return true;
    if (text[at] != ',') return false;
    ++at;
  }
}

ZovResult<void> library_evidence_read_products(std::string_view text, std::vector<std::string>& out) {
  if (library_evidence_read_plain_array(text, out)) return ok;
  // For `["1","a\n"]` with an escaped line break the quick reader has already added "1" before it
  // meets the backslash. Without the clear, a failing strict parse would leave that element
  // behind.
  out.clear();
  KIV_TRY(out, parse_string_list_column(text));
  return ok;
}

// One row of a copy evidence statement (the columns of kSelectCopyEvidence).
ZovResult<void> library_evidence_read_row(const sqlite::Statement& select, LibraryCopyEvidence& e) {
  KIV_TRY_VOID(read_copy_evidence_columns(select, e));
  // A view into the current row. It is parsed further down, which is fine as long as nothing steps
  // or resets the statement in between.
  KIV_TRY(const std::string_view products, select.column_text_view(8));
  KIV_TRY(e.managed_downloadable_id, select.column_optional_int64(9));
  KIV_TRY(const std::int64_t superseded, select.column_int64(10));
  KIV_TRY(e.archive_parent_downloadable_id, select.column_optional_int64(11));
  KIV_TRY(const std::int64_t parent_current, select.column_int64(12));
  // Absent when no expansion is recorded for the copy's present content; a state recorded under
  // another hash does not match the subquery.
  KIV_TRY(e.expansion_state, select.column_optional_text(13));
  KIV_TRY_VOID(library_evidence_read_products(products, e.product_ids));
  e.superseded = superseded != 0;
  // True when a membership row names a parent copy whose content still has the hash recorded at
  // that time. It turns false once the parent's content is replaced.
  e.archive_parent_current = parent_current != 0;
  return ok;
}

// A generated copy counts for the products of its item's originals too.
void library_evidence_add_original_products(std::vector<LibraryCopyEvidence>& rows) {
  // Keys and values are views into `rows`. They stay valid because the vector is not resized here,
  // and because the second loop changes the product lists of generated copies only, never those of
  // originals.
  std::unordered_map<std::string_view, std::vector<std::string_view>> originals;
  for (const auto& e : rows) {
    if (e.copy.role != CopyRole::Original) continue;
    auto& list = originals[e.copy.warehouse_item_id];
    list.insert(list.end(), e.product_ids.begin(), e.product_ids.end());
  }
  for (auto& e : rows) {
    if (e.copy.role != CopyRole::GeneratedVpm) continue;
    if (auto found = originals.find(e.copy.warehouse_item_id); found != originals.end()) {
      e.product_ids.insert(e.product_ids.end(), found->second.begin(), found->second.end());
    }
    // unique drops only equal neighbours, so the list must be sorted first. A generated copy with
    // "7" whose originals have "5" and "7" goes from 7,5,7 to 5,7,7 and ends as 5,7. The order is
    // that of text, so "10" comes before "9". Generated copies without an original are sorted too.
    std::sort(e.product_ids.begin(), e.product_ids.end());
    e.product_ids.erase(std::unique(e.product_ids.begin(), e.product_ids.end()), e.product_ids.end());
  }
}

template <class Map, class Read>
ZovResult<Map> library_evidence_read_map(ZovStore& store, const char* sql, Read read) {
  // `read` gets the statement on its current row and decides what a repeated key does. Its first
  // failure ends the loop, and the partly built map is discarded.
  auto locked = store.lock();
  KIV_TRY(auto select, locked.cached(sql));
  Map map;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    KIV_TRY_VOID(read(*select, map));
  }
  return map;
}

}  // namespace

ZovResult<void> read_copy_evidence_columns(const sqlite::Statement& select, LibraryCopyEvidence& e) {
  ArtifactCopy& c = e.copy;
  KIV_TRY(c.copy_id, select.column_text(0));
  KIV_TRY(c.warehouse_item_id, select.column_text(1));
  KIV_TRY(c.artifact_sha256, select.column_text(2));
  KIV_TRY(c.relative_path, select.column_text(3));
  KIV_TRY(c.stored_path, select.column_text(4));
  KIV_TRY(const std::string_view role, select.column_text_view(5));
  KIV_TRY(c.created_at, select.column_text(6));
  KIV_TRY(const std::int64_t size, select.column_int64(7));
  // `role` is still a view into the row, and it is copied only for the error message.
  const auto parsed_role = parse_copy_role(role);
  if (!parsed_role) return Err(ZovStoreError::corrupt_value("copy_role", std::string(role)));
  c.role = *parsed_role;
  // Tested before the cast, which would turn -1 into 18446744073709551615 bytes.
  if (size < 0) return Err(ZovStoreError::corrupt_value("size_bytes", std::to_string(size)));
  e.size_bytes = static_cast<std::uint64_t>(size);
  return ok;
}

ZovResult<std::vector<LibraryCopyEvidence>> list_library_copy_evidence(ZovStore& store, std::size_t spare_rows) {
  auto locked = store.lock();
  return list_library_copy_evidence(locked, spare_rows);
}

ZovResult<std::vector<LibraryCopyEvidence>> list_library_copy_evidence(ZovStore::Locked& locked,
                                                                       std::size_t spare_rows) {
  std::vector<LibraryCopyEvidence> rows;
  // Room for every copy up front: a hundred thousand rows of several texts
  // each are too many to grow into by doubling.
  KIV_TRY(const std::size_t copy_count, read_count_hint(locked, "SELECT count(*) FROM artifact_copies"));
  // The count includes copies whose content is not registered, which the join leaves out, so it
  // can exceed the number of rows read. With 1000 copies and 20 spare rows there is room for 1020.
  rows.reserve(copy_count + spare_rows);
  KIV_TRY(auto select, locked.cached(kSelectCopyEvidence));
  bool any_generated = false;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    // The row is filled in place. If reading it fails, the error is returned and the vector goes
    // with its unfinished last element.
    LibraryCopyEvidence& e = rows.emplace_back();
    KIV_TRY_VOID(library_evidence_read_row(*select, e));
    any_generated = any_generated || e.copy.role == CopyRole::GeneratedVpm;
  }
  // Has to wait for the last row: rows come by creation time, so an original may follow the
  // generated copy that needs its products. The pass is skipped when there is no generated copy.
  if (any_generated) library_evidence_add_original_products(rows);
  return rows;
}

ZovResult<std::vector<LibraryCopyEvidence>> list_copy_evidence_of_copies(ZovStore& store,
                                                                         const std::vector<std::string>& copy_ids) {
  auto locked = store.lock();
  return list_copy_evidence_of_copies(locked, copy_ids);
}

ZovResult<std::vector<LibraryCopyEvidence>> list_copy_evidence_of_copies(ZovStore::Locked& locked,
                                                                         const std::vector<std::string>& copy_ids) {
  std::vector<LibraryCopyEvidence> rows;
  {
    // Each copy is a query of its own, so the transaction is what makes all of them see the same
    // state of the database. The statement handle is declared after it and is therefore released
    // first.
    ReadTransaction transaction(locked);
    KIV_TRY_VOID(transaction.begin());
    KIV_TRY(auto select, locked.cached(kSelectOneCopyEvidence));
    for (const std::string& copy : copy_ids) {
      // From the second copy on, the statement still stands on the previous row and could not be
      // bound again without this.
      select->reset();
      KIV_TRY_VOID(select->bind_borrowed(1, copy));
      KIV_TRY(const bool row, select->step());
      // An id that is unknown, or whose content is not registered, is passed over without an
      // error, so the answer can be shorter than `copy_ids`. An id given twice would appear twice.
      if (row) KIV_TRY_VOID(library_evidence_read_row(*select, rows.emplace_back()));
    }
  }
  // Rows were read in the order of `copy_ids`. Sorting by creation time, then copy id, gives the
  // order that the whole listing gets from its ORDER BY.
  std::sort(rows.begin(), rows.end(), [](const LibraryCopyEvidence& a, const LibraryCopyEvidence& b) {
    return std::tie(a.copy.created_at, a.copy.copy_id) < std::tie(b.copy.created_at, b.copy.copy_id);
  });
  return rows;
}

ZovResult<std::unordered_map<std::int64_t, std::string>> map_downloadables_to_products(
    ZovStore& store) {
  using Map = std::unordered_map<std::int64_t, std::string>;
  return library_evidence_read_map<Map>(
      store, "SELECT downloadable_id,product_id FROM product_downloadables ORDER BY first_seen_at,downloadable_id",
      [](const sqlite::Statement& s, Map& map) -> ZovResult<void> {
        KIV_TRY(const std::int64_t id, s.column_int64(0));
        KIV_TRY(std::string product, s.column_text(1));
        // try_emplace leaves an existing entry alone, and rows come by first sighting. A
        // downloadable seen under product A and later under B stays with A; overwriting would
        // reverse that.
        map.try_emplace(id, std::move(product));
        return ok;
      });
}

ZovResult<std::unordered_map<std::string, std::string>> map_library_order_dates(ZovStore& store) {
  using Map = std::unordered_map<std::string, std::string>;
  return library_evidence_read_map<Map>(
      store, "SELECT key, value FROM zov_meta WHERE key LIKE 'library_ordered_at:%'",
      [](const sqlite::Statement& s, Map& map) -> ZovResult<void> {
        // The key is only viewed, since rows that fail the exact prefix test below need no copy of
        // it.
        KIV_TRY(const std::string_view key, s.column_text_view(0));
        KIV_TRY(std::string value, s.column_text(1));
        // LIKE ignores ASCII case and reads '_' as any character.
        if (key.substr(0, kOrderDateKeyPrefix.size()) != kOrderDateKeyPrefix) return ok;
        // The key without its prefix is the product id: "library_ordered_at:123" is stored under
        // "123".
        map.insert_or_assign(std::string(key.substr(kOrderDateKeyPrefix.size())), std::move(value));
        return ok;
      });
}

ZovResult<std::uint64_t> record_library_order_dates(
    ZovStore& store, const std::vector<std::pair<std::string, std::string>>& dates) {
  auto locked = store.lock();
  return run_transaction(locked, Begin::ConnectionDefault, [&](Transaction&) -> ZovResult<std::uint64_t> {
    // The SELECT yields no row for a product without a library membership, so nothing is inserted
    // for it. On an existing key the larger text wins: a stored "2024-03-01" is kept against
    // "2024-01-15". This matches the order of time only while the dates share one format that
    // sorts as text.
    KIV_TRY(auto upsert,
            locked.cached("INSERT INTO zov_meta(key, value) SELECT ?1, ?2 WHERE EXISTS (SELECT 1 "
                          "FROM product_library_memberships WHERE product_id = ?3) ON CONFLICT(key) "
                          "DO UPDATE SET value = MAX(value, excluded.value)"));
    std::uint64_t written = 0;
    for (const auto& [product_id, date] : dates) {
      // The statement borrows this string, so it must live until run returns. The next round
      // resets and binds anew before anything is executed.
      const std::string key = std::string(kOrderDateKeyPrefix) + product_id;
      upsert->reset();
      KIV_TRY_VOID(upsert->bind_borrowed(1, key));
      KIV_TRY_VOID(upsert->bind_borrowed(2, date));
      KIV_TRY_VOID(upsert->bind_borrowed(3, product_id));
      KIV_TRY_VOID(upsert->run());
      // Adds 1 for each pair that reaches a row, even when the stored date was larger and stays as
      // it was, and 0 for a product without a membership.
      written += static_cast<std::uint64_t>(locked->changes());
    }
    return written;
  });
}

ZovResult<std::unordered_map<std::string, ProductDates>> map_product_dates(ZovStore& store) {
  using Map = std::unordered_map<std::string, ProductDates>;
  // Starts from the products, so one without a membership still gets an entry. MIN over no rows is
  // NULL, which leaves its first date absent.
  return library_evidence_read_map<Map>(
      store,
      "SELECT p.product_id,(SELECT MIN(m.first_seen_at) FROM product_library_memberships m WHERE "
      "m.product_id=p.product_id),p.source_published_at FROM products p",
      [](const sqlite::Statement& s, Map& map) -> ZovResult<void> {
        KIV_TRY(std::string id, s.column_text(0));
        ProductDates dates;
        KIV_TRY(dates.first_in_library, s.column_optional_text(1));
        KIV_TRY(dates.published, s.column_optional_text(2));
        map.insert_or_assign(std::move(id), std::move(dates));
        return ok;
      });
}

ZovResult<std::unordered_map<std::string, std::uint32_t>> map_product_subproduct_counts(
    ZovStore& store) {
  using Map = std::unordered_map<std::string, std::uint32_t>;
  // In SQLite json_array_length gives NULL for NULL and 0 for JSON that is not an array, while
  // malformed JSON is an error and fails the whole map.
  return library_evidence_read_map<Map>(
      store, "SELECT product_id,COALESCE(json_array_length(subproducts),0) FROM products",
      [](const sqlite::Statement& s, Map& map) -> ZovResult<void> {
        KIV_TRY(std::string id, s.column_text(0));
        KIV_TRY(const std::int64_t count, s.column_int64(1));
        // Checked before narrowing to 32 bits, where 4294967296 would turn into 0.
        if (count < 0 || count > std::numeric_limits<std::uint32_t>::max()) {
          return Err(ZovStoreError(integer_out_of_range(count, 1)));
        }
        map.insert_or_assign(std::move(id), static_cast<std::uint32_t>(count));
        return ok;
      });
}

ZovResult<std::unordered_map<std::string, std::vector<std::string>>> map_product_library_types(
    ZovStore& store) {
  using Map = std::unordered_map<std::string, std::vector<std::string>>;
  return library_evidence_read_map<Map>(
      store,
      "SELECT product_id,library_type FROM product_library_memberships ORDER BY product_id,library_type",
      [](const sqlite::Statement& s, Map& map) -> ZovResult<void> {
        KIV_TRY(std::string id, s.column_text(0));
        KIV_TRY(std::string type, s.column_text(1));
        // The first row of a product creates its list. The types end up ascending only because the
        // statement sorts by them, and a product without memberships has no key at all.
        map[std::move(id)].push_back(std::move(type));
        return ok;
      });
}

ZovResult<std::unordered_map<std::string, std::optional<std::string>>> map_product_source_categories(
    ZovStore& store) {
  using Map = std::unordered_map<std::string, std::optional<std::string>>;
  return library_evidence_read_map<Map>(
      store, "SELECT product_id, source_category FROM products ORDER BY product_id",
      [](const sqlite::Statement& s, Map& map) -> ZovResult<void> {
        KIV_TRY(std::string id, s.column_text(0));
        KIV_TRY(auto category, s.column_optional_text(1));
        // A product without a category is kept with an empty value, so callers can tell it from a
        // product that is not in the table.
        map.insert_or_assign(std::move(id), std::move(category));
        return ok;
      });
}

ZovResult<std::vector<std::string>> list_product_library_types(ZovStore& store,
                                                               std::string_view product_id) {
  auto locked = store.lock();
  KIV_TRY(auto select, locked.cached("SELECT library_type FROM product_library_memberships WHERE "
                                     "product_id=?1 ORDER BY library_type"));
  // The text is borrowed, so `product_id` has to stay alive until the last step below. A product
  // without memberships gives an empty list, not an error.
  KIV_TRY_VOID(select->bind_borrowed(1, product_id));
  std::vector<std::string> types;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    KIV_TRY(std::string type, select->column_text(0));
    types.push_back(std::move(type));
  }
  return types;
}

}  // namespace kiv::zov_store
