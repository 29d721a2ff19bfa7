// The catalog methods of submitted marketplace pages through the built
// binary: a search, an orders page and a library-sync run over a library
// database in the data root, and a run found unfinished after a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/marketplace_pages.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace catalog_routes_test {

namespace fs = std::filesystem;
namespace pages = kiv::test_support::marketplace_pages;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// The data root with an empty library database, and the provider's
// environment over it.
struct CatalogMachine {
  // Has to stay above `data_root`: members are initialized in the order of declaration, and the
  // next initializer calls dir.path().
  kiv::test_support::TempDir dir;
  fs::path data_root = dir.path() / "data";

  // The folder comes first, because the database file is created inside it.
  CatalogMachine() {
    fs::create_directories(data_root);
    kiv::zov_store::library_db_fixture::create_library_database(
        data_root / "library.sqlite3", kiv::zov_store::library_db_fixture::Flavour::Typed);
  }
  // Built anew on each call but from the same paths, so a second provider started from the same
  // machine finds the data root of the first. The home and application data entries also stay
  // inside the temp folder.
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string()};
  }
  // The same path on each call, outside the data root. The restart test depends on this: the
  // second process opens the task database the first one left.
  fs::path tasks() const { return dir.path() / "tasks.db"; }
};

// `,"kind":kind,"params":params` for `request`.
std::string with(const std::string& kind, const Value& params) {
  // The parameters go through the JSON writer, so quotes and line breaks in a page's HTML are
  // escaped. No commandId is added, for commands either.
  return R"(,"kind":")" + kind + R"(","params":)" + kiv::json::write_compact(params);
}

TEST(CatalogRoutes, SearchAndOrdersPages) {
  CatalogMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // Valid parameters that the refusals below reuse with one thing changed at a time, so each
  // refusal has a single cause.
  const Value search{{"schemaVersion", "0.1"},
                     {"query", "dress"},
                     {"sourceUrl", "https://booth.pm/ja/search/dress"},
                     {"html", pages::search_page({"11", "12"}, true)}};
  const Value found = provider.call("s", "catalog.searchProducts", with("query", search));
  ASSERT_EQ(found["ok"], true) << found.dump();
  EXPECT_EQ(found["value"]["items"].size(), 2u);
  // The page names its products by bare number; "11" comes back as "booth:11", in the order of the
  // page.
  EXPECT_EQ(found["value"]["items"][0]["productId"], "booth:11");
  EXPECT_EQ(found["value"]["truncated"], true);
  // The parameters are those that were just accepted. Only the kind differs, so the refusal is due
  // to the kind alone.
  const Value wrong_kind = provider.call("k", "catalog.searchProducts", with("command", search));
  EXPECT_EQ(wrong_kind["error"]["code"], "kiv.catalog.invalid_params") << wrong_kind.dump();
  Value bad_url = search;
  // Differs from the accepted address only by the slash at the end, which shows how strictly the
  // address is matched.
  bad_url["sourceUrl"] = "https://booth.pm/ja/search/dress/";
  const Value refused = provider.call("u", "catalog.searchProducts", with("query", bad_url));
  EXPECT_EQ(refused["error"]["code"], "kiv.catalog.invalid_params");
  // The code and the message key are separate: a parameter error of this family carries the key of
  // the unavailable message.
  EXPECT_EQ(refused["error"]["messageKey"], "errors.catalog.unavailable");

  // One order holding two products, and a link to a second page.
  const Value orders{{"schemaVersion", "0.1"},
                     {"sourceUrl", "https://accounts.booth.pm/orders"},
                     {"html", pages::orders_page({{"1", "2024/01/01 08:59:59", {"11", "12"}}}, "/orders?page=2")}};
  const Value ingested = provider.call("o", "catalog.ingestOrdersPage", with("command", orders));
  ASSERT_EQ(ingested["ok"], true) << ingested.dump();
  // Counts products, not orders: order "1" holds 11 and 12, which gives 2. Nothing is recorded
  // from them, as the library database starts empty.
  EXPECT_EQ(ingested["value"]["parsedCount"], 2);
  EXPECT_EQ(ingested["value"]["recordedCount"], 0);
  // Returned as the page has it, still relative to the site.
  EXPECT_EQ(ingested["value"]["nextPageUrl"], "/orders?page=2");
  Value sign_in = orders;
  // The source address stays that of the orders page, so the refusal has to come from the content
  // of the page.
  sign_in["html"] = pages::sign_in_page();
  const Value not_orders = provider.call("n", "catalog.ingestOrdersPage", with("command", sign_in));
  EXPECT_EQ(not_orders["error"]["code"], "kiv.catalog.not_an_orders_page");
  provider.finish();
}

