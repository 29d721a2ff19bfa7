// Unpacking package zips and the checks that keep remote names inside the
// project; the whole apply is tested with a loopback server beside the backend.
#include "project-manager/vpm/installer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "project-manager/vpm/apply_journal.hpp"
#include "support/fake_http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::project_manager::vpm {
namespace installer_test {

namespace fs = std::filesystem;
using test_support::make_zip;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using test_support::ZipMember;

// An accepted id is used as a folder name below "Packages", so each bad one stands for a name that
// could not be a plain folder there: empty or dot names, separators of either kind, a drive or
// stream colon, blanks and line breaks. Capitals are refused too, so two ids cannot differ by
// letter case alone and meet in one folder on Windows. A leading dot is refused, which keeps
// packages apart from dot names such as ".kiv-apply.lock".
TEST(PackageId, OnlyLowerCaseFolderNames) {
  for (const char* good : {"com.vrchat.avatars", "nadena.dev.ndmf", "a_b-c.9"}) EXPECT_TRUE(is_valid_package_id(good)) << good;
  for (const char* bad : {"", ".", "..", ".hidden", "Com.Example", "a/b", "a\\b", "c:x", "a b", "a\nb"}) {
    EXPECT_FALSE(is_valid_package_id(bad)) << bad;
  }
}

TEST(PackageZip, UnpacksFoldersAndFiles) {
  TempDir dir;
  // "Runtime/" has a member of its own, while "Runtime/Deep" and "Editor" appear only inside file
  // names, so the unpacking has to create missing parents. The backslash in "Editor\\B.cs" counts
  // as a separator: the file must land in an "Editor" folder on every platform.
  write_text(dir.path() / "p.zip", make_zip({{"package.json", "{}"},
                                              {"Runtime/", "", ZipMember::Type::Directory},
                                              {"Runtime/Deep/A.cs", "class A {}"},
                                              {"Editor\\B.cs", "class B {}"}}));
  auto done = extract_package_zip(dir.path() / "p.zip", dir.path() / "out");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(dir.path() / "out" / "Runtime" / "Deep" / "A.cs"), "class A {}");
  EXPECT_EQ(read_text(dir.path() / "out" / "Editor" / "B.cs"), "class B {}");
  EXPECT_EQ(read_text(dir.path() / "out" / "package.json"), "{}");
}

// Nothing of a refused zip is written: no target, no temporary folder.
void expect_nothing_written(const fs::path& dir) {
  // The listing is not recursive and needs no sorting, since one expected name is left. It also
  // catches an escape: "../up.txt" taken from "out" would land right here, beside "p.zip".
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"p.zip"});
}

TEST(PackageZip, RefusesMembersThatLeaveTheFolderOrThatWindowsWouldNotStore) {
  // The first six names leave the folder by parent steps, a root, a drive or a share, with either
  // separator. Of the others, "CON.txt" is a device name on Windows despite its extension, and so
  // are COM and LPT followed by a superscript digit. A colon names a stream of a file, a trailing
  // dot is dropped, and a tab is not allowed in a name.
  const std::vector<ZipMember> bad = {
      {"../up.txt", "x"},
      {"a/../../up.txt", "x"},
      {"/abs.txt", "x"},
      {"C:/drive.txt", "x"},
      {"\\\\server\\share\\unc.txt", "x"},
      {"..\\up.txt", "x"},
      {"link", "/etc", ZipMember::Type::Symlink},
      {"CON.txt", "x"},
      {"Runtime/a:b", "x"},
      {"x.", "x"},
      {"Editor/COM\u00B9", "x"},
      {"LPT\u00B2.txt", "x"},
      {"a\tb.cs", "x"},
      {"Package.JSON", "x"},  // the same name as "package.json" on Windows
      {"package.json/inner.cs", "x"},  // a file where a folder must be
  };
  for (const ZipMember& member : bad) {
    SCOPED_TRACE(member.name);
    TempDir dir;
    // The bad member comes last, behind two good ones, so a refusal that left the earlier files in
    // place would show. "package.json" is also what the last two rows of the table collide with.
    write_text(dir.path() / "p.zip", make_zip({{"package.json", "{}"}, {"Runtime/A.cs", "class A {}"}, member}));
    auto done = extract_package_zip(dir.path() / "p.zip", dir.path() / "out");
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("refusing the zip member"), std::string::npos) << done.error();
    expect_nothing_written(dir.path());
  }
}

