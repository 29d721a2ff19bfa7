/*
 * Drives library sync runs through one JSON method handler and checks the status object or the
 * short error string it answers. A run is begun with an ordered list of library types, fed
 * numbered pages one type after another, then finished with an outcome. Its progress shows in two
 * places besides the answers: the task store, which some tests read or change directly, and the
 * event list the fixture collects. The checks within a test depend on their order, because each
 * accepted call moves the run forward, while a refused page or finish leaves it where it was.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "acquisition/catalog_sync/library_sync.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "support/marketplace_pages.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace library_sync_test {

namespace cs = kiv::acquisition::catalog_sync;
namespace pages = kiv::test_support::marketplace_pages;
using kiv::json::Value;

// Serves both as the time of each handler call and as the fetchedAt of each page, so no result
// depends on the real clock.
constexpr const char* kNow = "2026-01-02T03:04:05.000Z";
constexpr const char* kRun = "catalog-sync-run1";

// GoogleTest builds a new fixture object for each test, so runs and events do not carry over. The
// member order matters: tasks opens its file inside db's directory, and ctx is built from tasks,
// db and settings, so each must be declared after what it uses.
struct SyncFixture : ::testing::Test {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  kiv::orchestrator::TaskStorePtr tasks = kiv::orchestrator::open_task_store(db.dir.path() / "tasks.db").value();
  kiv::acquisition::AcquisitionSettings settings{"booth.pm", "accounts.booth.pm"};
  // Filled by the callback in ctx. Tests compare its size before and after a call to show that a
  // repeated call wrote nothing.
  std::vector<kiv::orchestrator::TaskEvent> events;
  cs::LibrarySyncContext ctx{*tasks, *db, settings,
                             [this](kiv::orchestrator::TaskEvent e) { events.push_back(std::move(e)); }};

  // With inspect false the call comes from the process that is running the sync; true plays a
  // later process that finds the run left over.
  kiv::Result<Value, std::string> call(const std::string& method, const Value& params, bool inspect = false) {
    return cs::handle_catalog_library_sync_method(method, params, kNow, inspect, ctx);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller goes on with a default Value, so later checks in the same test may fail as well.
  Value ok(const std::string& method, const Value& params, bool inspect = false) {
    auto answer = call(method, params, inspect);
    EXPECT_TRUE(answer.has_value()) << method << ": " << (answer ? "" : answer.error());
    return answer.value_or(Value());
  }
  // Gives the error string, or an empty string when the call was answered, so comparing the result
  // with an error code fails in that case too.
  std::string refused(const std::string& method, const Value& params, bool inspect = false) {
    auto answer = call(method, params, inspect);
    EXPECT_FALSE(answer.has_value()) << method << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }

  // Takes the types as a plain vector so that a test can also send an empty list or the same type
  // twice.
  static Value begin(std::vector<std::string> types, const std::string& run = kRun) {
    return Value{{"schemaVersion", "0.3"}, {"runId", run}, {"libraryTypes", types}};
  }
  // The number counts pages over the whole run, not within a type: after two bought pages, the
  // first gifts page is number 3 although its address says page=1.
  static Value page(std::uint64_t number, const std::string& type, const std::string& url, const std::string& html,
                    const std::string& run = kRun) {
    return Value{{"schemaVersion", "0.3"}, {"runId", run},    {"libraryType", type}, {"pageNumber", number},
                 {"sourceUrl", url},      {"html", html},    {"fetchedAt", kNow}};
  }
  // Without a code the errorCode member is left out altogether, which is not the same as sending
  // null; FinishOutcomes covers both.
  static Value finish(const std::string& outcome, std::optional<std::string> code = std::nullopt) {
    Value v{{"schemaVersion", "0.3"}, {"runId", kRun}, {"outcome", outcome}};
    if (code) v["errorCode"] = *code;
    return v;
  }
  static Value status() { return Value{{"schemaVersion", "0.3"}, {"runId", kRun}}; }
};

// The first address of a listing has to carry page=1; the bare /library address is refused as out
// of order.
const std::string kBought1 = "https://accounts.booth.pm/library?page=1";
const std::string kBought2 = "https://accounts.booth.pm/library?page=2";
const std::string kGifts1 = "https://accounts.booth.pm/library/gifts?page=1";

TEST_F(SyncFixture, BeginChecksAndNewRun) {
  // In turn: nothing after the prefix, an id that is too long (13 characters of prefix and 116
  // more make 129), a space, and a capital letter.
  const std::vector<std::string> bad_ids = {"catalog-sync-", std::string("catalog-sync-") + std::string(116, 'a'),
                                            "catalog-sync- x", "Catalog-sync-x"};
  for (const auto& id : bad_ids) EXPECT_EQ(refused("catalog.beginLibrarySync", begin({"bought"}, id)), "invalid_params");
  // A member the method does not know is refused, not ignored.
  Value extra = begin({"bought"});
  extra["x"] = 1;
  EXPECT_EQ(refused("catalog.beginLibrarySync", extra), "invalid_params");
  Value old_schema = begin({"bought"});
  old_schema["schemaVersion"] = "0.2";
  EXPECT_EQ(refused("catalog.beginLibrarySync", old_schema), "invalid_params");
  // A type listed twice and an empty list are both refused, so an accepted run has at least one
  // type and no repeats.
  EXPECT_EQ(refused("catalog.beginLibrarySync", begin({"gifts", "gifts"})), "invalid_params");
  EXPECT_EQ(refused("catalog.beginLibrarySync", begin({})), "invalid_params");
  // The refusals above came before any task was written, so no event was sent.
  EXPECT_TRUE(events.empty());

  // A fresh begin takes the task through three revisions, with one event for each, and leaves it
  // running. Comparing the whole dump also catches a member that is added, missing or of another
  // type.
  const Value status = ok("catalog.beginLibrarySync", begin({"bought", "gifts"}));
  const Value expected = Value::parse(R"({"schemaVersion":"0.3","runId":"catalog-sync-run1",
    "taskId":"catalog-sync-run1","revision":3,"state":"running","cancellationRequested":false,
    "recoveryDisposition":"none","libraryTypes":["bought","gifts"],"completedLibraryTypes":[],"pages":0,
    "parsedCount":0,"upsertedCount":0,"rejectedCount":0,"nextPageUrl":null,"errorCode":null})");
  EXPECT_EQ(status.dump(), expected.dump());
  // ASSERT stops the test here if the list is short, since events[0] is read next.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, kiv::orchestrator::TaskEventKind::Accepted);

  // Again with the same types: the same status, nothing written.
  EXPECT_EQ(ok("catalog.beginLibrarySync", begin({"bought", "gifts"})).dump(), expected.dump());
  EXPECT_EQ(events.size(), 3u);
  // The run id is tied to its first list of types; other types under the same id are a conflict,
  // not a restart.
  EXPECT_EQ(refused("catalog.beginLibrarySync", begin({"bought"})), "run_conflict");
  // A one-letter id after the prefix is a valid run.
  ok("catalog.beginLibrarySync", begin({"free_downloads", "bought"}, "catalog-sync-x"));
}

TEST_F(SyncFixture, PagesReplayConflictOrderAndFinish) {
  ok("catalog.beginLibrarySync", begin({"bought", "gifts"}));
  // Two products, of which only 101 has a download, and a relative link that says a second page
  // follows.
  const std::string first = pages::row_library_page({{"101", "Outfit (Blue)", "Shop", {{"123", "a.zip"}}},
                                                     {"102", "Hair", "Shop", {}}},
                                                    "?page=2");
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(1, "bought", "https://accounts.booth.pm/library", first)),
            "page_out_of_order");
  // Numbers 0 and 51 are outside the accepted range and fail as parameters, while a number within
  // the range that skips a page gives page_out_of_order.
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(0, "bought", kBought1, first)), "invalid_params");
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(51, "bought", kBought1, first)), "invalid_params");
  Value bad_time = page(1, "bought", kBought1, first);
  bad_time["fetchedAt"] = "yesterday";
  EXPECT_EQ(refused("catalog.ingestLibraryPage", bad_time), "invalid_params");
  // Types are read in the order given to begin, so gifts cannot come first here.
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(1, "gifts", kGifts1, first)), "page_out_of_order");
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(1, "bought", kBought1, pages::item_page("5", ""))),
            "not_a_library_page");

  // Page 1 is still the expected page after all the refusals above. The next link is answered as
  // the page wrote it, yet page 2 is later accepted under its full address: "?page=2" taken from
  // kBought1 gives kBought2.
  const Value result = ok("catalog.ingestLibraryPage", page(1, "bought", kBought1, first));
  EXPECT_EQ(result["parsedCount"], 2);
  EXPECT_EQ(result["upsertedCount"], 2);
  EXPECT_EQ(result["nextPageUrl"], "?page=2");
  EXPECT_EQ(db.count("products"), 2);
  EXPECT_EQ(db.text("SELECT anchor_text FROM product_downloadables WHERE downloadable_id=123"), "a.zip");
  const auto events_after_page = events.size();

  // Replay: the same answer, nothing written.
  EXPECT_EQ(ok("catalog.ingestLibraryPage", page(1, "bought", kBought1, first)).dump(), result.dump());
  EXPECT_EQ(events.size(), events_after_page);
  // One added space is enough: the same number with different html is a conflict, not a replay.
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(1, "bought", kBought1, first + " ")), "page_conflict");
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(3, "bought", kBought2, first)), "page_out_of_order");
  // Page 1 had a next link, so the bought listing is still open and gifts must wait.
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(2, "gifts", kGifts1, first)), "page_out_of_order");

  // The bought listing ends on page 2; the run then needs its gifts.
  ok("catalog.ingestLibraryPage", page(2, "bought", kBought2, pages::row_library_page({{"103", "Shoes"}})));
  EXPECT_EQ(refused("catalog.finishLibrarySync", finish("completed")), "run_incomplete");
  // An empty library page is a valid page and, having no next link, ends its type. It was the last
  // type, so a further page is refused with run_complete even before the run is finished.
  ok("catalog.ingestLibraryPage", page(3, "gifts", kGifts1, pages::empty_library_page()));
  EXPECT_EQ(refused("catalog.ingestLibraryPage",
                    page(4, "gifts", "https://accounts.booth.pm/library/gifts?page=2", pages::empty_library_page())),
            "run_complete");

  const Value current = ok("catalog.librarySyncStatus", status());
  EXPECT_EQ(current["completedLibraryTypes"], Value::parse(R"(["bought","gifts"])"));
  EXPECT_EQ(current["pages"], 3);
  const std::uint64_t before = current["revision"];

  const Value finished = ok("catalog.finishLibrarySync", finish("completed"));
  EXPECT_EQ(finished["state"], "succeeded");
  // Finishing is one revision, and the stored result equals the answer, so the result already
  // holds the revision it was written with.
  EXPECT_EQ(finished["revision"], before + 1);
  auto task = kiv::orchestrator::read_stored_task(*tasks, kRun).value();
  ASSERT_TRUE(task && task->result);
  EXPECT_EQ(task->result->dump(), finished.dump());
  // A second finish answers the finished run unchanged; a page replay still answers.
  EXPECT_EQ(ok("catalog.finishLibrarySync", finish("failed", "network")).dump(), finished.dump());
  // A page number already stored is compared by content even after the run has ended, hence
  // page_conflict. Page 4 was never stored, so it meets the run's end and gives run_terminal.
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(1, "bought", kBought1, first + "x")), "page_conflict");
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(4, "gifts", kGifts1, first)), "run_terminal");
}

TEST_F(SyncFixture, NextLinkRule) {
  ok("catalog.beginLibrarySync", begin({"bought"}));
  // A link that starts at the site root is followed as well as a bare query.
  ok("catalog.ingestLibraryPage", page(1, "bought", kBought1, pages::row_library_page({{"1", "A"}}, "/library?page=2")));
  ok("catalog.ingestLibraryPage",
     page(2, "bought", kBought2, pages::row_library_page({{"2", "B"}}, "http://accounts.booth.pm/library?page=3")));
  // Page 2 was accepted although its next link uses http. The link is judged only when page 3
  // arrives, and matching it exactly does not help.
  EXPECT_EQ(refused("catalog.ingestLibraryPage",
                    page(3, "bought", "http://accounts.booth.pm/library?page=3", pages::empty_library_page())),
            "next_page_url_not_allowed");
}

TEST_F(SyncFixture, FinishOutcomes) {
  EXPECT_EQ(refused("catalog.finishLibrarySync", finish("completed")), "run_not_found");
  ok("catalog.beginLibrarySync", begin({"bought"}));
  // An explicit null is refused just like a missing code: a failed outcome needs a real one. A
  // completed outcome must not carry any, and a capital letter makes a code invalid.
  Value null_code = finish("failed");
  null_code["errorCode"] = nullptr;
  EXPECT_EQ(refused("catalog.finishLibrarySync", null_code), "invalid_params");
  EXPECT_EQ(refused("catalog.finishLibrarySync", finish("failed")), "invalid_params");
  EXPECT_EQ(refused("catalog.finishLibrarySync", finish("completed", "x")), "invalid_params");
  EXPECT_EQ(refused("catalog.finishLibrarySync", finish("failed", "Sign_in")), "invalid_params");

  // The caller's code is mapped to a catalog error code in the status, and the original is kept in
  // the stored task error as its cause.
  const Value failed = ok("catalog.finishLibrarySync", finish("failed", "sign_in_redirect"));
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["errorCode"], "kiv.catalog.sign_in_required");
  auto task = kiv::orchestrator::read_stored_task(*tasks, kRun).value();
  ASSERT_TRUE(task && task->error && task->error->params);
  EXPECT_EQ(std::get<std::string>(task->error->params->at("cause")), "sign_in_redirect");
  EXPECT_EQ(task->result->dump(), failed.dump());
}

TEST_F(SyncFixture, PageLimitCancellationAndWarnings) {
  ok("catalog.beginLibrarySync", begin({"bought"}));
  // The second item's product id is not digits: the store refuses it.
  const std::string html = pages::page(
      "<ul class=market-items><li class=item-card data-product-id=1></li><li class=item-card data-product-id=x>"
      "</li><li class=item-card data-product-id=3></li></ul>");
  // One bad item does not fail the page: items 1 and 3 are stored. The index counts from zero, so
  // the second item is reported as 1.
  const Value result = ok("catalog.ingestLibraryPage", page(1, "bought", kBought1, html));
  EXPECT_EQ(result["upsertedCount"], 2);
  EXPECT_EQ(result["rejectedItems"].dump(),
            R"([{"index":1,"code":"kiv.catalog.invalid_observation","reason":"Product observation was rejected"}])");
  // The rejected item is remembered by the run and turns a plain success into one with warnings.
  EXPECT_EQ(ok("catalog.finishLibrarySync", finish("completed"))["state"], "succeeded_with_warnings");

  ok("catalog.beginLibrarySync", begin({"bought"}, "catalog-sync-limit"));
  // finish() fills in kRun, so the id is replaced for the other runs. This outcome is sent without
  // a code, yet the status carries one.
  Value limit = finish("page_limit_reached");
  limit["runId"] = "catalog-sync-limit";
  const Value limited = ok("catalog.finishLibrarySync", limit);
  EXPECT_EQ(limited["errorCode"], "kiv.catalog.sync_failed");

  ok("catalog.beginLibrarySync", begin({"bought"}, "catalog-sync-cancel"));
  kiv::orchestrator::TaskUpdate cancel{kiv::orchestrator::TaskUpdate::CancelRequest{Value::object()}};
  // The cancel request goes straight into the task store, and the update has to name the task's
  // current revision, so that is read first.
  const auto revision = kiv::orchestrator::read_stored_task(*tasks, "catalog-sync-cancel").value()->revision;
  ASSERT_TRUE(kiv::orchestrator::update_stored_task_state(*tasks, "catalog-sync-cancel", revision, kNow, cancel));
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(1, "bought", kBought1, html, "catalog-sync-cancel")),
            "cancelled");
  Value done = finish("completed");
  done["runId"] = "catalog-sync-cancel";
  // Cancellation wins over the outcome asked for: no page was read, yet the answer is cancelled
  // and not run_incomplete.
  EXPECT_EQ(ok("catalog.finishLibrarySync", done)["state"], "cancelled");
}

TEST_F(SyncFixture, RestartAndInterruptedBegin) {
  ok("catalog.beginLibrarySync", begin({"bought"}));
  // A later process finds the run unfinished.
  EXPECT_EQ(ok("catalog.librarySyncStatus", status(), true)["recoveryDisposition"], "inspect_required");
  // Repeating the begin from a later process only reports the run; it does not take it up again.
  // Pages and even a cancelled outcome are refused in that state.
  EXPECT_EQ(ok("catalog.beginLibrarySync", begin({"bought"}), true)["recoveryDisposition"], "inspect_required");
  EXPECT_EQ(refused("catalog.ingestLibraryPage", page(1, "bought", kBought1, pages::empty_library_page()), true),
            "inspect_required");
  EXPECT_EQ(refused("catalog.finishLibrarySync", finish("cancelled"), true), "inspect_required");

  // A begin that stopped after creating its task: the next begin completes it.
  ASSERT_TRUE(kiv::orchestrator::create_stored_task(*tasks, {"catalog-sync-half", "catalog-sync-half", kNow}));
  // The half-made task ends in the same state and revision as a fresh begin, and takes its types
  // from this call.
  const Value resumed = ok("catalog.beginLibrarySync", begin({"gifts"}, "catalog-sync-half"));
  EXPECT_EQ(resumed["state"], "running");
  EXPECT_EQ(resumed["revision"], 3);
  EXPECT_EQ(resumed["libraryTypes"], Value::parse(R"(["gifts"])"));
}

// The parameters are well formed, so only the method name can cause the refusal.
TEST_F(SyncFixture, UnknownMethod) { EXPECT_EQ(refused("catalog.other", status()), "invalid_params"); }

}  // namespace library_sync_test
