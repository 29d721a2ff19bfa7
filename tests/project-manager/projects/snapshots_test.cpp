/*
 * Exercises project snapshots from creation through restore to pruning, on a small Unity project
 * in a temporary folder. A snapshot copies the chosen scopes to `.kiv/snapshots/<id>` with a
 * manifest; a restore checks that manifest, moves the project's current content to
 * `.kiv/recovery/<id>` and copies the stored content back. Most restore tests compare a picture of
 * the whole project before and after, leaving out `.kiv`. Failures part-way are produced by a pipe
 * in a tree or by a probe that the restore calls with the name of each step and that may return an
 * error.
 */
#include "project-manager/projects/snapshots.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project-manager/projects/project_identity.hpp"
#include "project_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::project_manager {
namespace snapshots_test {

namespace fs = std::filesystem;
using testing::make_unity_project;
using testing::read_file;
using testing::TempDir;
using testing::tree_picture;
using testing::write_file;

// The scopes of an ordinary snapshot; the order matters to the test that edits the scope list in
// the manifest text.
const std::vector<std::string> kScopes{"Assets", "Packages", "ProjectSettings"};

// Gives each test its own project. `dir_` must stay declared before `project_`, because members
// are built in declaration order and the project's root is taken from `dir_`.
class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() : project_{"run-1", dir_ / "Avatar"} { make_unity_project(project_.root); }

  fs::path snapshots() const { return project_.root / ".kiv" / "snapshots"; }
  // Content of the project without `.kiv`, so that snapshots and quarantines do not count as
  // changes to the project.
  std::map<std::string, std::string> picture() const { return tree_picture(project_.root, ".kiv"); }

  TempDir dir_;
  ManagedProject project_;
};

// An id becomes a folder name, so letters, digits, "_" and "-" pass, while an empty id,
// separators, dots, spaces and non-ASCII letters are refused.
TEST(SnapshotIds, IdentifierRule) {
  for (const char* id : {"a", "Z9", "snap_1-x", "-"}) EXPECT_TRUE(validate_identifier_text(id)) << id;
  for (const char* id : {"", "../x", "a b", "é", "a.b", "a/b", "a\\b"}) {
    auto refused = validate_identifier_text(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().to_string(), "invalid identifier");
  }
}

TEST_F(SnapshotTest, CreateWritesTheCopyAndItsManifest) {
  write_file(project_.root / "Assets" / "a.txt", "abc");
  // One scope of each sort: a folder, a name that does not exist and a single file.
  auto snapshot = create_project_snapshot(project_, "s1", {"Assets", "Missing", "ProjectSettings/ProjectVersion.txt"});
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  EXPECT_EQ(snapshot->folder, snapshots() / "s1");
  // The missing scope stays in the list although nothing was copied for it. A restore needs this
  // to know that the place was empty.
  EXPECT_EQ(snapshot->scopes, (std::vector<std::string>{"Assets", "Missing", "ProjectSettings/ProjectVersion.txt"}));
  auto entries = snapshot->entries;
  // The comparison does not rely on the order of the entries, so a sorted copy is used. Sizes are
  // in bytes: "abc" gives 3, and the version line gives 28 characters plus its newline, 29.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(entries, (std::vector<SnapshotFileEntry>{{"Assets/Avatar.prefab", 6},
                                                      {"Assets/Textures/skin.png", 9},
                                                      {"Assets/a.txt", 3},
                                                      {"ProjectSettings/ProjectVersion.txt", 29}}));
  EXPECT_EQ(read_file(snapshots() / "s1" / "ProjectSettings" / "ProjectVersion.txt"),
            "m_EditorVersion: 2022.3.22f1\n");

  // Built from the unsorted entries, since the manifest lists them in the order in which the
  // snapshot returns them. The last entry takes no comma.
  std::string expected_entries;
  for (std::size_t i = 0; i < snapshot->entries.size(); ++i) {
    expected_entries += "    {\n      \"path\": \"" + snapshot->entries[i].path + "\",\n      \"size\": " +
                        std::to_string(snapshot->entries[i].size) + "\n    }" +
                        (i + 1 < snapshot->entries.size() ? ",\n" : "\n");
  }
  // The whole manifest is compared byte for byte. Its project identity is computed from the root,
  // which later lets a restore tell a manifest of another project apart.
  EXPECT_EQ(read_file(snapshots() / "s1" / "manifest.json"),
            "{\n  \"schemaVersion\": 2,\n  \"snapshotId\": \"s1\",\n  \"projectIdentity\": \"" +
                compute_project_identity(project_.root).value() +
                "\",\n  \"scopes\": [\n    \"Assets\",\n    \"Missing\",\n"
                "    \"ProjectSettings/ProjectVersion.txt\"\n  ],\n  \"entries\": [\n" +
                expected_entries + "  ],\n  \"verified\": true\n}");

  // Packages/manifest.json is copied, but has no entry.
  auto packages = create_project_snapshot(project_, "s2", {"Packages"});
  ASSERT_TRUE(packages);
  EXPECT_TRUE(packages->entries.empty());
  EXPECT_TRUE(fs::exists(snapshots() / "s2" / "Packages" / "manifest.json"));
  // An empty entry list is still written, as `[]`, rather than left out.
  EXPECT_NE(read_file(snapshots() / "s2" / "manifest.json").find("\"entries\": []"), std::string::npos);
}

