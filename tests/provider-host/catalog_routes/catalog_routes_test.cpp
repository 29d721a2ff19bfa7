/*
 * Sends catalog requests through handle_catalog_request and checks both the answer and what it
 * leaves behind. The fixture joins a library database, a task store and an acquisition service
 * whose reconciliation is a recording callback. A request goes through one of the call helpers;
 * its effects are then read back from the product tables, the stored tasks, the runtime events or
 * the list of reconciled keys. A sync is either begun, fed pages and finished by explicit
 * requests, or driven by the pages alone, where the last page ends the run. Taking the runtime
 * events also empties them, so a test that counts them has to drain earlier ones first.
 */
#include "provider-host/catalog_routes/catalog_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "zov-store/product_observations.hpp"
#include "provider-host/host/host_state.hpp"
#include "support/marketplace_pages.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace catalog_routes_test {

namespace pages = kiv::test_support::marketplace_pages;
using kiv::json::Value;

// GoogleTest builds a new fixture for each test, so no run or product carries over. The task
// store's file lies in the directory held by db; state is declared after db and is therefore
// destroyed before it.
struct CatalogRouteFixture : ::testing::Test {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  kiv::provider_host::HostState state;
  std::vector<std::string> reconciled;
  // The callback records the key before it looks at this flag, so a reconciliation that fails
  // still shows up in reconciled.
  bool reconcile_fails = false;

  CatalogRouteFixture() {
    state.task_store = kiv::orchestrator::open_task_store(db.dir.path() / "tasks.db").value();
    auto service = std::make_shared<kiv::provider_host::AcquisitionService>();
    service->settings = {"booth.pm", "accounts.booth.pm"};
    // The service writes to the same store that db reads, which lets a test check a route's effect
    // with plain SQL.
    service->library = db.store;
    // The callback captures the fixture itself, so the service must not call it after the test has
    // ended.
    service->reconcile_sources = [this](std::string_view key) -> kiv::Result<void, std::string> {
      reconciled.emplace_back(key);
      if (reconcile_fails) return kiv::Err(std::string("store"));
      return kiv::ok;
    };
    // The service is given no enrichment handler, and the refusal table relies on that for its
    // last row.
    state.acquisition = service;
  }

  // The kind is put in the payload even when it is empty. The plain queries below pass an empty
  // string and are answered all the same.
  Value call(const std::string& method, const std::string& kind, const Value& params) {
    const Value payload{{"kind", kind}, {"params", params}};
    return kiv::provider_host::handle_catalog_request(
        state.acquisition.get(), kiv::provider_host::host_tasks(state), method, payload, "r1", "c1");
  }

  // A request with the whole payload given.
  Value call_payload(const std::string& method, const Value& payload) {
    // Nothing is added to the payload here, so a case can leave out kind or params altogether,
    // which the call helper can't do.
    return kiv::provider_host::handle_catalog_request(
        state.acquisition.get(), kiv::provider_host::host_tasks(state), method, payload, "r1", "c1");
  }

  // Sends a page in the 0.2 form, where the page alone drives its run and no begin or finish
  // request is needed. The page number is a JSON value rather than an integer so that negative
  // numbers, fractions and strings can be sent as well.
  Value library_page(const std::string& run_id, const std::string& html, const Value& page_number = 1) {
    Value params{{"schemaVersion", "0.2"},
                 {"html", html},
                 {"sourceUrl", "https://accounts.booth.pm/library"},
                 {"fetchedAt", "2026-02-01T00:00:00.000Z"},
                 {"pageNumber", page_number}};
    // An empty run id leaves the key out; sending an empty runId is a separate case, built by hand
    // in the last test.
    if (!run_id.empty()) params["runId"] = run_id;
    return call("catalog.ingestLibraryPage", "command", params);
  }

  std::vector<kiv::orchestrator::TaskEvent> events_of(const std::string& task_id) {
    // A newly created task has revision 1, so reading after revision 0 includes the event of its
    // creation.
    return kiv::orchestrator::read_task_events_after_revision(*state.task_store, task_id, 0).value();
  }

