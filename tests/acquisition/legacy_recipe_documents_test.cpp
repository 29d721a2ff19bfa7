// Legacy recipe documents over a real library database and stored copies:
// the folder rules, the unresolved reasons, titles and ids, the census and
// the migration into drafts.
#include "acquisition/recipe_draft/legacy_recipe_documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "orchestrator/time/clock.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace legacy_recipe_documents_test {

namespace fs = std::filesystem;
namespace dm = kiv::acquisition::draft_materials;
namespace rd = kiv::acquisition::recipe_draft;
using kiv::json::Value;

// Takes the parsed value with no check, so it is for literals that are valid JSON; the params it
// is given below are wrong in shape, not in syntax.
Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// GoogleTest builds a new fixture object for each test, so every test starts with its own folders,
// database, draft store and serial.
class LegacyDocumentsTest : public ::testing::Test {
 protected:
  // The three paths hang off `dir`, which is declared before them and so is ready when they are
  // set. The drafts folder is not created here, unlike the other two. The fake clock keeps the
  // wall clock out of the draft store.
  LegacyDocumentsTest()
      : root(dir.path() / "data"),
        legacy(dir.path() / "recipe-documents"),
        drafts(dir.path() / "recipe-selection-drafts", std::make_shared<kiv::orchestrator::FakeClock>()) {
    fs::create_directories(root);
    fs::create_directories(legacy);
  }

  // The item id doubles as the folder name, which lets `add_copy` find the folder as `root /
  // item`. Both texts are pasted into the statement as they are, so neither may hold a single
  // quote.
  void add_item(const std::string& id, const std::string& name) {
    db.exec("INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) VALUES ('" +
            id + "','" + name + "','" + id + "','imported_material','t');");
  }

