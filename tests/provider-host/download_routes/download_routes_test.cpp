/*
 * Exercises the path from a front end's download events to the runtime task that mirrors each
 * attempt, and back from a retry request to an intent for the front end. Events enter at three
 * levels: applied straight to the task, sent through the ingest route, which also folds them into
 * the library's history, and sent as frames through a running host. The task store and the library
 * store are separate, and both sit in the library fixture's temporary directory. Draining the
 * runtime event queue between steps lets each check see only what the last step caused. The
 * listing of completed downloads is tested apart, since it needs the library alone and no task
 * store.
 */
#include "provider-host/download_routes/download_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/download_routes/download_transfer_task.hpp"
#include "provider-host/download_routes/downloads_listing.hpp"
#include "provider-host/host/host_state.hpp"
#include "support/in_process_host.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace download_routes_test {

namespace ph = kiv::provider_host;
namespace orch = kiv::orchestrator;
using kiv::json::Value;

// One download event of "d1" as the front end sends it; `second` makes its
// "occurredAt" distinct.
Value download_event(const std::string& kind, int second, std::uint32_t attempt = 1) {
  // Seconds below 10 get a leading zero, so 9 gives "00:00:09.000Z" and 10 gives "00:00:10.000Z".
  // Values must stay within 0 to 59 for the text to remain a valid time. Fields that only some
  // kinds carry, such as byte counts or a failure kind, are added by the tests.
  Value event{{"schemaVersion", "0.1"},
              {"kind", "download." + kind},
              {"downloadId", "d1"},
              {"attempt", attempt},
              {"sourceUrl", "https://booth.pm/downloadables/5"},
              {"resumable", false},
              {"occurredAt", "2026-01-01T00:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000Z"}};
  return event;
}

// Goes through the same JSON decoding as a real event instead of filling the struct by hand. The
// event must be well formed, because value() is taken without a check; malformed ones are sent
// through ingest() instead.
kiv::zov_store::DownloadEventV01 decoded(const Value& event) {
  return kiv::json::from_value<kiv::zov_store::DownloadEventV01>(event).value();
}

// The library is declared before the host state, so it is destroyed after it: the state drops its
// task store and its share of the library store while their directory still exists.
struct DownloadRouteFixture : ::testing::Test {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  ph::HostState state;

  DownloadRouteFixture() {
    state.task_store = orch::open_task_store(db.dir.path() / "tasks.db").value();
    auto downloads = std::make_shared<ph::DownloadIntentService>();
    downloads->library = db.store;
    state.downloads = downloads;
  }

  // Sends one request straight to the route handler, without frames. The service is passed as a
  // raw pointer read at each call, so a test may replace state.downloads or reset it to null
  // between calls.
  Value call(const std::string& method, const Value& params) {
    return ph::handle_download_request(ph::host_tasks(state), state.downloads.get(), method,
                                       Value{{"params", params}}, "r1", "c1");
  }
  // Starting from an explicit array keeps "events" a JSON array even for an empty or one-element
  // list.
  Value ingest(const std::vector<Value>& events) {
    Value list = Value::array();
    for (const Value& e : events) list.push_back(e);
    return call("download.ingest", {{"schemaVersion", "0.1"}, {"events", list}});
  }
  // The kinds and states of the queued runtime events, "kind:state" each.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    // Taking the events also removes them, so a second call reports only what happened since the
    // first.
    for (const auto& e : ph::take_runtime_events(state)) {
      out.push_back(std::string(orch::task_event_kind_text(e.kind)) + ":" + std::string(orch::to_string(e.state)));
    }
    return out;
  }
  // Revision 0 comes before the first event, so this reads the task's whole history, unlike
  // queued(), which shows only what is new.
  std::vector<orch::TaskEvent> events_of(const std::string& task_id) {
    return orch::read_task_events_after_revision(*state.task_store, task_id, 0).value();
  }
  // Bypasses the library's history, so sequences which the ingest route would refuse, such as
  // progress after a cancellation, still reach the task. Success means that the event was handled,
  // not that it changed anything. A failed assertion here leaves only this helper, not the calling
  // test.
  void apply(const Value& event) { ASSERT_TRUE(ph::apply_download_event_to_task(ph::host_tasks(state), decoded(event))); }
};

