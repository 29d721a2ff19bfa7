// Draft materials and selection status over a real library database, real
// stored files and generated zip archives: package sources, member ids and
// names, the reasons of missing selections, the limits, and the copy checks
// they rest on.
#include "acquisition/recipe_draft/draft_materials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/recipe_draft/library_maintenance.hpp"
#include "common/hash.hpp"
#include "common/zip/zip_reader.hpp"
#include "orchestrator/time/clock.hpp"
#include "support/file_system_traits.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace draft_materials_test {

namespace fs = std::filesystem;
namespace dm = kiv::acquisition::draft_materials;
namespace rd = kiv::acquisition::recipe_draft;
namespace lm = kiv::acquisition::library_maintenance;
using kiv::json::Value;
using kiv::test_support::RawZipEntry;

// Library rows and local selections both carry a digest in this text form, so a selection built
// from the same bytes as a stored file finds that file's row.
std::string digest_of(const std::string& bytes) { return kiv::common::sha256_digest_text(bytes); }

// The expected id of a package inside an archive: the archive's copy id, a dash and the first 24
// hex digits of the SHA-256 of the decoded member name. The name is hashed before backslashes
// become slashes, so "Sub\Hair.UnityPackage" and the displayed "Sub/Hair.UnityPackage" would give
// different ids.
std::string member_id(const std::string& zip_copy, const std::string& decoded_name) {
  return zip_copy + "-" + kiv::common::sha256_hex(decoded_name).substr(0, 24);
}

// A library database, a managed root and a draft store beside it.
class DraftMaterialsTest : public ::testing::Test {
 protected:
  // The managed root has to exist before the first copy is written below it. The draft store gets
  // a sibling folder, so draft files never lie among the library's stored files.
  DraftMaterialsTest()
      : root(dir.path() / "data"),
        drafts(dir.path() / "recipe-selection-drafts", std::make_shared<kiv::orchestrator::FakeClock>()) {
    fs::create_directories(root);
  }

  // The values are joined straight into the SQL text, so ids and names must not contain a single
  // quote. The folder name is the id itself, which is why add_copy writes below root / item.
  void add_item(const std::string& id, const std::string& name) {
    db.exec("INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) VALUES ('" +
            id + "','" + name + "','" + id + "','imported_material','t');");
  }