  // Stores a file and the rows that describe it. Digest and size come from `content`, so file and
  // library agree until a test changes the file; the returned path is there for overwriting or
  // deleting it afterwards.
  fs::path add_copy(const std::string& id, const std::string& item, const std::string& content,
                    const std::string& role = "original") {
    const fs::path stored = root / item / (id + ".unitypackage");
    fs::create_directories(stored.parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before
    // anything reads them. Binary mode keeps them equal to the hashed text on every platform.
    std::ofstream(stored, std::ios::binary) << content;
    const std::string sha = kiv::common::sha256_digest_text(content);
    // OR IGNORE lets two copies with the same bytes share one artifact row instead of failing on
    // the second insert.
    db.exec("INSERT OR IGNORE INTO local_artifacts(artifact_sha256, size_bytes, inspection_state, first_seen_at) "
            "VALUES ('" + sha + "'," + std::to_string(content.size()) + ",'admitted','t');");
    // Starting at 10 keeps the seconds two digits wide, so the times sort as text in the order the
    // copies were added: the first gets 00:00:10, the second 00:00:11.
    db.exec("INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, role, "
            "created_at) VALUES ('" + id + "','" + sha + "','" + item + "','" + id + ".unitypackage','" +
            stored.string() + "','" + role + "','2024-01-01T00:00:" + std::to_string(10 + serial++) + ".000Z');");
    return stored;
  }

  // A stored-document envelope around `recipe`.
  void write_document(const std::string& name, const std::string& recipe, int revision = 1) {
    // `recipe` goes in unparsed, so a test can also write a broken document. The revision belongs
    // to the envelope while formatVersion belongs to the recipe, which is why one can be known
    // without the other. Writing a name again replaces the file.
    std::ofstream(legacy / name) << R"({"recipe":)" << recipe << R"(,"revision":)" << revision
                                 << R"(,"updatedAt":"2024-01-01T00:00:00.000Z"})";
  }

  rd::DraftResult<std::vector<dm::LegacyRecipeDocument>> read() {
    return dm::read_legacy_recipe_documents(legacy, *db, root);
  }
  // This and `migrate` send the one accepted params object; tests of other params or folders call
  // the handlers directly.
  rd::DraftResult<Value> census() {
    return dm::handle_legacy_census(Value{{"schemaVersion", "0.1"}}, *db, root, drafts, legacy);
  }
  rd::DraftResult<Value> migrate() {
    return dm::handle_legacy_migration(Value{{"schemaVersion", "0.1"}}, *db, root, drafts, legacy);
  }

  // Declared first, so it is built before the paths made from it and destroyed after the database
  // and the draft store.
  kiv::test_support::TempDir dir;
  kiv::zov_store::library_db_fixture::LibraryDb db;
  fs::path root;
  fs::path legacy;
  rd::RecipeDraftStore drafts;
  int serial = 0;
};

// Joins the entries in their order, each followed by a space, so one comparison covers ids,
// reasons and order. That is why the expected texts end in a space; a document with nothing
// unresolved gives an empty text.
std::string unresolved_text(const dm::LegacyRecipeDocument& document) {
  std::string out;
  for (const auto& entry : document.unresolved_assets) {
    out += entry["assetId"].get<std::string>() + "=" + entry["reason"].get<std::string>() + " ";
  }
  return out;
}

TEST_F(LegacyDocumentsTest, FolderRulesAndOrder) {
  // A folder that does not exist counts as one without documents, not as an error.
  EXPECT_TRUE(dm::read_legacy_recipe_documents(dir.path() / "absent", *db, root)->empty());
  write_document("a.json", R"({"formatVersion":"0.3","assets":[]})");
  write_document("B.json", R"({"formatVersion":"0.3","assets":[]})");
  std::ofstream(legacy / "notes.txt") << "x";
  std::ofstream(legacy / ".hidden.json") << "x";
  auto listed = read();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // The order is by byte value, so "B" (0x42) comes before "a" (0x61). The text file and the
  // hidden file are skipped, although neither holds JSON.
  EXPECT_EQ((*listed)[0].recipe_id, "B");
  EXPECT_EQ((*listed)[1].recipe_id, "a");
  std::ofstream(legacy / "has space.json") << "{}";
  // One unacceptable document name fails the whole listing, including the two good documents. Each
  // bad entry is removed before the next is made, so that each error has a single cause.
  EXPECT_EQ(read().error(), "store_failed");
  fs::remove(legacy / "has space.json");
  std::ofstream(legacy / ".json") << "{}";
  // A bare ".json" leaves an empty recipe id and is an error, whereas ".hidden.json" above was
  // passed over.
  EXPECT_EQ(read().error(), "store_failed");
  fs::remove(legacy / ".json");
  fs::create_directory(legacy / "folder.json");
  // A directory with a document's name is an error too, not an entry to skip.
  EXPECT_EQ(read().error(), "store_failed");
}

TEST_F(LegacyDocumentsTest, TitlesIdsAndDocumentReasons) {
  // These lengths sit on both sides of a limit. The prefix has 20 characters, so 93 more give a
  // draft id of 113 with the recipe id kept whole; from 94 on, the first 32 hex digits of its
  // SHA-256 stand in, giving 52.
  const std::string id93(93, 'x');
  const std::string id94(94, 'y');
  EXPECT_EQ(dm::legacy_target_draft_id(id93), "recipe-draft-legacy-" + id93);
  EXPECT_EQ(dm::legacy_target_draft_id(id94),
            "recipe-draft-legacy-" + kiv::common::sha256_hex(id94).substr(0, 32));
  EXPECT_TRUE(rd::validate_draft_id("0.1", dm::legacy_target_draft_id(id93)));
  EXPECT_TRUE(rd::validate_draft_id("0.1", dm::legacy_target_draft_id(id94)));

  std::ofstream(legacy / "broken.json") << "not json";
  write_document("trailing.json", R"({"formatVersion":"0.3","assets":[]})");
  // Text after a complete envelope spoils the whole file: the revision and format version in front
  // of it are reported as absent too.
  std::ofstream(legacy / "trailing.json", std::ios::app) << " x";
  // An unsupported version still has its title read and trimmed and its graph settings noticed; it
  // is just not parseable.
  write_document("old.json", R"({"formatVersion":"0.2","title":"  Old one  ","relations":[1]})");
  write_document("zero.json", R"({"formatVersion":"0.3","assets":[]})", 0);
  write_document("numeric.json", R"({"formatVersion":3,"assets":[]})");
  // With `assets` not an array the document is unparseable, yet its revision and format version
  // are still told. Empty `relations` and `locked` do not count as graph settings, while the
  // non-empty `extensions` of the next document do.
  write_document("object.json", R"({"formatVersion":"0.3","assets":{},"relations":[],"locked":{}})");
  write_document("blank.json", R"({"formatVersion":"0.3","title":"   ","assets":[],"extensions":{"a":1}})");
  write_document("long.json", R"({"formatVersion":"0.3","title":")" + std::string(130, 'T') + R"(","assets":[]})");
  auto listed = read();
  ASSERT_TRUE(listed) << listed.error();
  // What the listing should give for one document. A null title is not compared in the loop; the
  // long title is checked after it.
  struct Expect {
    const char* id;
    const char* title;
    const char* format;  // nullptr: absent
    int revision;        // 0: absent
    bool parseable;
    bool graph;
    const char* unresolved;
  };
  // Rows are matched to documents by position, so they must stay in the order of the ids' bytes.
  const std::vector<Expect> expected = {
      {"blank", "blank", "0.3", 1, true, true, ""},
      {"broken", "broken", nullptr, 0, false, false, "document=unparseable_document "},
      {"long", nullptr, "0.3", 1, true, false, ""},
      {"numeric", "numeric", nullptr, 1, false, false, "document=unsupported_version "},
      {"object", "object", "0.3", 1, false, false, "document=unparseable_document "},
      {"old", "Old one", "0.2", 1, false, true, "document=unsupported_version "},
      {"trailing", "trailing", nullptr, 0, false, false, "document=unparseable_document "},
      {"zero", "zero", "0.3", 0, false, false, "document=unsupported_version "},
  };
  // Has to stop the test on a mismatch, because the loop indexes `listed` by the length of
  // `expected`.
  ASSERT_EQ(listed->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = (*listed)[i];
    const auto& want = expected[i];
    EXPECT_EQ(got.recipe_id, want.id);
    if (want.title != nullptr) {
      EXPECT_EQ(got.title, want.title) << want.id;
    }
    EXPECT_EQ(got.format_version.has_value(), want.format != nullptr) << want.id;
    // The check above does not end the test when it fails, so the optional is tested again before
    // it is read.
    if (want.format != nullptr && got.format_version) {
      EXPECT_EQ(*got.format_version, want.format) << want.id;
    }
    EXPECT_EQ(got.revision.value_or(0), static_cast<std::uint64_t>(want.revision)) << want.id;
    EXPECT_EQ(got.parseable, want.parseable) << want.id;
    EXPECT_EQ(got.has_graph_settings, want.graph) << want.id;
    EXPECT_EQ(unresolved_text(got), want.unresolved) << want.id;
    EXPECT_TRUE(got.selections.empty()) << want.id;
  }
  // Index 2 is "long": its title of 130 characters is cut to 120.
  EXPECT_EQ((*listed)[2].title, std::string(120, 'T'));
}

TEST_F(LegacyDocumentsTest, AssetReasonsAndSelections) {
  // Title and shop name are padded on purpose; the selection must show them trimmed.
  db.exec(kiv::zov_store::library_db_fixture::product_insert("booth:42", "title, shop_name",
                                                             "'  Fancy Hat  ', ' Hat Shop '"));
  add_item("whi-ok", "  Item OK ");
  add_item("whi-gen", "Generated");
  add_item("whi-edit", "Edited");
  add_item("whi-gone", "Gone file");
  add_item("whi-removed", "Removed");
  const std::string ok_content = "package bytes";
  add_copy("cpy-ok", "whi-ok", ok_content);
  // This item has no original copy, so a reference resolves if it names the generated_vpm role and
  // is missing its copy if it names none.
  add_copy("cpy-gen", "whi-gen", "generated bytes", "generated_vpm");
  const fs::path edited = add_copy("cpy-edit", "whi-edit", "edit me");
  // The new text is as long as the old one, 7 bytes, so the size cannot give the change away; it
  // takes the content to report content_changed.
  std::ofstream(edited, std::ios::binary) << "EDIT ME";
  // The row stays while the file goes, which must read as missing_local_copy.
  fs::remove(add_copy("cpy-gone", "whi-gone", "gone"));
  add_copy("cpy-rem", "whi-removed", "removed");
  // The item, its copy and its file are all still there; the removal entry alone makes it
  // entry_not_found.
  db.exec("INSERT INTO removed_local_entries(warehouse_item_id, removed_at) VALUES ('whi-removed','t');");
  // An asset with a missing or blank id is named by its place counted from 1: the blank one is
  // asset-4, the bare string asset-10. Product ids may carry the "booth:" prefix and keep leading
  // zeros, but must be strings of digits. A role that is not a string, such as 7, is taken as
  // original, while an unknown name like "texture" finds no copy.
  write_document("doc.json", R"({"formatVersion":"0.3","assets":[
      {"id":"p1","label":"","sourceRef":{"provider":"booth","productId":"booth:42"},
       "selection":{"distributionLabel":" Full ","releaseLabel":"ignored"}},
      {"id":"p2","sourceRef":{"provider":"booth","productId":"42"},"selection":{"releaseLabel":"Full"}},
      {"sourceRef":{"provider":"booth","productId":"007"}},
      {"id":"   ","sourceRef":{"provider":"booth","productId":"booth:"}},
      {"id":"bad2","sourceRef":{"provider":"booth","productId":"12a"}},
      {"id":"bad3","sourceRef":{"provider":"booth","productId":12}},
      {"id":"other","sourceRef":{"provider":"gumroad","productId":"1"}},
      {"id":"role-only","sourceRef":{"role":"original"}},
      {"id":"no-ref"},
      "not an object",
      {"id":"local","label":"My label","sourceRef":{"warehouseItemId":"whi-ok"}},
      {"id":"local-name","sourceRef":{"warehouseItemId":"whi-ok","role":7}},
      {"id":"gen","sourceRef":{"warehouseItemId":"whi-gen","role":"generated_vpm"}},
      {"id":"gen-as-original","sourceRef":{"warehouseItemId":"whi-gen"}},
      {"id":"odd-role","sourceRef":{"warehouseItemId":"whi-ok","role":"texture"}},
      {"id":"edited","sourceRef":{"warehouseItemId":"whi-edit"}},
      {"id":"gone","sourceRef":{"warehouseItemId":"whi-gone"}},
      {"id":"removed","sourceRef":{"warehouseItemId":"whi-removed"}},
      {"id":"bad id","sourceRef":{"warehouseItemId":"whi ok"}},
      {"id":")" + std::string(70, 'L') + R"(","sourceRef":{}}]})");
  auto listed = read();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const auto& document = (*listed)[0];
  EXPECT_TRUE(document.parseable);
  // Unresolved assets keep the document's order. The repeats "p2" and "local-name" are not among
  // them: a duplicate is dropped without a reason. The id of 70 characters is cut to 64.
  EXPECT_EQ(unresolved_text(document),
            "asset-4=invalid_product_id bad2=invalid_product_id bad3=invalid_product_id other=unsupported_provider "
            "role-only=entity_only no-ref=entity_only asset-10=entity_only gen-as-original=missing_local_copy "
            "odd-role=missing_local_copy edited=content_changed gone=missing_local_copy removed=entry_not_found "
            "bad id=entry_not_found " + std::string(64, 'L') + "=entity_only ");
  const std::string ok_digest = kiv::common::sha256_digest_text(ok_content);
  const std::string gen_digest = kiv::common::sha256_digest_text("generated bytes");
  std::vector<std::string> selections;
  // Comparing compact text also pins the order of the keys and the nulls that are written out.
  for (const auto& s : document.selections) selections.push_back(kiv::json::write_compact(s));
  // "p2" repeats "p1" and gives nothing; "local-name" differs by its name only.
  const std::vector<std::string> expected = {
      R"({"identity":"booth:42","displayName":"Fancy Hat","source":"cloud","variantName":"Full","shopName":"Hat Shop","warehouseItemId":null})",
      R"({"identity":"booth:007","displayName":"booth:007","source":"cloud","variantName":null,"shopName":null,"warehouseItemId":null})",
      R"({"identity":")" + ok_digest +
          R"(","displayName":"My label","source":"local","variantName":null,"shopName":null,"warehouseItemId":"whi-ok"})",
      R"({"identity":")" + gen_digest +
          R"(","displayName":"Generated","source":"local","variantName":null,"shopName":null,"warehouseItemId":"whi-gen"})",
  };
  // The first of two equal selections wins, so the label "My label" stays rather than the item's
  // name. Product 007 has no row in the library and shows its identity as its name.
  EXPECT_EQ(selections, expected);
}