TEST_F(SnapshotTest, CreateRefusals) {
  struct Case {
    const char* id;
    std::vector<std::string> scopes;
    const char* message;
  };
  // The last case has a valid scope before the invalid one: a single bad scope refuses the whole
  // request.
  const Case cases[] = {
      {"../x", kScopes, "invalid identifier"},
      {"a b", kScopes, "invalid identifier"},
      {"é", kScopes, "invalid identifier"},
      {"", kScopes, "invalid identifier"},
      {"s1", {}, "snapshot needs at least one scope"},
      {"s1", {"Assets", "../Library"}, "invalid snapshot scope"},
  };
  for (const auto& c : cases) {
    auto refused = create_project_snapshot(project_, c.id, c.scopes);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.id;
  }
  // The ids and scopes are checked before anything is written, so not even `.kiv` exists after
  // these refusals.
  EXPECT_FALSE(fs::exists(project_.root / ".kiv"));

  ASSERT_TRUE(create_project_snapshot(project_, "s1", {"Assets"}));
  const auto before = tree_picture(snapshots());
  // A taken id is refused even with other scopes, and the stored snapshot keeps its content.
  auto taken = create_project_snapshot(project_, "s1", kScopes);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(taken.error().to_string(), "snapshot already exists");
  EXPECT_EQ(tree_picture(snapshots()), before);

  // A copy that fails part-way (a pipe is no file to copy) leaves no folder.
  if (!kiv::test_support::make_fifo(project_.root / "Packages" / "pipe")) {
    GTEST_SKIP() << kiv::test_support::kNoFifos;
  }
  // The pipe sits in the second of three scopes, so a half-made copy would be left if the failure
  // did not remove it.
  auto failed = create_project_snapshot(project_, "s2", kScopes);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(snapshots() / "s2"));
}

TEST_F(SnapshotTest, RestorePutsScopesBackAndQuarantinesTheReplacedContent) {
  // "Later" does not exist yet. Recording it as a scope makes the restore bring back its absence.
  auto snapshot = create_project_snapshot(project_, "s1", {"Assets", "Packages", "Later"});
  ASSERT_TRUE(snapshot);
  const auto at_snapshot = picture();

  // Covers a changed file, an added file, a scope that was removed and a scope that has appeared
  // since.
  write_file(project_.root / "Assets" / "Avatar.prefab", "changed");
  write_file(project_.root / "Assets" / "new.txt", "new");
  fs::remove_all(project_.root / "Packages");
  write_file(project_.root / "Later" / "x.txt", "appeared after the snapshot");

  ASSERT_TRUE(restore_project_snapshot(project_, *snapshot));
  EXPECT_EQ(picture(), at_snapshot);
  const fs::path quarantine = project_.root / ".kiv" / "recovery" / "s1";
  EXPECT_EQ(read_file(quarantine / "Assets" / "Avatar.prefab"), "changed");
  EXPECT_EQ(read_file(quarantine / "Later" / "x.txt"), "appeared after the snapshot");
  // Packages was already gone when the restore began, so there was nothing of it to quarantine.
  EXPECT_FALSE(fs::exists(quarantine / "Packages"));
  // A restore copies out of the snapshot and does not use it up.
  EXPECT_TRUE(fs::exists(snapshots() / "s1" / "manifest.json"));

  // The quarantine blocks a second restore at the first scope, before any change.
  auto again = restore_project_snapshot(project_, "s1", snapshots() / "s1");
  // The quarantine holds the user's replaced content. A second restore under the same id would
  // have to mix with it or overwrite it, so it is refused.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(again.error().to_string(), "recovery quarantine exists");
  EXPECT_EQ(picture(), at_snapshot);
}