  // Begins a 0.3 run and feeds it one empty gifts page, leaving it open for the finish request
  // that the test wants to examine. A failed ASSERT in here returns from this helper only; the
  // calling test goes on.
  void walk(const std::string& run) {
    ASSERT_EQ(call("catalog.beginLibrarySync", "command",
                   {{"schemaVersion", "0.3"}, {"runId", run}, {"libraryTypes", {"gifts"}}})["ok"],
              true);
    // The run, the library type and the page number repeat what the begin request and the address
    // say: gifts, page 1.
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
  // The same request is copied for the second run with just its run id changed.
  const Value done{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-a"}, {"outcome", "completed"}};
  const Value finished = call("catalog.finishLibrarySync", "command", done);
  EXPECT_EQ(finished["ok"], true) << finished.dump();
  // The key is the run id behind the prefix sync:, and the callback ran exactly once.
  EXPECT_EQ(reconciled, std::vector<std::string>{"sync:catalog-sync-a"});
  // The run wrote five events: accepted, two state changes, one page, the completion.
  EXPECT_EQ(kiv::provider_host::take_runtime_events(state).size(), 5u);

  // From here on the callback fails, and it stays that way to the end of the test.
  reconcile_fails = true;
  walk("catalog-sync-b");
  Value second = done;
  second["runId"] = "catalog-sync-b";
  const Value refused = call("catalog.finishLibrarySync", "command", second);
  // The callback's own error text doesn't become the code: the caller sees store_failed with the
  // category internal.
  EXPECT_EQ(refused["error"]["code"], "kiv.catalog.store_failed") << refused.dump();
  EXPECT_EQ(refused["error"]["category"], "internal");

  // A failed run starts nothing.
  reconciled.clear();
  walk("catalog-sync-c");
  const Value failed{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-c"}, {"outcome", "failed"},
                     {"errorCode", "network"}};
  // The callback would still fail if it were called, so the ok answer and the empty list both show
  // that a failed outcome skips reconciliation. The list had to be cleared first, as it held the
  // keys of the two earlier runs.
  EXPECT_EQ(call("catalog.finishLibrarySync", "command", failed)["ok"], true);
  EXPECT_TRUE(reconciled.empty());
}

// The same params go out under both kinds. As a command they are refused for their kind before the
// run is looked up; as a query they pass that check and fail because no such run exists.
TEST_F(CatalogRouteFixture, KindsAndUnservedMethods) {
  const Value status{{"schemaVersion", "0.3"}, {"runId", "catalog-sync-a"}};
  const Value wrong = call("catalog.librarySyncStatus", "command", status);
  EXPECT_EQ(wrong["error"]["code"], "kiv.catalog.invalid_params");
  EXPECT_EQ(wrong["error"]["messageKey"], "errors.catalog.invalidParams");
  const Value missing = call("catalog.librarySyncStatus", "query", status);
  EXPECT_EQ(missing["error"]["code"], "kiv.catalog.run_not_found");
  EXPECT_EQ(missing["error"]["messageKey"], "errors.catalog.syncFailed");
}


// One refusal with the whole payload to send, because several rows are about a missing kind or
// missing params. The name serves only to identify the row in a failure message.
struct ErrorCase {
  const char* name;
  const char* method;
  Value payload;
  const char* code;
  const char* message_key;
  const char* category;
};

// Every refusal of the family, in the order each method checks.
TEST_F(CatalogRouteFixture, RefusalsCarryTheirCodeKeyAndCategory) {
  // This product makes the row with the extra key meaningful: booth:5 exists, so only the key can
  // be refused, while booth:6 is the unknown one. It is also the single product counted after the
  // loop.
  db.exec(kiv::zov_store::library_db_fixture::product_insert("booth:5"));
  // These params pass the parameter checks as they stand, even with such a bare address and time,
  // and fail only because the HTML is no library page. A row that changes one field and gets
  // another code thus shows that this field is checked earlier.
  const Value page02{{"schemaVersion", "0.2"}, {"html", "<p>x</p>"}, {"sourceUrl", "u"}, {"fetchedAt", "t"}};
  // The base is taken by value, so each row alters its own copy and page02 stays as it was.
  auto with = [](Value base, const char* key, Value value) {
    base[key] = std::move(value);
    return base;
  };
  // Wraps the params without a kind, which the 0.2 page and the list, detail and status queries
  // accept.
  auto params = [](Value p) { return Value{{"params", std::move(p)}}; };
  // Some rows differ less than they seem. The two search rows share a code, but a missing kind
  // gives the key invalidParams and refused params give unavailable. Schema 0.3 needs a command
  // where 0.2 takes no kind, and a schema written as the number 0.2 is unsupported because only
  // the string counts. The long run id has 13 characters of prefix and 116 more, 129 in all; the
  // bare prefix is refused as well. List limits of 0 and 201 both fall outside the range.
  const std::vector<ErrorCase> cases = {
      {"unknown name", "catalog.nope", params(Value::object()), "kiv.provider.unknown_method",
       "errors.provider.unknownMethod", "validation"},
      {"list without params", "catalog.list", Value::object(), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"list limit 0", "catalog.list", params({{"limit", 0}}), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"list limit 201", "catalog.list", params({{"limit", 201}}), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"list extra key", "catalog.list", params({{"sort", "x"}}), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"detail empty", "catalog.detail", params(Value::object()), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"detail numeric id", "catalog.detail", params({{"productId", 5}}), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"detail extra key", "catalog.detail", params({{"productId", "booth:5"}, {"x", 1}}),
       "kiv.catalog.invalid_params", "errors.catalog.invalidParams", "validation"},
      {"detail unknown", "catalog.detail", params({{"productId", "booth:6"}}), "kiv.catalog.product_not_found",
       "errors.catalog.productNotFound", "validation"},
      {"status null", "catalog.status", params(nullptr), "kiv.catalog.invalid_params", "errors.catalog.invalidParams",
       "validation"},
      {"status absent", "catalog.status", Value::object(), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"status with key", "catalog.status", params({{"a", 1}}), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"downloadables unknown", "catalog.productDownloadables", params({{"productId", "booth:6"}}),
       "kiv.catalog.product_not_found", "errors.catalog.productNotFound", "validation"},
      {"search without kind", "catalog.searchProducts", params(Value::object()), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"search refused", "catalog.searchProducts", Value{{"kind", "query"}, {"params", Value::object()}},
       "kiv.catalog.invalid_params", "errors.catalog.unavailable", "validation"},
      {"orders as query", "catalog.ingestOrdersPage", Value{{"kind", "query"}}, "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"status as command", "catalog.librarySyncStatus", Value{{"kind", "command"}}, "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"begin as query", "catalog.beginLibrarySync", Value{{"kind", "query"}}, "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"page 0.3 needs a command", "catalog.ingestLibraryPage",
       Value{{"kind", "query"}, {"params", with(page02, "schemaVersion", "0.3")}}, "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"page schema 0.4", "catalog.ingestLibraryPage", params(with(page02, "schemaVersion", "0.4")),
       "kiv.catalog.unsupported_schema", "errors.catalog.unsupportedSchema", "validation"},
      {"page schema number", "catalog.ingestLibraryPage", params(with(page02, "schemaVersion", 0.2)),
       "kiv.catalog.unsupported_schema", "errors.catalog.unsupportedSchema", "validation"},
      {"page without schema", "catalog.ingestLibraryPage", params({{"html", "x"}}), "kiv.catalog.unsupported_schema",
       "errors.catalog.unsupportedSchema", "validation"},
      {"page empty html", "catalog.ingestLibraryPage", params(with(page02, "html", "")), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"page empty fetchedAt", "catalog.ingestLibraryPage", params(with(page02, "fetchedAt", "")),
       "kiv.catalog.invalid_params", "errors.catalog.invalidParams", "validation"},
      {"page library type case", "catalog.ingestLibraryPage", params(with(page02, "libraryType", "Bought")),
       "kiv.catalog.invalid_params", "errors.catalog.invalidParams", "validation"},
      {"page run id of a download", "catalog.ingestLibraryPage", params(with(page02, "runId", "dl-d1-a1")),
       "kiv.catalog.invalid_params", "errors.catalog.invalidParams", "validation"},
      {"page bare run prefix", "catalog.ingestLibraryPage", params(with(page02, "runId", "catalog-sync-")),
       "kiv.catalog.invalid_params", "errors.catalog.invalidParams", "validation"},
      {"page run id too long", "catalog.ingestLibraryPage",
       params(with(page02, "runId", "catalog-sync-" + std::string(116, 'a'))), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"not a library page", "catalog.ingestLibraryPage", params(page02), "kiv.catalog.not_a_library_page",
       "errors.catalog.notALibraryPage", "validation"},
      {"enrichment without a handler", "catalog.observeProduct", params(Value::object()), "kiv.catalog.unavailable",
       "errors.catalog.unavailable", "unavailable"},
  };
  for (const ErrorCase& c : cases) {
    const Value answer = call_payload(c.method, c.payload);
    // This one is an ASSERT because the lines below read the error object, which an accepted
    // answer would not have.
    ASSERT_EQ(answer["ok"], false) << c.name << " " << answer.dump();
    const Value& error = answer["error"];
    EXPECT_EQ(error["code"], c.code) << c.name;
    EXPECT_EQ(error["messageKey"], c.message_key) << c.name;
    EXPECT_EQ(error["category"], c.category) << c.name;
    // These two flags are the same for the whole table, even for the unavailable handler: the
    // caller may recover, but sending the same request again is not advised.
    EXPECT_EQ(error["recoverable"], true) << c.name;
    EXPECT_EQ(error["retryable"], false) << c.name;
    EXPECT_FALSE(error.contains("params")) << c.name;
    EXPECT_FALSE(error.contains("fieldPath")) << c.name;
  }
  // Nothing was written by a refused page, and no task was made.
  EXPECT_EQ(db.count("products"), 1);
  EXPECT_TRUE(kiv::orchestrator::list_stored_tasks(*state.task_store)->empty());

  // Without the service every name, an unknown one too, is unavailable.
  for (const char* method : {"catalog.list", "catalog.nope"}) {
    // The missing service is noticed before the method name is looked at. With a service,
    // catalog.nope gets unknown_method, as in the first row of the table above.
    const Value answer = kiv::provider_host::handle_catalog_request(
        nullptr, kiv::provider_host::host_tasks(state), method, Value::object(), "r", "c");
    EXPECT_EQ(answer["error"]["code"], "kiv.catalog.unavailable") << method;
  }
}

TEST_F(CatalogRouteFixture, QueriesAnswerInTheOperationWrapper) {
  // The title is passed with its own quotes because it goes into the statement as SQL text.
  db.exec(kiv::zov_store::library_db_fixture::product_insert("booth:5", "title", "'Fox Ears'"));
  db.exec(kiv::zov_store::library_db_fixture::product_insert("booth:7", "title", "'Cat Tail'"));
  // The files are stored as 31, then 30, so that the answer further down can show its order: by
  // id, with 30 first.
  ASSERT_TRUE(kiv::zov_store::upsert_product_downloadables(*db.store, "booth:7", {{31, "tail.zip"}, {30, "tail.unitypackage"}},
                                                           "2026-01-01T00:00:00.000Z", std::nullopt, std::nullopt));
  const Value listed = call("catalog.list", "", Value::object());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["schemaVersion"], "0.6");
  EXPECT_EQ(listed["value"]["operation"], "catalog.list");
  EXPECT_EQ(listed["value"]["result"]["total"], 2);
  EXPECT_EQ(listed["value"]["result"]["entries"][0]["productId"], "booth:5");
  // The lower-case text finds Cat Tail and leaves out Fox Ears, so the search ignores case and
  // total counts the matches, not the whole library.
  const Value searched = call("catalog.list", "", {{"text", "cat"}});
  EXPECT_EQ(searched["value"]["result"]["total"], 1);

  const Value detail = call("catalog.detail", "", {{"productId", "booth:7"}});
  EXPECT_EQ(detail["value"]["result"]["product"]["title"], "Cat Tail") << detail.dump();

  const Value status = call("catalog.status", "", Value::object());
  // With no catalog_updated_seq stored, the health is unknown and the sequence is null rather than
  // zero.
  EXPECT_EQ(status["value"]["result"]["health"], "unknown") << status.dump();
  EXPECT_EQ(status["value"]["result"]["revision"]["catalogUpdatedSeq"], nullptr);
  // The value is stored as text, while the answer below gives it as the number 12; the presence of
  // this row is what turns the health to ok.
  db.exec("INSERT INTO zov_meta(key, value) VALUES ('catalog_updated_seq', '12')");
  const Value counted = call("catalog.status", "", Value::object());
  EXPECT_EQ(counted["value"]["result"]["health"], "ok");
  EXPECT_EQ(counted["value"]["result"]["revision"]["catalogUpdatedSeq"], 12);

  const Value files = call("catalog.productDownloadables", "", {{"productId", "booth:7"}});
  // Comparing the written text also fixes the order of the members and the schema version, which
  // is 0.7 for this operation and 0.6 for the list.
  EXPECT_EQ(kiv::json::write_compact(files["value"]),
            R"({"schemaVersion":"0.7","operation":"catalog.productDownloadables","result":{"productId":"booth:7",)"
            R"("items":[{"downloadableId":30,"fileName":"tail.unitypackage"},{"downloadableId":31,"fileName":"tail.zip"}]}})");
  // A known product without files gets an empty list. An unknown one gets product_not_found, so
  // the two can be told apart.
  const Value none = call("catalog.productDownloadables", "", {{"productId", "booth:5"}});
  EXPECT_EQ(kiv::json::write_compact(none["value"]["result"]), R"({"productId":"booth:5","items":[]})");
}

TEST_F(CatalogRouteFixture, LibraryPagesWalkTheirRunTask) {
  // An unfinished run of an earlier sync, and a finished one.
  auto& store = *state.task_store;
  // These two tasks set up the superseding check: the first stays unfinished and must be cancelled
  // by the new run, the second is already over and must not change.
  ASSERT_TRUE(kiv::orchestrator::create_stored_task(store, {"catalog-sync-old", "catalog-sync-old", "t0"}));
  ASSERT_TRUE(kiv::orchestrator::create_stored_task(store, {"catalog-sync-done", "catalog-sync-done", "t0"}));
  kiv::orchestrator::TaskUpdate::Complete done;
  done.state = kiv::orchestrator::TaskState::Cancelled;
  // The 1 is the revision of a task just created, and this update takes it to 2, the value checked
  // after the first page.
  ASSERT_TRUE(kiv::orchestrator::update_stored_task_state(store, "catalog-sync-done", 1, "t0",
                                                          kiv::orchestrator::TaskUpdate{done}));
  (void)kiv::provider_host::take_runtime_events(state);

  // A next page address of ?page=2 tells the route that more is to come, so the run stays open
  // after this page.
  const std::string first = pages::row_library_page({{"101", "Outfit", "Shop", {{"5", "a.zip"}}}}, "?page=2");
  const Value page1 = library_page("catalog-sync-r1", first);
  ASSERT_EQ(page1["ok"], true) << page1.dump();
  EXPECT_EQ(kiv::json::write_compact(page1["value"]),
            R"({"schemaVersion":"0.2","sourceUrl":"https://accounts.booth.pm/library","parsedCount":1,)"
            R"("upsertedCount":1,"rejectedItems":[],"nextPageUrl":"?page=2"})");
  // The old run ends as Cancelled, and its result says why and names the run that took its place.
  const auto old = kiv::orchestrator::read_stored_task(store, "catalog-sync-old").value();
  EXPECT_EQ(old->state, kiv::orchestrator::TaskState::Cancelled);
  EXPECT_EQ(kiv::json::write_compact(*old->result),
            R"({"reason":"superseded_by_resync","supersededBy":"catalog-sync-r1"})");
  // Still revision 2: a run that has already ended is not superseded a second time.
  EXPECT_EQ(kiv::orchestrator::read_stored_task(store, "catalog-sync-done").value()->revision, 2u);
  auto events = events_of("catalog-sync-r1");
  // The first page alone makes the task and takes it through Preparing to Running. No begin
  // request was sent.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].state, kiv::orchestrator::TaskState::Preparing);
  EXPECT_EQ(events[2].state, kiv::orchestrator::TaskState::Running);
  // The event carries the page's fetchedAt, not the time at which the request was handled.
  EXPECT_EQ(events[2].occurred_at, "2026-02-01T00:00:00.000Z");
  EXPECT_EQ(kiv::json::write_compact(events[2].payload),
            R"({"page":1,"pageParsedCount":1,"pageUpsertedCount":1,"pageRejectedCount":0,"nextPageUrl":"?page=2"})");
  // The superseded run's completion and the three changes of the new run.
  EXPECT_EQ(kiv::provider_host::take_runtime_events(state).size(), 4u);
  EXPECT_EQ(db.count("product_downloadables"), 1);

  // The last page: an item the store refuses makes it a warning.
  db.exec("CREATE TRIGGER refuse_666 BEFORE INSERT ON products WHEN NEW.native_product_id = '666' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // No next page is given, so this page ends the run. Two items are parsed, 666 is refused and 102
  // is stored, which makes one upserted and one rejected: a bad item doesn't undo its neighbours.
  const Value page2 = library_page("catalog-sync-r1", pages::row_library_page({{"666", "Bad"}, {"102", "Hat"}}), 2);
  ASSERT_EQ(page2["ok"], true) << page2.dump();
  EXPECT_EQ(page2["value"]["upsertedCount"], 1);
  ASSERT_EQ(page2["value"]["rejectedItems"].size(), 1u);
  // The index counts from zero within the page, so 0 points to item 666.
  EXPECT_EQ(page2["value"]["rejectedItems"][0]["index"], 0);
  EXPECT_EQ(page2["value"]["rejectedItems"][0]["code"], "kiv.catalog.invalid_observation");
  auto run = kiv::orchestrator::read_stored_task(store, "catalog-sync-r1").value();
  // The one rejected item decides the end state; the empty page of the second run below has none
  // and ends as Succeeded.
  EXPECT_EQ(run->state, kiv::orchestrator::TaskState::SucceededWithWarnings);
  EXPECT_EQ(kiv::json::write_compact(*run->result),
            R"({"page":2,"pageParsedCount":2,"pageUpsertedCount":1,"pageRejectedCount":1,"nextPageUrl":null})");
  // The last page added two events to the three from before. The late page below must leave this
  // count at five.
  EXPECT_EQ(events_of("catalog-sync-r1").size(), 5u);

  // A page after the end still stores its products and leaves the task.
  const Value late = library_page("catalog-sync-r1", pages::row_library_page({{"103", "Late"}}));
  // The product is stored although its run is over, so a late page isn't lost; it merely has no
  // task to report to.
  EXPECT_EQ(late["value"]["upsertedCount"], 1);
  EXPECT_EQ(events_of("catalog-sync-r1").size(), 5u);

  // An empty last page of a new run completes it at once, without warnings.
  ASSERT_EQ(library_page("catalog-sync-r2", pages::empty_library_page())["ok"], true);
  EXPECT_EQ(kiv::orchestrator::read_stored_task(store, "catalog-sync-r2").value()->state,
            kiv::orchestrator::TaskState::Succeeded);
}

TEST_F(CatalogRouteFixture, PageNumbersAndProductPages) {
  struct PageCase {
    Value number;
    std::uint64_t page;
  };
  // A negative number, a fraction and a string fall back to page 1, so "3" is not read as 3. Zero
  // is a whole number and is kept as it is.
  const std::vector<PageCase> cases = {{-1, 1}, {1.5, 1}, {"3", 1}, {0, 0}, {7, 7}};
  int run = 0;
  for (const PageCase& c : cases) {
    // Each case gets a run of its own, n0 to n4, so the events read back belong to that case
    // alone.
    const std::string id = "catalog-sync-n" + std::to_string(run++);
    // The next page address keeps the run open, so its last event is the progress report of this
    // page.
    ASSERT_EQ(library_page(id, pages::row_library_page({{"101", "Outfit"}}, "?next"), c.number)["ok"], true);
    EXPECT_EQ(events_of(id).back().payload["page"], c.page) << c.number.dump();
  }

  // A product page records its product and touches no task, even with a run id.
  const Value product = library_page("catalog-sync-p", pages::page(
      "<div id=items data-product-id=\"77\"><article><h2>Ears</h2><div class=\"js-market-item-detail-description "
      "description\"><p>Needs <a href=\"https://booth.pm/ja/items/78\">base</a></p></div></article></div>"));
  ASSERT_EQ(product["ok"], true) << product.dump();
  // A product page answers in the same form as a library page with one item and no next page.
  EXPECT_EQ(kiv::json::write_compact(product["value"]),
            R"({"schemaVersion":"0.2","sourceUrl":"https://accounts.booth.pm/library","parsedCount":1,)"
            R"("upsertedCount":1,"rejectedItems":[],"nextPageUrl":null})");
  // The read itself succeeds and holds nothing, which means that no task was ever made for this
  // run id.
  EXPECT_FALSE(kiv::orchestrator::read_stored_task(*state.task_store, "catalog-sync-p").value());
  EXPECT_EQ(db.text("SELECT processor_version FROM products WHERE product_id = 'booth:77'"), "catalog-sync/0.2-product");
  // The request named the library's address as its source, but the product is stored under its own
  // item address, formed from the id 77. Its processor version also differs in ending with
  // -product.
  EXPECT_EQ(db.text("SELECT source_url FROM products WHERE product_id = 'booth:77'"), "https://booth.pm/en/items/77");
  EXPECT_GE(db.count("product_description_links"), 1);

  // An empty run id is no run id.
  Value params{{"schemaVersion", "0.1"}, {"html", pages::empty_library_page()}, {"sourceUrl", "u"},
               {"fetchedAt", "2026-02-01T00:00:00.000Z"}, {"runId", ""}};
  // The answer repeats the schema version of the request, here 0.1, rather than a fixed one.
  EXPECT_EQ(call("catalog.ingestLibraryPage", "command", params)["value"]["schemaVersion"], "0.1");
  // Five tasks, one for each page number case. Runs superseded along the way still count, while
  // the product page and the page with the empty run id added none.
  EXPECT_EQ(kiv::orchestrator::list_stored_tasks(*state.task_store)->size(), cases.size());
}

}  // namespace catalog_routes_test
