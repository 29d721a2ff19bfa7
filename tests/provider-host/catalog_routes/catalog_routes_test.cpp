#include "provider-host/catalog_routes/catalog_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "provider-host/host/host_state.hpp"
#include "support/marketplace_pages.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace catalog_routes_test {

namespace pages = kiv::test_support::marketplace_pages;
using kiv::json::Value;

struct CatalogRouteFixture : ::testing::Test {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  kiv::provider_host::HostState state;
  std::vector<std::string> reconciled;
  bool reconcile_fails = false;

  CatalogRouteFixture() {
    state.task_store = kiv::orchestrator::open_task_store(db.dir.path() / "tasks.db").value();
    auto service = std::make_shared<kiv::provider_host::AcquisitionService>();
    service->settings = {"booth.pm", "accounts.booth.pm"};
    service->library = db.store;
    service->reconcile_sources = [this](std::string_view key) -> kiv::Result<void, std::string> {
      reconciled.emplace_back(key);
      if (reconcile_fails) return kiv::Err(std::string("store"));
      return kiv::ok;
    };
    state.acquisition = service;
  }

  Value call(const std::string& method, const std::string& kind, const Value& params) {
    const Value payload{{"kind", kind}, {"params", params}};
    return kiv::provider_host::handle_catalog_request(state.acquisition.get(), state, method, payload, "r1", "c1");
  }

  void walk(const std::string& run) {
    ASSERT_EQ(call("catalog.beginLibrarySync", "command",
                   {{"schemaVersion", "0.3"}, {"runId", run}, {"libraryTypes", {"gifts"}}})["ok"],
              true);
    const Value page{{"schemaVersion", "0.3"},
                     {"runId", run},
                     {"libraryType", "gifts"},
                     {"pageNumber", std::uint64_t{1}},
                     {"sourceUrl", "https://accounts.booth.pm/library/gifts?page=1"},
                     {"html", pages::empty_library_page()},
                     {"fetchedAt", "2026-01-01T00:00:00Z"}};
    const Value ingested = call("catalog.ingestLibraryPage", "command", page);
    ASSERT_EQ(ingested["ok"], true) << ingested.dump();
  }
};

TEST_F(CatalogRouteFixture, FinishStartsTheReconciliationAndItsFailureIsAStoreFailure) {
  walk("catalog-sync-a");
  const Value done{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-a"}, {"outcome", "completed"}};
  const Value finished = call("catalog.finishLibrarySync", "command", done);
  EXPECT_EQ(finished["ok"], true) << finished.dump();
  EXPECT_EQ(reconciled, std::vector<std::string>{"sync:catalog-sync-a"});
  // The run wrote five events: accepted, two state changes, one page, the completion.
  EXPECT_EQ(kiv::provider_host::take_runtime_events(state).size(), 5u);

  reconcile_fails = true;
  walk("catalog-sync-b");
  Value second = done;
  second["runId"] = "catalog-sync-b";
  const Value refused = call("catalog.finishLibrarySync", "command", second);
  EXPECT_EQ(refused["error"]["code"], "kiv.catalog.store_failed") << refused.dump();
  EXPECT_EQ(refused["error"]["category"], "internal");

  // A failed run starts nothing.
  reconciled.clear();
  walk("catalog-sync-c");
  const Value failed{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-c"}, {"outcome", "failed"},
                     {"errorCode", "network"}};
  EXPECT_EQ(call("catalog.finishLibrarySync", "command", failed)["ok"], true);
  EXPECT_TRUE(reconciled.empty());
}

TEST_F(CatalogRouteFixture, KindsAndUnservedMethods) {
  const Value status{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-a"}};
  const Value wrong = call("catalog.librarySyncStatus", "command", status);
  EXPECT_EQ(wrong["error"]["code"], "kiv.catalog.invalid_params");
  EXPECT_EQ(wrong["error"]["messageKey"], "errors.catalog.invalidParams");
  const Value missing = call("catalog.librarySyncStatus", "query", status);
  EXPECT_EQ(missing["error"]["code"], "kiv.catalog.run_not_found");
  EXPECT_EQ(missing["error"]["messageKey"], "errors.catalog.syncFailed");
}

}  // namespace catalog_routes_test