// A scope may be one file. It is quarantined under its full relative path, and its neighbours in
// the folder are not part of the restore.
TEST_F(SnapshotTest, RestoreOfAFileScope) {
  auto snapshot = create_project_snapshot(project_, "v", {"ProjectSettings/ProjectVersion.txt"});
  ASSERT_TRUE(snapshot);
  write_file(project_.root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2019.4.31f1\n");
  ASSERT_TRUE(restore_project_snapshot(project_, *snapshot));
  EXPECT_EQ(read_file(project_.root / "ProjectSettings" / "ProjectVersion.txt"),
            "m_EditorVersion: 2022.3.22f1\n");
  EXPECT_EQ(read_file(project_.root / ".kiv" / "recovery" / "v" / "ProjectSettings" / "ProjectVersion.txt"),
            "m_EditorVersion: 2019.4.31f1\n");
}

TEST_F(SnapshotTest, RestoreRefusalsLeaveTheProjectUntouched) {
  ASSERT_TRUE(create_project_snapshot(project_, "s1", kScopes));
  const fs::path folder = snapshots() / "s1";
  const fs::path manifest = folder / "manifest.json";
  std::string original;
  // Changes the first occurrence of `from` in the intact manifest. `from` has to match the written
  // layout exactly: if it is not found, `replace` throws and the test fails instead of running
  // with an unchanged manifest.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = original;
    text.replace(text.find(from), from.size(), to);
    return text;
  };

  // The other project uses the same id and the same scopes, so its manifest is wrong here just
  // because of the project it names.
  TempDir other_dir;
  ManagedProject other{"run-2", other_dir / "Other"};
  make_unity_project(other.root);
  ASSERT_TRUE(create_project_snapshot(other, "s1", kScopes));

  // Work done after the snapshot. A restore that moved Assets before noticing the damage would
  // lose this file from the picture.
  write_file(project_.root / "Assets" / "edited.txt", "the user's work");
  const auto before = picture();

  // `damage` is a callable because it has to run inside the loop, after the fresh snapshot and
  // `original` are in place.
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* message;
  };
  // Each case breaks one thing and expects the message for it. "grown" makes a 6-byte file 7 bytes
  // long, and "folder" keeps the name but puts a directory where the manifest lists a file.
  const std::vector<Case> cases{
      {"version", [&] { write_file(manifest, edited("\"schemaVersion\": 2", "\"schemaVersion\": 1")); },
       "unknown snapshot manifest version"},
      {"unverified", [&] { write_file(manifest, edited("\"verified\": true", "\"verified\": false")); },
       "snapshot was never verified"},
      {"foreign", [&] { write_file(manifest, read_file(other.root / ".kiv/snapshots/s1/manifest.json")); },
       "snapshot belongs to another project"},
      {"renamed", [&] { write_file(manifest, edited("\"snapshotId\": \"s1\"", "\"snapshotId\": \"s2\"")); },
       "snapshot manifest belongs to another snapshot"},
      {"no scopes",
       [&] {
         write_file(manifest, edited("\"scopes\": [\n    \"Assets\",\n    \"Packages\",\n    \"ProjectSettings\"\n  ]",
                                     "\"scopes\": []"));
       },
       "snapshot manifest has no scopes"},
      {"bad scope", [&] { write_file(manifest, edited("\"Packages\",", "\"../Packages\",")); },
       "invalid snapshot scope"},
      {"deleted", [&] { fs::remove(folder / "Assets" / "Avatar.prefab"); }, "snapshot does not match its manifest"},
      {"grown", [&] { write_file(folder / "Assets" / "Avatar.prefab", "prefab+"); },
       "snapshot does not match its manifest"},
      {"folder",
       [&] {
         fs::remove(folder / "Assets" / "Avatar.prefab");
         fs::create_directory(folder / "Assets" / "Avatar.prefab");
       },
       "snapshot does not match its manifest"},
      {"missing manifest", [&] { fs::remove(manifest); }, "snapshot manifest is missing"},
  };
  for (const auto& c : cases) {
    // Every case starts from a new snapshot so that damage does not add up. The old folder has to
    // go first, because a taken id is refused.
    fs::remove_all(folder);
    auto copy = create_project_snapshot(project_, "s1", kScopes);
    ASSERT_TRUE(copy);
    // Read before the damage is done, since `edited` works on this text.
    original = read_file(manifest);
    c.damage();
    auto refused = restore_project_snapshot(project_, "s1", folder);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.name;
    EXPECT_EQ(picture(), before) << c.name;
  }
  // None of the refusals came late enough to leave a quarantine behind.
  EXPECT_FALSE(fs::exists(project_.root / ".kiv" / "recovery"));

  // Cut off in the middle of the object, so this fails as JSON before any field can be checked.
  write_file(manifest, "{\"schemaVersion\": 2");
  auto unparsed = restore_project_snapshot(project_, "s1", folder);
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().kind, IoErrorKind::InvalidData);

  // A complete snapshot, refused for where it lies. A folder that does not exist gets the same
  // answer in the next check.
  EXPECT_EQ(restore_project_snapshot(project_, "s1", other.root / ".kiv/snapshots/s1").error().to_string(),
            "snapshot is outside this project");
  EXPECT_EQ(restore_project_snapshot(project_, "s1", snapshots() / "missing").error().to_string(),
            "snapshot is outside this project");
  // The manifest in `folder` is still the broken one, so this message shows that the id is
  // compared with the folder name before the manifest is parsed. An empty id fails the same
  // comparison.
  EXPECT_EQ(restore_project_snapshot(project_, "s2", folder).error().to_string(),
            "snapshot id does not match its directory");
  EXPECT_EQ(restore_project_snapshot(project_, "", folder).error().to_string(),
            "snapshot id does not match its directory");
  EXPECT_EQ(picture(), before);
}