TEST(CatalogRoutes, LibrarySyncRunAndRestart) {
  CatalogMachine machine;
  // "libraryTypes" becomes an array with one entry; the braces around a single string make a list,
  // not a string.
  const Value begin{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-e2e"}, {"libraryTypes", {"bought"}}};
  const Value status{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-e2e"}};
  {
    // The inner scope ends the first provider before the second one opens the same task database
    // and data root.
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const Value begun = provider.call("b", "catalog.beginLibrarySync", with("command", begin));
    ASSERT_EQ(begun["ok"], true) << begun.dump();
    EXPECT_EQ(begun["value"]["revision"], 3);
    EXPECT_EQ(begun["value"]["state"], "running");
    // The page links to "?page=2", so the walk is not at its end and the run is still open when
    // the process is killed.
    const Value page{{"schemaVersion", "0.3"},
                     {"runId", "catalog-sync-e2e"},
                     {"libraryType", "bought"},
                     {"pageNumber", 1},
                     {"sourceUrl", "https://accounts.booth.pm/library?page=1"},
                     {"html", pages::row_library_page({{"101", "Outfit (Blue)", "Shop", {{"5", "a.zip"}}}}, "?page=2")},
                     {"fetchedAt", "2026-01-01T00:00:00.000Z"}};
    const Value ingested = provider.call("p", "catalog.ingestLibraryPage", with("command", page));
    ASSERT_EQ(ingested["ok"], true) << ingested.dump();
    EXPECT_EQ(ingested["value"]["upsertedCount"], 1);
    // The run id is also the id that the task events carry. Waiting for the event before the kill
    // shows that progress was reported while the run was open.
    const auto events = provider.events_until("task.progressed", "catalog-sync-e2e");
    EXPECT_FALSE(events.empty());
    // The process ends with the run still open.
    provider.kill();
  }
  EnvironmentProvider restarted(machine.tasks(), machine.environment());
  const Value after = restarted.call("s", "catalog.librarySyncStatus", with("query", status));
  ASSERT_EQ(after["ok"], true) << after.dump();
  // The status can still be read after the restart, and the page taken in before the kill is
  // counted, so both were kept on disk. The run itself is marked for inspection instead of going
  // on.
  EXPECT_EQ(after["value"]["recoveryDisposition"], "inspect_required");
  EXPECT_EQ(after["value"]["pages"], 1);
  // Even the outcome "cancelled" is refused: a run found unfinished cannot be closed by this
  // method.
  const Value finish{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-e2e"}, {"outcome", "cancelled"}};
  const Value refused = restarted.call("f", "catalog.finishLibrarySync", with("command", finish));
  EXPECT_EQ(refused["error"]["code"], "kiv.catalog.inspect_required") << refused.dump();
  EXPECT_EQ(refused["error"]["messageKey"], "errors.catalog.syncFailed");

  // A fresh run id walks to the end and finishes.
  Value fresh = begin;
  // Only the id changes. The interrupted run does not block a new one over the same library type.
  fresh["runId"] = "catalog-sync-e2e2";
  ASSERT_EQ(restarted.call("b2", "catalog.beginLibrarySync", with("command", fresh))["ok"], true);
  // An empty first page is the end of the library, so this run may be finished as "completed"
  // after one page.
  const Value last{{"schemaVersion", "0.3"},
                   {"runId", "catalog-sync-e2e2"},
                   {"libraryType", "bought"},
                   {"pageNumber", 1},
                   {"sourceUrl", "https://accounts.booth.pm/library?page=1"},
                   {"html", pages::empty_library_page()},
                   {"fetchedAt", "2026-01-01T00:00:00.000Z"}};
  ASSERT_EQ(restarted.call("p2", "catalog.ingestLibraryPage", with("command", last))["ok"], true);
  Value done{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-e2e2"}, {"outcome", "completed"}};
  const Value finished = restarted.call("f2", "catalog.finishLibrarySync", with("command", done));
  ASSERT_EQ(finished["ok"], true) << finished.dump();
  // The request says "completed" and the answer says "succeeded": the outcome and the state have
  // separate words.
  EXPECT_EQ(finished["value"]["state"], "succeeded");
  // Waits for the event of the second run before the provider is told to finish; the events
  // themselves are not looked at.
  restarted.events_until("task.completed", "catalog-sync-e2e2");
  restarted.finish();
}

TEST(CatalogRoutes, WithoutALibraryDatabaseTheFamilyIsUnavailable) {
  kiv::test_support::TempDir dir;
  // The environment names no data root, so there is no library database to serve from.
  EnvironmentProvider provider(dir.path() / "tasks.db", {"HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"});
  const Value answer = provider.call("s", "catalog.searchProducts", R"(,"kind":"query","params":{})");
  // Empty parameters are enough, and the code is not invalid_params: the family looks for its
  // service before it reads the parameters.
  EXPECT_EQ(answer["error"]["code"], "kiv.catalog.unavailable") << answer.dump();
  provider.finish();
}

}  // namespace catalog_routes_test
