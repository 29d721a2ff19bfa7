/*
 * Checks how recorded copies are classified against real files in a temporary tree, and how those
 * verdicts become counts, byte sums and per-item summaries. One table of paths, sizes and expected
 * verdicts runs through a reusable checker, a single call and a threaded batch, so the three must
 * agree. The counting test writes no files and hands in its own map from copy id to verdict. The
 * rows start from one helper that gives them the same item and digest, which a test overwrites
 * where it needs others.
 */
#include "acquisition/library_view/copy_presence.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace copy_presence_test {

namespace fs = std::filesystem;
namespace lv = kiv::acquisition::library_view;
using lv::CopyPresence;
using kiv::test_support::write_text;

// The item id is fixed whatever folder the path lies in, and relative_path gets just the file
// name. A test about another item or digest has to set those fields itself.
lv::CopyEvidenceRow row(const std::string& id, const fs::path& path, std::uint64_t size) {
  lv::CopyEvidenceRow r;
  r.copy.copy_id = id;
  r.copy.warehouse_item_id = "whi-1";
  r.copy.artifact_sha256 = "sha256:" + std::string(64, 'a');
  r.copy.relative_path = path.filename().string();
  r.copy.stored_path = path.string();
  r.size_bytes = size;
  return r;
}

TEST(CopyPresence, ClassifiesRealTrees) {
  kiv::test_support::TempDir tmp;
  const fs::path root = tmp.path() / "lib";
  // "lib2" starts with the same letters as "lib", so comparing the paths as plain text would
  // wrongly put its files inside the root.
  const fs::path outside = tmp.path() / "lib2";
  write_text(root / "whi-1" / "a.zip", "12345");
  write_text(outside / "o.zip", "12345");
  write_text(outside / "sub" / "o.zip", "12345");
  fs::create_directories(root / "whi-1" / "folder.zip");
  // Where links cannot be made, the cases without them still run.
  const bool links = kiv::test_support::make_symlink(root / "whi-1" / "a.zip", root / "whi-1" / "link.zip") &&
                     kiv::test_support::make_symlink(outside, root / "escape");

  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t size;
    CopyPresence expected;
  };
  // a.zip holds 5 bytes, so a recorded 5 is Present while 4 and 6 are both Changed. Below the root
  // a path with nothing there is Missing; a folder, or a path outside the root, is Unreadable even
  // when the size would fit.
  std::vector<Case> cases = {
      {"present", root / "whi-1" / "a.zip", 5, CopyPresence::Present},
      {"one byte more recorded", root / "whi-1" / "a.zip", 6, CopyPresence::Changed},
      {"one byte less recorded", root / "whi-1" / "a.zip", 4, CopyPresence::Changed},
      {"deleted file", root / "whi-1" / "gone.zip", 5, CopyPresence::Missing},
      {"deleted item folder", root / "whi-9" / "a.zip", 5, CopyPresence::Missing},
      {"file under a file", root / "whi-1" / "a.zip" / "x", 5, CopyPresence::Missing},
      {"folder at the path", root / "whi-1" / "folder.zip", 0, CopyPresence::Unreadable},
      {"outside the root, prefix alike", outside / "o.zip", 5, CopyPresence::Unreadable},
      {"doubled separator", root.string() + "/whi-1//a.zip", 5, CopyPresence::Present},
      // The data moved away: not known to be gone, whatever was left at the
      // old place.
      {"stored under a data root that is gone", tmp.path() / "moved away" / "whi-1" / "a.zip", 5,
       CopyPresence::Unreadable},
      {"stored under a data root left as an empty folder", tmp.path() / "left empty" / "whi-1" / "a.zip", 5,
       CopyPresence::Unreadable},
      {"stored under a data root that is now a file", tmp.path() / "left a file" / "whi-1" / "a.zip", 5,
       CopyPresence::Unreadable},
      {"stored under another data root that holds the item, not the file", outside / "sub" / "gone.zip", 5,
       CopyPresence::Unreadable},
  };
  // The table holds only paths, so these leftovers can be made after it, but they must exist
  // before the first classification. "moved away" is never created: that is its case.
  fs::create_directories(tmp.path() / "left empty");
  write_text(tmp.path() / "left a file", "x");
  // The three cases need both links, so they are added only if both were made.
  if (links) {
    cases.insert(cases.end(), {
        {"link to a good file", root / "whi-1" / "link.zip", 5, CopyPresence::Unreadable},
        {"through a linked folder leading out", root / "escape" / "o.zip", 5, CopyPresence::Unreadable},
        {"in a folder of a linked folder leading out", root / "escape" / "sub" / "o.zip", 5,
         CopyPresence::Unreadable},
    });
  }
  // One checker serves all the cases in turn, so a verdict must not depend on the paths it looked
  // at before. The call under the root starts from the root each time.
  auto checker = lv::new_copy_presence_checker(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lv::classify_copy_presence(checker, row("c", c.path, c.size)), c.expected);
    EXPECT_EQ(lv::classify_copy_presence_under_root(root, row("c", c.path, c.size)), c.expected);
  }

  // Many copies examined at once on several threads: each as alone.
  std::vector<lv::CopyEvidenceRow> many;
  // The table is repeated whole, so row i belongs to case i % cases.size(): with the 13 cases that
  // need no links, row 14 is case 1. Adding rows in another order would break the check below.
  for (int n = 0; n < 500; ++n) {
    for (const auto& c : cases) many.push_back(row("c", c.path, c.size));
  }
  lv::CopyPresenceWork work(root, many, 4);
  const lv::PresenceByPosition presence = work.take();
  ASSERT_EQ(presence.words.size(), many.size());
  // Every row has the copy id "c", so an id could not tell them apart; the lookup gets the same
  // elements of many that the work was given. ASSERT stops at the first wrong one instead of
  // reporting thousands.
  for (std::size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(presence.of(many[i]), cases[i % cases.size()].expected) << cases[i % cases.size()].name;
  }

  // Without the root nothing is present or changed.
  EXPECT_EQ(lv::classify_copy_presence_under_root(tmp.path() / "none", row("c", root / "whi-1" / "a.zip", 5)),
            CopyPresence::Unreadable);
  // b.zip was never written, so it is Missing even with no root, while a.zip, which does exist,
  // can only be called Unreadable.
  EXPECT_EQ(lv::classify_copy_presence_under_root(tmp.path() / "none", row("c", root / "whi-1" / "b.zip", 5)),
            CopyPresence::Missing);
  const std::vector<lv::CopyEvidenceRow> rootless = {row("c", root / "whi-1" / "a.zip", 5),
                                                     row("c", root / "whi-1" / "b.zip", 5)};
  // The batch has to give the same two verdicts as the single calls, in the order of its rows.
  lv::CopyPresenceWork without_root(tmp.path() / "none", rootless, 4);
  EXPECT_EQ(without_root.take().words, (std::vector<CopyPresence>{CopyPresence::Unreadable, CopyPresence::Missing}));
  // The skip comes last, so every check that needs no links has already run.
  if (!links) GTEST_SKIP() << kiv::test_support::kNoSymlinks << " (the cases without links passed)";
}