// Before the failing restore, the scopes are in four different states: changed, newly appeared,
// removed and untouched. The roll-back has to bring back each one, including the absence of
// Packages.
TEST_F(SnapshotTest, RestoreThatFailsPartWayLeavesTheProjectAsItWas) {
  auto snapshot = create_project_snapshot(project_, "s1", {"Assets", "Later", "Packages", "ProjectSettings"});
  ASSERT_TRUE(snapshot);
  write_file(project_.root / "Assets" / "Avatar.prefab", "user work since the snapshot");
  write_file(project_.root / "Later" / "x.txt", "new scope content");
  fs::remove_all(project_.root / "Packages");
  // The copy back fails at the last scope: a pipe in the stored copy.
  if (!kiv::test_support::make_fifo(snapshot->folder / "ProjectSettings" / "pipe")) {
    GTEST_SKIP() << kiv::test_support::kNoFifos;
  }
  const auto before = picture();

  auto failed = restore_project_snapshot(project_, *snapshot);
  ASSERT_FALSE(failed);
  // The pipe is not reported as a mismatch with the manifest; it is met during the copy, which is
  // what makes this a failure part-way.
  EXPECT_EQ(failed.error().to_string(), "the source is not a regular file");
  EXPECT_EQ(picture(), before);
  // Nothing is left to keep, so the recovery folder goes too. Left behind, it would block the
  // second attempt below.
  EXPECT_FALSE(fs::exists(project_.root / ".kiv" / "recovery"));

  // Once the snapshot is sound again, the restore goes through.
  fs::remove(snapshot->folder / "ProjectSettings" / "pipe");
  ASSERT_TRUE(restore_project_snapshot(project_, *snapshot));
  EXPECT_EQ(read_file(project_.root / "Assets" / "Avatar.prefab"), "prefab");
  // Absent when the snapshot was taken, so the successful restore removes it from the project.
  EXPECT_FALSE(fs::exists(project_.root / "Later"));
}

