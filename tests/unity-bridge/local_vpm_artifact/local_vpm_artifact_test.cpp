// Local VPM artefacts: the tree digest, the archive read back with
// libarchive, determinism across stores, and the refusals that keep a store
// consistent.
#include "unity-bridge/local_vpm_artifact/local_vpm_artifact.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/archive_path.hpp"
#include "common/path_text.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace local_vpm_artifact_test {

namespace fs = std::filesystem;
using kiv::project_manager::IoErrorKind;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

// One archive entry as libarchive reports it, with its content read in full so that tests can
// compare entries after the archive is closed.
struct ArchiveEntry {
  std::string name;
  std::string content;
  unsigned mode = 0;
  long long mtime = 0;
};

// Reads the archive with a library of its own rather than the code that wrote it. Failures are
// EXPECT checks, because ASSERT returns nothing and cannot be used in a function that returns a
// value.
std::vector<ArchiveEntry> read_archive(const fs::path& path) {
  std::vector<ArchiveEntry> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(kiv::common::archive_read_open_path(a, path, 65536), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  // The loop ends at any status other than ARCHIVE_OK, the normal end included. Callers compare
  // the number or the names of the entries, so a reading that stopped early shows up there.
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    ArchiveEntry e;
    e.name = archive_entry_pathname(entry);
    e.mode = archive_entry_mode(entry);
    e.mtime = archive_entry_mtime(entry);
    char buf[8192];
    // Declared outside the loop so it can be checked afterwards: 0 means the entry ended, a
    // negative value means the data could not be read.
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) e.content.append(buf, static_cast<std::size_t>(n));
    EXPECT_GE(n, 0) << archive_error_string(a);
    out.push_back(e);
  }
  archive_read_free(a);
  return out;
}

// The smallest package the build accepts. Its digests are written out as constants, so a change in
// how the tree is hashed fails here, even if two new builds would still agree with each other.
TEST(LocalVpmArtifact, ManifestOnlyPackageDigestsAndArchive) {
  kiv::test_support::TempDir tmp;
  write_text(tmp.path() / "src" / "package.json", "{}");
  // Neither "store" nor "deep" exists yet; the build has to create the store folder with its
  // parents.
  auto built = kiv::unity_bridge::build_local_vpm_artifact(tmp.path() / "src", tmp.path() / "store" / "deep",
                                                            "com.example.pkg", "0.1.0");
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->tree_sha256, "sha256:fb61689dbb93731da2b61b9dd7702e952b4ac441629008d888112a769018c0f9");
  EXPECT_EQ(built->manifest_sha256,
            "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(built->package_dir, tmp.path() / "store" / "deep" / "com.example.pkg" / "0.1.0");
  EXPECT_EQ(built->archive_path, tmp.path() / "store" / "deep" / "com.example.pkg-0.1.0.zip");
  EXPECT_EQ(read_text(built->package_dir / "package.json"), "{}");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path() / "store" / "deep")) {
    names.push_back(kiv::common::path_to_utf8(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  // The listing includes names that start with a dot, so two entries also prove that no hidden
  // work folder or temporary archive stayed behind.
  EXPECT_EQ(names, (std::vector<std::string>{"com.example.pkg", "com.example.pkg-0.1.0.zip"}));
  const auto entries = read_archive(built->archive_path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "package.json");
  EXPECT_EQ(entries[0].content, "{}");
  // A regular file with permissions 0644, fixed so that the source file's own permissions do not
  // reach the archive.
  EXPECT_EQ(entries[0].mode, 0100644u);
}

TEST(LocalVpmArtifact, OrderEmptyFoldersAndDeterminismAcrossStores) {
  kiv::test_support::TempDir tmp;
  const fs::path src = tmp.path() / "src";
  write_text(src / "package.json", R"({"name":"x"})");
  write_text(src / "B.txt", "b");
  // 300004 bytes are far more than one buffer holds: read_archive needs at least 37 rounds of 8192
  // bytes. The different ending shows a lost or repeated last block.
  write_text(src / "a.txt", std::string(300000, 'a') + "tail");
  write_text(src / "Editor.meta", "meta");
  write_text(src / "Editor" / "x.cs", "class X {}");
  fs::create_directories(src / "Empty");
  // Same source and identity in two stores, so the store's own path must not enter a digest or the
  // archive.
  auto one = kiv::unity_bridge::build_local_vpm_artifact(src, tmp.path() / "s1", "pkg", "1.0.0");
  auto two = kiv::unity_bridge::build_local_vpm_artifact(src, tmp.path() / "s2", "pkg", "1.0.0");
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_TRUE(two) << two.error().to_string();
  EXPECT_EQ(one->tree_sha256, two->tree_sha256);
  EXPECT_EQ(one->manifest_sha256, two->manifest_sha256);
  EXPECT_EQ(one->archive_sha256, two->archive_sha256);
  // Compares the bytes themselves, so a wrong digest that happens to match in both builds cannot
  // hide a difference.
  EXPECT_EQ(read_text(one->archive_path), read_text(two->archive_path));
  // The empty folder is copied to the package folder, but it has no entry in the archive, as the
  // name list below shows.
  EXPECT_TRUE(fs::is_directory(one->package_dir / "Empty"));
  // The tree digest read back from the package folder is the build's.
  EXPECT_EQ(kiv::unity_bridge::local_vpm_tree_digest(one->package_dir).value(), one->tree_sha256);

  const auto entries = read_archive(one->archive_path);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Byte order, not alphabetical order: capitals come before small letters, so "B.txt" precedes
  // "a.txt". "Editor.meta" precedes "Editor/x.cs" because '.' (0x2E) is smaller than '/' (0x2F).
  EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "Editor.meta", "Editor/x.cs", "a.txt", "package.json"}));
  EXPECT_EQ(entries[3].content, std::string(300000, 'a') + "tail");
  for (const auto& e : entries) EXPECT_EQ(e.mode, 0100644u) << e.name;

  // Another version beside the first; a changed byte, a renamed file or a
  // moved file changes the tree digest, a new modification time does not.
  fs::last_write_time(src / "B.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
  // A new version is needed because an identity can be built just once per store. The equal
  // archive digest shows that neither the version nor the modification time gets into the archive.
  auto touched = kiv::unity_bridge::build_local_vpm_artifact(src, tmp.path() / "s1", "pkg", "1.0.1");
  ASSERT_TRUE(touched) << touched.error().to_string();
  EXPECT_EQ(touched->tree_sha256, one->tree_sha256);
  EXPECT_EQ(touched->archive_sha256, one->archive_sha256);
  write_text(src / "B.txt", "c");
  auto changed = kiv::unity_bridge::build_local_vpm_artifact(src, tmp.path() / "s1", "pkg", "1.0.2");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->tree_sha256, one->tree_sha256);
  // The content "c" stays the same and only the path changes, so the result is compared with
  // "changed" and not with the first build.
  fs::rename(src / "B.txt", src / "Editor" / "B.txt");
  auto moved = kiv::unity_bridge::build_local_vpm_artifact(src, tmp.path() / "s1", "pkg", "1.0.3");
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->tree_sha256, changed->tree_sha256);
}

