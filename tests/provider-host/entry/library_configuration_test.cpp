// The library configuration of start-up: an existing library database of the
// readable format gives the host its store; anything else gives none, and
// start-up never creates the database.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "provider-host/entry/service_configuration.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace library_configuration_test {

namespace fs = std::filesystem;
using kiv::provider_host::StartupConfig;
using kiv::zov_store::library_db_fixture::Flavour;

// Keeps the outcome of start-up beside the configuration it filled in, so a test can check both.
// The result has two layers: an error means that start-up failed, while a success may still carry
// a notice.
struct Configured {
  // The start-up notice, or why start-up failed.
  kiv::Result<std::optional<std::string>, std::string> result = std::optional<std::string>();
  StartupConfig config{kiv::provider_host::StdinReader(kiv::common::kNoFileHandle)};  // no input: only the services matter
};

Configured configure(const std::map<std::string, std::string>& values) {
  Configured out;
  out.config.environment = kiv::orchestrator::EnvironmentDefaults{};
  // Stands in for the process environment: a variable missing from the map reads as unset, not as
  // empty text.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  out.result = kiv::provider_host::configure_services(out.config, env);
  return out;
}

// Covers both ways of finding the database: under the data root by its default name, and at a path
// given by its own variable.
TEST(LibraryConfiguration, OpensAnExistingDatabaseOfTheReadableFormat) {
  kiv::test_support::TempDir dir;
  const fs::path root = dir.path() / "data";
  fs::create_directories(root);
  kiv::zov_store::library_db_fixture::create_library_database(root / "library.sqlite3",
                                                             Flavour::Typed);
  auto configured = configure({{"KIV_DATA_ROOT", root.string()}});
  ASSERT_TRUE(configured.result) << configured.result.error();
  // Success with an empty optional: start-up worked and had nothing to report.
  EXPECT_EQ(*configured.result, std::nullopt);
  ASSERT_TRUE(configured.config.library);
  EXPECT_EQ(configured.config.library->data_root, root);
  // Reading from the store shows that it is really open, not merely present.
  auto status = kiv::zov_store::read_catalog_status(*configured.config.library->store);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->revision.dataset_revision, "v0.2");

  // Another place, named by its variable.
  const fs::path elsewhere = dir.path() / "shared" / "zov.db";
  fs::create_directories(elsewhere.parent_path());
  kiv::zov_store::library_db_fixture::create_library_database(elsewhere, Flavour::Typed);
  // The data root "other" is never created, so only the path in KIV_LIBRARY_DB can have led to a
  // store.
  auto named = configure({{"KIV_DATA_ROOT", (dir.path() / "other").string()},
                          {"KIV_LIBRARY_DB", elsewhere.string()}});
  ASSERT_TRUE(named.result);
  ASSERT_TRUE(named.config.library);
  EXPECT_EQ(named.config.library->store->path(), elsewhere);
}

// The notice's text after its prefix and the families it names.
std::string notice_of(const Configured& configured) {
  if (!configured.result || !*configured.result) return "(none)";
  const std::string& line = **configured.result;
  const std::string head = "KIV provider: the catalog, download, downloads, library, recipeDraft, terms, warehouse "
                           "and yox.production families are off: ";
  return line.starts_with(head) ? line.substr(head.size()) : line;
}

// A library that is missing or unreadable does not stop start-up; it yields a notice with the
// reason. Only a relative path in KIV_LIBRARY_DB makes start-up itself fail.
TEST(LibraryConfiguration, AnythingElseGivesNoLibraryAndCreatesNothing) {
  kiv::test_support::TempDir dir;
  const fs::path root = dir.path() / "data";

  auto missing = configure({{"KIV_DATA_ROOT", root.string()}});
  ASSERT_TRUE(missing.result);
  EXPECT_FALSE(missing.config.library);
  // Not even the data root's directory is created, let alone the database in it.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(notice_of(missing), "the library database \"" + (root / "library.sqlite3").string() + "\" does not exist");

  // A directory under the database's name exists but is no file, which gets its own reason.
  fs::create_directories(root / "library.sqlite3");
  EXPECT_EQ(notice_of(configure({{"KIV_DATA_ROOT", root.string()}})),
            "the library database \"" + (root / "library.sqlite3").string() + "\" is not a file");

  const fs::path older = dir.path() / "older.db";
  kiv::zov_store::library_db_fixture::create_library_database(older, Flavour::Typed);
  {
    // The inner scope closes this connection before start-up opens the same file.
    auto raw = kiv::zov_store::library_db_fixture::raw_connection(older);
    ASSERT_TRUE(raw.execute("UPDATE zov_meta SET value='v0.1' WHERE key='format_version'"));
  }
  // The data root still holds the directory made above, yet the notice speaks of the older file:
  // the named path replaces the default one.
  auto refused = configure({{"KIV_DATA_ROOT", root.string()}, {"KIV_LIBRARY_DB", older.string()}});
  ASSERT_TRUE(refused.result);
  EXPECT_FALSE(refused.config.library);
  EXPECT_EQ(notice_of(refused),
            "the library database \"" + older.string() + "\" cannot be opened: unsupported ZOV format v0.1");

  auto relative = configure({{"KIV_DATA_ROOT", root.string()}, {"KIV_LIBRARY_DB", "library.db"}});
  ASSERT_FALSE(relative.result);
  EXPECT_EQ(relative.result.error(), "KIV_LIBRARY_DB must be an absolute path, not \"library.db\"");

  // Without a data root, start-up still succeeds, but it gives no library.
  auto no_root = configure({{"KIV_LIBRARY_DB", older.string()}});
  ASSERT_TRUE(no_root.result);
  EXPECT_FALSE(no_root.config.library);
}

}  // namespace library_configuration_test
