/*
 * Checks how the package-manager settings file is read and written back, and when a remote
 * repository may be added to it. The file tests each use their own temporary home directory: they
 * write a text, load it into typed fields, change those, save, and inspect the resulting JSON.
 * What they protect is data of other programs sharing the file, so unknown members, member order
 * and a stable second save all count. The guard test works on settings built in memory and
 * compares the entry count after each attempt.
 */
#include "project-manager/vpm/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project-manager/vpm/repository.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace kiv::project_manager::vpm {
namespace settings_test {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// A settings file as another package-manager program writes it, with
// members this program does not know, at the top and inside an entry.
constexpr const char* kForeignSettings = R"({
  "pathToUnityExe": "C:\\Program Files\\Unity\\Editor\\Unity.exe",
  "userProjects": ["C:\\Projects\\Avatar"],
  "userRepos": [
    {
      "localPath": "C:\\Users\\A\\AppData\\Local\\VRChatCreatorCompanion\\Repos\\a.json",
      "url": "https://vpm.example.com/vpm.json",
      "name": "Example",
      "id": "com.example.repo",
      "headers": {"Authorization": "Bearer token"},
      "lastFetched": "2024-01-01"
    },
    {"localPath": "C:\\Local\\repo.json", "headers": {}}
  ],
  "userPackageFolders": ["C:\\Packages"],
  "windowSizeData": {"width": 1200, "height": 800}
})";

// A missing file is a success with defaults, not an error, so a first run needs no special case.
// The source stays unset because no document was read.
TEST(VpmSettings, MissingFileIsEmptySettings) {
  TempDir home;
  auto settings = load_vpm_settings(home.path());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->user_repos.empty());
  EXPECT_FALSE(settings->ignore_official_repository);
  EXPECT_FALSE(settings->source);
}

TEST(VpmSettings, SaveKeepsUnknownMembersInPlace) {
  TempDir home;
  write_text(vpm_settings_path(home.path()), kForeignSettings);
  auto settings = load_vpm_settings(home.path());
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_EQ(settings->user_repos.size(), 2u);
  // This reference points into the vector and is valid only until the push_back below, which may
  // move the entries; use it before that.
  const UserRepo& first = settings->user_repos[0];
  EXPECT_EQ(first.id, "com.example.repo");
  EXPECT_EQ(first.headers.at("Authorization"), "Bearer token");
  // A repository that exists only on disk has no url, so the field must be read as optional.
  EXPECT_FALSE(settings->user_repos[1].url);
  EXPECT_EQ(settings->user_package_folders, std::vector<std::string>{"C:\\Packages"});

  // Change a known member, append an entry, and save.
  settings->user_repos[0].name = "Renamed";
  // This entry had no id in the file, so saving has to add a member and not just replace a value.
  settings->user_repos[1].id = "com.example.local";
  UserRepo added;
  added.local_path = "/home/a/Repos/b.json";
  added.url = "https://b.example.com/index.json";
  settings->user_repos.push_back(added);
  ASSERT_TRUE(save_vpm_settings(*settings, home.path()));

  const std::string text = read_text(vpm_settings_path(home.path()));
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  // Comparing the keys as a sequence checks their order as well as their presence: userRepos was
  // changed but must keep its third place.
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pathToUnityExe", "userProjects", "userRepos", "userPackageFolders",
                                            "windowSizeData"}));
  EXPECT_EQ((*doc)["windowSizeData"]["width"], 1200);
  const auto& repos = (*doc)["userRepos"];
  ASSERT_EQ(repos.size(), 3u);
  EXPECT_EQ(repos[0]["name"], "Renamed");
  // This member has no typed field, so it survives only if the save updates the existing entry
  // instead of writing a new one from the known fields.
  EXPECT_EQ(repos[0]["lastFetched"], "2024-01-01");
  EXPECT_EQ(repos[0]["headers"]["Authorization"], "Bearer token");
  EXPECT_EQ(repos[1]["id"], "com.example.local");
  // For a new entry, an unset name and id are left out and not written as null, while headers is
  // written even when empty.
  EXPECT_EQ(json::write_compact(repos[2]),
            R"({"localPath":"/home/a/Repos/b.json","url":"https://b.example.com/index.json","headers":{}})");
  // The flag was absent and is still false, so saving must not introduce it.
  EXPECT_FALSE(doc->contains("ignoreOfficialRepository"));

  // Tokens live in this file: it is private, and nothing is left beside it.
  if (test_support::kPosixFileModes) { EXPECT_EQ(test_support::file_mode(vpm_settings_path(home.path())), 0600u); }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "settings.json.tmp"));

  // A second load and save changes nothing.
  auto again = load_vpm_settings(home.path());
  ASSERT_TRUE(again);
  ASSERT_TRUE(save_vpm_settings(*again, home.path()));
  EXPECT_EQ(read_text(vpm_settings_path(home.path())), text);
}

