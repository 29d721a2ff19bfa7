/*
 * Checks the reads that gather facts about library copies, and the maps of products, their dates,
 * types and downloadables. Small SQL builders plant artifacts, copies and mappings, tied together
 * by a content hash made of one repeated digit. The copy facts are read in two ways, over the
 * whole library and for given copy ids, and the tests fix where both agree and where they differ.
 * Planted corrupt rows show that one bad row fails a whole read.
 */
#include "zov-store/library_evidence.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::library_evidence_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;
using library_db_fixture::sha;

// A copy is listed only if its content has such a row. The size is signed so that a test can plant
// a negative one.
std::string artifact_sql(char digit, std::int64_t size = 10) {
  return "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) "
         "VALUES ('" + sha(digit) + "'," + std::to_string(size) + ",'inspected','t');";
}
// The digit ties the copy to its artifact and mappings. `created` decides its place in the
// listing, so tests on order must set it.
std::string copy_sql(const std::string& copy_id, const std::string& item, char digit,
                     const std::string& role = "original", const std::string& created = "t1") {
  return "INSERT INTO artifact_copies(copy_id,artifact_sha256,warehouse_item_id,relative_path,"
         "stored_path,role,created_at) VALUES ('" + copy_id + "','" + sha(digit) + "','" + item +
         "','" + copy_id + ".zip','/s/" + copy_id + "','" + role + "','" + created + "');";
}
// The product belongs to the content, not to a copy: each copy of the same digit shares it.
std::string mapping_sql(char digit, const std::string& product) {
  return "INSERT INTO artifact_mappings(artifact_sha256,product_id,mapped_at) VALUES ('" + sha(digit) +
         "','" + product + "','t');";
}

// The result points into `rows` and is valid only as long as that vector is; nullptr if no copy
// has the id.
const LibraryCopyEvidence* find(const std::vector<LibraryCopyEvidence>& rows, const std::string& id) {
  for (const auto& row : rows) {
    if (row.copy.copy_id == id) return &row;
  }
  return nullptr;
}

TEST(ZovCopyEvidence, FactsOfEachCopy) {
  LibraryDb db;
  // 5 << 32 is 21474836480, a size that does not fit in 32 bits. `c-lost` has content `f`, for
  // which no artifact is planted.
  db.exec(artifact_sql('a', 5ll << 32) + artifact_sql('b') + artifact_sql('c') +
          // c-zip is an archive bound to downloadable 7, expanded into c-m1 and c-m2;
          // c-m2 was recorded from older archive content.
          copy_sql("c-zip", "whi-1", 'a', "original", "t2") + copy_sql("c-m1", "whi-1", 'b', "original", "t3") +
          copy_sql("c-m2", "whi-1", 'c', "original", "t3") +
          copy_sql("c-gen", "whi-1", 'c', "generated_vpm", "t1") + copy_sql("c-lost", "whi-1", 'f') +
          "INSERT INTO managed_library_files VALUES (7,'c-zip','dl-1','t');"
          "INSERT INTO archive_members VALUES ('c-m1','c-zip','" + sha('a') + "','m1'),"
          "('c-m2','c-zip','" + sha('9') + "','m2');"
          "INSERT INTO archive_expansions VALUES ('c-zip','" + sha('a') + "','expanded',NULL,'t');"
          "INSERT INTO superseded_generated_copies VALUES ('c-gen','" + sha('0') + "','t');");
  auto rows = list_library_copy_evidence(*db);
  ASSERT_TRUE(rows) << rows.error().to_string();
  // Creation time, then copy id; the copy without a registered content is missing.
  std::vector<std::string> order;
  for (const auto& r : *rows) order.push_back(r.copy.copy_id);
  // c-gen has t1, c-zip t2, and both members t3, where the id decides. c-lost, also t1, would
  // stand second if it were listed.
  EXPECT_EQ(order, (std::vector<std::string>{"c-gen", "c-zip", "c-m1", "c-m2"}));

  const auto* zip = find(*rows, "c-zip");
  EXPECT_EQ(zip->size_bytes, 5ull << 32);
  EXPECT_EQ(zip->managed_downloadable_id, 7);
  EXPECT_EQ(zip->expansion_state, "expanded");
  // Without a parent the flag is false too, so false means an outdated member only when a parent
  // is known.
  EXPECT_FALSE(zip->archive_parent_current);
  EXPECT_EQ(zip->archive_parent_downloadable_id, std::nullopt);
  const auto* m1 = find(*rows, "c-m1");
  // The downloadable is that of the parent archive; the member has none of its own, as checked
  // below.
  EXPECT_EQ(m1->archive_parent_downloadable_id, 7);
  EXPECT_TRUE(m1->archive_parent_current);
  EXPECT_EQ(m1->managed_downloadable_id, std::nullopt);
  // The member was recorded from content `9`, while c-zip now has `a`.
  EXPECT_FALSE(find(*rows, "c-m2")->archive_parent_current);
  EXPECT_TRUE(find(*rows, "c-gen")->superseded);
  EXPECT_FALSE(m1->superseded);
  EXPECT_EQ(find(*rows, "c-gen")->copy.role, CopyRole::GeneratedVpm);
  EXPECT_TRUE(m1->product_ids.empty());
  // Read copy by copy, each fact is the same.
  auto one_by_one = list_copy_evidence_of_copies(*db, {"c-zip", "c-m1", "c-m2", "c-gen", "c-lost"});
  ASSERT_TRUE(one_by_one) << one_by_one.error().to_string();
  // The ids were asked for with c-zip first and c-lost among them. The equal result shows that
  // this read also sorts by creation time and leaves out a copy without a registered content.
  EXPECT_EQ(*one_by_one, *rows);
}