TEST_F(LegacyDocumentsTest, SelectionsStopAt512Silently) {
  std::string assets;
  // All 600 product ids differ, so it is the limit and not the dropping of duplicates that leaves
  // 512.
  for (int i = 1; i <= 600; ++i) {
    assets += std::string(i > 1 ? "," : "") + R"({"id":"a)" + std::to_string(i) +
              R"(","sourceRef":{"provider":"booth","productId":")" + std::to_string(i) + R"("}})";
  }
  write_document("many.json", R"({"formatVersion":"0.3","assets":[)" + assets + "]}");
  auto listed = read();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)[0].selections.size(), 512u);
  // The 88 assets past the limit are not told as unresolved either.
  EXPECT_TRUE((*listed)[0].unresolved_assets.empty());
}

TEST_F(LegacyDocumentsTest, CensusAndParams) {
  // In turn: no version, a wrong version, an extra key, no object at all, and the version as a
  // number.
  for (const char* params : {"{}", R"({"schemaVersion":"0.2"})", R"({"schemaVersion":"0.1","x":1})", "null",
                             R"({"schemaVersion":0.1})"}) {
    EXPECT_EQ(dm::handle_legacy_census(parse(params), *db, root, drafts, legacy).error(), "invalid_params") << params;
    EXPECT_EQ(dm::handle_legacy_migration(parse(params), *db, root, drafts, legacy).error(), "invalid_params")
        << params;
  }
  // No folder given means unavailable; a folder given but not there, as further down, is a census
  // of zero documents.
  EXPECT_EQ(dm::handle_legacy_census(Value{{"schemaVersion", "0.1"}}, *db, root, drafts, std::nullopt).error(),
            "unavailable");
  EXPECT_EQ(dm::handle_legacy_migration(Value{{"schemaVersion", "0.1"}}, *db, root, drafts, std::nullopt).error(),
            "unavailable");
  EXPECT_EQ(kiv::json::write_compact(dm::handle_legacy_census(Value{{"schemaVersion", "0.1"}}, *db, root, drafts,
                                                              dir.path() / "none")
                                         .value()),
            R"({"schemaVersion":"0.1","totalDocuments":0,"parseableDocuments":0,"migratedDrafts":0,"documents":[]})");

  std::ofstream(legacy / "broken.json") << "not json";
  write_document("r1", "");  // no ".json": not a document
  write_document("r1.json", R"({"formatVersion":"0.3","title":"One","assets":[
      {"id":"a","sourceRef":{"provider":"booth","productId":"1"}},
      {"id":"b","sourceRef":{"provider":"booth","productId":"2"}}]})", 4);
  auto before = census();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(kiv::json::write_compact(*before),
            R"({"schemaVersion":"0.1","totalDocuments":2,"parseableDocuments":1,"migratedDrafts":0,"documents":[)"
            R"({"recipeId":"broken","revision":null,"formatVersion":null,"parseable":false,)"
            R"("targetDraftId":"recipe-draft-legacy-broken","existingDraftRevision":null,"verifiableSelections":0,)"
            R"("unresolvedAssets":[{"assetId":"document","reason":"unparseable_document"}],"hasGraphSettings":false},)"
            R"({"recipeId":"r1","revision":4,"formatVersion":"0.3","parseable":true,)"
            R"("targetDraftId":"recipe-draft-legacy-r1","existingDraftRevision":null,"verifiableSelections":2,)"
            R"("unresolvedAssets":[],"hasGraphSettings":false}]})");
  // The broken document fails by itself and does not fail the run.
  ASSERT_TRUE(migrate());
  auto after = census();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["migratedDrafts"], 1);
  // A draft counts its own revisions from 1, whatever the document's revision, here 4.
  EXPECT_EQ((*after)["documents"][1]["existingDraftRevision"], 1);
  EXPECT_TRUE((*after)["documents"][0]["existingDraftRevision"].is_null());
}