// One download runs through three attempts, each with its own task: "dl-d1-a1" takes started and
// progress, "dl-d1-a2" begins with completed, and "dl-d1-a3" begins with cancelled.
TEST_F(DownloadRouteFixture, TransferTaskFollowsEachEventKind) {
  // Started: accepted, two state changes with null counts, one progress at 0.
  apply(download_event("started", 1));
  EXPECT_EQ(queued(), (std::vector<std::string>{"accepted:queued", "state_changed:preparing", "state_changed:running",
                                                "progress:running"}));
  auto events = events_of("dl-d1-a1");
  ASSERT_EQ(events.size(), 4u);
  // The correlation id is the download's id without the attempt. The time below is the event's own
  // "occurredAt", not the moment at which it was applied.
  EXPECT_EQ(events[0].correlation_id, "d1");
  EXPECT_EQ(events[0].occurred_at, "2026-01-01T00:00:01.000Z");
  EXPECT_EQ(kiv::json::write_compact(events[1].payload), R"({"receivedBytes":null,"expectedBytes":null})");
  EXPECT_EQ(kiv::json::write_compact(events[3].payload),
            R"({"completed":0,"messageKey":"tasks.download.transfer","params":{"operation":"download.transfer",)"
            R"("downloadId":"d1","attempt":1}})");

  // Progress: the same payload again records nothing; new counts do.
  Value progress = download_event("progress", 2);
  progress["receivedBytes"] = std::uint64_t{10};
  // An expected size of 0 counts as unknown: the payload checked below has neither "expectedBytes"
  // nor "total".
  progress["expectedBytes"] = std::uint64_t{0};
  progress["suggestedFileName"] = "a.zip";
  apply(progress);
  // Only the time differs from the event before, and the time is not part of the payload, so the
  // two calls together leave a single progress event.
  progress["occurredAt"] = "2026-01-01T00:00:03.000Z";
  apply(progress);
  EXPECT_EQ(queued(), std::vector<std::string>{"progress:running"});
  EXPECT_EQ(kiv::json::write_compact(events_of("dl-d1-a1").back().payload),
            R"({"completed":10,"messageKey":"tasks.download.transfer","params":{"operation":"download.transfer",)"
            R"("downloadId":"d1","attempt":1,"receivedBytes":10,"fileName":"a.zip"}})");
  // Now the size is known: 40 appears both as "expectedBytes" among the message parameters and as
  // "total" beside "completed".
  progress["receivedBytes"] = std::uint64_t{20};
  progress["expectedBytes"] = std::uint64_t{40};
  apply(progress);
  EXPECT_EQ(kiv::json::write_compact(events_of("dl-d1-a1").back().payload),
            R"({"completed":20,"messageKey":"tasks.download.transfer","params":{"operation":"download.transfer",)"
            R"("downloadId":"d1","attempt":1,"receivedBytes":20,"expectedBytes":40,"fileName":"a.zip"},"total":40})");
  EXPECT_EQ(queued().size(), 1u);

  // Interruption changes nothing; progress of an attempt without a task creates nothing.
  apply(download_event("interrupted", 4));
  apply(download_event("progress", 5, 2));
  EXPECT_TRUE(queued().empty());
  // The read itself succeeds; the empty optional inside it says that there is no such task.
  EXPECT_FALSE(orch::read_stored_task(*state.task_store, "dl-d1-a2").value());

  // Completed without a task: created, walked, one progress, completed: five events.
  apply(download_event("completed", 6, 2));
  EXPECT_EQ(queued(), (std::vector<std::string>{"accepted:queued", "state_changed:preparing", "state_changed:running",
                                                "progress:running", "completed:succeeded"}));
  // The task has succeeded, yet it stores no result of its own.
  EXPECT_FALSE(orch::read_stored_task(*state.task_store, "dl-d1-a2").value()->result);
  // Any event for a terminal task changes nothing.
  apply(download_event("cancelled", 7, 2));
  apply(download_event("progress", 8, 2));
  EXPECT_TRUE(queued().empty());

  // Cancelled without a task: created and cancelled from queued.
  apply(download_event("cancelled", 9, 3));
  EXPECT_EQ(queued(), (std::vector<std::string>{"accepted:queued", "completed:cancelled"}));
}

