/*
 * Checks creation, listing, detail and artifact modes of warehouse items. Rows are mostly planted
 * with SQL, so the tests can store texts that the reading code must translate or refuse. The reads
 * join items to their copies and the copies to registered artifacts, then work out an effective
 * mode from the item's own mode or the fallback the caller passes. The listing and the detail must
 * agree on corrupt values, so both are run on the same planted rows.
 */
#include "zov-store/warehouse_items.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::warehouse_items_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;
using library_db_fixture::sha;
using M = ArtifactMode;

// Plants an item, an artifact and a copy with SQL (any stored texts).
std::string item_sql(const std::string& id, const std::string& mode_sql = "NULL") {
  // The mode is inserted as raw SQL, so a caller passes either NULL or a text with its own quotes,
  // such as "'generate_vpm'".
  return "INSERT INTO warehouse_items(warehouse_item_id,display_name,folder_name,kind,created_at,"
         "artifact_mode) VALUES ('" + id + "','Name " + id + "','" + id + "','odd_kind','t'," +
         mode_sql + ");";
}
std::string artifact_sql(const std::string& sha256, const std::string& state, std::int64_t size) {
  // A rejection reason is stored only for the state "rejected"; the other states get NULL. The
  // state goes in unchecked, which lets a test plant a misspelt one.
  return "INSERT INTO local_artifacts(artifact_sha256,size_bytes,suggested_file_name,"
         "inspection_state,first_seen_at,inspected_at,rejection_reason) VALUES ('" + sha256 + "'," +
         std::to_string(size) + ",'f.zip','" + state + "','t0','t1'," +
         (state == "rejected" ? "'bad'" : "NULL") + ");";
}
std::string copy_sql(const std::string& copy_id, const std::string& item, const std::string& sha256,
                     const std::string& path, const std::string& role = "original") {
  // No item or artifact has to exist for the copy. The listing test uses this to plant copies that
  // lack one or the other.
  return "INSERT INTO artifact_copies(copy_id,artifact_sha256,warehouse_item_id,relative_path,"
         "stored_path,role,created_at) VALUES ('" + copy_id + "','" + sha256 + "','" + item + "','" +
         path + "','/s/" + copy_id + "','" + role + "','t');";
}

TEST(ZovWarehouseItems, CreationRefusalsAndIds) {
  LibraryDb db;
  // Item ids come from this clock, so fixing it makes the id predictable.
  library_db_fixture::use_manual_id_clock(*db, 0x18a2b3c4d5e6f708);
  const struct {
    const char* name;
    const char* kind;
    const char* refusal;
  } refusals[] = {
      {"", "imported_material", "warehouse display name"},
      {" \t\u3000", "nope", "warehouse display name"},
      {"Name", "Imported_material", "warehouse item kind"},
      {"Name", "imported", "warehouse item kind"},
  };
  for (const auto& r : refusals) {
    auto created = create_warehouse_item(*db, r.name, r.kind, "t");
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().is_rejected(r.refusal)) << created.error().to_string();
  }
  EXPECT_EQ(db.count("warehouse_items"), 0);

  auto created = create_warehouse_item(*db, "  アバター素材 ", "downloaded_material", "2025-01-01T00:00:00.000Z");
  ASSERT_TRUE(created) << created.error().to_string();
  // The name keeps its outer spaces although blank names are refused. The id also serves as the
  // folder name, so the folder does not depend on what the user typed.
  EXPECT_EQ(*created, (WarehouseItemRow{"whi-18a2b3c4d5e6f708", "  アバター素材 ",
                                        "whi-18a2b3c4d5e6f708", "downloaded_material",
                                        "2025-01-01T00:00:00.000Z", std::nullopt}));
  EXPECT_EQ(db.text("SELECT display_name FROM warehouse_items"), "  アバター素材 ");

  library_db_fixture::use_manual_id_clock(*db, 0x2a);
  auto small = create_warehouse_item(*db, "x", "imported_material", "t");
  ASSERT_TRUE(small);
  // The clock value is written as 16 hex digits padded with zeros, so 0x2a becomes
  // 000000000000002a.
  EXPECT_EQ(small->warehouse_item_id, "whi-000000000000002a");
}

