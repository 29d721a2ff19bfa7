/*
 * Feeds version texts, repository listings and project manifests to their parsers and checks what
 * is kept and what is refused. Versions are read strictly, and a listing entry with a version such
 * as "1.1" is dropped and counted, while a fault at the top level fails the whole listing. The
 * counts expected of the real listing and manifest belong to the fixture files, so they change
 * with them. The manifest test also reads from disk, where a missing file means an empty manifest.
 */
#include "project-manager/vpm/repository.hpp"

#include <gtest/gtest.h>

#include <string>

#include "project-manager/vpm/project_manifest.hpp"
#include "project-manager/vpm/version.hpp"
#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"

namespace kiv::project_manager::vpm {
namespace repository_test {

TEST(VpmVersion, OnlyFullSemVerParses) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  // Some rows sit close to a border: a numeric prerelease part may not start with a zero ("-01"),
  // but a build part may ("007"). Only the first hyphen opens the prerelease, so "alpha-1" is one
  // part. The last number is 2^64, one more than 64 bits can hold.
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"0.0.0", "0.0.0"},
      {"1.10.0-beta.2", "1.10.0-beta.2"},
      {"1.0.0-alpha-1.0", "1.0.0-alpha-1.0"},
      {"1.0.0+abc", "1.0.0+abc"},
      {"1.0.0-rc.1+build.007", "1.0.0-rc.1+build.007"},
      {"1.1267.0", "1.1267.0"},
      {"v1.2.3", nullptr},
      {" 1.2.3", nullptr},
      {"1.2.3 ", nullptr},
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"", nullptr},
      {"01.2.3", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3-beta..1", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.x", nullptr},
      {"18446744073709551616.0.0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_version(c.text);
    if (c.canonical) {
      ASSERT_TRUE(v);
      EXPECT_EQ(v->to_string(), c.canonical);
    } else {
      EXPECT_FALSE(v);
    }
  }
  auto v = parse_version("2.3.4-beta.1+x");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2u);
  // The parts stay text, even a numeric one such as "1".
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"x"}));
}

TEST(VpmRepository, ReadsTheRealListing) {
  const std::string text = test_support::read_text(KIV_SHARED_DIR + "/fixtures/real/vpm/listing-anatawa12.json");
  // Stops here if the fixture could not be read, before the parser fails with a less telling
  // error.
  ASSERT_FALSE(text.empty());
  auto repo = parse_repository_document(text);
  ASSERT_TRUE(repo) << repo.error();
  EXPECT_EQ(repo->id, "com.anatawa12.main");
  EXPECT_EQ(repo->name, "anatawa12");
  EXPECT_EQ(repo->url, "https://vpm.anatawa12.com/vpm.json");
  EXPECT_EQ(repo->packages.size(), 14u);
  EXPECT_EQ(repo->skipped, 0u);
  std::size_t versions = 0, prereleases = 0, yanked = 0, with_sha = 0, with_legacy = 0;
  for (const auto& [id, list] : repo->packages) {
    versions += list.size();
    for (const auto& m : list) {
      EXPECT_EQ(m.name, id);
      // The result is used without a check, which relies on the parser having kept only versions
      // that parse.
      prereleases += parse_version(m.version)->prerelease.empty() ? 0 : 1;
      yanked += m.is_yanked() ? 1 : 0;
      with_sha += m.zip_sha256 ? 1 : 0;
      with_legacy += m.legacy_folders.empty() ? 0 : 1;
    }
  }
  EXPECT_EQ(versions, 584u);
  EXPECT_EQ(prereleases, 241u);
  EXPECT_EQ(yanked, 5u);
  EXPECT_EQ(with_sha, 536u);
  EXPECT_EQ(with_legacy, 4u);

  const auto* aao = repo->versions_of("com.anatawa12.avatar-optimizer");
  ASSERT_NE(aao, nullptr);
  const PackageManifest* v1814 = nullptr;
  for (const auto& m : *aao) {
    // The pointer leads into the list held by the listing, so it is good only while "repo" lives
    // unchanged.
    if (m.version == "1.8.14") v1814 = &m;
  }
  ASSERT_NE(v1814, nullptr);
  EXPECT_EQ(v1814->display_name, "AAO: Avatar Optimizer");
  EXPECT_EQ(v1814->unity, "2022.3");
  // The package url keeps its bare trailing "?", just as the listing spells it.
  EXPECT_EQ(v1814->url, "https://vpm.anatawa12.com/avatar-optimizer/package-1.8.14.zip?");
  EXPECT_EQ(v1814->vpm_dependencies,
            (std::map<std::string, std::string>{{"com.vrchat.avatars", ">=3.7.0 <3.10.0"}, {"nadena.dev.ndmf", "^1.6.0"}}));
  EXPECT_EQ(repo->versions_of("com.vrchat.avatars"), nullptr);
  // Ids are looked up with their letter case, so the capital spelling finds nothing.
  EXPECT_EQ(repo->versions_of("COM.ANATAWA12.AVATAR-OPTIMIZER"), nullptr);
  // The document is kept as received for writing back.
  ASSERT_TRUE(repo->source);
  // With its keys sorted the document would begin with "id"; "packages" in front shows that the
  // received order is kept.
  EXPECT_EQ(repo->source->begin().key(), "packages");
}

