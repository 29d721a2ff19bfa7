// The start-up sweep of the warehouse: what killed imports and expansions of
// earlier processes left is removed or put back; the user's content, this
// process's own work and everything outside the items' folders stay.
#include "acquisition/warehouse/leftover_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"

namespace leftover_sweep_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
namespace zs = kiv::zov_store;
namespace wh = kiv::acquisition::warehouse;

constexpr std::uint64_t kStarted = 1000;  // ".kiv-import-3e8" and later are this process's

struct Warehouse {
  zs::library_db_fixture::LibraryDb db;
  ts::TempDir dir;
  fs::path root = dir.path() / "data";

  // A new item and its folder.
  fs::path item() {
    auto created = zs::create_warehouse_item(*db, "Item", "imported_material", "t0");
    EXPECT_TRUE(created);
    const fs::path folder = root / created->folder_name;
    fs::create_directories(folder);
    return folder;
  }
  // Registers `relative` (below the item folder, "/"-separated) as a copy.
  void register_copy(const fs::path& item_folder, const std::string& relative, char digit) {
    const std::string sha = zs::library_db_fixture::sha(digit);
    ASSERT_TRUE(zs::register_local_artifact(*db, zs::NewLocalArtifact{sha, 1, {}, {}, "t0"}));
    ASSERT_TRUE(zs::add_artifact_copy(*db, item_folder.filename().string(), sha, relative,
                                      (item_folder / relative).string(), zs::CopyRole::Original, "t0"));
  }
};

