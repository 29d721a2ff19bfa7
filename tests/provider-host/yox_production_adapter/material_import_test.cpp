// Importing a line's materials into its work project: at preparation, at a
// material change (with the removal of the previous materials), and the
// refusals that keep the project consistent.
#include "provider-host/yox_production_adapter/material_import.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "work_project_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace material_import_test {

namespace fs = std::filesystem;
using kiv::orchestrator::PreparedSource;
using kiv::test::asset_entries;
using kiv::test::PackageEntry;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using work_project_fixture::detail_of;
using work_project_fixture::guid;
using work_project_fixture::WorkProjectFixture;

// Puts the entries of several assets one after another, in the order given, to form one package.
std::vector<PackageEntry> join(std::vector<std::vector<PackageEntry>> parts) {
  std::vector<PackageEntry> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A folder asset: pathname and metadata, no "asset".
std::vector<PackageEntry> folder_asset(const std::string& id, const std::string& path) {
  // Without an "asset" entry there is no file to import, so the folder's path is not reported, but
  // its metadata is still written to the project.
  return {PackageEntry{id + "/pathname", path}, PackageEntry{id + "/asset.meta", "guid: " + id + "\n"}};
}

TEST(MaterialImport, PreparationImportsAndReportsEachMaterial) {
  WorkProjectFixture f;
  // A GUID in capitals is accepted as an asset's folder name in the package.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  // The pathname is cleaned before use: outer blanks and the line end go and the backslashes turn,
  // which leaves "Assets/Tex/a.mat". For the next asset only the first line counts, so the "00"
  // after the line break is dropped.
  f.add_package("s1", join({asset_entries(guid(1), "  Assets\\Tex\\a.mat\r\n", "mat-a"),
                            asset_entries(guid(2), "Assets/Tex/b.png\n00", "png-b"),
                            asset_entries(upper, "Assets/Upper.asset", "upper"),
                            folder_asset(guid(3), "Assets/Tex"),
                            asset_entries(guid(4), "Assets/Shared.txt", "same")}));
  // Brings Assets/Shared.txt a second time with the same GUID and content. That is no conflict,
  // and both materials report the path.
  f.add_package("s2", join({asset_entries(guid(5), "Assets/Other/c.prefab", "prefab"),
                            asset_entries(guid(4), "Assets/Shared.txt", "same")}));
  auto prepared = f.import({"s1", "s2"});
  ASSERT_TRUE(prepared) << detail_of(prepared.error());
  ASSERT_EQ(prepared->size(), 2u);
  const PreparedSource& first = (*prepared)[0];
  EXPECT_EQ(first.source_id, "s1");
  EXPECT_EQ(first.item_name, "Item s1");
  EXPECT_EQ(first.name, "s1.unitypackage");
  EXPECT_EQ(first.sha256.size(), 64u);
  // The digest is bare hex, the form in which the recipe's digests are compared as well.
  EXPECT_EQ(first.sha256.find("sha256:"), std::string::npos);
  // Sorted by path and without the folder asset Assets/Tex or the .meta files.
  EXPECT_EQ(first.asset_paths,
            (std::vector<std::string>{"Assets/Shared.txt", "Assets/Tex/a.mat", "Assets/Tex/b.png", "Assets/Upper.asset"}));
  EXPECT_EQ((*prepared)[1].asset_paths, (std::vector<std::string>{"Assets/Other/c.prefab", "Assets/Shared.txt"}));

  EXPECT_EQ(read_text(f.project / "Assets/Tex/a.mat"), "mat-a");
  EXPECT_TRUE(fs::exists(f.project / "Assets/Tex/a.mat.meta"));
  EXPECT_TRUE(fs::exists(f.project / "Assets/Tex.meta"));  // the folder asset's metadata
  EXPECT_EQ(read_text(f.project / "Assets/Shared.txt"), "same");
  // Each material is unpacked into a folder of its own, named after the run id and the material's
  // position in the request.
  EXPECT_TRUE(fs::is_directory(f.project / ".kiv/imports/prodjob-R-0"));
  EXPECT_TRUE(fs::is_directory(f.project / ".kiv/imports/prodjob-R-1"));

  // One report for each material, in the order requested.
  ASSERT_EQ(f.progress.size(), 2u);
  EXPECT_EQ(f.progress[0]["name"], "Item s1");
  EXPECT_EQ(f.progress[1]["name"], "Item s2");
  EXPECT_EQ(f.progress[0]["step"], "materials");
  EXPECT_EQ(f.progress[0]["runId"], "R");
}

TEST(MaterialImport, RefusalsWithTheirTexts) {
  struct Case {
    const char* name;
    std::vector<PackageEntry> entries;
    const char* code;
    const char* detail;
  };
  // The prefix "Assets/" must match in exact case, so "assets/kiv/..." is refused as unsupported
  // before the reserved name matters. Below it, names compare without regard to case, as on
  // Windows: "Assets/kiv" is reserved, and A.mat collides with a.mat. A collision reports the path
  // as written, while a file that is also needed as a folder is reported in lower case.
  const std::vector<Case> cases = {
      {"reserved folder itself", asset_entries(guid(1), "Assets/KIV"), "kiv.yox_production.asset_conflict",
       "Selected source uses the reserved Yox work-scene directory Assets/KIV."},
      {"reserved scene in lower case", asset_entries(guid(1), "assets/kiv/Production.unity"),
       "kiv.yox_production.source_invalid", "Only Assets/ package paths are supported: assets/kiv/Production.unity"},
      {"reserved folder in another case", asset_entries(guid(1), "Assets/kiv/x"), "kiv.yox_production.asset_conflict",
       "Selected source uses the reserved Yox work-scene directory Assets/KIV."},
      {"case collision", join({asset_entries(guid(1), "Assets/A.mat"), asset_entries(guid(2), "Assets/a.mat")}),
       "kiv.yox_production.asset_conflict", "Package paths collide on Windows: Assets/a.mat"},
      {"file against folder", join({asset_entries(guid(1), "Assets/Tex"), asset_entries(guid(2), "Assets/Tex/x.mat")}),
       "kiv.yox_production.asset_conflict", "An asset file conflicts with a directory: assets/tex"},
      {"folders only", folder_asset(guid(1), "Assets/Empty"), "kiv.yox_production.source_invalid",
       "s1.unitypackage contains no supported Assets/ inputs."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkProjectFixture f;
    f.add_package("s1", c.entries);
    auto prepared = f.import({"s1"});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code, c.code);
    EXPECT_EQ(detail_of(prepared.error()), c.detail);
    // The refusal comes before anything is written, so no half-imported package is left to undo.
    EXPECT_TRUE(fs::is_empty(f.project / "Assets"));
  }

  // Names next to the reserved folder are ordinary assets.
  WorkProjectFixture f;
  // Only a whole folder name directly below Assets is reserved: neither a longer name nor a KIV
  // folder deeper down counts.
  f.add_package("s1", join({asset_entries(guid(1), "Assets/KIVX/a.mat"), asset_entries(guid(2), "Assets/Other/KIV/a.mat")}));
  EXPECT_TRUE(f.import({"s1"}));
}

TEST(MaterialImport, MissingInputCancellationAndRecipeDigest) {
  WorkProjectFixture f;
  f.add_package("s1", asset_entries(guid(1), "Assets/a.mat"));
  // This id was never added as a package, as when an input disappears between selection and
  // import.
  auto missing = f.import({"gone"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.source_missing");
  EXPECT_EQ(detail_of(missing.error()), "Selected local input is no longer present.");

  // A well-formed digest that is not the package's own, recorded for exactly this source.
  f.line.recipe_source_hashes["s1"] = std::string(64, '0');
  auto changed = f.import({"s1"});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "kiv.yox_production.recipe_material_changed");
  EXPECT_EQ(detail_of(changed.error()),
            "s1.unitypackage changed after Recipe resolution. Restore the required original before retrying.");
  EXPECT_FALSE(fs::exists(f.project / ".kiv/imports/prodjob-R-0"));  // refused before extraction

  // The recorded digest is bare hex: the matching one imports.
  f.line.recipe_source_hashes.clear();
  // A second project supplies the real digest of an equal package. This relies on the fixture
  // building the same bytes from the same entries.
  WorkProjectFixture g;
  g.add_package("s1", asset_entries(guid(1), "Assets/a.mat"));
  auto first = g.import({"s1"});
  ASSERT_TRUE(first);
  f.line.recipe_source_hashes["s1"] = (*first)[0].sha256;
  EXPECT_TRUE(f.import({"s1"})) << "bare hex matches";

  // The previous import left Assets/a.mat in the project, so the error code is checked to tell a
  // cancellation from a refusal over the existing file.
  f.cancelled = true;
  auto stopped = f.import({"s1"});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, "kiv.task.cancelled");

  // Cancellation is still set, yet an empty selection succeeds with an empty result.
  auto none = f.import({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(MaterialImport, PreparationRefusesAnExistingFile) {
  WorkProjectFixture f;
  write_text(f.project / "Assets/Readme.txt", "mine");
  // The conflict sits beside a harmless asset, and one existing file is enough to refuse the whole
  // package. No previous materials are passed, so nothing in the project may be replaced.
  f.add_package("s1", join({asset_entries(guid(1), "Assets/A/a.mat"), asset_entries(guid(2), "Assets/Readme.txt")}));
  auto prepared = f.import({"s1"});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(detail_of(prepared.error()), "Work project already contains Assets/Readme.txt.");
  EXPECT_EQ(read_text(f.project / "Assets/Readme.txt"), "mine");
}

TEST(MaterialImport, ChangeRemovesPreviousMaterialsDeepestFirst) {
  WorkProjectFixture f;
  // At a material change the revision becomes part of the unpacking folder's name, as the last
  // check shows.
  f.line.revision = 4;
  // Each folder stands for one rule: Old holds only previous material, User also holds a file of
  // the user's, Keep stays equal, Swap gets new content, and KIV is the reserved scene folder.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Assets/Old/Tex/a.mat", "old"},   {"Assets/Old/Tex/a.mat.meta", "m"}, {"Assets/Old/Tex.meta", "m"},
      {"Assets/Old.meta", "m"},          {"Assets/User/b.mat", "old"},       {"Assets/User/b.mat.meta", "m"},
      {"Assets/User/own.txt", "mine"},   {"Assets/User.meta", "m"},          {"Assets/Keep/k.mat", "same"},
      {"Assets/Swap/s.mat", "before"},   {"Assets/KIV/Production.unity", "scene"}, {"Assets/KIV.meta", "m"},
      {"Assets/top.mat", "old"},
  };
  for (const auto& [path, text] : files) write_text(f.project / path, text);
  PreparedSource previous;
  previous.source_id = "old";
  // The .meta files are not listed, since they go with their assets. The list also names a file
  // that is already gone, which must not fail the change, and one outside Assets, which must be
  // ignored.
  previous.asset_paths = {"Assets/Old/Tex/a.mat", "Assets/User/b.mat", "Assets/Keep/k.mat", "Assets/Swap/s.mat",
                          "Assets/Gone/deleted.mat", "Packages/outside.txt", "Assets/top.mat"};
  write_text(f.project / "Packages/outside.txt", "never touched");
  // Taken before the import so that a rewrite with equal content would still show in the times.
  const auto before = kiv::common::link_info(f.project / "Assets/Keep/k.mat");
  ASSERT_TRUE(before);
#ifndef _WIN32
  struct stat before_stat {};
  ::stat((f.project / "Assets/Keep/k.mat").c_str(), &before_stat);
#endif

  f.add_package("s1", join({asset_entries(guid(1), "Assets/Keep/k.mat", "same"),
                            asset_entries(guid(2), "Assets/Swap/s.mat", "after"),
                            asset_entries(guid(3), "Assets/New/n.mat", "new")}));
  // Give the kept file the package's own metadata so that nothing differs.
  write_text(f.project / "Assets/Keep/k.mat.meta", "fileFormatVersion: 2\nguid: " + guid(1) + "\n");
  // Passing the previous materials turns this from a preparation into a change, so files they own
  // may be removed or replaced.
  auto prepared = f.import({"s1"}, std::vector<PreparedSource>{previous});
  ASSERT_TRUE(prepared) << detail_of(prepared.error());

  // Deleting a.mat and its metadata empties Tex, and removing Tex with Tex.meta in turn empties
  // Old. That only works from the deepest folder upward.
  EXPECT_FALSE(fs::exists(f.project / "Assets/Old"));
  EXPECT_FALSE(fs::exists(f.project / "Assets/Old.meta"));
  EXPECT_FALSE(fs::exists(f.project / "Assets/User/b.mat"));
  // The user's file keeps the folder from being empty, so User and its metadata both stay.
  EXPECT_TRUE(fs::exists(f.project / "Assets/User/own.txt"));
  EXPECT_TRUE(fs::exists(f.project / "Assets/User.meta"));
  EXPECT_FALSE(fs::exists(f.project / "Assets/top.mat"));
  // Removing top.mat starts the cleanup directly below Assets, and the climb must end there.
  EXPECT_TRUE(fs::is_directory(f.project / "Assets"));
  // The reserved scene folder and its metadata go although no previous material lists them.
  EXPECT_FALSE(fs::exists(f.project / "Assets/KIV"));
  EXPECT_FALSE(fs::exists(f.project / "Assets/KIV.meta"));
  EXPECT_EQ(read_text(f.project / "Packages/outside.txt"), "never touched");
  EXPECT_EQ(read_text(f.project / "Assets/Swap/s.mat"), "after");
  EXPECT_EQ(read_text(f.project / "Assets/New/n.mat"), "new");
  // The kept file is the same file, untouched.
  const auto after = kiv::common::link_info(f.project / "Assets/Keep/k.mat");
  ASSERT_TRUE(after);
  EXPECT_EQ(before->modified_ns, after->modified_ns);
  EXPECT_EQ(before->created_ns, after->created_ns);
#ifndef _WIN32
  struct stat after_stat {};
  ::stat((f.project / "Assets/Keep/k.mat").c_str(), &after_stat);
  // The same inode means the file was not deleted and written again, which equal content alone
  // would not show.
  EXPECT_EQ(before_stat.st_ino, after_stat.st_ino);
#endif
  EXPECT_TRUE(fs::is_directory(f.project / ".kiv/imports/prodjob-R-r4-0"));
}

TEST(MaterialImport, RetryAtOneRevisionBringsNoAssetOfTheEarlierPackage) {
  WorkProjectFixture f;
  f.line.revision = 2;
  f.add_package("s1", asset_entries(guid(1), "Assets/First/one.mat"));
  // An empty list of previous materials is not the same as none: it still selects the change path,
  // with the revision in the folder name.
  ASSERT_TRUE(f.import({"s1"}, std::vector<PreparedSource>{}));
  f.add_package("s2", asset_entries(guid(2), "Assets/Second/two.mat"));
  // Uses the same run, revision and position, and so the same folder prodjob-R-r2-0 as the first
  // import. Files left in it would be taken for part of the second package.
  auto retried = f.import({"s2"}, std::vector<PreparedSource>{});
  ASSERT_TRUE(retried) << detail_of(retried.error());
  EXPECT_EQ((*retried)[0].asset_paths, (std::vector<std::string>{"Assets/Second/two.mat"}));
  // Looks at the unpacking folder itself, where the first package's GUID must no longer appear.
  EXPECT_FALSE(fs::exists(f.project / ".kiv/imports/prodjob-R-r2-0" / guid(1)));
}

TEST(MaterialImport, LinkedFoldersAreNeverWrittenOrDeletedThrough) {
  WorkProjectFixture f;
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside);
  write_text(outside / "victim.mat", "keep me");
  // The link sits inside Assets but leads out of the project, so a check of the path's text alone
  // would accept it.
  if (!kiv::test_support::make_symlink(outside, f.project / "Assets/Linked")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  f.add_package("s1", asset_entries(guid(1), "Assets/Linked/new.mat"));
  auto prepared = f.import({"s1"});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().code, "kiv.yox_production.import_failed");
  EXPECT_FALSE(fs::exists(outside / "new.mat"));

  PreparedSource previous;
  // Now the link is met on the removal side. The new package goes to an ordinary folder, so the
  // failure can only come from the previous material.
  previous.asset_paths = {"Assets/Linked/victim.mat"};
  f.add_package("s2", asset_entries(guid(2), "Assets/Plain/p.mat"));
  auto changed = f.import({"s2"}, std::vector<PreparedSource>{previous});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "kiv.yox_production.import_failed");
  EXPECT_EQ(read_text(outside / "victim.mat"), "keep me");

  // A linked reserved folder is refused too, and its target kept.
  WorkProjectFixture g;
  fs::create_directories(g.dir.path() / "scene");
  write_text(g.dir.path() / "scene/Production.unity", "scene");
  if (!kiv::test_support::make_symlink(g.dir.path() / "scene", g.project / "Assets/KIV")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // Refuses the link as a whole instead of emptying the folder behind it.
  EXPECT_FALSE(kiv::provider_host::clear_reserved_asset_folder(g.project));
  EXPECT_TRUE(fs::exists(g.dir.path() / "scene/Production.unity"));
}

TEST(MaterialImport, ReservedFolderAndAssetsFolderRules) {
  WorkProjectFixture f;
  // A missing reserved folder counts as cleared, so the call can be repeated.
  EXPECT_TRUE(kiv::provider_host::clear_reserved_asset_folder(f.project));  // nothing there
  // The test needs "Assets/" with its slash: the folder itself is not inside itself, and "Assets2"
  // merely begins with the same letters.
  EXPECT_TRUE(kiv::provider_host::is_path_inside_assets_folder("Assets/A"));
  EXPECT_FALSE(kiv::provider_host::is_path_inside_assets_folder("Assets"));
  EXPECT_FALSE(kiv::provider_host::is_path_inside_assets_folder("Assets2/A"));
}

}  // namespace material_import_test