// A failure, too, can be the first event of its attempt. Its kind ends up as a parameter of the
// task's stored error, and an absent kind reads the same as an explicit "unknown".
TEST_F(DownloadRouteFixture, FailedAttemptsCarryTheirFailureKind) {
  struct FailureCase {
    const char* failure_kind;  // nullptr: absent
    const char* param;
  };
  const std::vector<FailureCase> cases = {{"policy", "policy"}, {"unknown", "unknown"}, {nullptr, "unknown"}};
  std::uint32_t attempt = 1;
  for (const FailureCase& c : cases) {
    Value failed = download_event("failed", 1, attempt);
    // The null check keeps the member absent; building JSON text from a null pointer would be
    // undefined.
    if (c.failure_kind != nullptr) failed["failureKind"] = c.failure_kind;
    apply(failed);
    const auto task = orch::read_stored_task(*state.task_store, ph::download_transfer_task_id("d1", attempt)).value();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->state, orch::TaskState::Failed);
    ASSERT_TRUE(task->error);
    EXPECT_EQ(kiv::json::write_compact(orch::app_error_to_json_value(*task->error)),
              std::string(R"({"schemaVersion":1,"code":"kiv.download.failed","category":"external_failure",)"
                          R"("messageKey":"errors.download.failed","params":{"failureKind":")") +
                  c.param + R"("},"recoverable":false,"retryable":false,"correlationId":"d1"})");
    // A failed task is terminal and ignores later events, so each case needs an attempt, and with
    // it a task, of its own: 1, 2 and 3.
    ++attempt;
  }
}