TEST(ZovWarehouseItems, ListingWithModesStatesSizesAndRoles) {
  LibraryDb db;
  // The size 5 << 32 is 21474836480, which would be lost if a size passed through 32 bits. Copy c5
  // has no registered artifact and c6 no item, and neither may appear in the listing.
  db.exec(item_sql("whi-1") + item_sql("whi-2", "'generate_vpm'") + item_sql("whi-3") +
          artifact_sql(sha('a'), "untrusted", 1) + artifact_sql(sha('b'), "inspected", 5ll << 32) +
          artifact_sql(sha('c'), "admitted", 3) + artifact_sql(sha('d'), "rejected", 4) +
          copy_sql("c1", "whi-1", sha('a'), "Assets/b.unitypackage") +
          copy_sql("c2", "whi-1", sha('b'), "Assets\\a.unitypackage") +
          copy_sql("c3", "whi-1", sha('c'), "Assets/a.unitypackage", "generated_vpm") +
          copy_sql("c4", "whi-2", sha('d'), "x") +
          copy_sql("c5", "whi-2", sha('e'), "unregistered content") +
          copy_sql("c6", "whi-0-gone", sha('a'), "no item"));
  // Running with both fallbacks shows that whi-1, which stores no mode, follows the fallback,
  // while whi-2 keeps its own.
  for (M fallback : {M::UseOriginalUnitypackage, M::GenerateVpm}) {
    auto listed = list_warehouse_items_with_artifacts(*db, fallback);
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 3u);
    const auto& first = (*listed)[0];
    EXPECT_EQ(first.warehouse_item_id, "whi-1");
    EXPECT_EQ(first.kind, "odd_kind");  // passed through unchecked
    EXPECT_EQ(first.artifact_mode, std::nullopt);
    EXPECT_EQ(first.effective_artifact_mode, fallback);
    // Byte order: '/' (0x2F) before '\' (0x5C).
    EXPECT_EQ(first.artifacts,
              (std::vector<WarehouseArtifactRef>{
                  {InlineText("Assets/a.unitypackage"), ArtifactDigest(sha('c')), ArtifactState::Clean, 3,
                   CopyRole::GeneratedVpm},
                  {InlineText("Assets/b.unitypackage"), ArtifactDigest(sha('a')), ArtifactState::Pending, 1,
                   CopyRole::Original},
                  {InlineText("Assets\\a.unitypackage"), ArtifactDigest(sha('b')), ArtifactState::Pending, 5ull << 32,
                   CopyRole::Original}}));
    EXPECT_EQ((*listed)[1].artifact_mode, M::GenerateVpm);
    EXPECT_EQ((*listed)[1].effective_artifact_mode, M::GenerateVpm);
    EXPECT_EQ((*listed)[1].artifacts,
              (std::vector<WarehouseArtifactRef>{
                  {InlineText("x"), ArtifactDigest(sha('d')), ArtifactState::Quarantined, 4, CopyRole::Original}}));
    // An item without copies is still listed, with an empty list.
    EXPECT_TRUE((*listed)[2].artifacts.empty());
  }
  // The copy without a registered content is still one of the item's copies.
  auto copies = list_warehouse_item_copies(*db, "whi-2");
  ASSERT_TRUE(copies);
  EXPECT_EQ(copies->size(), 2u);
}

// The listing holds identities as digest bytes; what the front end is shown
// is still the stored text, also for one the store would not have written.
TEST(ZovWarehouseItems, ListedIdentitiesShowTheStoredText) {
  LibraryDb db;
  // The last digit is an uppercase A. It stands for the same digest value as a lowercase a, so a
  // text rebuilt in lowercase from the bytes would not match the stored one.
  const std::string odd = "sha256:" + std::string(63, 'a') + "A";
  db.exec(item_sql("whi-1") + artifact_sql(sha('f'), "admitted", 7) + artifact_sql(odd, "untrusted", 8) +
          copy_sql("c1", "whi-1", sha('f'), "a") + copy_sql("c2", "whi-1", odd, "b"));
  auto listed = list_warehouse_items_with_artifacts(*db, M::UseOriginalUnitypackage);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->at(0).artifacts.size(), 2u);
  EXPECT_EQ(json::write_compact(json::to_value(listed->at(0).artifacts[0])),
            R"({"relativePath":"a","artifactSha256":")" + sha('f') +
                R"(","state":"clean","sizeBytes":7,"role":"original"})");
  // The expected JSON contains the odd text unchanged, capital letter included.
  EXPECT_EQ(json::write_compact(json::to_value(listed->at(0).artifacts[1])),
            R"({"relativePath":"b","artifactSha256":")" + odd +
                R"(","state":"pending","sizeBytes":8,"role":"original"})");
}