// The folder a failed restore of `id` set aside what it kept in, if any.
std::optional<fs::path> set_aside_folder(const fs::path& root, const std::string& id) {
  std::optional<fs::path> found;
  // With the error code, a missing recovery folder gives an empty range instead of an exception,
  // and the result is then empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / ".kiv" / "recovery", ec)) {
    // A prefix match, because the end of the name is not known here. The dot after the id keeps
    // "s1" from matching a folder of "s10", and the plain quarantine "s1" does not match either.
    // If several folders match, the last one visited is returned.
    if (entry.path().filename().string().rfind(id + ".rolled-back-", 0) == 0) found = entry.path();
  }
  return found;
}

// A restore's copy fails part-way while files are written into the project:
// the roll-back puts the project's own content back, removes what the copy
// made, and keeps (set aside, named in the error) what was written meanwhile,
// a file the copy made and that was then written to included.
TEST_F(SnapshotTest, RollBackKeepsWhatWasWrittenDuringTheRestore) {
  auto snapshot = create_project_snapshot(project_, "s1", {"Assets", "Later", "ProjectSettings"});
  ASSERT_TRUE(snapshot);
  write_file(project_.root / "Assets" / "Avatar.prefab", "user work since the snapshot");
  write_file(project_.root / "ProjectSettings" / "Graphics.asset", "graphics");
  const auto before = picture();

  const fs::path assets = project_.root / "Assets";
  std::vector<std::string> steps;
  // The restore calls this after each step. Returning `ok` lets it go on; an error makes it fail
  // at that point. The steps are collected for the message of the last assertion.
  auto probe = [&](std::string_view step) -> Result<void, IoError> {
    steps.emplace_back(step);
    // The step of a folder is reported once the folder is made, so a new file can be put into it.
    if (step == "copied Assets/Textures") write_file(assets / "Textures" / "new.png", "written by Unity");
    // Changes a file that the copy has just made: "prefab, edited" instead of "prefab". The
    // roll-back must notice this and not discard it as its own copy.
    if (step == "copied Assets/Avatar.prefab") write_file(assets / "Avatar.prefab", "prefab, edited");
    // "Later" has no stored content and no earlier content in the project, so this file belongs to
    // nobody but its writer.
    if (step == "copied ProjectSettings") write_file(project_.root / "Later" / "notes.txt", "a new scope");
    // The failure comes in the last scope, when the writes above have already happened.
    if (step == "copied ProjectSettings/ProjectVersion.txt") return Err(io_error(IoErrorKind::Other, "disk full"));
    return ok;
  };
  auto failed = restore_project_snapshot(project_, "s1", snapshot->folder, probe);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, IoErrorKind::Other);

  // The project is as it was, and its quarantine is gone.
  auto now = picture();
  // The new scope is the one difference allowed. It is taken out of the picture here and checked
  // by itself below.
  now.erase("Later");
  now.erase("Later/notes.txt");
  EXPECT_EQ(now, before);
  EXPECT_EQ(read_file(project_.root / "Later" / "notes.txt"), "a new scope");
  EXPECT_FALSE(fs::exists(project_.root / ".kiv" / "recovery" / "s1"));

  // What was written into the restore's copy stays in the set-aside folder,
  // which holds nothing else of the copy.
  const auto aside = set_aside_folder(project_.root, "s1");
  ASSERT_TRUE(aside);
  // `skin.png` is not in the list: a copy that nobody touched is dropped, because the project's
  // own version has been put back.
  EXPECT_EQ(tree_picture(*aside), (std::map<std::string, std::string>{
                                      {"Assets", "<dir>"},
                                      {"Assets/Avatar.prefab", "prefab, edited"},
                                      {"Assets/Textures", "<dir>"},
                                      {"Assets/Textures/new.png", "written by Unity"},
                                  }));
  // The cause comes first, then the folder, then the files kept. A file the copy had made is
  // marked as changed, while a file that is new is named alone.
  EXPECT_EQ(failed.error().to_string(),
            "disk full; what was written into the project during the restore was set aside in " +
                aside->string() + ": Assets/Avatar.prefab (changed during the restore), Assets/Textures/new.png")
      << ::testing::PrintToString(steps);
}