TEST(PackageZip, RefusesContentBeyondTheLimit) {
  TempDir dir;
  write_text(dir.path() / "p.zip", make_zip({{"big.bin", std::string(4096, 'z')}}));
  // The third argument caps the unpacked content in bytes: 4096 against 1000 here. The other tests
  // leave it out and get the default.
  auto done = extract_package_zip(dir.path() / "p.zip", dir.path() / "out", 1000);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("larger than the limit"), std::string::npos) << done.error();
  expect_nothing_written(dir.path());
}

TEST(ApplyPendingChanges, RefusesBadIdsBeforeTouchingAnything) {
  TempDir dir;
  UnityProject project;
  project.root = dir.path();
  PendingChanges changes;
  // This removal is valid by itself and its package exists, so the package's survival shows that
  // one bad id stops the whole set of changes.
  changes.changes.emplace("ok.pkg", RemoveChange{RemoveReason::Unused});
  // Joined to "Packages", this id would name a folder "outside" in the project root.
  changes.changes.emplace("../outside", RemoveChange{RemoveReason::Unused});
  write_text(dir.path() / "Packages" / "ok.pkg" / "package.json", "{}");
  test_support::FakeHttpClient http;
  auto done = apply_pending_changes(changes, project, http);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "refusing the package id \"../outside\"");
  EXPECT_TRUE(fs::exists(dir.path() / "Packages" / "ok.pkg" / "package.json"));
}

// A legacy deletion may not reach the apply's own lock file or staging
// folder, nor "Packages" itself, whatever the letter case: none lies below
// "Assets".
TEST(ApplyPendingChanges, RefusesLegacyPathsOnTheApplysOwnFiles) {
  // The spellings vary the letter case, add a trailing slash or put in a "./" step, so a plain
  // text comparison with the protected names would let some of them through.
  for (const char* legacy : {"Packages", "packages/", "Packages/.KIV-apply.lock", "Packages/./.kiv-apply.lock",
                             "Packages/.kiv-vpm-staging/com.a"}) {
    SCOPED_TRACE(legacy);
    TempDir dir;
    UnityProject project;
    project.root = dir.path();
    write_text(dir.path() / "Packages" / "ok.pkg" / "package.json", "{}");
    // The lock file is laid out beforehand, so the check at the end can tell whether the legacy
    // deletion reached it.
    write_text(dir.path() / "Packages" / kApplyLockName, "");
    PendingChanges changes;
    // A valid removal goes along with the bad legacy path. "ok.pkg" must still be there
    // afterwards, so the legacy paths have to be checked before the first package is removed.
    changes.changes.emplace("ok.pkg", RemoveChange{RemoveReason::Unused});
    changes.remove_legacy_folders = {legacy};
    test_support::FakeHttpClient http;
    auto done = apply_pending_changes(changes, project, http);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("it does not lie below the project's Assets folder"), std::string::npos)
        << done.error();
    EXPECT_TRUE(fs::exists(dir.path() / "Packages" / kApplyLockName));
    EXPECT_TRUE(fs::exists(dir.path() / "Packages" / "ok.pkg" / "package.json"));
  }
}