TEST(ZovWarehouseItems, CorruptStoredValuesFailTheReads) {
  const struct {
    std::string plant;
    const char* text;
  } cases[] = {
      {item_sql("whi-1", "'generated_vpm'"), "invalid persisted artifact mode: generated_vpm"},
      {item_sql("whi-1", "'GENERATE_VPM'"), "invalid persisted artifact mode: GENERATE_VPM"},
      {item_sql("whi-1", "''"), "invalid persisted artifact mode: "},
      {item_sql("whi-1", "'generated_vpm'") + artifact_sql(sha('a'), "Admitted", 1) +
           copy_sql("c1", "whi-1", sha('a'), "p"),
       "invalid persisted artifact inspection state: Admitted"},  // copies before modes
      {item_sql("whi-1") + artifact_sql(sha('a'), "admitted", -1) + copy_sql("c1", "whi-1", sha('a'), "p"),
       "invalid persisted artifact size: -1"},
      {item_sql("whi-1") + artifact_sql(sha('a'), "admitted", 1) +
           copy_sql("c1", "whi-1", sha('a'), "p", "generate_vpm"),
       "invalid persisted artifact copy role: generate_vpm"},
  };
  for (const auto& c : cases) {
    // A new database for each case keeps one corrupt row from causing the next case's error.
    LibraryDb db;
    db.exec(c.plant);
    auto listed = list_warehouse_items_with_artifacts(*db, M::UseOriginalUnitypackage);
    ASSERT_FALSE(listed) << c.plant;
    EXPECT_EQ(listed.error().to_string(), c.text);
    auto detail = read_warehouse_item_detail(*db, "whi-1", M::UseOriginalUnitypackage);
    ASSERT_FALSE(detail) << c.plant;
    EXPECT_EQ(detail.error().to_string(), c.text);
  }
  // The size is stored as the text '12' here. The read must fail with a database error and not
  // turn the text into the number 12.
  LibraryDb untyped(Flavour::Untyped);
  untyped.exec(item_sql("whi-1") + artifact_sql(sha('a'), "admitted", 1) +
               "UPDATE local_artifacts SET size_bytes='12';" + copy_sql("c1", "whi-1", sha('a'), "p"));
  auto listed = list_warehouse_items_with_artifacts(*untyped, M::UseOriginalUnitypackage);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ZovStoreError::Kind::Database);
}