  // A copy whose file holds `content` (written unless `write` is false),
  // recorded with `recorded` as its digest (the content's by default).
  fs::path add_copy(const std::string& id, const std::string& item, const std::string& relative,
                    const std::string& content, const std::vector<std::string>& products = {},
                    const std::string& role = "original", std::optional<std::string> recorded = std::nullopt) {
    // The relative path may name subfolders, as "expanded/cpy-zip/Pkg/Coat.unitypackage" does, so
    // the parents are created first.
    const fs::path stored = root / item / relative;
    fs::create_directories(stored.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before a test reads, extends or deletes the file. Binary mode keeps archive bytes unchanged
    // on every platform.
    std::ofstream(stored, std::ios::binary) << content;
    // A digest passed in differs from the file's real one on purpose: the row then describes other
    // bytes than those on disk, while the size below still comes from the real content.
    const std::string sha = recorded ? *recorded : digest_of(content);
    // Artifacts are keyed by digest. A second copy of the same bytes keeps the first artifact row
    // and adds just another copy row, which is how one digest comes to have two stored copies.
    db.exec("INSERT OR IGNORE INTO local_artifacts(artifact_sha256, size_bytes, inspection_state, first_seen_at) "
            "VALUES ('" + sha + "'," + std::to_string(content.size()) + ",'admitted','t');");
    // Each copy is stamped one second after the one before, starting at second 10, so creation
    // times follow the order of the calls. The seconds stay valid for the first 50 copies of a
    // test (10 to 59).
    db.exec("INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, role, "
            "created_at) VALUES ('" + id + "','" + sha + "','" + item + "','" + relative + "','" + stored.string() +
            "','" + role + "','2024-01-01T00:00:" + std::to_string(10 + serial++) + ".000Z');");
    // A product is mapped to the digest, not to the copy, so it applies to every copy with the
    // same bytes, in whatever item it lies. Repeating a mapping is harmless.
    for (const auto& product : products) {
      db.exec("INSERT OR IGNORE INTO artifact_mappings(artifact_sha256, product_id, channel, mapped_at) VALUES ('" +
              sha + "','" + product + "','download','t');");
    }
    return stored;
  }

  // Saves the whole selection list under one fixed draft id, replacing the list saved before. An
  // index in an answer is therefore a position in the latest call's list. A failed assertion here
  // leaves this helper but not the calling test.
  void save_draft(const std::vector<rd::Selection>& selections) {
    Value params = {{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-a"}, {"title", "A"}, {"baseRevision", revision}};
    params["selections"] = Value::array();
    for (const auto& s : selections) params["selections"].push_back(rd::serialize_draft_selection(s));
    auto saved = rd::handle_recipe_draft_request(drafts, "recipeDraft.save", params);
    ASSERT_TRUE(saved) << saved.error();
    // The next save must name the revision it builds on. The first save sends 0 and gets 1 back,
    // the second sends 1, and so on; without this line a later save would still send 0.
    revision = (*saved)["revision"];
  }

  // Asks for the materials of the draft that save_draft wrote. Draft, database and disk are passed
  // in anew each time, so a test can change files between two calls and compare the answers.
  rd::DraftResult<Value> materials() {
    return dm::handle_materials_for_line(Value{{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-a"}}, drafts, *db,
                                         root);
  }

  // Asks for the copy counts of the same draft. It takes the same three inputs as materials(), so
  // both answers can be compared over one library state.
  rd::DraftResult<Value> status() {
    return lm::handle_recipe_draft_selection_status(Value{{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-a"}},
                                                    drafts, *db, root);
  }

  // A cloud selection is identified by a product id such as "booth:1" and reaches stored files
  // through the product mappings.
  static rd::Selection cloud(const std::string& product) { return {product, "Product", "cloud"}; }
  // A local selection is identified by a content digest. With an item given, a copy of the same
  // bytes in another item does not satisfy it.
  static rd::Selection local(const std::string& digest, std::optional<std::string> item = std::nullopt) {
    rd::Selection s{digest, "File", "local"};
    s.warehouse_item_id = std::move(item);
    return s;
  }

  // Declared first because root and drafts are built from its path, and members are initialised in
  // declaration order. It is also destroyed last, after the database and the store.
  kiv::test_support::TempDir dir;
  kiv::zov_store::library_db_fixture::LibraryDb db;
  fs::path root;
  rd::RecipeDraftStore drafts;
  // The revision of the last successful save, 0 while no draft exists.
  std::uint64_t revision = 0;
  // Counts the copies added so far, for their creation times.
  int serial = 0;
};

// Eight selections meet a library with one usable package file, one archive with two usable
// packages, and several copies that must not count. Selections 0, 1 and 6 yield sources; 2, 3, 4,
// 5 and 7 are each reported missing with a reason.
TEST_F(DraftMaterialsTest, PackagesOfFilesAndZipMembers) {
  add_item("whi-b", "Beta");
  add_item("whi-a", "Alpha");
  add_item("whi-gone", "Removed");
  // The item's own row stays and removal is recorded separately, so a lookup that ignored this
  // table would still offer the item's copy.
  db.exec("INSERT INTO removed_local_entries(warehouse_item_id, removed_at) VALUES ('whi-gone','t');");
  // These bytes exist in whi-b alone. Selection 6 finds them by digest, while selection 7 asks for
  // them in whi-a and must fail.
  add_copy("cpy-pkg", "whi-b", "Body.unitypackage", "package bytes", {"booth:1"});
  // Shift_JIS member names without the UTF-8 flag, a backslash name, a name
  // with ":" (unsafe), a folder and a text file; ZIP64 records.
  const std::string sjis_name = "\x91\x66\x8D\xDE/\x88\xDF\x91\x95.unitypackage";
  // Two of the five entries count as packages. The extension is matched without regard to case,
  // and both stored and deflated members are listed. The unsafe name is left out without failing
  // the archive.
  const std::string zip = kiv::test_support::write_raw_zip(
      {RawZipEntry{.name = "Pack/", .content = ""}, RawZipEntry{.name = sjis_name, .content = "coat"},
       RawZipEntry{.name = "Sub\\Hair.UnityPackage", .content = "hair", .deflate = true},
       RawZipEntry{.name = "C:evil.unitypackage", .content = "evil"},
       RawZipEntry{.name = "readme.txt", .content = "hello"}},
      {.zip64 = true});
  add_copy("cpy-zip", "whi-a", "bundle.zip", zip, {"booth:2"});
  // The removed item's copy and a generated copy are never used.
  add_copy("cpy-hidden", "whi-gone", "x.unitypackage", "hidden", {"booth:3"});
  // Booth:3 now has two copies, one in a removed item and one generated. As neither is usable, the
  // product is expected to be "not_stored" rather than "no_package".
  add_copy("cpy-gen", "whi-a", "gen.unitypackage", "generated", {"booth:3"}, "generated_vpm");
  // A zip without packages, and a text file.
  add_copy("cpy-txt", "whi-b", "notes.txt", "notes", {"booth:4"});
  // This archive is readable but lists just a text file, so its product is stored and yet offers
  // nothing to import.
  add_copy("cpy-zip2", "whi-b", "docs.zip", kiv::test_support::write_raw_zip({{.name = "a.txt", .content = "a"}}),
           {"booth:5"});
  // Selections 0 and 6 reach the same file, once by product and once by digest, and must end up in
  // one source with the indices 0 and 6.
  save_draft({cloud("booth:1"), cloud("booth:2"), cloud("booth:3"), cloud("booth:4"), cloud("booth:5"),
              cloud("booth:9"), local(digest_of("package bytes")), local(digest_of("package bytes"), "whi-a")});

  auto answer = materials();
  ASSERT_TRUE(answer) << answer.error();
  // The expected name comes from the library's own decoder, so this test checks ids, order and
  // grouping rather than the decoding itself.
  const std::string sjis_decoded = kiv::common::zip::decode_zip_entry_name(sjis_name);
  // Written with the Japanese name first; the order is settled below. Archive members carry the
  // product ids of their archive, since they have no artifact row of their own here.
  const Value expected_sources = Value::array({
      Value{{"sourceId", member_id("cpy-zip", sjis_decoded)}, {"itemId", "whi-a"}, {"itemName", "Alpha"},
            {"name", sjis_decoded}, {"productIds", {"booth:2"}}, {"selectionIndices", {1}}},
      Value{{"sourceId", member_id("cpy-zip", "Sub\\Hair.UnityPackage")}, {"itemId", "whi-a"}, {"itemName", "Alpha"},
            {"name", "Sub/Hair.UnityPackage"}, {"productIds", {"booth:2"}}, {"selectionIndices", {1}}},
      Value{{"sourceId", "cpy-pkg"}, {"itemId", "whi-b"}, {"itemName", "Beta"}, {"name", "Body.unitypackage"},
            {"productIds", {"booth:1"}}, {"selectionIndices", {0, 6}}},
  });
  // Alpha's members come before Beta's file whatever their ids; within an
  // item the names decide.
  const bool sjis_first = sjis_decoded < std::string("Sub/Hair.UnityPackage");
  Value sources = expected_sources;
  // Strings compare by unsigned bytes. The decoded name starts with a non-ASCII character, whose
  // first UTF-8 byte is above 0x7F, while "Sub/..." starts with 0x53, so the two are swapped.
  if (!sjis_first) std::swap(sources[0], sources[1]);
  EXPECT_EQ((*answer)["sources"], sources);
  // "not_stored" means no usable copy was found: removed or generated (2), never mapped (5), or
  // not in the requested item (7). "no_package" means a copy is at hand but holds no package: a
  // text file (3) or an archive without one (4).
  EXPECT_EQ((*answer)["missing"], Value::array({Value{{"index", 2}, {"reason", "not_stored"}},
                                                Value{{"index", 3}, {"reason", "no_package"}},
                                                Value{{"index", 4}, {"reason", "no_package"}},
                                                Value{{"index", 5}, {"reason", "not_stored"}},
                                                Value{{"index", 7}, {"reason", "not_stored"}}}));
  EXPECT_EQ((*answer)["draftId"], "recipe-draft-a");
  EXPECT_EQ((*answer)["revision"], 1);
}

// The database rows stay intact in all three cases and just the disk disagrees with them, so the
// reasons must come from looking at the files.
TEST_F(DraftMaterialsTest, ReasonsForCopiesThatAreNotAtHand) {
  add_item("whi-a", "Alpha");
  // Same size, other bytes: changed. Deleted: missing. Size differs: changed.
  add_copy("cpy-edit", "whi-a", "edit.unitypackage", "original", {}, "original", digest_of("ORIGINAL"));
  const fs::path gone = add_copy("cpy-gone", "whi-a", "gone.unitypackage", "gone", {"booth:7"});
  // The copy row and its product mapping remain, so the copy is still found and reported as
  // "missing", not as "not_stored".
  fs::remove(gone);
  const fs::path longer = add_copy("cpy-long", "whi-a", "long.unitypackage", "long", {"booth:8"});
  // The recorded size is 4 bytes and the file now holds "longer", 6 bytes.
  std::ofstream(longer, std::ios::app) << "er";
  // The edited copy is selected by its recorded digest. The digest of the bytes now on disk has no
  // row in the library.
  save_draft({local(digest_of("ORIGINAL")), cloud("booth:7"), cloud("booth:8")});
  auto answer = materials();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["sources"], Value::array());
  // Selection 0 passes a size comparison, since "original" and "ORIGINAL" both have 8 bytes, and
  // is caught by the digest alone.
  EXPECT_EQ((*answer)["missing"], Value::array({Value{{"index", 0}, {"reason", "content_changed"}},
                                                Value{{"index", 1}, {"reason", "missing"}},
                                                Value{{"index", 2}, {"reason", "content_changed"}}}));

  // The selection status counts stored and present copies from sizes alone.
  auto counted = status();
  ASSERT_TRUE(counted) << counted.error();
  // Index 0 therefore counts as present although materials() calls it changed: 8 bytes are
  // recorded and 8 are found. Index 2 has 6 bytes against 4 and is not present. Both failing
  // copies share the state "missing", since this answer has no separate state for a changed size.
  EXPECT_EQ((*counted)["items"], Value::array({
                                     Value{{"index", 0}, {"storedCopies", 1}, {"presentCopies", 1}, {"state", "present"}},
                                     Value{{"index", 1}, {"storedCopies", 1}, {"presentCopies", 0}, {"state", "missing"}},
                                     Value{{"index", 2}, {"storedCopies", 1}, {"presentCopies", 0}, {"state", "missing"}},
                                 }));
}

// A package can be known both as an archive member and as an expanded file of its own. While the
// archive is present the two must merge into one source, and a digest without any copy row may
// still be found inside an archive.
TEST_F(DraftMaterialsTest, ExpandedMembersAndFallbackArchives) {
  add_item("whi-a", "Alpha");
  add_item("whi-b", "Beta");
  const std::string zip = kiv::test_support::write_raw_zip(
      {{.name = "Pkg\\Coat.unitypackage", .content = "coat"}, {.name = "Pkg/Read.txt", .content = "read"}});
  // The upper-case extension shows that archives are recognised whatever the case of ".zip".
  add_copy("cpy-zip", "whi-a", "coat.ZIP", zip, {"booth:1"});
  // The expanded members carry the product too; the zip is present, so the
  // cloud selection sees each package once, as a member of the zip.
  add_copy("cpy-m1", "whi-a", "expanded/cpy-zip/Pkg/Coat.unitypackage", "coat", {"booth:1"});
  // Both paths have the form expanded/<archive copy id>/<member path>. That prefix ties an
  // expanded file to its archive, so "Pkg/Coat.unitypackage" can be matched with the member stored
  // as "Pkg\Coat.unitypackage".
  add_copy("cpy-m2", "whi-a", "expanded/cpy-zip/Pkg/Read.txt", "read", {"booth:1"});
  // A package known only inside another item's zip (no copy of its own).
  add_copy("cpy-zip-b", "whi-b", "b.zip",
           kiv::test_support::write_raw_zip({{.name = "Hair.unitypackage", .content = "hair"}}));
  // Selection 1 names the expanded package by digest, 2 an expanded text file, 3 bytes found just
  // inside b.zip, 4 the same bytes but limited to the wrong item, and 5 bytes that exist nowhere.
  save_draft({cloud("booth:1"), local(digest_of("coat")), local(digest_of("read")), local(digest_of("hair")),
              local(digest_of("hair"), "whi-a"), local(digest_of("nowhere"))});

  auto answer = materials();
  ASSERT_TRUE(answer) << answer.error();
  const std::string coat_id = member_id("cpy-zip", "Pkg\\Coat.unitypackage");
  // Selections 0 and 1 meet in the archive member, not in cpy-m1. Hair has no product ids because
  // b.zip was added without any.
  EXPECT_EQ((*answer)["sources"],
            Value::array({Value{{"sourceId", coat_id}, {"itemId", "whi-a"}, {"itemName", "Alpha"},
                                {"name", "Pkg/Coat.unitypackage"}, {"productIds", {"booth:1"}},
                                {"selectionIndices", {0, 1}}},
                          Value{{"sourceId", member_id("cpy-zip-b", "Hair.unitypackage")}, {"itemId", "whi-b"},
                                {"itemName", "Beta"}, {"name", "Hair.unitypackage"},
                                {"productIds", Value::array()}, {"selectionIndices", {3}}}}));
  // The text file is stored but is no package. The search inside archives respects the item limit
  // too, so index 4 fails although index 3 finds the same bytes in whi-b.
  EXPECT_EQ((*answer)["missing"], Value::array({Value{{"index", 2}, {"reason", "no_package"}},
                                                Value{{"index", 4}, {"reason", "not_stored"}},
                                                Value{{"index", 5}, {"reason", "not_stored"}}}));

  // With the zip gone, the members are plain copies again.
  fs::remove(root / "whi-a" / "coat.ZIP");
  answer = materials();
  ASSERT_TRUE(answer) << answer.error();
  // The source id is now the plain copy id, and selections 0 and 1 still share one source, reached
  // by product and by digest.
  EXPECT_EQ((*answer)["sources"][0]["sourceId"], "cpy-m1");
  EXPECT_EQ((*answer)["sources"][0]["selectionIndices"], Value::array({0, 1}));
}

// A member expanded while its code page 932 name ("コート") was read as code
// page 437 keeps that path: it is still known as the member of its archive.
TEST_F(DraftMaterialsTest, MembersRecordedUnderTheCodePage437ReadingOfTheirName) {
  add_item("whi-a", "Alpha");
  // The raw bytes carry no UTF-8 flag. Read as code page 932 they are three characters, 83 52, 81
  // 5B and 83 67; read as code page 437 each byte is a character of its own.
  const std::string raw = "\x83\x52\x81\x5B\x83\x67.unitypackage";
  add_copy("cpy-zip", "whi-a", "coat.zip", kiv::test_support::write_raw_zip({{.name = raw, .content = "coat"}}));
  // The recorded path holds the second reading, so comparing it with the name decoded today would
  // not find the member.
  add_copy("cpy-m1", "whi-a", "expanded/cpy-zip/" + kiv::common::zip::zip_entry_name_read_as_cp437(raw), "coat");
  save_draft({local(digest_of("coat"))});
  auto answer = materials();
  ASSERT_TRUE(answer) << answer.error();
  // Both the id and the name use today's reading. If the match failed, the source id would be
  // cpy-m1 and the garbled path would show.
  EXPECT_EQ((*answer)["sources"],
            Value::array({Value{{"sourceId", member_id("cpy-zip", "コート.unitypackage")}, {"itemId", "whi-a"},
                                {"itemName", "Alpha"}, {"name", "コート.unitypackage"},
                                {"productIds", Value::array()}, {"selectionIndices", {0}}}}));
  EXPECT_EQ((*answer)["missing"], Value::array());
}

// Each limit is tried at its last accepted value and at one more. Each archive has its own
// product, so every request opens just the archive under test.
TEST_F(DraftMaterialsTest, EntryAndSourceLimits) {
  add_item("whi-a", "Alpha");
  // Builds an archive of empty entries p0, p1 and so on. The suffix decides whether they count as
  // packages or as folders.
  auto zip_of = [](std::size_t entries, const char* suffix) {
    std::vector<RawZipEntry> list(entries);
    for (std::size_t i = 0; i < entries; ++i) list[i].name = "p" + std::to_string(i) + suffix;
    return kiv::test_support::write_raw_zip(list);
  };
  add_copy("cpy-4096", "whi-a", "a.zip", zip_of(4096, ".unitypackage"), {"booth:1"});
  add_copy("cpy-4097", "whi-a", "b.zip", zip_of(4097, ".unitypackage"), {"booth:2"});
  save_draft({cloud("booth:1")});
  auto answer = materials();
  ASSERT_TRUE(answer) << answer.error();
  // Exactly 4096 sources are still listed in full.
  EXPECT_EQ((*answer)["sources"].size(), 4096u);
  save_draft({cloud("booth:2")});
  answer = materials();
  ASSERT_FALSE(answer);
  // One source more fails the whole request; the list is not cut short at 4096.
  EXPECT_EQ(answer.error(), "library_too_large");

  // Names ending in a slash are folders and give no sources, so the limit of 4096 sources cannot
  // interfere and the entry count alone is tested.
  add_copy("cpy-100000", "whi-a", "c.zip", zip_of(100000, "/"), {"booth:3"});
  add_copy("cpy-100001", "whi-a", "d.zip", zip_of(100001, "/"), {"booth:4"});
  save_draft({cloud("booth:3")});
  answer = materials();
  ASSERT_TRUE(answer) << answer.error();
  // An archive of 100000 entries is read to its end and found to hold no package.
  EXPECT_EQ((*answer)["missing"], Value::array({Value{{"index", 0}, {"reason", "no_package"}}}));
  save_draft({cloud("booth:4")});
  answer = materials();
  ASSERT_FALSE(answer);
  // With 100001 entries the request fails with an error of its own, instead of reporting the
  // selection as missing.
  EXPECT_EQ(answer.error(), "archive_too_large");
}

// Two items hold the same bytes, so there is one artifact row with two copy rows, and deleting one
// file leaves one of two copies present.
TEST_F(DraftMaterialsTest, SelectionStatusCounts) {
  add_item("whi-a", "Alpha");
  add_item("whi-b", "Beta");
  const std::string bytes = "shared";
  add_copy("cpy-1", "whi-a", "one.unitypackage", bytes, {"booth:1"});
  const fs::path gone = add_copy("cpy-2", "whi-b", "two.unitypackage", bytes, {"booth:1"});
  fs::remove(gone);
  // A draft without selections is valid and gives an empty list, not an error.
  save_draft({});
  auto counted = status();
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, (Value{{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-a"}, {"revision", 1},
                             {"items", Value::array()}}));
  save_draft({cloud("booth:1"), cloud("booth:2"), local(digest_of(bytes), "whi-b"), local(digest_of(bytes))});
  counted = status();
  ASSERT_TRUE(counted) << counted.error();
  // One present copy is enough for "present" (indices 0 and 3, one of two). Index 2 is limited to
  // whi-b, whose single copy was deleted, so it is "missing". No stored copy at all gives
  // "not_stored".
  EXPECT_EQ((*counted)["items"],
            Value::array({Value{{"index", 0}, {"storedCopies", 2}, {"presentCopies", 1}, {"state", "present"}},
                          Value{{"index", 1}, {"storedCopies", 0}, {"presentCopies", 0}, {"state", "not_stored"}},
                          Value{{"index", 2}, {"storedCopies", 1}, {"presentCopies", 0}, {"state", "missing"}},
                          Value{{"index", 3}, {"storedCopies", 2}, {"presentCopies", 1}, {"state", "present"}}}));
  auto unknown = lm::handle_recipe_draft_selection_status(
      Value{{"schemaVersion", "0.1"}, {"draftId", "recipe-draft-zz"}}, drafts, *db, root);
  // An id that is well formed but was never saved is an error, unlike the empty draft above.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "draft_not_found");
}

// Slash and backslash both separate segments. An empty segment, "." or ".." makes a path unsafe,
// which covers leading, trailing and doubled separators, and so does a colon anywhere.
TEST(DraftMaterialChecks, SafeMemberPaths) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"a/b.unitypackage", true}, {"a\\b\\c.unitypackage", true}, {"x.unitypackage", true},
      {"/a", false},              {"\\a", false},                  {"a//b", false},
      {"a/./b", false},           {"a/../b", false},               {"..", false},
      {"a/", false},              {"", false},                     {"C:a", false},
      {"a:b/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dm::is_safe_member_path(c.path), c.safe) << c.path;
  // The explicit length keeps the NUL inside the string. In the table above, a C string would end
  // at it and test plain "a".
  EXPECT_FALSE(dm::is_safe_member_path(std::string("a\0b", 3)));
}

// Groups are keyed by source id. The first addition fixes item, name and products; later ones for
// the same id add just their selection index.
TEST(DraftMaterialChecks, SourceGroupsKeepTheirFirstAddition) {
  dm::SourceGroups groups;
  dm::add_selection_to_source_group(groups, "z", "whi-1", "Item", "first", {"booth:1"}, 3);
  // Comes with another item, another name and no products, none of which may replace what the
  // first call stored.
  dm::add_selection_to_source_group(groups, "z", "whi-2", "Other", "second", {}, 1);
  dm::add_selection_to_source_group(groups, "z", "whi-2", "Other", "second", {}, 3);
  dm::add_selection_to_source_group(groups, "a", "whi-3", "Item", "third", {}, 0);
  const Value written = dm::write_package_source_groups(groups);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["sourceId"], "a");
  // Indices arrived as 3, 1, 3 and are written as 1, 3: sorted and without repeats. The group "a"
  // is written first although it was added last.
  EXPECT_EQ(written[1], (Value{{"sourceId", "z"}, {"itemId", "whi-1"}, {"itemName", "Item"}, {"name", "first"},
                               {"productIds", {"booth:1"}}, {"selectionIndices", {1, 3}}}));
}

// Calls the copy checks directly on hand-made rows, without a database, to tell apart verified,
// changed and unavailable content.
TEST(DraftMaterialChecks, VerificationIsMemoisedAndSelectionByDistribution) {
  kiv::test_support::TempDir dir;
  const fs::path root = dir.path();
  // Writes a file named after the id and a row whose size matches it, so a difference shows in the
  // digest alone. Passing another digest as recorded is how a changed copy is made.
  auto row = [&](const std::string& id, const std::string& content, const std::string& recorded,
                 kiv::zov_store::CopyRole role = kiv::zov_store::CopyRole::Original) {
    dm::CopyEvidenceRow r;
    r.copy = kiv::zov_store::ArtifactCopy{id, "whi-1", recorded, id, (root / id).string(), role, "t"};
    r.size_bytes = content.size();
    kiv::test_support::write_text(root / id, content);
    return r;
  };
  const dm::CopyEvidenceRow good = row("good", "bytes", digest_of("bytes"));
  const dm::CopyEvidenceRow edited = row("edited", "bytes", digest_of("BYTES"));
  const dm::CopyEvidenceRow generated = row("gen", "g", digest_of("g"), kiv::zov_store::CopyRole::GeneratedVpm);
  dm::CopyEvidenceRow folder = row("folder-file", "x", digest_of("x"));
  fs::create_directories(root / "dir");
  // The path now leads to a folder instead of the file that row() wrote, so there is no regular
  // file to read.
  folder.copy.stored_path = (root / "dir").string();
  dm::CopyEvidenceRow link = row("link", "bytes", digest_of("bytes"));
  // row() has already written a plain file under this name, which must go before the link can take
  // its place.
  fs::remove(root / "link");
  // The link's target has exactly the recorded bytes, so a refusal can come just from its being a
  // link. Where links cannot be made, the whole test is skipped, including the checks below that
  // need none.
  if (!kiv::test_support::make_symlink(root / "good", root / "link")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  // Holds pointers to the local rows, which must therefore outlive every use of the list.
  const std::vector<const dm::CopyEvidenceRow*> all = {&good, &edited, &generated, &folder, &link};
  auto context = dm::new_copy_check_context(root, all);
  EXPECT_EQ(dm::verify_copy_content(context, good), dm::CopyCheck::Verified);
  EXPECT_EQ(dm::verify_copy_content(context, edited), dm::CopyCheck::Changed);
  EXPECT_EQ(dm::verify_copy_content(context, folder), dm::CopyCheck::Unavailable);
  EXPECT_EQ(dm::verify_copy_content(context, link), dm::CopyCheck::Unavailable);
  // The second check of a copy reads nothing: the file is gone, the answer stays.
  fs::remove(root / "good");
  EXPECT_EQ(dm::verify_copy_content(context, good), dm::CopyCheck::Verified);
  // The memo belongs to one context. A new one starts empty and would look at the disk again.
  EXPECT_EQ(dm::new_copy_check_context(root, all).verification_memo.size(), 0u);

  // Selection goes by role alone: the changed, folder and link rows are still among the four
  // originals, since content is checked separately. The distribution text is matched exactly, so
  // "Original" finds nothing.
  EXPECT_EQ(dm::select_item_copies_by_distribution(all, "whi-1", "generated_vpm"),
            (std::vector<const dm::CopyEvidenceRow*>{&generated}));
  EXPECT_EQ(dm::select_item_copies_by_distribution(all, "whi-1", "original").size(), 4u);
  EXPECT_TRUE(dm::select_item_copies_by_distribution(all, "whi-1", "Original").empty());
}

}  // namespace draft_materials_test
