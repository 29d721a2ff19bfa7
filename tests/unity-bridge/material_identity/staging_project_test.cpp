// Staging projects: session ids, the fresh layout byte for byte, the copy
// variant with links, reuse of an existing folder, and release.
#include "unity-bridge/material_identity/staging_project.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"
#include "unity-bridge/editor_package/bridge_package_files.hpp"

namespace staging_project_test {

namespace fs = std::filesystem;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

// Creates, reuses, copies and releases staging projects inside a temporary folder, then reads the
// result back from disk. A project object owns its folder: an explicit release or the end of the
// enclosing block removes it, so the tests keep the path outside the block and check afterwards
// that it is gone. The counter below walks a package folder recursively and counts regular files
// only, which lets a package on disk be compared with its file table.
std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(StagingProject, SessionIds) {
  const fs::path root = "/r";
  EXPECT_EQ(*kiv::unity_bridge::staging_project_dir(root, "abc-DEF_09"), root / "KIV_Staging_abc-DEF_09");
  // 128 characters is the longest id accepted; the first refused entry has 129, so the two pin the
  // limit from both sides.
  EXPECT_TRUE(kiv::unity_bridge::staging_project_dir(root, std::string(128, 'a')));
  const struct {
    std::string id;
    // The message gives the length in bytes and leaves the id itself out. The last entry shows it:
    // four visible characters, but the accented one takes two bytes, so the length is 5.
    std::string message;
  } refused[] = {
      {std::string(129, 'a'), "invalid staging session id (len 129)"},
      {"", "invalid staging session id (len 0)"},
      {"a.b", "invalid staging session id (len 3)"},
      {"a b", "invalid staging session id (len 3)"},
      {"caf\xC3\xA9", "invalid staging session id (len 5)"},
  };
  for (const auto& c : refused) {
    auto r = kiv::unity_bridge::staging_project_dir(root, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kiv::project_manager::IoErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(StagingProject, FreshLayoutReuseAndRelease) {
  kiv::test_support::TempDir tmp;
  const fs::path root = tmp.path() / "staging";
  // Declared outside the block so that the path outlives the project objects and can be checked at
  // the end.
  fs::path folder;
  {
    auto project = kiv::unity_bridge::create_staging_project(root, "sess-1", "abc");
    ASSERT_TRUE(project) << project.error().to_string();
    folder = project->folder();
    EXPECT_EQ(folder, root / "KIV_Staging_sess-1");
    EXPECT_TRUE(fs::is_directory(folder / "Assets"));
    EXPECT_EQ(read_text(folder / "ProjectSettings" / "ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");
    // The line is 28 characters plus one newline. A carriage return added by text mode would make
    // it 30.
    EXPECT_EQ(fs::file_size(folder / "ProjectSettings" / "ProjectVersion.txt"), 29u);
    EXPECT_EQ(read_text(folder / ".kiv" / "staging.json"), "abc");
    // The count catches surplus files, and the loop below catches absent or altered ones; neither
    // check is enough alone.
    EXPECT_EQ(count_files(folder / "Packages" / "com.tu-m.kiv"), kiv::unity_bridge::core_bridge_package_files().size());
    EXPECT_EQ(count_files(folder / "Packages" / "osmire.dev.modular-avatar.core"), 3u);
    for (const auto& f : kiv::unity_bridge::core_bridge_package_files()) {
      EXPECT_EQ(read_text(folder / "Packages" / "com.tu-m.kiv" / std::string(f.path)), f.content) << f.path;
    }
    EXPECT_EQ(fs::file_size(folder / "Packages" / "osmire.dev.modular-avatar.core" / "package.json"), 69u);
    const std::string manifest = read_text(folder / "Packages" / "manifest.json");
    EXPECT_NE(manifest.find("      \"scopes\": [\"com.vrchat\"]\n"), std::string::npos) << manifest;
    // The ordered variant keeps the members as written, so this dump also pins their order; the
    // default json type would sort com.unity ahead of com.vrchat.
    auto parsed = nlohmann::ordered_json::parse(manifest);
    EXPECT_EQ(parsed.dump(), R"({"dependencies":{"com.vrchat.avatars":"3.10.11","com.vrchat.base":"3.10.11",)"
                             R"("com.unity.textmeshpro":"3.0.6"},"scopedRegistries":[{"name":"VRChat",)"
                             R"("url":"https://packages.vrchat.com","scopes":["com.vrchat"]}]})");
    // The scopes array stays on one line while the other containers are spread out, a layout that
    // an indented library dump would not give.
    EXPECT_EQ(manifest,
              "{\n  \"dependencies\": {\n    \"com.vrchat.avatars\": \"3.10.11\",\n    \"com.vrchat.base\": "
              "\"3.10.11\",\n    \"com.unity.textmeshpro\": \"3.0.6\"\n  },\n  \"scopedRegistries\": [\n    {\n"
              "      \"name\": \"VRChat\",\n      \"url\": \"https://packages.vrchat.com\",\n"
              "      \"scopes\": [\"com.vrchat\"]\n    }\n  ]\n}\n");

    // The same id again: the folder is reused, written files hold the new
    // content and other content stays.
    write_text(folder / "Assets" / "left.txt", "x");
    write_text(folder / "ProjectSettings" / "ProjectVersion.txt", "old");
    // The first project object is still alive, so two objects name one folder here. The fourth
    // argument replaces the registry address in the manifest.
    auto again = kiv::unity_bridge::create_staging_project(root, "sess-1", "xyz", "https://example.test/vpm");
    ASSERT_TRUE(again);
    EXPECT_EQ(read_text(folder / ".kiv" / "staging.json"), "xyz");
    // Back from the 3 bytes of "old" to the full 29, so the version file is rewritten and not
    // kept.
    EXPECT_EQ(fs::file_size(folder / "ProjectSettings" / "ProjectVersion.txt"), 29u);
    EXPECT_TRUE(fs::exists(folder / "Assets" / "left.txt"));
    EXPECT_NE(read_text(folder / "Packages" / "manifest.json").find("https://example.test/vpm"), std::string::npos);
    again->release();
    EXPECT_FALSE(fs::exists(folder));
    again->release();  // nothing left to do
  }
  // Both objects have been destroyed by now, each after the folder had already gone.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(kiv::unity_bridge::create_staging_project(root, "bad id", "t"));
  // A refused id must leave nothing behind on disk.
  EXPECT_FALSE(fs::exists(root / "KIV_Staging_bad id"));
}

TEST(StagingProject, CopyVariantAndReleaseKeepsLinkTargets) {
  kiv::test_support::TempDir tmp;
  const fs::path tpl = tmp.path() / "template";
  write_text(tpl / "Assets" / "a.txt", "a");
  // The template carries a token of its own, which the copy has to replace with the one passed in.
  write_text(tpl / ".kiv" / "staging.json", "old-token");
  write_text(tmp.path() / "outside.txt", "outside");
  if (!kiv::test_support::make_symlink(tmp.path() / "outside.txt", tpl / "Assets" / "link.txt")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  {
    auto copy = kiv::unity_bridge::copy_staging_project(tpl, tmp.path() / "root", "s2", "new");
    ASSERT_TRUE(copy) << copy.error().to_string();
    EXPECT_EQ(read_text(copy->folder() / ".kiv" / "staging.json"), "new");
    EXPECT_EQ(read_text(copy->folder() / "Assets" / "a.txt"), "a");
    // The link to a file is followed during the copy: the project gets a regular file with the
    // target's content.
    EXPECT_FALSE(fs::is_symlink(copy->folder() / "Assets" / "link.txt"));
    EXPECT_EQ(read_text(copy->folder() / "Assets" / "link.txt"), "outside");
    // The copy holds what the template had plus the token file; the fresh layout is not added to
    // it.
    EXPECT_FALSE(fs::exists(copy->folder() / "ProjectSettings"));
    // A link planted in the staging project is removed with it, its target stays.
    if (!kiv::test_support::make_symlink(tmp.path() / "outside.txt", copy->folder() / "planted")) {
      GTEST_SKIP() << kiv::test_support::kNoSymlinks;
    }
    // This link leads back to the template, so a removal that followed links would delete the
    // template's own files.
    if (!kiv::test_support::make_symlink(tpl, copy->folder() / "planted-dir")) {
      GTEST_SKIP() << kiv::test_support::kNoSymlinks;
    }
  }
  // Nothing called release here; leaving the block was enough.
  EXPECT_FALSE(fs::exists(tmp.path() / "root" / "KIV_Staging_s2"));
  EXPECT_EQ(read_text(tmp.path() / "outside.txt"), "outside");
  EXPECT_TRUE(fs::exists(tpl / "Assets" / "a.txt"));

  // A link to a folder goes to the file copy, which refuses it.
  if (!kiv::test_support::make_symlink(tpl / "Assets", tpl / "LinkedFolder")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // The folder link is added only now because the first copy needs the same template to succeed.
  EXPECT_FALSE(kiv::unity_bridge::copy_staging_project(tpl, tmp.path() / "root", "s3", "t"));
}

}  // namespace staging_project_test