// A batch is judged event by event: a bad one is reported and the rest go on, so the answer as a
// whole is still "ok".
TEST_F(DownloadRouteFixture, IngestFoldsRejectsAndReplaysDuplicates) {
  const Value started = download_event("started", 1);
  Value progress = download_event("progress", 2);
  progress["receivedBytes"] = std::uint64_t{5};
  Value bad_schema = download_event("progress", 3);
  bad_schema["schemaVersion"] = "0.2";
  Value missing = download_event("progress", 4);
  missing.erase("downloadId");
  Value orphan = download_event("progress", 5);
  orphan["downloadId"] = "d2";
  // By index: 0 and 1 are folded, 2 repeats event 0 and is a duplicate, 3 is not an object, 4
  // lacks its download id, 5 has another schema version, and 6 is progress for a download that
  // never started. That makes 2 folded, 1 duplicate and 4 rejected, 7 in all.
  const Value answer = ingest({started, progress, started, "not an event", missing, bad_schema, orphan});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Value& value = answer["value"];
  EXPECT_EQ(value["contractVersion"], "0.1");
  EXPECT_EQ(value["folded"], 2);
  EXPECT_EQ(value["duplicates"], 1);
  ASSERT_EQ(value["rejected"].size(), 4u) << value.dump();
  // Each index is the event's position in the request, counting accepted events too, so the first
  // rejection has index 3 and not 0.
  const std::vector<std::pair<int, std::string>> rejected = {{3, "kiv.download.invalid_event"},
                                                             {4, "kiv.download.invalid_event"},
                                                             {5, "kiv.download.unsupported_schema"},
                                                             {6, "kiv.download.illegal_sequence"}};
  for (std::size_t i = 0; i < rejected.size(); ++i) {
    EXPECT_EQ(value["rejected"][i]["index"], rejected[i].first);
    EXPECT_EQ(value["rejected"][i]["code"], rejected[i].second);
    EXPECT_TRUE(value["rejected"][i]["reason"].is_string());
  }
  EXPECT_EQ(value["rejected"][3]["reason"], "download d2: Progress event is illegal here: progress without a started event");
  // The replay walks the history again: the started event's progress step
  // and then the last progress event each record their progress anew.
  const auto replayed = events_of("dl-d1-a1");
  // Started gives four events and the progress to 5 bytes a fifth. The duplicate's replay then
  // adds two: back to 0, which differs from the last recorded 5, and to 5 again. The task
  // therefore ends at the newest count.
  ASSERT_EQ(replayed.size(), 7u);
  EXPECT_EQ(replayed.back().payload["completed"], 5);

  // A cancelled download takes no further event.
  ASSERT_EQ(ingest({download_event("cancelled", 9)})["value"]["folded"], 1);
  // The refusal comes from the library's history. A download that has ended gets a code of its
  // own, apart from the one for an illegal sequence.
  const Value late = ingest({download_event("progress", 10)});
  EXPECT_EQ(late["value"]["rejected"][0]["code"], "kiv.download.already_terminal");

  // The replay of a duplicate restores a task whose changes were lost.
  const Value d3 = [] {
    Value e = download_event("started", 1);
    e["downloadId"] = "d3";
    return e;
  }();
  ASSERT_EQ(ingest({d3})["value"]["folded"], 1);
  // Empties the queue of the first ingest's events, so the check after the second ingest sees the
  // replay alone.
  ph::take_runtime_events(state);
  const Value again = ingest({d3});
  EXPECT_EQ(again["value"]["duplicates"], 1);
  // The history of "d3" holds only its start, so the replay's progress of 0 equals the last
  // recorded one and nothing is queued. For "d1" above, the progress to 5 in between made the
  // replay visible.
  EXPECT_TRUE(queued().empty());
}

// The refusals share one shape: the caller can recover, sending the same request again does not
// help, and no parameters are given. A table row varies only the code, the message key and the
// category.
TEST_F(DownloadRouteFixture, RequestRefusals) {
  struct RefusalCase {
    const char* name;
    const char* method;
    Value params;
    const char* code;
    const char* message_key;
    const char* category;
  };
  // The version must be exactly the text "0.1": "0.10", the number 0.1 and an absent member are
  // refused alike. A task id that is not text is answered like an unknown task, not as a malformed
  // request.
  const std::vector<RefusalCase> cases = {
      {"schema 0.10", "download.ingest", {{"schemaVersion", "0.10"}}, "kiv.download.unsupported_schema",
       "errors.download.unsupportedSchema", "validation"},
      {"schema number", "download.ingest", {{"schemaVersion", 0.1}}, "kiv.download.unsupported_schema",
       "errors.download.unsupportedSchema", "validation"},
      {"no schema", "download.ingest", Value::object(), "kiv.download.unsupported_schema",
       "errors.download.unsupportedSchema", "validation"},
      {"unknown task", "download.retry", {{"taskId", "dl-x-a1"}}, "kiv.task.not_found", "errors.task.notFound",
       "validation"},
      {"task id not a text", "download.retry", {{"taskId", 5}}, "kiv.task.not_found", "errors.task.notFound",
       "validation"},
      {"unknown method", "download.list", Value::object(), "kiv.provider.unknown_method",
       "errors.provider.unknownMethod", "validation"},
  };
  for (const RefusalCase& c : cases) {
    const Value answer = call(c.method, c.params);
    const Value& error = answer["error"];
    EXPECT_EQ(error["code"], c.code) << c.name;
    EXPECT_EQ(error["messageKey"], c.message_key) << c.name;
    EXPECT_EQ(error["category"], c.category) << c.name;
    EXPECT_EQ(error["recoverable"], true) << c.name;
    EXPECT_EQ(error["retryable"], false) << c.name;
    EXPECT_FALSE(error.contains("params")) << c.name;
  }
  // An absent "events" member counts as an empty batch, not as an error.
  EXPECT_EQ(kiv::json::write_compact(call("download.ingest", {{"schemaVersion", "0.1"}})["value"]),
            R"({"contractVersion":"0.1","folded":0,"duplicates":0,"rejected":[]})");
  // Must come last, since the service stays gone for the rest of the test. Its absence is checked
  // before the method's name: the unknown "download.nothing" is answered as unavailable, not as an
  // unknown method.
  state.downloads.reset();
  EXPECT_EQ(call("download.nothing", Value::object())["error"]["code"], "kiv.download.unavailable");
}

