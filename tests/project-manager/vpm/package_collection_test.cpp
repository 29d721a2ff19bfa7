// Loading the package collection from a home folder's caches and local
// package folders, and picking a version by selector.
#include "project-manager/vpm/package_collection.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kiv::project_manager::vpm {
namespace package_collection_test {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;

// Builds a cache file's text: the listing under "repo" and, if given, "headers" beside it. The
// arguments are pasted in unescaped, so they must hold no quotes, and the headers must already be
// JSON. The id also serves as the host of the url.
std::string cache(const std::string& id, const std::string& package, const std::string& version,
                  const std::string& headers = "") {
  return R"({"repo":{"name":"R","id":")" + id + R"(","url":"https://)" + id + R"(/vpm.json","packages":{")" + package +
         R"(":{"versions":{")" + version + R"(":{"name":")" + package + R"(","version":")" + version + R"("}}}}})" +
         (headers.empty() ? "" : R"(,"headers":)" + headers) + "}";
}

// An unknown id gives an empty list. The collection's order is kept, so callers can check it.
std::vector<std::string> versions_of(const PackageCollection& c, const std::string& id) {
  std::vector<std::string> out;
  if (const auto* v = c.versions_of(id)) {
    for (const auto& m : *v) out.push_back(m.version);
  }
  return out;
}

TEST(PackageCollection, GathersCachesAndLocalPackagesSkippingMissingOnes) {
  TempDir home;
  write_text(home.path() / "Repos" / "vrc-official.json", cache("com.vrchat.repos.official", "com.vrchat.base", "3.7.6"));
  write_text(home.path() / "Repos" / "user.json", cache("user.repo", "com.vrchat.base", "3.8.0", R"({"Auth":"x"})"));
  write_text(home.path() / "local" / "package.json", R"({"name":"local.pkg","version":"0.1.0"})");
  VpmSettings settings;
  settings.user_repos.push_back(UserRepo{(home.path() / "Repos" / "user.json").string()});
  // This cache does not exist, and neither does the "gone" folder below; both are passed over
  // without an error.
  settings.user_repos.push_back(UserRepo{"Repos/not-fetched-yet.json"});
  settings.user_package_folders = {(home.path() / "local").string(), (home.path() / "gone").string()};

  auto loaded = load_package_collection_from_cache(settings, home.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(versions_of(*loaded, "com.vrchat.base"), (std::vector<std::string>{"3.7.6", "3.8.0"}));
  // An empty selector takes the newest version across repositories, 3.8.0 over 3.7.6. Its origin
  // is then the user repository, whose headers must come with it.
  const auto* newest = find_package(*loaded, "com.vrchat.base", {});
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->version, "3.8.0");
  EXPECT_EQ(loaded->origin_of(*newest).repo_headers, (std::map<std::string, std::string>{{"Auth", "x"}}));
  const auto* local = find_package(*loaded, "local.pkg", {});
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(loaded->origin_of(*local).local_folder, home.path() / "local");

  settings.ignore_official_repository = true;
  // The assignment replaces the collection that the earlier pointers were looked up in, so they
  // are not used after this.
  loaded = load_package_collection_from_cache(settings, home.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(versions_of(*loaded, "com.vrchat.base"), std::vector<std::string>{"3.8.0"});
}

TEST(PackageCollection, ABrokenCacheIsReported) {
  TempDir home;
  write_text(home.path() / "Repos" / "vrc-curated.json", "{not json");
  // The default settings name no repository, yet this file is read. Unlike a missing cache, an
  // unreadable one fails the load, and the error names it.
  auto loaded = load_package_collection_from_cache(VpmSettings{}, home.path());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("vrc-curated.json"), std::string::npos) << loaded.error();
}

}  // namespace
}  // namespace kiv::project_manager::vpm