// The cases share one store, so their order and the identities they use matter: a name and version
// that was built or left incomplete cannot be used again further down.
TEST(LocalVpmArtifact, Refusals) {
  kiv::test_support::TempDir tmp;
  const fs::path src = tmp.path() / "src";
  write_text(src / "package.json", "{}");
  const fs::path store = tmp.path() / "store";
  // Each text is tried as the name and then as the version, since both become parts of file names.
  // 129 characters is one over the limit, separators and dot names could lead out of the store,
  // and "a+b" is refused although semantic versions allow a plus sign.
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("a+b"),
                                 std::string("a/b"), std::string("a\\b"), std::string("."), std::string("..")}) {
    auto r = kiv::unity_bridge::build_local_vpm_artifact(src, store, bad, "1.0.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid artifact identity") << bad;
    EXPECT_EQ(kiv::unity_bridge::build_local_vpm_artifact(src, store, "p", bad).error().message,
              "invalid artifact identity");
  }
  // The identity is checked before anything is created: after sixteen refused calls the store
  // folder itself does not exist.
  EXPECT_FALSE(fs::exists(store));
  // 128 bytes pass the rule (both together would pass the file system's
  // 255-byte name limit in the hidden names, so one at a time).
  ASSERT_TRUE(kiv::unity_bridge::build_local_vpm_artifact(src, store, std::string(128, 'n'), "1"));
  ASSERT_TRUE(kiv::unity_bridge::build_local_vpm_artifact(src, store, "n", std::string(128, 'v')));

  write_text(tmp.path() / "nomanifest" / "x.txt", "x");
  // A folder with the name package.json does not count as the manifest; it has to be a file.
  fs::create_directories(tmp.path() / "dirmanifest" / "package.json");
  for (const char* folder : {"nomanifest", "dirmanifest", "absent"}) {
    EXPECT_EQ(kiv::unity_bridge::build_local_vpm_artifact(tmp.path() / folder, store, "p", "1").error().message,
              "package.json is missing");
  }

  // The three failed calls above used this same identity. That it can still be built shows that a
  // missing manifest leaves nothing behind.
  ASSERT_TRUE(kiv::unity_bridge::build_local_vpm_artifact(src, store, "p", "1"));
  auto twice = kiv::unity_bridge::build_local_vpm_artifact(src, store, "p", "1");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(twice.error().message, "artifact already exists");

  // Stands in for a build that was cut off. The leftover is neither overwritten nor removed but
  // reported, so someone has to decide what becomes of it.
  write_text(store / ".q-1.zip.tmp", "partial");
  EXPECT_EQ(kiv::unity_bridge::build_local_vpm_artifact(src, store, "q", "1").error().message,
            "incomplete artifact needs recovery");

  // A link deep in the tree stops the build and leaves the work folder,
  // which blocks the identity afterwards.
  const fs::path linked = tmp.path() / "linked";
  // The manifest is valid, so the build passes the early checks and meets the link while it copies
  // the tree.
  write_text(linked / "package.json", "{}");
  write_text(linked / "Runtime" / "a.txt", "a");
  // Some systems do not let a test create links. The skip ends the test here, and the checks above
  // have already run.
  if (!kiv::test_support::make_symlink(linked / "Runtime" / "a.txt", linked / "Runtime" / "b.txt")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  auto link = kiv::unity_bridge::build_local_vpm_artifact(linked, store, "l", "1");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(link.error().message, "package contains a symlink");
  EXPECT_TRUE(fs::exists(store / ".l-1.work" / "Runtime" / "a.txt"));
  // No temporary archive exists, so the work folder alone is what blocks the identity in the next
  // check.
  EXPECT_FALSE(fs::exists(store / ".l-1.zip.tmp"));
  // Uses the source without a link, so this refusal comes from the leftover folder and not from
  // the package.
  EXPECT_EQ(kiv::unity_bridge::build_local_vpm_artifact(src, store, "l", "1").error().message,
            "incomplete artifact needs recovery");
}

}  // namespace local_vpm_artifact_test