// An apply that meets the journal of a change cut short (left since the
// last recovery) completes it under its own lock and stops, since it was
// resolved against the project as it was; when the completion fails, it
// stops with the completion's own error and the journal stays.
TEST(ApplyPendingChanges, AJournalLeftInTheStagingFolderIsCompletedOrNamed) {
  for (const bool completes : {true, false}) {
    SCOPED_TRACE(completes ? "completes" : "fails");
    TempDir dir;
    UnityProject project;
    project.root = dir.path();
    write_text(dir.path() / "Packages" / "ok.pkg" / "package.json", "{}");
    write_text(dir.path() / "Assets" / "Old.cs", "old");
    const fs::path staging = dir.path() / "Packages" / kStagingFolderName;
    fs::create_directories(staging);
    // A journal's legacy paths pass the same rule as those of a new change. "Assets/Old.cs" may be
    // deleted, so the completion succeeds; "Library/Old.cs" is not below "Assets", so it is
    // refused and the completion fails.
    const std::string legacy = completes ? "Assets/Old.cs" : "Library/Old.cs";
    // The first two lists are empty, which leaves the completion one legacy deletion and the
    // manifest text to carry out.
    ASSERT_TRUE(write_apply_journal(staging, ApplyJournal{{}, {}, {legacy}, R"({"dependencies":{},"locked":{}})"}));
    PendingChanges changes;
    // This is the new apply's own change, and it must not happen in either run, even when the
    // journal completes.
    changes.changes.emplace("ok.pkg", RemoveChange{RemoveReason::Unused});
    test_support::FakeHttpClient http;
    auto done = apply_pending_changes(changes, project, http);
    // The apply reports a failure even after a successful completion, so the caller has to resolve
    // again before the removal can go ahead.
    ASSERT_FALSE(done);
    EXPECT_TRUE(fs::exists(dir.path() / "Packages" / "ok.pkg" / "package.json")) << "this apply changed nothing";
    if (completes) {
      EXPECT_NE(done.error().find("has just been completed"), std::string::npos) << done.error();
      EXPECT_FALSE(fs::exists(dir.path() / "Assets" / "Old.cs"));
      // The staging folder goes together with its journal; if it stayed, the next apply would meet
      // the same journal and stop again.
      EXPECT_FALSE(fs::exists(staging));
    } else {
      EXPECT_NE(done.error().find("cannot be completed (refusing the legacy path \"Library/Old.cs\""),
                std::string::npos)
          << done.error();
      EXPECT_TRUE(fs::exists(staging / kApplyJournalName));
    }
  }
}

TEST(ApplyPendingChanges, CopiesALocalPackageWithoutItsLinks) {
  TempDir dir;
  const fs::path local = dir.path() / "local-pkg";
  write_text(local / "package.json", R"({"name":"local.pkg","version":"0.1.0"})");
  write_text(local / "Editor" / "L.cs", "// local\n");
  // The link sits inside the source folder and leads out of it. Where links cannot be made the
  // test is skipped, as it would have nothing to show.
  if (!kiv::test_support::make_symlink("/etc/passwd", local / "Editor" / "passwd")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  UnityProject project;
  // The project is a sibling of the local package, so the copy does not run inside its own source.
  project.root = dir.path() / "Project";
  fs::create_directories(project.root);
  InstallChange install;
  install.package = PackageManifest{};
  install.package->name = "local.pkg";
  install.package->version = "0.1.0";
  install.to_dependencies = "0.1.0";
  // The local folder takes the place of a download: the manifest has no url, and the test later
  // expects zero requests.
  install.origin.local_folder = local;
  PendingChanges changes;
  changes.changes.emplace("local.pkg", install);
  test_support::FakeHttpClient http;
  auto done = apply_pending_changes(changes, project, http);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(project.root / "Packages" / "local.pkg" / "Editor" / "L.cs"), "// local\n");
  // symlink_status looks at the link itself. A plain exists would follow it and also say false for
  // a copied link whose target is missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project.root / "Packages" / "local.pkg" / "Editor" / "passwd")));
  EXPECT_EQ(http.request_count(), 0u);
  auto manifest = load_vpm_project_manifest(project.root);
  ASSERT_TRUE(manifest);
  // The project had no manifest before, so the apply creates one. The version must appear both as
  // a dependency and as a locked package.
  EXPECT_EQ(manifest->dependencies.at("local.pkg").version, "0.1.0");
  EXPECT_EQ(manifest->locked.at("local.pkg").version, "0.1.0");
}