TEST(CopyPresence, CountsAndSums) {
  kiv::test_support::TempDir tmp;
  // Each row records 10 bytes at a path this test never creates; the verdicts come from the maps
  // below, matched by copy id.
  auto r = [](const std::string& id, bool generated = false, bool superseded = false) {
    lv::CopyEvidenceRow x = row(id, "/x/" + id, 10);
    if (generated) x.copy.role = kiv::zov_store::CopyRole::GeneratedVpm;
    x.superseded = superseded;
    return x;
  };
  // Comparing the whole text fixes the order of the keys too. With no rows there is no
  // unexpandedArchives key at all.
  EXPECT_EQ(lv::build_copy_presence_counts({}, {}).dump(),
            R"({"state":"cloud_only","storedCopies":0,"presentCopies":0,"missingCopies":0,"changedCopies":0,)"
            R"("unreadableCopies":0,"supersededGeneratedCopies":0,"currentGeneratedCopies":0,)"
            R"("productionQualification":"not_evaluated"})");

  std::vector<lv::CopyEvidenceRow> rows = {r("a"), r("b"), r("c")};
  lv::PresenceMap map{{"a", CopyPresence::Present}, {"b", CopyPresence::Changed}, {"c", CopyPresence::Unreadable}};
  // One unreadable copy decides the state, although another is present and a third changed.
  EXPECT_EQ(lv::build_copy_presence_counts(rows, map)["state"], "unreadable");
  map = {{"a", CopyPresence::Present}, {"b", CopyPresence::Present}, {"c", CopyPresence::Missing}};
  EXPECT_EQ(lv::build_copy_presence_counts(rows, map)["state"], "partial");
  // Only a and b are present, so the sum is 10 + 10; the missing c adds nothing, though its size
  // is recorded.
  EXPECT_EQ(lv::sum_present_copy_bytes(rows, map), 20u);
  map["c"] = CopyPresence::Present;
  EXPECT_EQ(lv::build_copy_presence_counts(rows, map)["state"], "present");

  // Generated copies: superseded or changed ones are not current. Zip
  // archives count until expanded, whatever the case of the extension.
  rows = {r("g1", true), r("g2", true, true), r("g3", true)};
  rows[0].copy.relative_path = "pkg.ZIP";
  rows[1].copy.relative_path = "pkg.zip";
  rows[1].expansion_state = "expanded";
  rows[2].copy.relative_path = "pkg.zip.txt";
  map = {{"g1", CopyPresence::Present}, {"g2", CopyPresence::Present}, {"g3", CopyPresence::Changed}};
  // g1 is both the one current copy and the one unexpanded archive. g2 is superseded and already
  // expanded; g3 is changed, and its name ends in .txt.
  auto counts = lv::build_copy_presence_counts(rows, map);
  EXPECT_EQ(counts["supersededGeneratedCopies"], 1);
  EXPECT_EQ(counts["currentGeneratedCopies"], 1);
  EXPECT_EQ(counts["unexpandedArchives"], 1);
}

