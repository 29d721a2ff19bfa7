// What a package apply killed part-way leaves, and how the next recovery of
// the project settles it: a staging folder without a commit journal goes, a
// journalled commit is carried to its end from wherever it stopped, and a
// live apply, of this process or another (the project's apply lock is
// held), is never disturbed.
#include "project-manager/vpm/apply_journal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "project-manager/vpm/installer.hpp"
#include "project-manager/vpm/project_manifest.hpp"
#include "support/fake_http_client.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace kiv::project_manager::vpm {
namespace apply_journal_test {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* kNewManifest = R"({"dependencies":{"com.a":{"version":"1.0.0"}},"locked":{"com.a":{"version":"1.0.0"},"com.b":{"version":"2.0.0"}}})";

struct Project {
  TempDir dir;
  fs::path root = dir.path() / "Project";
  fs::path packages = root / "Packages";
  fs::path staging = packages / kStagingFolderName;

  Project() {
    write_text(packages / "vpm-manifest.json", R"({"dependencies":{},"locked":{"com.old":{"version":"1.0.0"}}})");
    write_text(packages / "com.old" / "package.json", "old");
    write_text(packages / "com.b" / "package.json", "b 1.0.0");
    write_text(root / "Assets" / "Legacy.cs", "legacy");
    write_text(root / "Assets" / "Legacy.cs.meta", "meta");
  }
  // The commit of an apply that installs com.a and com.b 2.0.0, removes
  // com.old and deletes a legacy file, staged as far as phase 1 goes.
  ApplyJournal stage() const {
    write_text(staging / "com.a" / "package.json", "a 1.0.0");
    write_text(staging / "com.b" / "package.json", "b 2.0.0");
    return ApplyJournal{{"com.a", "com.b"}, {"com.old"}, {"Assets/Legacy.cs"}, kNewManifest};
  }
  void expect_committed() const {
    EXPECT_EQ(read_text(packages / "com.a" / "package.json"), "a 1.0.0");
    EXPECT_EQ(read_text(packages / "com.b" / "package.json"), "b 2.0.0");
    EXPECT_FALSE(fs::exists(packages / "com.old"));
    EXPECT_FALSE(fs::exists(root / "Assets" / "Legacy.cs"));
    EXPECT_FALSE(fs::exists(root / "Assets" / "Legacy.cs.meta"));
    EXPECT_EQ(read_text(packages / "vpm-manifest.json"), kNewManifest);
    EXPECT_FALSE(fs::exists(staging));
  }
};

TEST(ApplyRecovery, NothingToDoWithoutAStagingFolder) {
  Project project;
  EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Nothing);
  EXPECT_EQ(recover_interrupted_apply(project.dir.path() / "Missing").value(), ApplyRecovery::Nothing);
}

// Killed before the journal was written: the project was never touched.
TEST(ApplyRecovery, AStagingFolderWithoutAJournalIsRemoved) {
  Project project;
  project.stage();
  write_text(project.staging / "commit.json.tmp", "{\"instal");  // a torn journal write
  write_text(project.staging / kApplyLockName, "");  // where an earlier version kept its lock
  EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Discarded);
  EXPECT_FALSE(fs::exists(project.staging));
  EXPECT_EQ(read_text(project.packages / "com.b" / "package.json"), "b 1.0.0");
  EXPECT_TRUE(fs::exists(project.packages / "com.old"));
  EXPECT_EQ(read_text(project.packages / "vpm-manifest.json"),
            R"({"dependencies":{},"locked":{"com.old":{"version":"1.0.0"}}})");
}

// Killed at each step of the commit: the recovery ends where an uncut apply
// would have.
TEST(ApplyRecovery, AJournalledCommitIsCarriedToItsEndFromEveryStep) {
  const std::vector<std::pair<const char*, std::function<void(const Project&)>>> steps = {
      {"journal written", [](const Project&) {}},
      {"com.a in place",
       [](const Project& p) { fs::rename(p.staging / "com.a", p.packages / "com.a"); }},
      {"old com.b set aside",
       [](const Project& p) {
         fs::rename(p.staging / "com.a", p.packages / "com.a");
         fs::rename(p.packages / "com.b", p.staging / "com.b.previous");
       }},
      {"every package in place, removals half done",
       [](const Project& p) {
         fs::rename(p.staging / "com.a", p.packages / "com.a");
         fs::rename(p.packages / "com.b", p.staging / "com.b.previous");
         fs::rename(p.staging / "com.b", p.packages / "com.b");
         fs::remove_all(p.packages / "com.old");
       }},
      {"manifest torn beside the old one",
       [](const Project& p) {
         fs::rename(p.staging / "com.a", p.packages / "com.a");
         fs::rename(p.packages / "com.b", p.staging / "com.b.previous");
         fs::rename(p.staging / "com.b", p.packages / "com.b");
         fs::remove_all(p.packages / "com.old");
         fs::remove(p.root / "Assets" / "Legacy.cs");
         fs::remove(p.root / "Assets" / "Legacy.cs.meta");
         write_text(p.packages / "vpm-manifest.json.tmp", "{\"depend");
       }},
  };
  for (const auto& [name, done] : steps) {
    SCOPED_TRACE(name);
    Project project;
    const ApplyJournal journal = project.stage();
    ASSERT_TRUE(write_apply_journal(project.staging, journal));
    done(project);
    EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Completed);
    project.expect_committed();
  }
}