// An installed package is the user's, in the user's project: its folders
// get the mode a plain copy or extraction gives under the umask (not the
// private mode of the staging folder they were made in); a zip's files get
// the plain extraction's, a local package's files keep their source's.
TEST(ApplyPendingChanges, InstalledPackagesGetTheModesOfAPlainCopy) {
  if (!test_support::kPosixFileModes) GTEST_SKIP() << "Windows files carry no POSIX permission bits";
  // Under 022 folders come out as 0755 and unpacked files as 0644; under 077 they come out as 0700
  // and 0600. Two masks are needed because a fixed mode could match one of them by chance.
  for (const unsigned umask : {022u, 077u}) {
    for (const bool local : {false, true}) {
      SCOPED_TRACE(std::to_string(umask) + (local ? " local" : " zip"));
      TempDir dir;
      const fs::path source = dir.path() / "mode-pkg";
      write_text(source / "package.json", R"({"name":"mode.pkg","version":"1.0.0"})");
      write_text(source / "Runtime" / "Deep" / "A.cs", "class A {}");
      // The modes are set outright, since those of freshly written files would depend on the umask
      // the tests run under.
      fs::permissions(source / "Runtime" / "Deep" / "A.cs", fs::perms(0644));
      // With the 077 mask the installed "Runtime" must be 0700, so this 0755 shows that folder
      // modes are not taken from the source.
      fs::permissions(source / "Runtime", fs::perms(0755));
      UnityProject project;
      project.root = dir.path() / "Project";
      write_text(project.root / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
      InstallChange install;
      install.package = PackageManifest{};
      install.package->name = "mode.pkg";
      install.package->version = "1.0.0";
      install.to_dependencies = "1.0.0";
      test_support::FakeHttpClient http;
      if (local) {
        install.origin.local_folder = source;
      } else {
        install.package->url = "https://repo.test/mode.pkg-1.0.0.zip";
        http.on(*install.package->url,
                test_support::FakeHttpClient::ok(make_zip({{"package.json", "{}"},
                                                           {"Runtime/", "", ZipMember::Type::Directory},
                                                           {"Runtime/Deep/A.cs", "class A {}"}})));
      }
      PendingChanges changes;
      changes.changes.emplace("mode.pkg", install);
      {
        // The mask covers the apply alone; the source and the project are laid out before it, and
        // the modes are read after its block ends.
        test_support::ScopedUmask mask(umask);
        auto done = apply_pending_changes(changes, project, http);
        ASSERT_TRUE(done) << done.error();
      }
      const fs::path installed = project.root / "Packages" / "mode.pkg";
      // "Deep" has no member of its own in the zip, so this also covers a folder made only as a
      // file's parent.
      for (const fs::path& folder : {installed, installed / "Runtime", installed / "Runtime" / "Deep"}) {
        EXPECT_EQ(test_support::file_mode(folder), 0777u & ~umask) << folder;
      }
      // The mask applies to the zip case alone: 0666 & ~077 gives 0600, while a local file keeps
      // 0644 under both masks.
      EXPECT_EQ(test_support::file_mode(installed / "Runtime" / "Deep" / "A.cs"), local ? 0644u : 0666u & ~umask);
    }
  }
}

TEST(ApplyPendingChanges, APackageZipWithNamesWindowsRefusesChangesNothing) {
  for (const char* name : {"CON.txt", "a:b", "x."}) {
    SCOPED_TRACE(name);
    TempDir dir;
    UnityProject project;
    project.root = dir.path() / "Project";
    write_text(project.root / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
    InstallChange install;
    install.package = PackageManifest{};
    install.package->name = "remote.pkg";
    install.package->version = "1.0.0";
    install.package->url = "https://repo.test/remote.pkg-1.0.0.zip";
    install.to_dependencies = "1.0.0";
    PendingChanges changes;
    changes.changes.emplace("remote.pkg", install);
    test_support::FakeHttpClient http;
    // The bad name is the last part of a longer path, such as "Runtime/CON.txt", so each part has
    // to be checked and not just the start of the member name.
    http.on(*install.package->url,
            test_support::FakeHttpClient::ok(make_zip({{"package.json", "{}"}, {"Runtime/A.cs", "class A {}"},
                                                       {std::string("Runtime/") + name, "x"}})));
    auto done = apply_pending_changes(changes, project, http);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("refusing the zip member"), std::string::npos) << done.error();
    // One request shows that the refusal comes from the downloaded zip itself and that the
    // download is not tried again.
    EXPECT_EQ(http.request_count(), 1u);
    // Nothing written: no package folder, no staging left, the manifest as
    // it was; only the apply's lock file, which stays for the next apply.
    std::set<std::string> left;
    // The walk is recursive so that leftovers deep in a staging folder would show too;
    // generic_string gives forward slashes on Windows, which the expected set uses.
    for (const auto& entry : fs::recursive_directory_iterator(project.root)) {
      left.insert(fs::relative(entry.path(), project.root).generic_string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"Packages", "Packages/.kiv-apply.lock", "Packages/vpm-manifest.json"}));
    EXPECT_EQ(read_text(project.root / "Packages" / "vpm-manifest.json"), R"({"dependencies":{},"locked":{}})");
  }
}

}  // namespace
}  // namespace kiv::project_manager::vpm