TEST(LeftoverSweep, RemovesOnlyTheLeftoversOfEarlierProcesses) {
  Warehouse w;
  const fs::path item = w.item();
  ts::write_text(item / ".kiv-import-10", "torn copy");
  ts::write_text(item / "Textures" / ".kiv-import-3e7", "torn copy below");
  ts::write_text(item / ".kiv-import-3e8", "this process's copy");
  ts::write_text(item / ".kiv-import-1f", "the user's file of that name");
  w.register_copy(item, ".kiv-import-1f", 'a');
  ts::write_text(item / ".kiv-import-zz", "not a stamp");
  ts::write_text(item / "expanded" / ".kiv-expand-5" / "a" / "m.bin", "partial member");
  ts::write_text(item / "expanded" / ".kiv-expand-2000" / "m.bin", "this process's expansion");
  ts::write_text(w.root / "not-an-item" / ".kiv-import-10", "outside the items");
  ts::write_text(w.dir.path() / "elsewhere" / ".kiv-import-10", "behind a link");
  // Where links cannot be made (Wine) the folder is simply not reached.
  std::error_code no_link;
  fs::create_directory_symlink(w.dir.path() / "elsewhere", item / "linked", no_link);

  const wh::LeftoverSweepReport report = wh::sweep_warehouse_leftovers(*w.db, w.root, kStarted);
  EXPECT_FALSE(fs::exists(item / ".kiv-import-10"));
  EXPECT_FALSE(fs::exists(item / "Textures" / ".kiv-import-3e7"));
  EXPECT_FALSE(fs::exists(item / "expanded" / ".kiv-expand-5"));
  for (const fs::path& kept :
       {item / ".kiv-import-3e8", item / ".kiv-import-1f", item / ".kiv-import-zz",
        item / "expanded" / ".kiv-expand-2000" / "m.bin", w.root / "not-an-item" / ".kiv-import-10",
        w.dir.path() / "elsewhere" / ".kiv-import-10"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(report.removed.size(), 3u);
  EXPECT_TRUE(report.restored.empty());
  EXPECT_TRUE(report.kept.empty());
}

// An earlier expansion a killed swap set aside goes back when its own folder
// is missing, and goes when every registered expansion is in place; when it
// cannot be told which it was, it stays.
TEST(LeftoverSweep, SettlesExpansionsSetAside) {
  Warehouse w;
  const fs::path restored = w.item();
  w.register_copy(restored, "expanded/cpy-1/m.bin", 'b');
  ts::write_text(restored / "expanded" / ".kiv-expand-old-7" / "m.bin", "earlier expansion");

  const fs::path replaced = w.item();
  w.register_copy(replaced, "expanded/cpy-2/m.bin", 'c');
  ts::write_text(replaced / "expanded" / "cpy-2" / "m.bin", "new expansion");
  ts::write_text(replaced / "expanded" / ".kiv-expand-old-8" / "m.bin", "superseded");

  const fs::path unclear = w.item();
  w.register_copy(unclear, "expanded/cpy-3/m.bin", 'd');
  w.register_copy(unclear, "expanded/cpy-4/m.bin", 'e');
  ts::write_text(unclear / "expanded" / ".kiv-expand-old-9" / "m.bin", "which one?");

  const wh::LeftoverSweepReport report = wh::sweep_warehouse_leftovers(*w.db, w.root, kStarted);
  EXPECT_EQ(ts::read_text(restored / "expanded" / "cpy-1" / "m.bin"), "earlier expansion");
  EXPECT_FALSE(fs::exists(restored / "expanded" / ".kiv-expand-old-7"));
  EXPECT_EQ(ts::read_text(replaced / "expanded" / "cpy-2" / "m.bin"), "new expansion");
  EXPECT_FALSE(fs::exists(replaced / "expanded" / ".kiv-expand-old-8"));
  EXPECT_TRUE(fs::exists(unclear / "expanded" / ".kiv-expand-old-9" / "m.bin"));
  EXPECT_EQ(report.restored.size(), 1u);
  EXPECT_EQ(report.removed.size(), 1u);
  ASSERT_EQ(report.kept.size(), 1u);
  EXPECT_NE(report.kept[0].find("more than one expansion"), std::string::npos) << report.kept[0];
}

// A file that a killed removal had set aside under a private name goes back
// under its name when that is free, anywhere below the item folder, and
// stays, told, when another file has the name now. Only a file the provider
// set aside is such a file: one an unfinished removal planned, or one that
// holds just what the library records under its name. A user's own file of
// that form (other bytes, or a name no row records) stays where and as it
// is, told as found.
TEST(LeftoverSweep, PutsBackOnlyFilesTheProviderSetAside) {
  Warehouse w;
  const fs::path item = w.item();
  const std::string item_id = item.filename().string();
  // A row recording `relative` with the digest and size of `content`.
  const auto record = [&](const std::string& relative, const std::string& content) {
    const std::string sha = kiv::common::sha256_digest_text(content);
    ASSERT_TRUE(zs::register_local_artifact(*w.db, zs::NewLocalArtifact{sha, content.size(), {}, {}, "t0"}));
    ASSERT_TRUE(zs::add_artifact_copy(*w.db, item_id, sha, relative, (item / relative).string(),
                                      zs::CopyRole::Original, "t0"));
  };
  ts::write_text(item / "Sub" / ".kiv-aside-AAAAAAbbbbbb-A.unitypackage", "the original");
  record("Sub/A.unitypackage", "the original");
  ts::write_text(item / ".kiv-aside-AAAAAAcccccc-B.zip", "set aside");
  record("B.zip", "set aside");
  ts::write_text(item / "B.zip", "written since");
  ts::write_text(item / ".kiv-aside-AAAAAAdddddd-C.unitypackage", "the user's bytes");
  record("C.unitypackage", "the recorded bytes");
  ts::write_text(item / "Sub" / ".kiv-aside-AAAAAAeeeeee-D.bin", "written during its removal");
  record("Sub/D.bin", "the planned bytes");
  ts::write_text(item / ".kiv-aside-abcdefghijkl-notes.txt", "the user's notes");
  const std::map<std::string, std::set<std::string>> planned = {{item_id, {"Sub/D.bin"}}};

  std::vector<std::pair<wh::LeftoverOutcome, std::string>> told;
  const wh::LeftoverSweepReport report = wh::sweep_warehouse_leftovers(
      *w.db, w.root, kStarted, [&](wh::LeftoverOutcome outcome, const std::string& text) { told.emplace_back(outcome, text); },
      {}, planned);
  EXPECT_EQ(ts::read_text(item / "Sub" / "A.unitypackage"), "the original");
  EXPECT_FALSE(fs::exists(item / "Sub" / ".kiv-aside-AAAAAAbbbbbb-A.unitypackage"));
  EXPECT_EQ(ts::read_text(item / "Sub" / "D.bin"), "written during its removal");
  EXPECT_EQ(ts::read_text(item / "B.zip"), "written since");
  EXPECT_EQ(ts::read_text(item / ".kiv-aside-AAAAAAcccccc-B.zip"), "set aside");
  EXPECT_EQ(ts::read_text(item / ".kiv-aside-AAAAAAdddddd-C.unitypackage"), "the user's bytes");
  EXPECT_FALSE(fs::exists(item / "C.unitypackage"));
  EXPECT_EQ(ts::read_text(item / ".kiv-aside-abcdefghijkl-notes.txt"), "the user's notes");
  EXPECT_FALSE(fs::exists(item / "notes.txt"));
  ASSERT_EQ(report.restored.size(), 2u);
  const auto restored_with = [&](const std::string& why) {
    return std::count_if(report.restored.begin(), report.restored.end(),
                         [&](const std::string& text) { return text.ends_with(" (" + why + ")"); });
  };
  EXPECT_EQ(restored_with("it holds what the library records for it"), 1);
  EXPECT_EQ(restored_with("an unfinished removal planned it"), 1);
  ASSERT_EQ(report.kept.size(), 1u);
  EXPECT_NE(report.kept[0].find("is taken"), std::string::npos) << report.kept[0];
  std::vector<std::string> found = report.found;
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (item / ".kiv-aside-AAAAAAdddddd-C.unitypackage").string() +
                                 " (no unfinished removal planned C.unitypackage, and it does not hold what the "
                                 "library records for it)");
  EXPECT_EQ(found[1], (item / ".kiv-aside-abcdefghijkl-notes.txt").string() +
                                 " (no unfinished removal planned notes.txt, and it does not hold a file the library "
                                 "records in this item)");
  EXPECT_EQ(told.size(), 5u);
}

// An item an import cut short was filling: the copy the import had given
// its name before the library recorded it (the first file no row records,
// in the import's order, whose source is there) goes while it holds just
// what its source holds; every other file no row records stays and is
// told, the cut copy too once it differs from its source. An item no cut
// import was filling keeps such files untold.
TEST(LeftoverSweep, RemovesTheCopyACutImportLeftWhileItHoldsItsSource) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the copy differs from its source" : "the copy is its source's");
    Warehouse w;
    const fs::path source = w.dir.path() / "source";
    ts::write_text(source / "a.bin", "first");
    ts::write_text(source / "b" / "c.bin", "second");
    ts::write_text(source / "d.bin", "third, never copied");
    const fs::path item = w.item();
    ts::write_text(item / "a.bin", "first");
    w.register_copy(item, "a.bin", 'a');
    ts::write_text(item / "b" / "c.bin", changed ? "second, changed" : "second");
    ts::write_text(item / "a-notes.txt", "the user's, no source");
    const fs::path other = w.item();
    ts::write_text(other / "c.bin", "second");

    std::vector<std::pair<wh::LeftoverOutcome, std::string>> told;
    const std::map<std::string, fs::path> cut{{item.filename().string(), source}};
    const wh::LeftoverSweepReport report = wh::sweep_warehouse_leftovers(
        *w.db, w.root, kStarted, [&](wh::LeftoverOutcome outcome, const std::string& text) { told.emplace_back(outcome, text); },
        cut);
    EXPECT_EQ(fs::exists(item / "b" / "c.bin"), changed);
    EXPECT_EQ(ts::read_text(item / "a.bin"), "first");
    EXPECT_EQ(ts::read_text(item / "a-notes.txt"), "the user's, no source");
    EXPECT_EQ(ts::read_text(other / "c.bin"), "second");
    EXPECT_EQ(ts::read_text(source / "b" / "c.bin"), "second");
    EXPECT_EQ(report.removed, changed ? std::vector<std::string>{} : std::vector<std::string>{(item / "b" / "c.bin").string()});
    std::vector<std::string> unrecorded;
    for (const auto& [outcome, text] : told) {
      if (outcome == wh::LeftoverOutcome::Unrecorded) unrecorded.push_back(text.substr(0, text.find(" (")));
    }
    std::vector<std::string> expected{(item / "a-notes.txt").string()};
    if (changed) expected.push_back((item / "b" / "c.bin").string());
    EXPECT_EQ(unrecorded, expected);
    if (changed) {
      ASSERT_EQ(told.size(), 2u);
      EXPECT_NE(told[1].second.find("does not hold what its source " + (source / "b" / "c.bin").string() + " holds"),
                std::string::npos)
          << told[1].second;
    }
  }
}

}  // namespace leftover_sweep_test