// The rewritten manifest keeps the user's permission bits, whether the
// apply commits it or a recovery does after a kill.
TEST(ApplyRecovery, TheRewrittenManifestKeepsItsMode) {
  if (!test_support::kPosixFileModes) GTEST_SKIP() << "Windows files carry no POSIX permission bits";
  Project project;
  const fs::path manifest = project.packages / "vpm-manifest.json";
  fs::permissions(manifest, fs::perms(0664));
  const ApplyJournal journal = project.stage();
  ASSERT_TRUE(write_apply_journal(project.staging, journal));
  EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Completed);
  project.expect_committed();
  EXPECT_EQ(test_support::file_mode(manifest), 0664u);

  fs::permissions(manifest, fs::perms(0644));
  UnityProject unity;
  unity.root = project.root;
  test_support::FakeHttpClient http;
  auto applied = apply_pending_changes(PendingChanges{}, unity, http);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(test_support::file_mode(manifest), 0644u);
}

// A journal naming a legacy path the apply's rule refuses (outside
// "Assets", or through a link put there since) is refused and kept, and
// nothing of the project goes.
TEST(ApplyRecovery, AJournalNamingALegacyPathOutsideAssetsIsRefused) {
  for (const char* legacy : {"ProjectSettings", "Packages/com.b", "Assets"}) {
    SCOPED_TRACE(legacy);
    Project project;
    write_text(project.root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    fs::create_directories(project.staging);
    ASSERT_TRUE(write_apply_journal(project.staging, ApplyJournal{{}, {}, {legacy}, "{}"}));
    auto settled = recover_interrupted_apply(project.root);
    ASSERT_FALSE(settled);
    EXPECT_NE(settled.error().message.find("it does not lie below the project's Assets folder"), std::string::npos)
        << settled.error().message;
    EXPECT_TRUE(fs::exists(project.staging / kApplyJournalName));
    EXPECT_TRUE(fs::exists(project.root / "ProjectSettings" / "ProjectVersion.txt"));
    EXPECT_EQ(read_text(project.packages / "com.b" / "package.json"), "b 1.0.0");
    EXPECT_EQ(read_text(project.root / "Assets" / "Legacy.cs"), "legacy");
  }
}

// The staging folder of an apply this process runs is its own.
TEST(ApplyRecovery, AnApplyOfThisProcessIsLeftAlone) {
  Project project;
  ASSERT_TRUE(write_apply_journal(project.staging, project.stage()));
  {
    ApplyInProgress running(project.root);
    ASSERT_TRUE(running.held());
    EXPECT_FALSE(ApplyInProgress(project.root / "." / "").held());
    EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Busy);
    EXPECT_TRUE(fs::exists(project.staging / kApplyJournalName));
  }
  EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Completed);
  project.expect_committed();
}

// While the project's apply lock is held, the staging folder is another
// process's live apply: left alone, journal and staged packages untouched;
// once the lock is given up (its process died), the next recovery carries
// the commit out. The lock file stays for the next apply.
TEST(ApplyRecovery, AStagingFolderWhoseLockIsHeldIsLeftAlone) {
  Project project;
  ASSERT_TRUE(write_apply_journal(project.staging, project.stage()));
  {
    auto held = ApplyLock::try_take(project.packages);
    ASSERT_TRUE(held && *held);
    EXPECT_FALSE(ApplyLock::try_take(project.packages).value()) << "the lock is exclusive";
    EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Busy);
    EXPECT_TRUE(fs::exists(project.staging / kApplyJournalName));
    EXPECT_EQ(read_text(project.staging / "com.a" / "package.json"), "a 1.0.0");
  }
  EXPECT_EQ(recover_interrupted_apply(project.root).value(), ApplyRecovery::Completed);
  project.expect_committed();
  EXPECT_TRUE(fs::is_regular_file(project.packages / kApplyLockName));
}

// A folder where the lock file goes blocks every apply of the project: the
// recovery says why and touches nothing.
TEST(ApplyRecovery, ALockThatCannotBeTakenLeavesTheStagingFolderAndSaysWhy) {
  Project project;
  ASSERT_TRUE(write_apply_journal(project.staging, project.stage()));
  fs::create_directories(project.packages / kApplyLockName);
  auto settled = recover_interrupted_apply(project.root);
  ASSERT_FALSE(settled);
  EXPECT_NE(settled.error().message.find("locking "), std::string::npos) << settled.error().message;
  EXPECT_NE(settled.error().message.find(kApplyLockName), std::string::npos) << settled.error().message;
  EXPECT_TRUE(fs::exists(project.staging / kApplyJournalName));
}