// The decision follows from the download's history: an interrupted attempt resumes if it was
// resumable and otherwise starts over, as does a failed one. Completed and running downloads are
// refused, and so is a third attempt, even if it was interrupted and resumable.
TEST_F(DownloadRouteFixture, RetryDecisionsAndIntentSequences) {
  struct RetryCase {
    const char* name;
    std::vector<Value> history;  // for download "d1"
    const char* task;
    const char* decision;  // nullptr: not retryable
  };
  // Takes the attempt before the second, the reverse of download_event's order.
  auto interrupted = [](bool resumable, std::uint32_t attempt, int second) {
    Value e = download_event("interrupted", second, attempt);
    e["resumable"] = resumable;
    return e;
  };
  Value failed = download_event("failed", 2);
  Value completed = download_event("completed", 2);
  // These two members are absent from download_event's basic form. The ingest route folds the
  // event with them, as the check for an empty rejection list requires.
  completed["storedPath"] = "/tmp/none.zip";
  completed["receivedBytes"] = std::uint64_t{1};
  const std::vector<RetryCase> cases = {
      {"interrupted, resumable", {download_event("started", 1), interrupted(true, 1, 2)}, "dl-d1-a1", "resume"},
      {"interrupted", {download_event("started", 1), interrupted(false, 1, 2)}, "dl-d1-a1", "retry"},
      {"failed", {download_event("started", 1), failed}, "dl-d1-a1", "retry"},
      {"third attempt interrupted",
       {download_event("started", 1), download_event("failed", 2), download_event("started", 3, 2),
        download_event("failed", 4, 2), download_event("started", 5, 3), interrupted(true, 3, 6)},
       "dl-d1-a3", nullptr},
      {"completed", {download_event("started", 1), completed}, "dl-d1-a1", nullptr},
      {"running", {download_event("started", 1)}, "dl-d1-a1", nullptr},
  };
  // Each case's library stays until the next one takes its place: the
  // store refuses a file removed under it.
  std::unique_ptr<kiv::zov_store::library_db_fixture::LibraryDb> kept;
  for (const RetryCase& c : cases) {
    // Each history is about "d1", so each case needs empty stores; otherwise its started event
    // would be taken as a duplicate of the previous case's.
    auto fresh = std::make_unique<kiv::zov_store::library_db_fixture::LibraryDb>();
    state.task_store = orch::open_task_store(fresh->dir.path() / "tasks.db").value();
    state.downloads->library = fresh->store;
    // This assignment destroys the previous case's library. It has to follow the two lines above,
    // which have already moved the host state to the new stores.
    kept = std::move(fresh);
    Value list = Value::array();
    for (const Value& e : c.history) list.push_back(e);
    const Value ingested = call("download.ingest", {{"schemaVersion", "0.1"}, {"events", list}});
    ASSERT_TRUE(ingested["value"]["rejected"].empty()) << c.name << ingested.dump();
    const Value answer = call("download.retry", {{"taskId", c.task}});
    if (c.decision == nullptr) {
      EXPECT_EQ(answer["error"]["code"], "kiv.download.not_retryable") << c.name;
      EXPECT_EQ(answer["error"]["category"], "conflict") << c.name;
    } else {
      EXPECT_EQ(answer["value"]["decision"], c.decision) << c.name << answer.dump();
      EXPECT_EQ(answer["value"]["taskId"], c.task) << c.name;
    }
  }

  // A task of another family reads the history of its correlation id: none.
  ASSERT_TRUE(orch::create_stored_task(*state.task_store, {"import-1", "corr-import", "t0"}));
  EXPECT_EQ(call("download.retry", {{"taskId", "import-1"}})["error"]["code"], "kiv.download.not_retryable");

  // Sequence numbers count per download and process: 1, then 2.
  kiv::zov_store::library_db_fixture::LibraryDb fresh;
  state.task_store = orch::open_task_store(fresh.dir.path() / "tasks.db").value();
  // The cases above asked for intents of "d1" through the old service. A new one begins with no
  // pending intents and counts from 1 again.
  state.downloads = std::make_shared<ph::DownloadIntentService>();
  state.downloads->library = fresh.store;
  call("download.ingest", {{"schemaVersion", "0.1"}, {"events", {download_event("started", 1), failed}}});
  const Value first = call("download.retry", {{"taskId", "dl-d1-a1"}});
  EXPECT_EQ(kiv::json::write_compact(first["value"]),
            R"({"contractVersion":"0.1","taskId":"dl-d1-a1","decision":"retry","intentSeq":1})");
  // Asking again about the same task is allowed and makes a second intent; the first one is not
  // reused.
  EXPECT_EQ(call("download.retry", {{"taskId", "dl-d1-a1"}})["value"]["intentSeq"], 2);
  // The pending list is shared state and is read under its mutex, which stays locked to the end of
  // the test. No further request follows.
  std::lock_guard lock(state.downloads->pending_mutex);
  ASSERT_EQ(state.downloads->pending_intents.size(), 2u);
  EXPECT_EQ(kiv::json::write_compact(state.downloads->pending_intents[0]),
            R"({"kind":"download.intent","downloadId":"d1","intent":"retry","intentSeq":1})");
}