TEST_F(LegacyDocumentsTest, MigrationCreatesThenKeepsThenUpdates) {
  // The item exists but has no copy yet, so asset "c" starts as missing_local_copy and can be
  // resolved later in the test.
  add_item("whi-late", "Late");
  write_document("m1.json", R"({"formatVersion":"0.3","title":"  Mine ","assets":[
      {"id":"a","sourceRef":{"provider":"booth","productId":"1"}},
      {"id":"b","sourceRef":{"provider":"booth","productId":"2"}},
      {"id":"c","sourceRef":{"warehouseItemId":"whi-late"}}],"relations":[{"id":"r"}]})");
  write_document("m2.json", R"({"formatVersion":"0.2","assets":[]})");
  write_document("m3.json", R"({"formatVersion":"0.3","assets":[{"id":"x"}]})");
  auto first = migrate();
  ASSERT_TRUE(first) << first.error();
  // One document of each outcome: m1 gets a draft from the two assets that resolve, m2 fails on
  // its version, and m3 is readable but yields no selection, so no draft is made for it.
  EXPECT_EQ(kiv::json::write_compact(*first),
            R"({"schemaVersion":"0.1","totalDocuments":3,"migratedCount":1,"unchangedCount":0,)"
            R"("unresolvedOnlyCount":1,"failedCount":1,"items":[)"
            R"({"recipeId":"m1","targetDraftId":"recipe-draft-legacy-m1","status":"created","draftRevision":1,)"
            R"("migratedSelections":2,"unresolvedAssets":[{"assetId":"c","reason":"missing_local_copy"}],)"
            R"("hasGraphSettings":true},)"
            R"({"recipeId":"m2","targetDraftId":"recipe-draft-legacy-m2","status":"failed","draftRevision":null,)"
            R"("migratedSelections":0,"unresolvedAssets":[{"assetId":"document","reason":"unsupported_version"}],)"
            R"("hasGraphSettings":false},)"
            R"({"recipeId":"m3","targetDraftId":"recipe-draft-legacy-m3","status":"unresolved_only",)"
            R"("draftRevision":null,"migratedSelections":0,"unresolvedAssets":[{"assetId":"x","reason":"entity_only"}],)"
            R"("hasGraphSettings":false}]})");
  // Reads the draft back through the request handler, which shows that it was stored and not just
  // reported.
  auto stored = rd::handle_recipe_draft_request(
      drafts, "recipeDraft.get", Value{{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-legacy-m1"}});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["document"]["title"], "Mine");
  EXPECT_EQ((*stored)["document"]["selections"].size(), 2u);

  // With nothing new to add the draft is not written again, so its revision stays 1. The selection
  // count still tells the two that the document yields.
  auto second = migrate();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["items"][0]["status"], "unchanged");
  EXPECT_EQ((*second)["items"][0]["draftRevision"], 1);
  EXPECT_EQ((*second)["items"][0]["migratedSelections"], 2);
  EXPECT_EQ((*second)["unchangedCount"], 1);

  // A local copy appears: the draft gains its selection.
  add_copy("cpy-late", "whi-late", "late bytes");
  auto third = migrate();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ((*third)["items"][0]["status"], "updated");
  EXPECT_EQ((*third)["items"][0]["draftRevision"], 2);
  // Counts all the selections the document yields, not just the one added now. An updated draft
  // counts towards migratedCount just like a created one.
  EXPECT_EQ((*third)["items"][0]["migratedSelections"], 3);
  EXPECT_EQ((*third)["migratedCount"], 1);
  auto grown = dm::find_existing_draft(drafts, "recipe-draft-legacy-m1");
  // Two layers to check: whether the lookup worked, then whether it found a draft. An unknown id,
  // as in the last line, is a lookup that worked and found nothing.
  ASSERT_TRUE(grown && grown->has_value());
  EXPECT_EQ((*grown)->revision, 2u);
  EXPECT_EQ((*grown)->selection_keys.size(), 3u);
  EXPECT_FALSE(dm::find_existing_draft(drafts, "recipe-draft-legacy-none")->has_value());
}

TEST_F(LegacyDocumentsTest, RemovedSelectionsReturnAndFailuresKeepEarlierDrafts) {
  write_document("a.json", R"({"formatVersion":"0.3","assets":[{"id":"a","sourceRef":{"provider":"booth","productId":"1"}}]})");
  write_document("b.json", R"({"formatVersion":"0.3","assets":[{"id":"b","sourceRef":{"provider":"booth","productId":"2"}}]})");
  ASSERT_TRUE(migrate());
  // A selection removed from a migrated draft is added again.
  Value save = {{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-legacy-b"}, {"title", "b"},
                {"baseRevision", std::uint64_t{1}}};
  // Saving an empty list on base revision 1 makes revision 2; the migration then puts the
  // selection back as revision 3.
  save["selections"] = Value::array();
  ASSERT_TRUE(rd::handle_recipe_draft_request(drafts, "recipeDraft.save", save));
  auto again = migrate();
  ASSERT_TRUE(again) << again.error();
  // Draft "a" still holds its selection and is left alone, so the change to one draft does not
  // touch the other.
  EXPECT_EQ((*again)["items"][0]["status"], "unchanged");
  EXPECT_EQ((*again)["items"][1]["status"], "updated");
  EXPECT_EQ((*again)["items"][1]["draftRevision"], 3);

  // A later document whose draft cannot take its selection fails the run;
  // the drafts written before it stay.
  write_document("0first.json",
                 R"({"formatVersion":"0.3","assets":[{"id":"z","sourceRef":{"provider":"booth","productId":"9"}}]})");
  save["selections"] = Value::array();
  // From 100 to 611 makes 512 selections, the most a draft takes, and booth:2 is not one of them;
  // the migration would have to add it as number 513.
  for (int i = 100; i < 612; ++i) {
    save["selections"].push_back(Value{{"identity", "booth:" + std::to_string(i)}, {"displayName", "p"},
                                       {"source", "cloud"}, {"variantName", nullptr}, {"shopName", nullptr},
                                       {"warehouseItemId", nullptr}});
  }
  // The base must be the revision the last migration left, 3.
  save["baseRevision"] = std::uint64_t{3};
  ASSERT_TRUE(rd::handle_recipe_draft_request(drafts, "recipeDraft.save", save));
  auto full = migrate();
  // Unlike an unreadable document, which is one failed item in a finished run, a draft that
  // refuses its selection ends the run with an error.
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "invalid_params");
  // "0first" sorts before "a" and "b", so its draft was written before "b" failed, and nothing
  // takes it back.
  auto kept = dm::find_existing_draft(drafts, "recipe-draft-legacy-0first");
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->revision, 1u);
}

}  // namespace legacy_recipe_documents_test