TEST(ZovWarehouseItems, DetailModesAndProducts) {
  LibraryDb db;
  // Products and mappings are planted with booth:2 first, while the expected lists start with
  // booth:1, so the order must come from the reads. Content b has two copies, at paths a and c.
  db.exec(library_db_fixture::product_insert("booth:2") + library_db_fixture::product_insert("booth:1") +
          item_sql("whi-1") + artifact_sql(sha('a'), "rejected", 1) + artifact_sql(sha('b'), "inspected", 2) +
          copy_sql("c1", "whi-1", sha('a'), "b") + copy_sql("c2", "whi-1", sha('b'), "a") +
          copy_sql("c3", "whi-1", sha('b'), "c") +
          "INSERT INTO artifact_mappings(artifact_sha256,product_id,mapped_at) VALUES ('" + sha('b') +
          "','booth:2','t'),('" + sha('b') + "','booth:1','t');");
  auto detail = read_warehouse_item_detail(*db, "whi-1", M::GenerateVpm);
  ASSERT_TRUE(detail && *detail) << (detail ? "none" : detail.error().to_string());
  const auto& d = **detail;
  EXPECT_EQ(d.effective_artifact_mode, M::GenerateVpm);
  ASSERT_EQ(d.artifacts.size(), 3u);
  EXPECT_EQ(d.artifacts[0], (WarehouseArtifactFact{"a", sha('b'), ArtifactState::Pending, 2, "f.zip",
                                                   "t1", std::nullopt, true,
                                                   {"booth:1", "booth:2"}, CopyRole::Original}));
  EXPECT_EQ(d.artifacts[1].relative_path, "b");
  EXPECT_EQ(d.artifacts[1].state, ArtifactState::Quarantined);
  EXPECT_EQ(d.artifacts[1].rejection_reason, "bad");
  // An artifact without mappings is not source correlated, whereas the one at path a, with two
  // mapped products, is.
  EXPECT_FALSE(d.artifacts[1].source_correlated);
  EXPECT_TRUE(d.artifacts[1].mapped_product_ids.empty());

  // Both copies of content b lead to the same products and the same item, yet each id is returned
  // once.
  EXPECT_EQ(*list_products_of_warehouse_item(*db, "whi-1"), (std::vector<std::string>{"booth:1", "booth:2"}));
  EXPECT_EQ(*list_warehouse_items_of_product(*db, "booth:2"), (std::vector<std::string>{"whi-1"}));

  // Reading an unknown item succeeds with no value, but setting a mode on one is an error.
  auto none = read_warehouse_item_detail(*db, "whi-9", M::GenerateVpm);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto unknown = set_warehouse_item_artifact_mode(*db, "whi-9", M::GenerateVpm);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown warehouse item whi-9");

  // The second call stores the mode that is already there and must still succeed.
  for (int twice = 0; twice < 2; ++twice) ASSERT_TRUE(set_warehouse_item_artifact_mode(*db, "whi-1", M::GenerateVpm));
  detail = read_warehouse_item_detail(*db, "whi-1", M::UseOriginalUnitypackage);
  EXPECT_EQ((*detail)->artifact_mode, M::GenerateVpm);
  EXPECT_EQ((*detail)->effective_artifact_mode, M::GenerateVpm);
  // Passing no mode clears the stored one, after which the fallback decides again.
  ASSERT_TRUE(set_warehouse_item_artifact_mode(*db, "whi-1", std::nullopt));
  detail = read_warehouse_item_detail(*db, "whi-1", M::UseOriginalUnitypackage);
  EXPECT_EQ((*detail)->artifact_mode, std::nullopt);
  EXPECT_EQ((*detail)->effective_artifact_mode, M::UseOriginalUnitypackage);
}

TEST(ZovWarehouseItems, GlobalDefaultMode) {
  LibraryDb db;
  // Before a default has been set the read gives no value, not an error.
  EXPECT_EQ(*read_warehouse_default_artifact_mode(*db), std::nullopt);
  EXPECT_EQ(*set_warehouse_default_artifact_mode(*db, M::GenerateVpm), M::GenerateVpm);
  EXPECT_EQ(*set_warehouse_default_artifact_mode(*db, M::UseOriginalUnitypackage),
            M::UseOriginalUnitypackage);
  EXPECT_EQ(*read_warehouse_default_artifact_mode(*db), M::UseOriginalUnitypackage);
  // Setting the default twice must replace the value under its key, not add a second row.
  EXPECT_EQ(db.count("zov_meta WHERE key='warehouse_global_default_mode'"), 1);
  // The role word is planted as the default mode, and the read fails with the same text as for an
  // item's mode.
  db.exec("UPDATE zov_meta SET value='generated_vpm' WHERE key='warehouse_global_default_mode'");
  auto bad = read_warehouse_default_artifact_mode(*db);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid persisted artifact mode: generated_vpm");
  // The mode and the role are different words.
  EXPECT_EQ(*parse_artifact_mode("generate_vpm"), M::GenerateVpm);
  EXPECT_EQ(parse_copy_role("generate_vpm"), std::nullopt);
  EXPECT_EQ(parse_copy_role("generated_vpm"), CopyRole::GeneratedVpm);
}

}  // namespace kiv::zov_store::warehouse_items_test