// Runs the same steps through a real frame loop, where the order of the frames matters: task
// events and intents are sent between answers, not inside them.
TEST(DownloadFrames, IngestAndRetryThroughTheFrameLoop) {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  auto state = kiv::test::make_test_host_state(db.dir.path() / "tasks.db");
  auto downloads = std::make_shared<ph::DownloadIntentService>();
  downloads->library = db.store;
  // The service is in place before the host starts, and the handshake announces it as
  // "downloadIngest".
  state->downloads = downloads;
  kiv::test::InProcessHost host(state);
  host.send_line(R"({"frameVersion":"0.1","frameId":"h","kind":"handshake"})");
  EXPECT_EQ((*host.next_frame())["payload"]["downloadIngest"], true);

  Value events = Value::array({download_event("started", 1), download_event("failed", 2)});
  const Value ingested =
      host.request_payload("i", "download.ingest", {{"params", {{"schemaVersion", "0.1"}, {"events", events}}}});
  EXPECT_EQ(ingested["value"]["folded"], 2) << ingested.dump();
  // The events reach the front end on the loop's next turn, before the
  // next answer; the retry's intent likewise after it.
  host.send_request("r", "download.retry", {{"params", {{"taskId", "dl-d1-a1"}}}});
  std::vector<std::string> ids;
  // Six frames are expected, five task events and the answer. The limit of seven leaves room for
  // one stray frame, which then shows up in the comparison of ids.
  for (int i = 0; i < 7; ++i) {
    const auto frame = host.next_frame();
    ASSERT_TRUE(frame);
    ids.push_back((*frame)["frameId"].get<std::string>());
    if ((*frame)["kind"] == "response") {
      EXPECT_EQ((*frame)["payload"]["value"]["intentSeq"], 1) << frame->dump();
      break;
    }
  }
  // Revisions 1 to 4 come from the started event and 5 from the failure. The retry's intent is not
  // among them, because it is sent only after the answer "r".
  EXPECT_EQ(ids, (std::vector<std::string>{"sqlite-dl-d1-a1-1", "sqlite-dl-d1-a1-2", "sqlite-dl-d1-a1-3",
                                           "sqlite-dl-d1-a1-4", "sqlite-dl-d1-a1-5", "r"}));
  // A second handshake gives the loop another turn: the waiting intent goes out first, then the
  // answer "h2". The intent's frame id ends in the download's id and the sequence number 1.
  host.send_line(R"({"frameVersion":"0.1","frameId":"h2","kind":"handshake"})");
  const auto intent = host.next_frame();
  ASSERT_TRUE(intent);
  EXPECT_EQ((*intent)["frameId"], "download-intent-d1-1");
  EXPECT_EQ((*intent)["kind"], "event");
  EXPECT_EQ((*host.next_frame())["frameId"], "h2");
  host.close_input();
  EXPECT_TRUE(host.finish());
}