// The restore's copy writes over nothing: a file put at a name it is about
// to make fails the restore, and that file is kept.
TEST_F(SnapshotTest, RestoreWritesOverNothingTakenMeanwhile) {
  auto snapshot = create_project_snapshot(project_, "s1", {"Assets"});
  ASSERT_TRUE(snapshot);
  const auto before = picture();
  auto probe = [&](std::string_view step) -> Result<void, IoError> {
    // At this step the folder Assets exists but its files are not copied yet. Both names are
    // taken, so the copy meets a foreign file whichever it comes to first.
    if (step == "copied Assets") {
      write_file(project_.root / "Assets" / "Avatar.prefab", "Unity's own");
      write_file(project_.root / "Assets" / "Textures" / "skin.png", "Unity's too");
    }
    return ok;
  };
  auto failed = restore_project_snapshot(project_, "s1", snapshot->folder, probe);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, IoErrorKind::AlreadyExists);
  // The user's original content is back at its place, which is why the two foreign files have to
  // be found in the set-aside folder.
  EXPECT_EQ(picture(), before);
  const auto aside = set_aside_folder(project_.root, "s1");
  ASSERT_TRUE(aside);
  EXPECT_EQ(read_file(*aside / "Assets" / "Avatar.prefab"), "Unity's own");
  EXPECT_EQ(read_file(*aside / "Assets" / "Textures" / "skin.png"), "Unity's too");
  // Just the beginning is fixed, since either of the two files may be the one that is named.
  EXPECT_EQ(failed.error().to_string().rfind("Assets/", 0), 0u) << failed.error().to_string();
  EXPECT_NE(failed.error().to_string().find("exists in the project; the restore copies nothing over it"),
            std::string::npos);
}

// A scope's place taken again between the roll-back's set-aside and its
// put-back: the project's own content stays in the quarantine, and the error
// says where; nothing is put over what was written there.
TEST_F(SnapshotTest, RollBackPutsNothingBackOverANewScope) {
  auto snapshot = create_project_snapshot(project_, "s1", {"Assets", "ProjectSettings"});
  ASSERT_TRUE(snapshot);
  auto probe = [&](std::string_view step) -> Result<void, IoError> {
    // This error starts the roll-back; the step "set aside Assets" below is reported by the
    // roll-back itself.
    if (step == "copied ProjectSettings") return Err(io_error(IoErrorKind::Other, "disk full"));
    // Written after the restore's copy was moved away and before the original returns, so the
    // place is taken again at the worst moment.
    if (step == "set aside Assets") write_file(project_.root / "Assets" / "Unity.txt", "made again");
    return ok;
  };
  auto failed = restore_project_snapshot(project_, "s1", snapshot->folder, probe);
  ASSERT_FALSE(failed);
  const fs::path quarantined = project_.root / ".kiv" / "recovery" / "s1" / "Assets";
  EXPECT_EQ(read_file(quarantined / "Avatar.prefab"), "prefab");
  EXPECT_EQ(read_file(project_.root / "Assets" / "Unity.txt"), "made again");
  // The blocked scope does not stop the others: ProjectSettings is put back although Assets could
  // not be.
  EXPECT_EQ(read_file(project_.root / "ProjectSettings" / "ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");
  EXPECT_NE(failed.error().to_string().find("the project's own Assets stays in " + quarantined.string()),
            std::string::npos)
      << failed.error().to_string();
}

TEST_F(SnapshotTest, Prune) {
  EXPECT_TRUE(prune_work_project_snapshots(project_.root, {"a"}).empty());  // no snapshots folder

  ASSERT_TRUE(create_project_snapshot(project_, "a", {"Assets"}));
  ASSERT_TRUE(create_project_snapshot(project_, "b", {"Assets"}));
  // A folder with a valid name counts as a snapshot even without a manifest, so it is pruned.
  fs::create_directories(snapshots() / "no-manifest");
  // The two files are refused for different reasons: the dot makes "notes.txt" an invalid id,
  // while "plainfile" has a valid name but is no folder.
  write_file(snapshots() / "notes.txt", "n");
  write_file(snapshots() / "plainfile", "f");
  // Lies outside the snapshots and is reached through the link alone; it shows whether the prune
  // followed it.
  write_file(dir_ / "target" / "keep.txt", "k");
  if (!kiv::test_support::make_symlink(dir_ / "target", snapshots() / "junction")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // A read-only file inside a snapshot must not stop its removal.
  fs::permissions(snapshots() / "b" / "Assets" / "Avatar.prefab", fs::perms::owner_read);

  // One invalid id in the list of snapshots to keep stops the whole prune. Ignoring it could
  // delete a snapshot that the caller meant to keep.
  EXPECT_EQ(prune_work_project_snapshots(project_.root, {"a", "bad id"}),
            std::vector<std::string>{"snapshot id bad id is invalid; nothing pruned"});
  EXPECT_TRUE(fs::exists(snapshots() / "b"));

  auto reports = prune_work_project_snapshots(project_.root, {"a"});
  // Sorted because the order in which a directory is listed is not defined. The kept snapshot "a"
  // gives no report.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "snapshot b pruned",
                         "snapshot entry junction is not a plain directory; left in place",
                         "snapshot entry notes.txt is not a snapshot identifier; left in place",
                         "snapshot entry plainfile is not a plain directory; left in place",
                         "snapshot no-manifest pruned",
                     }));
  EXPECT_TRUE(fs::exists(snapshots() / "a" / "manifest.json"));
  EXPECT_FALSE(fs::exists(snapshots() / "b"));
  EXPECT_EQ(read_file(dir_ / "target" / "keep.txt"), "k");
}