// A journal that names what it may not: refused, and kept for a look.
TEST(ApplyRecovery, AJournalNamingPathsOutsideTheProjectIsRefused) {
  for (const ApplyJournal& journal : {ApplyJournal{{"../escape"}, {}, {}, "{}"}, ApplyJournal{{}, {"a/b"}, {}, "{}"},
                                      ApplyJournal{{}, {}, {"../outside.txt"}, "{}"}}) {
    Project project;
    write_text(project.dir.path() / "outside.txt", "keep");
    fs::create_directories(project.staging);
    ASSERT_TRUE(write_apply_journal(project.staging, journal));
    EXPECT_FALSE(recover_interrupted_apply(project.root));
    EXPECT_TRUE(fs::exists(project.staging / kApplyJournalName));
    EXPECT_EQ(read_text(project.dir.path() / "outside.txt"), "keep");
  }
}

// A change held because its completion fails says so with the
// completion's own error and the way out, never with a promise that a read
// completes it; a journal that cannot be read, or a staging folder without
// one that cannot be removed, says what is left to the user.
TEST(ApplyRecovery, TheRefusalOfAHeldChangeNamesItsCauseAndTheWayOut) {
  struct Case {
    const char* label;
    std::function<void(Project&)> make;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"a legacy path the rule refuses",
       [](Project& p) {
         fs::create_directories(p.staging);
         ASSERT_TRUE(write_apply_journal(p.staging, ApplyJournal{{}, {}, {"ProjectSettings/X.asset"}, "{}"}));
       },
       {"cannot be completed (refusing the legacy path \"ProjectSettings/X.asset\": ", "clear that cause",
        "give the change up"}},
      {"a lock that cannot be taken",
       [](Project& p) {
         ASSERT_TRUE(write_apply_journal(p.staging, p.stage()));
         fs::create_directories(p.packages / kApplyLockName);
       },
       {"cannot be completed (locking ", "clear that cause"}},
      {"a journal that does not parse",
       [](Project& p) { write_text(p.staging / kApplyJournalName, "{\"installs\":"); },
       {"whose journal cannot be read, so it cannot be completed (reading "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Project project;
    c.make(project);
    auto settled = recover_interrupted_apply(project.root);
    ASSERT_FALSE(settled);
    EXPECT_TRUE(settled.error().staging_seen);
    const std::string refusal = interrupted_apply_refusal(project.staging, settled.error().message);
    for (const std::string& part : c.says) EXPECT_NE(refusal.find(part), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(project.staging.string()), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("it is completed when the project is next read"), std::string::npos) << refusal;
    EXPECT_TRUE(fs::exists(project.staging));
  }
  // Without a journal the staging folder is all there is.
  Project project;
  fs::create_directories(project.staging);
  const std::string refusal = interrupted_apply_refusal(project.staging, "removing it: Permission denied");
  EXPECT_NE(refusal.find("before it changed anything, and the folder cannot be removed (removing it: Permission "
                         "denied): remove " + project.staging.string()),
            std::string::npos)
      << refusal;
}

// A "Packages" that cannot be looked into holds no change that was seen to
// be cut short: the recovery answers that failure with its path, and says
// no staging folder was seen, so that no refusal sends the user to one.
TEST(ApplyRecovery, APackagesFolderThatCannotBeLookedIntoIsNoChangeCutShort) {
  struct Case {
    const char* label;
    std::function<void(Project&)> make;
    const char* error;
    const char* not_here;  // why this system cannot show it, or null
  };
  const std::vector<Case> cases = {
      {"no search permission",
       [](Project& p) { fs::permissions(p.packages, fs::perms::owner_read | fs::perms::owner_write); },
       "Permission denied",
       test_support::modes_deny_reading() ? nullptr : "permission bits stop neither root nor a Windows process"},
      {"a regular file",
       [](Project& p) {
         fs::remove_all(p.packages);
         write_text(p.packages, "not a folder");
       },
       "Not a directory", test_support::kNotADirectoryBelowFiles ? nullptr : test_support::kBelowFileIsNotFound},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.not_here != nullptr) {
      skipped += std::string(c.label) + ": " + c.not_here + "; ";
      continue;
    }
    Project project;
    c.make(project);
    auto settled = recover_interrupted_apply(project.root);
    fs::permissions(project.packages, fs::perms::owner_all, fs::perm_options::add);
    ASSERT_FALSE(settled);
    EXPECT_FALSE(settled.error().staging_seen);
    EXPECT_EQ(settled.error().message, project.packages.string() + " cannot be read: " + c.error);
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other cases passed; " << skipped;
}

}  // namespace apply_journal_test
}  // namespace kiv::project_manager::vpm