TEST(DownloadsListing, CompletedDownloadsAndRefusals) {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  auto service = std::make_shared<ph::AcquisitionService>();
  service->library = db.store;
  // Takes the whole payload and not just the parameters, because the cases must tell absent, null
  // and filled "params" apart.
  auto call = [&](const ph::AcquisitionService* s, const std::string& method, const Value& payload) {
    return ph::handle_downloads_request(s, method, payload, "r", "c");
  };
  struct Case {
    const char* name;
    const ph::AcquisitionService* service;
    const char* method;
    Value payload;
    const char* code;
  };
  // "params" may be absent or an empty object, as the two successful calls below show; null or any
  // member, such as "limit", is refused.
  const std::vector<Case> cases = {
      {"no service", nullptr, "downloads.listCompleted", Value::object(), "kiv.downloads.unavailable"},
      {"other method", service.get(), "downloads.list", Value::object(), "kiv.provider.unknown_method"},
      {"params null", service.get(), "downloads.listCompleted", {{"params", nullptr}}, "kiv.downloads.invalid_params"},
      {"params with a key", service.get(), "downloads.listCompleted", {{"params", {{"limit", 10}}}},
       "kiv.downloads.invalid_params"},
  };
  for (const Case& c : cases) {
    const Value answer = call(c.service, c.method, c.payload);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.name;
    EXPECT_EQ(answer["error"]["recoverable"], true) << c.name;
  }
  EXPECT_EQ(kiv::json::write_compact(call(service.get(), "downloads.listCompleted", Value::object())["value"]),
            R"({"schemaVersion":"0.6","operation":"downloads.listCompleted","result":{"downloads":[]}})");

  // One finished transfer whose file is on disk.
  const std::filesystem::path file = db.dir.path() / "a.zip";
  // The temporary stream is closed at the end of this statement, so the three bytes are on disk
  // before the completion names the file.
  std::ofstream(file) << "abc";
  // The order matters: the history must hold the start before the completion. The completed event
  // is built in place, with a byte count of 3 to match the file.
  for (const Value& e : {download_event("started", 1), [&] {
                           Value done = download_event("completed", 2);
                           done["storedPath"] = file.string();
                           done["receivedBytes"] = std::uint64_t{3};
                           return done;
                         }()}) {
    ASSERT_TRUE(kiv::zov_store::ingest_download_event(*db.store, decoded(e)));
  }
  const Value listed = call(service.get(), "downloads.listCompleted", {{"params", Value::object()}});
  // No event suggested a file name, so that member is null instead of missing, and "completedAt"
  // is the completed event's own time, second 2.
  EXPECT_EQ(kiv::json::write_compact(listed["value"]["result"]["downloads"]),
            R"([{"downloadId":"d1","sourceUrl":"https://booth.pm/downloadables/5","suggestedFileName":null,)"
            R"("receivedBytes":3,"completedAt":"2026-01-01T00:00:02.000Z","adoptedWarehouseItemIds":[]}])");
}

}  // namespace download_routes_test