TEST(ZovCopyEvidence, GeneratedCopiesCountForTheirItemsOriginals) {
  LibraryDb db;
  // Mappings by content: a has B and A, b has C, c has Z and Y, d has A. whi-1 holds one original
  // (a) and two generated copies (b, d); whi-2 holds a generated copy only.
  db.exec(artifact_sql('a') + artifact_sql('b') + artifact_sql('c') + artifact_sql('d') +
          copy_sql("c-orig", "whi-1", 'a') + copy_sql("c-gen", "whi-1", 'b', "generated_vpm") +
          copy_sql("c-lone", "whi-2", 'c', "generated_vpm") + copy_sql("c-same", "whi-1", 'd', "generated_vpm") +
          mapping_sql('a', "booth:B") + mapping_sql('a', "booth:A") + mapping_sql('b', "booth:C") +
          mapping_sql('c', "booth:Z") + mapping_sql('c', "booth:Y") + mapping_sql('d', "booth:A"));
  auto rows = list_library_copy_evidence(*db);
  ASSERT_TRUE(rows) << rows.error().to_string();
  // Its own C joined with A and B of the item's original, sorted.
  EXPECT_EQ(find(*rows, "c-gen")->product_ids, (std::vector<std::string>{"booth:A", "booth:B", "booth:C"}));
  // No original in whi-2, so only its own products remain.
  EXPECT_EQ(find(*rows, "c-lone")->product_ids, (std::vector<std::string>{"booth:Y", "booth:Z"}));
  // Its own A is also the original's, and is listed once. C of the other generated copy is not
  // taken over: only originals are shared.
  EXPECT_EQ(find(*rows, "c-same")->product_ids, (std::vector<std::string>{"booth:A", "booth:B"}));
  // The original keeps the database's order (unsorted).
  EXPECT_EQ(find(*rows, "c-orig")->product_ids.size(), 2u);
  // Read copy by copy, a generated copy has its own content's products.
  auto one_by_one = list_copy_evidence_of_copies(*db, {"c-gen", "c-orig"});
  ASSERT_TRUE(one_by_one) << one_by_one.error().to_string();
  ASSERT_EQ(one_by_one->size(), 2u);
  // This read does not add the original's A and B, so the two reads must not be swapped for
  // generated copies.
  EXPECT_EQ(find(*one_by_one, "c-gen")->product_ids, (std::vector<std::string>{"booth:C"}));
  EXPECT_EQ(find(*one_by_one, "c-orig")->product_ids, find(*rows, "c-orig")->product_ids);
}

TEST(ZovCopyEvidence, CorruptRowsFailTheWholeRead) {
  // `text` is the start of the expected message. The cases are a role in the wrong letter case, a
  // negative size, a NULL and an integer as product id, and a NULL path.
  const struct {
    std::string plant;
    const char* text;  // nullptr: a database failure
  } cases[] = {
      {artifact_sql('a') + copy_sql("c1", "whi-1", 'a', "Original"), "invalid persisted copy_role: Original"},
      {artifact_sql('a', -1) + copy_sql("c1", "whi-1", 'a'), "invalid persisted size_bytes: -1"},
      {artifact_sql('a') + copy_sql("c1", "whi-1", 'a') +
           "INSERT INTO artifact_mappings(artifact_sha256,product_id,mapped_at) VALUES ('" + sha('a') +
           "',NULL,'t');",
       "ZOV store JSON failed: "},
      {artifact_sql('a') + copy_sql("c1", "whi-1", 'a') +
           "INSERT INTO artifact_mappings(artifact_sha256,product_id,mapped_at) VALUES ('" + sha('a') +
           "',5,'t');",
       "ZOV store JSON failed: "},
      {artifact_sql('a') + copy_sql("c1", "whi-1", 'a') + "UPDATE artifact_copies SET stored_path=NULL;",
       nullptr},
  };
  for (const auto& c : cases) {
    // The typed schema would refuse the NULLs and turn the integer 5 into text, so the rows are
    // planted in the untyped one.
    LibraryDb db(Flavour::Untyped);
    db.exec(c.plant);
    auto rows = list_library_copy_evidence(*db);
    ASSERT_FALSE(rows) << c.plant;
    if (c.text == nullptr) {
      EXPECT_EQ(rows.error().kind, ZovStoreError::Kind::Database);
    } else {
      // rfind with position 0 matches only at the start; the rest of a JSON error's text is left
      // open.
      EXPECT_EQ(rows.error().to_string().rfind(c.text, 0), 0u) << rows.error().to_string();
    }
  }
  // Escaped and non-ASCII product ids take the strict reader's path.
  LibraryDb db;
  db.exec(artifact_sql('a') + copy_sql("c1", "whi-1", 'a') + mapping_sql('a', "booth:\"q\"") +
          mapping_sql('a', "booth:日本"));
  auto rows = list_library_copy_evidence(*db);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(rows->front().product_ids, (std::vector<std::string>{"booth:\"q\"", "booth:日本"}));
}