// A link in place of ".kiv", ".kiv/snapshots" or a snapshot folder, to a
// user's folder whose entries have snapshot-like names: the prune says why
// and leaves that folder whole; a snapshot is never created through such a
// link either.
TEST_F(SnapshotTest, PruneAndCreateNeverWorkThroughALink) {
  const fs::path elsewhere = dir_ / "Elsewhere";
  write_file(elsewhere / "Photos" / "cat.jpg", "cat");
  write_file(elsewhere / "Work" / "plan.txt", "plan");
  // Needed for the case where `.kiv` itself is the link: `.kiv/snapshots` then leads to this
  // folder, with an entry that looks like a snapshot.
  write_file(elsewhere / "snapshots" / "Photos" / "dog.jpg", "dog");
  const auto outside = [&] { return tree_picture(elsewhere); };
  const auto before = outside();
  struct Case {
    const char* linked;  // below the project, linked to `elsewhere` (or a folder in it)
    const char* target;  // below `elsewhere`
    std::vector<std::string> reports;
  };
  // An empty target links to `elsewhere` itself. In the first two cases the whole prune is
  // refused; in the third the snapshots folder is real and just the linked entry is passed over.
  const Case cases[] = {
      {".kiv/snapshots", "", {"snapshot directory not pruned: .kiv/snapshots is a link or junction, which is never followed"}},
      {".kiv", "", {"snapshot directory not pruned: .kiv is a link or junction, which is never followed"}},
      {".kiv/snapshots/Photos", "Photos", {"snapshot entry Photos is not a plain directory; left in place"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    // Removes a link left by the previous case without following it, so `elsewhere` survives the
    // clean-up.
    fs::remove_all(project_.root / ".kiv");
    const fs::path link = project_.root / c.linked;
    // Makes the real folders above the link: none for `.kiv`, but `.kiv/snapshots` for the last
    // case.
    fs::create_directories(link.parent_path());
    if (!kiv::test_support::make_symlink(elsewhere / c.target, link)) GTEST_SKIP() << kiv::test_support::kNoSymlinks;

    // "keep" matches no entry, so nothing is spared because of its name.
    EXPECT_EQ(prune_work_project_snapshots(project_.root, {"keep"}), c.reports);
    EXPECT_EQ(outside(), before);
    // In the last case `.kiv/snapshots` is a real folder, and a snapshot "s1" would not pass
    // through the link, so no refusal is expected there.
    if (std::string(c.linked) != ".kiv/snapshots/Photos") {
      auto refused = create_project_snapshot(project_, "s1", kScopes);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
      EXPECT_EQ(refused.error().to_string(),
                std::string(c.linked) + " is not a plain folder; no snapshot is written through it");
      EXPECT_EQ(outside(), before);
    }
  }
}

}  // namespace
}  // namespace kiv::project_manager