TEST(VpmSettings, ReportsUnreadableFiles) {
  TempDir home;
  // The error is matched as a part of the message, so other text may surround it. A null error
  // means any failure will do, as for the entry that lacks localPath.
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[]", "invalid type: sequence, expected struct VpmSettings at line 1 column 2"},
      {R"({"userRepos": [{"url": "https://x/"}]})", nullptr},
      {R"({"userRepos": [], "userRepos": []})", "duplicate field `userRepos`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(vpm_settings_path(home.path()), c.text);
    auto r = load_vpm_settings(home.path());
    ASSERT_FALSE(r);
    if (c.error) {
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  std::filesystem::remove(vpm_settings_path(home.path()));
  // A directory at the settings path exists but can't be read as a file. It must be an error:
  // taken for a missing file, it would give empty settings.
  std::filesystem::create_directory(vpm_settings_path(home.path()));
  EXPECT_FALSE(load_vpm_settings(home.path()));
}

// An addition is refused when its url or id is already present, or is that of a built-in
// repository that is not ignored. A refusal returns false and leaves the list as it was.
TEST(VpmSettings, GuardRefusesInItsOrder) {
  auto manifest = [](std::optional<std::string> id) {
    RepositoryDocument doc;
    doc.id = std::move(id);
    return doc;
  };
  // Dereferences the parse result at once, so pass only well-formed urls.
  auto url = [](const char* text) { return *common::parse_url(text); };
  VpmSettings settings;
  UserRepo existing;
  existing.local_path = "/r/a.json";
  existing.url = "HTTPS://Example.com/vpm.json";
  existing.id = "com.example.a";
  settings.user_repos.push_back(existing);

  struct Case {
    const char* name;
    const char* url;
    std::optional<std::string> id;
    bool ignore_official = false;
    bool ignore_curated = false;
    bool accepted = false;
  };
  // Urls are compared after normalising but ids exactly, so "COM.EXAMPLE.A" is accepted beside
  // "com.example.a". Each ignore flag lifts the refusal of its own built-in repository, by url as
  // well as by id.
  const Case cases[] = {
      {"same normalised url", "https://example.com/vpm.json", "com.example.new"},
      {"curated url", kCuratedRepositoryUrl, "com.example.new"},
      {"curated url ignored", kCuratedRepositoryUrl, "com.example.new", false, true, true},
      {"official url", kOfficialRepositoryUrl, std::nullopt},
      {"official url ignored", kOfficialRepositoryUrl, std::nullopt, true, false, true},
      {"duplicate id", "https://other.example.com/", "com.example.a"},
      {"id differs only in case", "https://other.example.com/", "COM.EXAMPLE.A", false, false, true},
      {"curated id", "https://other.example.com/", kCuratedRepositoryId},
      {"curated id ignored", "https://other.example.com/", kCuratedRepositoryId, false, true, true},
      {"official id", "https://other.example.com/", kOfficialRepositoryId},
      {"official id ignored", "https://other.example.com/", kOfficialRepositoryId, true, false, true},
      {"no id", "https://other.example.com/", std::nullopt, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy. Several accepted cases share one url, so a list carried
    // over would turn the later ones into duplicates.
    VpmSettings s = settings;
    s.ignore_official_repository = c.ignore_official;
    s.ignore_curated_repository = c.ignore_curated;
    const bool added = add_remote_repository(s, url(c.url), "Shown", {}, manifest(c.id), "/r/new.json");
    EXPECT_EQ(added, c.accepted);
    EXPECT_EQ(s.user_repos.size(), c.accepted ? 2u : 1u);
  }
  // The appended entry: normalised url, caller's name, the manifest's id or the url.
  VpmSettings s = settings;
  // Normalising adds the slash for the empty path, and the id falls back to that normalised form,
  // not to the text passed in.
  ASSERT_TRUE(add_remote_repository(s, url("https://Other.example.com"), "", {}, manifest(std::nullopt),
                                    "/r/new.json"));
  const UserRepo& added = s.user_repos.back();
  EXPECT_EQ(added.url, "https://other.example.com/");
  EXPECT_EQ(added.id, "https://other.example.com/");
  EXPECT_EQ(added.name, "");
  EXPECT_EQ(added.local_path, "/r/new.json");
  EXPECT_TRUE(added.headers.empty());
}

}  // namespace
}  // namespace kiv::project_manager::vpm