// Order dates live in `zov_meta` under a key made of a prefix and the product id.
TEST(ZovLibraryOrderDates, OnlyMoveForwardAndNeedAMembership) {
  LibraryDb db;
  db.exec("INSERT INTO product_library_memberships VALUES ('booth:1','bought','t','t');");
  using Dates = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(*record_library_order_dates(*db, Dates{}), 0u);
  EXPECT_EQ(*record_library_order_dates(*db, Dates{{"booth:1", "2025-02-01T00:00:00.000Z"}}), 1u);
  // The result is 1 although no stored date changes: booth:1 keeps its later February date, and
  // booth:2, without a membership, gets none. The count is thus not the number of dates moved.
  EXPECT_EQ(*record_library_order_dates(*db, Dates{{"booth:1", "2025-01-01T00:00:00.000Z"},
                                                   {"booth:2", "2025-03-01T00:00:00.000Z"}}),
            1u);
  // The prefix must match exactly. SQL LIKE would also take the other two keys, since it ignores
  // ASCII case and reads `_` as any character. The key with nothing after the prefix counts, as an
  // empty product id.
  db.exec("INSERT INTO zov_meta VALUES ('library_ordered_at:','e'),('LIBRARY_ORDERED_AT:x','u'),"
          "('libraryXordered_at:y','w');");
  auto dates = map_library_order_dates(*db);
  ASSERT_TRUE(dates);
  EXPECT_EQ(*dates, (std::unordered_map<std::string, std::string>{
                        {"booth:1", "2025-02-01T00:00:00.000Z"}, {"", "e"}}));
}

TEST(ZovLibraryMaps, ProductsDownloadablesAndTypes) {
  LibraryDb db;
  db.exec(library_db_fixture::product_insert("booth:1", "subproducts, source_category, source_published_at",
                                             "'[1,2]', 'avatar', 'p1'") +
          library_db_fixture::product_insert("booth:2", "subproducts", "'{\"a\":1}'") +
          library_db_fixture::product_insert("booth:3") +
          "INSERT INTO product_library_memberships VALUES ('booth:1','gifts','t5','t'),"
          "('booth:1','bought','t4','t');"
          "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,"
          "last_seen_at) VALUES (1,'booth:1','a','t','t'),(2,'booth:2','b','t','t');");
  // Only an array has a count: [1,2] gives 2, while an object and a product planted without the
  // column give 0.
  EXPECT_EQ(*map_product_subproduct_counts(*db),
            (std::unordered_map<std::string, std::uint32_t>{{"booth:1", 2}, {"booth:2", 0}, {"booth:3", 0}}));
  auto dates = *map_product_dates(*db);
  // Of the membership dates t5 and t4 the earlier is taken, though it was inserted second.
  EXPECT_EQ(dates["booth:1"], (ProductDates{"t4", "p1"}));
  EXPECT_EQ(dates["booth:3"], (ProductDates{}));
  // Sorted by name, not in the order of insertion.
  EXPECT_EQ((*map_product_library_types(*db))["booth:1"], (std::vector<std::string>{"bought", "gifts"}));
  // A product without memberships has no key here, whereas the maps of counts and categories have
  // one for each product.
  EXPECT_EQ(map_product_library_types(*db)->count("booth:2"), 0u);
  EXPECT_EQ(*list_product_library_types(*db, "booth:1"), (std::vector<std::string>{"bought", "gifts"}));
  auto categories = *map_product_source_categories(*db);
  // The size is checked before the lookups below, because operator[] adds a key that is not there.
  EXPECT_EQ(categories.size(), 3u);
  EXPECT_EQ(categories["booth:1"], "avatar");
  EXPECT_EQ(categories["booth:2"], std::nullopt);
  EXPECT_EQ(*map_downloadables_to_products(*db),
            (std::unordered_map<std::int64_t, std::string>{{1, "booth:1"}, {2, "booth:2"}}));

  // One product with bad JSON fails the map for all three.
  db.exec("UPDATE products SET subproducts='not json' WHERE product_id='booth:3'");
  auto malformed = map_product_subproduct_counts(*db);
  ASSERT_FALSE(malformed);
  EXPECT_NE(malformed.error().to_string().find("malformed JSON"), std::string::npos);
}

}  // namespace kiv::zov_store::library_evidence_test