TEST(CopyPresence, ItemSummaries) {
  kiv::test_support::TempDir tmp;
  const fs::path root = tmp.path() / "lib";
  write_text(root / "whi-1" / "a.zip", "12345");
  auto present = row("a", root / "whi-1" / "a.zip", 5);
  present.product_ids = {"booth:1"};
  // No folder whi-2 is made, so this copy is Missing. It needs its own digest, or the second item
  // below would match both copies.
  auto missing = row("b", root / "whi-2" / "b.zip", 5);
  missing.copy.warehouse_item_id = "whi-2";
  missing.copy.artifact_sha256 = "sha256:" + std::string(64, 'b');
  // The cloud item finds its copy by product id, the first local one by digest. The last has the
  // digest of a copy that is present but names another warehouse item, so that copy does not count
  // for it.
  const std::vector<kiv::json::Value> items = {
      {{"source", "cloud"}, {"identity", "booth:1"}},
      {{"source", "local"}, {"identity", missing.copy.artifact_sha256}},
      {{"source", "local"}, {"identity", present.copy.artifact_sha256}, {"warehouseItemId", "whi-other"}},
  };
  // The 4 is the index of the first item, so the three summaries carry 4, 5 and 6.
  auto summaries = lv::summarize_item_copy_presence(items, 4, {present, missing}, root);
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].dump(), R"({"index":4,"storedCopies":1,"presentCopies":1,"state":"present"})");
  EXPECT_EQ(summaries[1].dump(), R"({"index":5,"storedCopies":1,"presentCopies":0,"state":"missing"})");
  EXPECT_EQ(summaries[2].dump(), R"({"index":6,"storedCopies":0,"presentCopies":0,"state":"not_stored"})");
}

}  // namespace copy_presence_test