TEST(VpmRepository, SkipsMalformedVersionsButNotABadTopLevel) {
  // Of the six good-package versions two survive. "1.1" is no full version, "2.0.0" has a number
  // for "unity", "3.0.0" lacks its "version" and "4.0.0" is no object. The three packages after it
  // fail as a whole, each counted once.
  auto repo = parse_repository_document(R"({
    "name": "Mixed", "id": "com.example.mixed", "url": "HTTPS://Example.com/vpm.json",
    "packages": {
      "com.example.good": {"versions": {
        "1.0.0": {"name": "com.example.good", "version": "1.0.0",
                  "legacyFolders": {"Assets\\Old": "0123abcd", "Assets/Other": null},
                  "legacyFiles": ["Assets/a.cs"], "legacyPackages": ["com.example.old"],
                  "vrc-get": {"yanked": true}},
        "1.1": {"name": "com.example.good", "version": "1.1"},
        "2.0.0": {"name": "com.example.good", "version": "2.0.0", "unity": 2019},
        "3.0.0": {"name": "com.example.good"},
        "4.0.0": "not an object",
        "5.0.0-beta.1": {"name": "com.example.good", "version": "5.0.0-beta.1", "vrc-get": {"yanked": "broken"}}
      }},
      "com.example.no-versions": {},
      "com.example.bad-versions": {"versions": []},
      "com.example.not-an-object": 5
    }})");
  ASSERT_TRUE(repo) << repo.error();
  // The scheme and the host are put in lower case when the url is read.
  EXPECT_EQ(repo->url, "https://example.com/vpm.json");
  const auto* good = repo->versions_of("com.example.good");
  ASSERT_NE(good, nullptr);
  ASSERT_EQ(good->size(), 2u);
  const PackageManifest& first = (*good)[0];
  EXPECT_EQ(first.version, "1.0.0");
  EXPECT_TRUE(first.is_yanked());
  ASSERT_EQ(first.legacy_folders.entries.size(), 2u);
  EXPECT_EQ(first.legacy_folders.entries[0].path, "Assets\\Old");
  EXPECT_EQ(first.legacy_folders.entries[0].guid, "0123abcd");
  // A null guid keeps its entry and leaves only the guid empty, so the path can still be used.
  EXPECT_EQ(first.legacy_folders.entries[1].guid, std::nullopt);
  // "legacyFiles" came as a list and not as a map of guids, and the manifest remembers which form
  // it was.
  EXPECT_TRUE(first.legacy_files.as_array);
  EXPECT_EQ(first.legacy_files.entries[0].path, "Assets/a.cs");
  EXPECT_EQ(first.legacy_packages, std::vector<std::string>{"com.example.old"});
  EXPECT_EQ((*good)[1].version, "5.0.0-beta.1");
  // "yanked" may be true or a text; a text is kept as the reason.
  EXPECT_EQ((*good)[1].vrc_get->yanked->reason, "broken");
  EXPECT_EQ(repo->skipped, 7u);  // four versions and three package entries

  struct Bad {
    // A null error means that only the refusal is checked, not its wording.
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"[]", "invalid type: sequence, expected struct Repository"},
      {R"({"id": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"packages": []})", "invalid type: sequence, expected a map (repository member \"packages\")"},
      {R"({"url": "ftp://example.com/x"})", nullptr},
      {R"({"packages": {})", nullptr},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = parse_repository_document(b.text);
    ASSERT_FALSE(r);
    if (b.error) {
      EXPECT_EQ(r.error(), b.error);
    }
  }
  // Without packages a listing is simply empty.
  auto empty = parse_repository_document("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->packages.empty());
}

TEST(VpmProjectManifest, ReadsTheRealManifest) {
  const std::string text = test_support::read_text(KIV_SHARED_DIR + "/fixtures/real/vpm/project-vpm-manifest.json");
  auto manifest = parse_vpm_project_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->dependencies.size(), 9u);
  EXPECT_EQ(manifest->dependencies.at("com.vrcfury.vrcfury").version, "1.1267.0");
  EXPECT_EQ(manifest->locked.size(), 10u);
  const auto& ma = manifest->locked.at("nadena.dev.modular-avatar");
  EXPECT_EQ(ma.version, "1.14.3");
  EXPECT_EQ(ma.dependencies.at("nadena.dev.ndmf"), ">=1.9.2 <2.0.0-a");
  // The range is kept as written, with its inner space and the "X", and is not brought into a
  // standard form.
  EXPECT_EQ(manifest->locked.at("vrchat.blackstartx.gesture-manager").dependencies.at("com.vrchat.avatars"),
            ">=3.5.2 < 3.10.X");

  test_support::TempDir dir;
  // The folder has no "Packages" at all, and loading still succeeds.
  auto missing = load_vpm_project_manifest(dir.path());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->dependencies.empty() && missing->locked.empty());
  test_support::write_text(dir.path() / "Packages" / "vpm-manifest.json", text);
  auto loaded = load_vpm_project_manifest(dir.path());
  ASSERT_TRUE(loaded);
  // Loading from disk must give the same result as parsing the text directly.
  EXPECT_EQ(*loaded, *manifest);
}

}  // namespace
}  // namespace kiv::project_manager::vpm
