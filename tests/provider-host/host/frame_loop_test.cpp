// The frame loop driven in-process through pipes: handshake, protocol
// errors, the line cap, envelopes, routing to absent families, task events
// and download intents.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/host_state.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace frame_loop_test {

using kiv::json::Value;
using kiv::orchestrator::TaskEvent;
using kiv::orchestrator::TaskEventKind;
using kiv::orchestrator::TaskState;
using kiv::provider_host::HostError;
using kiv::test::InProcessHost;
using kiv::test::make_test_host_state;
using namespace std::chrono_literals;

// The line is kept without its ending, because the tests add one through send_line or send_raw;
// the same string so serves for plain, CRLF and padded input. Its frame id h1 is echoed in
// kHandshakeReply, so the two constants have to change together.
constexpr const char* kHandshake = R"({"frameVersion":"0.1","frameId":"h1","kind":"handshake"})";
// The build identifier carries the commit when the build is given one (the
// Windows stage's build is), so the expected reply takes it from the build.
const std::string kHandshakeReply =
    R"({"frameVersion":"0.1","frameId":"h1","kind":"response","payload":{"contractVersion":"0.1",)"
    R"("supportedContractVersions":["0.1"],"providerBuildId":")" +
    std::string(kiv::provider_host::provider_build_id()) +
    R"(","providerInstanceId":"provider-test","downloadIngest":false}})"
    "\n";

// GoogleTest builds a new fixture for each test, so no test sees events, intents or services that
// another one put into state_. A test that needs a service sets it on state_ before it constructs
// InProcessHost, so the host has it from its first turn.
class FrameLoopTest : public ::testing::Test {
 protected:
  // Has to stay declared before state_: members are initialised in declaration order and the
  // database path is taken from dir_. Destruction runs the other way, so the fixture lets go of
  // the state before the directory object goes.
  kiv::test_support::TempDir dir_;
  // Starts without the optional services. kHandshakeReply, with downloadIngest false, and the
  // table of absent families both depend on that, so a service added here by default would break
  // them.
  std::shared_ptr<kiv::provider_host::HostState> state_ = make_test_host_state(dir_.path() / "tasks.db");
};

// Replies are compared as whole lines, newline included, so the order of the members and the lack
// of spaces are checked along with the values. A second handshake on the same host gets the same
// bytes as the first.
TEST_F(FrameLoopTest, HandshakeRepeatsAndRefusesAPayload) {
  InProcessHost host(state_);
  host.send_line(kHandshake);
  EXPECT_EQ(host.next_line(), kHandshakeReply);
  // The array form gives the frame's members by position: version, id, kind, payload. The null in
  // the last place counts as no payload, so the reply is the same as for the object form that
  // leaves the member out.
  host.send_line(R"(["0.1","h1","handshake",null])");
  EXPECT_EQ(host.next_line(), kHandshakeReply);
  // An empty object does count as a payload, unlike the null above, and is refused under its own
  // frame id h2.
  host.send_line(R"({"frameVersion":"0.1","frameId":"h2","kind":"handshake","payload":{}})");
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"h2","kind":"protocol_error","payload":{"code":"kiv.provider.invalid_handshake"}})"
            "\n");
  // End of input is the normal way for the loop to stop, and finish() then holds a success.
  // LineCapIncludesTheNewline shows the other ending, where it holds an error.
  host.close_input();
  EXPECT_TRUE(host.finish());
}

TEST_F(FrameLoopTest, HandshakeReportsDownloadIngestWithTheDownloadService) {
  // The presence of the service is enough to turn downloadIngest from false to true; no intent has
  // to be queued.
  state_->downloads = std::make_shared<kiv::provider_host::DownloadIntentService>();
  InProcessHost host(state_);
  host.send_line(kHandshake);
  auto reply = host.next_frame();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["payload"]["downloadIngest"], true);
}

// The cases share one host, so each exact answer also shows that the line before it neither ended
// the loop nor left a second line behind, which next_line would return here instead.
TEST_F(FrameLoopTest, BadFramesAreAnsweredAndTheHostKeepsServing) {
  struct Case {
    std::string line;
    std::string answer;
  };
  // The rows fix which id comes back. A line that cannot be read as a frame is answered as
  // "invalid", even where an id can be seen: f1 stands under frameID, and member names are
  // case-sensitive. Once the frame is read, its own id is echoed, even an empty one. An unknown
  // kind is answered with a frame of kind response, not protocol_error; "Request" fails by its
  // capital, and "response" is not a kind the host takes in.
  const std::vector<Case> cases = {
      {"not json",
       R"({"frameVersion":"0.1","frameId":"invalid","kind":"protocol_error","payload":{"code":"kiv.provider.invalid_frame"}})"},
      {"",
       R"({"frameVersion":"0.1","frameId":"invalid","kind":"protocol_error","payload":{"code":"kiv.provider.invalid_frame"}})"},
      {R"({"frameVersion":"0.1","frameID":"f1","kind":"handshake"})",
       R"({"frameVersion":"0.1","frameId":"invalid","kind":"protocol_error","payload":{"code":"kiv.provider.invalid_frame"}})"},
      {R"({"frameVersion":"0.2","frameId":"f7","kind":"handshake"})",
       R"({"frameVersion":"0.1","frameId":"f7","kind":"protocol_error","payload":{"code":"kiv.provider.unsupported_frame_version"}})"},
      {R"({"frameVersion":"0.1","frameId":"","kind":"handshake"})",
       R"({"frameVersion":"0.1","frameId":"","kind":"protocol_error","payload":{"code":"kiv.provider.unsupported_frame_version"}})"},
      {R"({"frameVersion":"0.1","frameId":"k1","kind":"Request"})",
       R"({"frameVersion":"0.1","frameId":"k1","kind":"response","payload":{"code":"kiv.provider.unknown_frame_kind"}})"},
      {R"({"frameVersion":"0.1","frameId":"k2","kind":"response","payload":{}})",
       R"({"frameVersion":"0.1","frameId":"k2","kind":"response","payload":{"code":"kiv.provider.unknown_frame_kind"}})"},
  };
  InProcessHost host(state_);
  for (const Case& c : cases) {
    host.send_line(c.line);
    EXPECT_EQ(host.next_line(), c.answer + "\n") << c.line;
  }
  // Line breaks at the end of a line, however many, are not part of it.
  host.send_raw(std::string(kHandshake) + "\r\n");
  EXPECT_EQ(host.next_line(), kHandshakeReply);
  // Two carriage returns before the newline: stripping just one "\r" would pass the CRLF case
  // above, so this line is the one that checks the "however many".
  host.send_raw(std::string(kHandshake) + "\r\r\n");
  EXPECT_EQ(host.next_line(), kHandshakeReply);
  host.close_input();
  EXPECT_TRUE(host.finish());
}

TEST_F(FrameLoopTest, LineCapIncludesTheNewline) {
  // Padded with spaces after the object: exactly 1,048,576 bytes with the
  // newline is served.
  std::string line = kHandshake;
  // 0x100000 is 1,048,576, so the text is padded to 1,048,575 bytes and the newline from send_line
  // makes up the last one. Spaces after a JSON value are insignificant, so the frame still reads
  // as the plain handshake.
  line.resize(0x100000 - 1, ' ');
  InProcessHost host(state_);
  host.send_line(line);
  EXPECT_EQ(host.next_line(10s), kHandshakeReply);

  // One byte more ends the host, and nothing is written for it.
  line.push_back(' ');
  // The text alone is now 1,048,576 bytes and the newline brings the line to 1,048,577, one over
  // the cap.
  host.send_line(line);
  // The input is not closed first: the host has to stop by itself on the long line. A loop that
  // skipped the line and read on would not end here.
  auto result = host.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HostError::Kind::OversizedFrame);
  EXPECT_EQ(result.error().to_string(), "Provider frame exceeded one MiB");
  EXPECT_FALSE(host.next_line(1s));
}

TEST_F(FrameLoopTest, EnvelopesOfTheDispatcherItself) {
  InProcessHost host(state_);
  // A null payload: no ids, no contract.
  host.send_line(R"({"frameVersion":"0.1","frameId":"r1","kind":"request","payload":null})");
  // With no payload to read them from, requestId and correlationId both become "invalid", while
  // the frame id r1 is still echoed because it belongs to the frame and not to the payload.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"r1","kind":"response","payload":{"contractVersion":"0.1","requestId":"invalid","ok":false,)"
            R"("error":{"contractVersion":"0.1","code":"kiv.provider.unsupported_contract","category":"validation",)"
            R"("messageKey":"errors.provider.unsupportedContract","recoverable":true,"retryable":false,"correlationId":"invalid"}}})"
            "\n");
  // Both values are spliced into the JSON as they stand, so the first is the bare number 0.1 and
  // the second the string "0.10". Neither is accepted: a number is not turned into text, and
  // versions are compared as text, not by numeric value.
  for (const char* contract : {"0.1", R"("0.10")"}) {
    host.send_line(std::string(R"({"frameVersion":"0.1","frameId":"r2","kind":"request","payload":{"requestId":"q","correlationId":"c","contractVersion":)") +
                   contract + R"(,"method":"task.list"}})");
    auto frame = host.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["payload"]["error"]["code"], "kiv.provider.unsupported_contract") << contract;
    // The ids are read even when the contract is refused, so the caller can still match the error
    // to its request q.
    EXPECT_EQ((*frame)["payload"]["requestId"], "q");
  }
  // No method: the host methods family does not know it.
  host.send_line(R"({"frameVersion":"0.1","frameId":"r3","kind":"request","payload":{"contractVersion":"0.1","requestId":"q3","correlationId":"c3"}})");
  // The contract is right this time, so the request gets past that check and fails on the missing
  // method, now with its own correlation id c3 in the error.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"r3","kind":"response","payload":{"contractVersion":"0.1","requestId":"q3","ok":false,)"
            R"("error":{"contractVersion":"0.1","code":"kiv.provider.unknown_method","category":"validation",)"
            R"("messageKey":"errors.provider.unknownMethod","recoverable":true,"retryable":false,"correlationId":"c3"}}})"
            "\n");
  // send_request fills in the envelope and derives the correlation id from the frame id, so r4
  // comes back as corr-r4 below.
  host.send_request("r4", "no.such.method");
  auto unknown = host.next_frame();
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["payload"]["error"]["code"], "kiv.provider.unknown_method");
  EXPECT_EQ((*unknown)["payload"]["error"]["correlationId"], "corr-r4");
}

TEST_F(FrameLoopTest, EveryAbsentFamilyAnswersItsUnavailableError) {
  // One row is one request and the error expected for it. A row that stops after three values
  // leaves extra as an empty object and so adds no members to the request.
  struct Case {
    const char* method;
    const char* code;
    const char* message_key;
    Value extra = Value::object();  // further payload members of a valid request
  };
  const Value license_query{{"kind", "query"}, {"params", {{"schemaVersion", "0.1"}}}};
  const Value license_check{{"kind", "command"},
                            {"commandId", "c1"},
                            {"params", {{"schemaVersion", "0.1"}, {"editorPath", kiv::test_support::absolute_test_path("C:\\Unity")}}}};
  const Value network_check{{"kind", "query"},
                            {"params", {{"intent", {{"route", "desktop_play"}, {"region", "auto"}}}}}};
  const Value website_test{{"kind", "query"}, {"params", {{"urls", {"https://a.test/"}}}}};
  const Value terms_query{{"kind", "query"}, {"params", {{"schemaVersion", "0.1"}, {"productId", "booth:1"}}}};
  const Value terms_refresh{{"kind", "command"}, {"commandId", "c1"}, {"params", {{"schemaVersion", "0.1"}}}};
  const Value play_query{{"kind", "query"}, {"params", {{"route", "desktop_play"}}}};
  const Value deployment_intent{{"purposes", {"desktop_play"}}, {"editorRoot", "C:\\Unity"}};
  const Value deployment_plan{{"kind", "query"}, {"params", {{"intent", deployment_intent}}}};
  const Value deployment_execute{
      {"kind", "command"}, {"commandId", "dep-1"}, {"params", {{"intent", deployment_intent}, {"confirmedDigest", ""}}}};
  const Value play_command{{"kind", "command"}, {"commandId", "c1"}, {"params", {{"route", "desktop_play"}}}};
  const Value installer_query{{"kind", "query"}, {"params", {{"toolId", "vrcx"}}}};
  const Value installer_command{{"kind", "command"}, {"commandId", "c1"}, {"params", {{"toolId", "vrcx"}, {"action", "start"}}}};
  const Value connection_query{{"kind", "query"}, {"params", {{"toolId", "vrcft"}}}};
  const Value connection_command{{"kind", "command"}, {"commandId", "c1"}, {"params", {{"toolId", "vrcft"}, {"action", "start"}}}};
  const Value play_setups{{"kind", "query"}, {"params", {{"schemaVersion", "0.2"}}}};
  const Value manager_apps_query{{"kind", "query"}, {"params", Value::object()}};
  const Value scenario_sop{{"kind", "query"},
                           {"params", {{"schemaVersion", "0.1"}, {"scenario", {{"scenario", "pc_avatar"}}}}}};
  const Value scenario_check{
      {"kind", "query"},
      {"params", {{"schemaVersion", "0.1"}, {"intent", {{"purposes", {"pc_avatar"}}, {"editorRoot", "C:\\U"}}}}}};
  // Code and message key are separate columns because neither can be worked out from the method or
  // from the other: dependencies.lookup answers with the catalog's code, and both groups of tools
  // methods share one message key under different codes. The recipe rows fix the matching:
  // recipe.exportProjectDraft has a code of its own, one more letter drops it to the general
  // recipe family, and recipeDraft.list does not belong to that family at all.
  const std::vector<Case> cases = {
      {"terms.getProduct", "kiv.terms.unavailable", "errors.terms.failed", terms_query},
      {"terms.refreshLibrary", "kiv.terms.unavailable", "errors.terms.failed", terms_refresh},
      {"environment.unityLicense", "kiv.unity_license.unavailable", "errors.unityLicense.failed",
       license_query},
      {"environment.checkUnityLicense", "kiv.unity_license.unavailable", "errors.unityLicense.failed",
       license_check},
      {"yox.production.list", "kiv.yox_production.unavailable", "errors.yoxProduction.unavailable"},
      {"production.start", "kiv.production.unavailable", "errors.production.unavailable"},
      {"download.ingest", "kiv.download.unavailable", "errors.download.unavailable"},
      {"catalog.list", "kiv.catalog.unavailable", "errors.catalog.unavailable"},
      {"library.importFolders", "kiv.library.unavailable", "errors.library.downloadFailed"},
      {"dependencies.lookup", "kiv.catalog.unavailable", "errors.catalog.unavailable"},
      {"downloads.listCompleted", "kiv.downloads.unavailable", "errors.downloads.unavailable"},
      {"recipeDraft.list", "kiv.recipe_draft.unavailable", "errors.recipe.draftFailed"},
      {"recipe.exportProjectDraft", "kiv.recipe_export.unavailable", "errors.recipeExport.unavailable"},
      {"recipe.exportProjectDraftX", "kiv.recipe.unavailable", "errors.recipe.unavailable"},
      {"recipe.get", "kiv.recipe.unavailable", "errors.recipe.unavailable"},
      {"plan.list", "kiv.plan.unavailable", "errors.plan.unavailable"},
      {"job.execute", "kiv.job.unavailable", "errors.job.unavailable"},
      {"job.cancel", "kiv.job.unavailable", "errors.job.unavailable"},
      {"record.get", "kiv.record.unavailable", "errors.record.unavailable"},
      {"inspection.requestRun", "kiv.inspection.unavailable", "errors.inspection.unavailable"},
      {"warehouse.list", "kiv.warehouse.unavailable", "errors.warehouse.unavailable"},
      {"project.list", "kiv.project.unavailable", "errors.project.unavailable"},
      {"packages.listRepositories", "kiv.packages.unavailable", "errors.packages.unavailable"},
      {"tools.actInstaller", "kiv.installer_tool.unavailable", "errors.externalTool.unavailable", installer_command},
      {"tools.observeInstaller", "kiv.installer_tool.unavailable", "errors.externalTool.unavailable", installer_query},
      {"tools.actConnection", "kiv.external_tool.unavailable", "errors.externalTool.unavailable", connection_command},
      {"tools.observeConnection", "kiv.external_tool.unavailable", "errors.externalTool.unavailable", connection_query},
      {"environment.startPlay", "kiv.play_session.unavailable", "errors.playSession.unavailable", play_command},
      {"environment.stopPlay", "kiv.play_session.unavailable", "errors.playSession.unavailable", play_command},
      {"environment.observePlay", "kiv.play_session.unavailable", "errors.playSession.unavailable", play_query},
      {"environment.checkNetwork", "kiv.network.unavailable", "errors.network.failed", network_check},
      {"environment.testWebsites", "kiv.network.unavailable", "errors.network.failed", website_test},
      {"environment.listPlaySetups", "kiv.scenario.unavailable", "errors.scenario.failed", play_setups},
      {"environment.getScenarioSop", "kiv.scenario.unavailable", "errors.scenario.failed", scenario_sop},
      {"environment.checkScenarioEnvironment", "kiv.scenario.unavailable", "errors.scenario.failed",
       scenario_check},
      {"environment.planDeployment", "kiv.deployment.unavailable", "errors.deployment.failed", deployment_plan},
      {"environment.executeDeployment", "kiv.deployment.unavailable", "errors.deployment.failed",
       deployment_execute},
      {"environment.inspectManagerApps", "kiv.manager_apps.unavailable", "errors.playSession.unavailable",
       manager_apps_query},
      // Exact rows are case-sensitive and whole-name; these fall to the host
      // methods family.
      {"tools.launch", "kiv.provider.unknown_method", "errors.provider.unknownMethod"},
      {"tools.ActInstaller", "kiv.provider.unknown_method", "errors.provider.unknownMethod"},
      {"Terms.getProduct", "kiv.provider.unknown_method", "errors.provider.unknownMethod"},
      {"environment.unityLicense2", "kiv.provider.unknown_method", "errors.provider.unknownMethod"},
  };
  InProcessHost host(state_);
  for (const Case& c : cases) {
    // The frame id u1 is used again for each row, which the host accepts; the method name printed
    // with the checks is what tells a failing row apart.
    host.send_request("u1", c.method, c.extra);
    auto frame = host.next_frame();
    ASSERT_TRUE(frame) << c.method;
    const Value& error = (*frame)["payload"]["error"];
    EXPECT_EQ((*frame)["kind"], "response");
    EXPECT_EQ((*frame)["payload"]["ok"], false);
    EXPECT_EQ(error["code"], c.code) << c.method;
    EXPECT_EQ(error["messageKey"], c.message_key) << c.method;
    // The last rows of the table reach no absent family, so their category is "validation" (the
    // request is wrong), where an absent family gives "unavailable".
    const bool unknown = std::string(c.code) == "kiv.provider.unknown_method";
    EXPECT_EQ(error["category"], unknown ? "validation" : "unavailable") << c.method;
    EXPECT_EQ(error["correlationId"], "corr-u1");
    EXPECT_FALSE(error.contains("params"));
  }
}

// The values are passed by position, so their order has to follow the fields of TaskEvent. Time,
// correlation id and the null payload are fixed, which lets a test spell out the whole written
// line.
TaskEvent make_event(std::string task_id, std::uint64_t revision, TaskEventKind kind,
                     TaskState state) {
  return TaskEvent{std::move(task_id), "2024-05-01T10:00:00.000Z", "corr-x", Value(nullptr),
                   revision, kind, state};
}

TEST_F(FrameLoopTest, QueuedTaskEventsAreWrittenOnEveryTurn) {
  // Production jobs' completed events go before the runtime events of the
  // same turn.
  state_->production_jobs = std::make_shared<kiv::provider_host::ProductionJobsService>();
  // Pushed before the production event on purpose: prod-1 still has to come out first, so the
  // order is shown to come from the queue and not from the time of queueing. Both are queued
  // before the host starts, so that they fall into one turn.
  state_->runtime_events->push(make_event("task-2", 1, TaskEventKind::Accepted, TaskState::Queued));
  state_->production_jobs->completed_events.push_back(
      make_event("prod-1", 9, TaskEventKind::Completed, TaskState::Succeeded));
  InProcessHost host(state_);
  auto first = host.next_frame();
  auto second = host.next_frame();
  ASSERT_TRUE(first && second);
  // The frame id is "sqlite-", the task id and the revision joined by dashes: prod-1 at revision 9
  // gives sqlite-prod-1-9.
  EXPECT_EQ((*first)["frameId"], "sqlite-prod-1-9");
  EXPECT_EQ((*first)["payload"]["kind"], "task.completed");
  EXPECT_EQ((*second)["frameId"], "sqlite-task-2-1");
  // Written events leave their queues; if they stayed, the following turns would write them again
  // within this time.
  EXPECT_TRUE(host.silent_for(250ms));

  // An event queued while the host idles goes out within a turn.
  state_->runtime_events->push(
      make_event("task-1", 3, TaskEventKind::PersistenceFailed, TaskState::Running));
  // No line has been sent to this host, so the event can go out only on an idle turn. The eventId
  // in the payload repeats the frame id.
  EXPECT_EQ(host.next_line(1s),
            R"({"frameVersion":"0.1","frameId":"sqlite-task-1-3","kind":"event","payload":{"contractVersion":"0.1",)"
            R"("eventId":"sqlite-task-1-3","taskId":"task-1","revision":3,"occurredAt":"2024-05-01T10:00:00.000Z",)"
            R"("correlationId":"corr-x","kind":"task.persistenceFailed","state":"running","payload":null}})"
            "\n");
  host.close_input();
  EXPECT_TRUE(host.finish());
}

TEST_F(FrameLoopTest, DownloadIntentsWaitForTheNextLineOrTheEndOfInput) {
  auto downloads = std::make_shared<kiv::provider_host::DownloadIntentService>();
  state_->downloads = downloads;
  InProcessHost host(state_);
  // The returned number is counted for each download by itself: d1 gets 1 and then 2, while d2
  // starts again at 1. It becomes both intentSeq and the end of the frame id.
  EXPECT_EQ(kiv::provider_host::enqueue_download_intent_event(*downloads, "d1", "retry"), 1u);
  EXPECT_EQ(kiv::provider_host::enqueue_download_intent_event(*downloads, "d1", "resume"), 2u);
  EXPECT_EQ(kiv::provider_host::enqueue_download_intent_event(*downloads, "d2", "abandon"), 1u);
  EXPECT_TRUE(host.silent_for(300ms));  // idle turns do not write intents

  // Written before the answer to the line that arrives, even an invalid one.
  host.send_line("x");
  // The three intents come out in the order they were queued, and the protocol error for "x"
  // follows as the fourth frame.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"download-intent-d1-1","kind":"event","payload":{"kind":"download.intent","downloadId":"d1","intent":"retry","intentSeq":1}})"
            "\n");
  EXPECT_EQ((*host.next_frame())["frameId"], "download-intent-d1-2");
  EXPECT_EQ((*host.next_frame())["frameId"], "download-intent-d2-1");
  EXPECT_EQ((*host.next_frame())["frameId"], "invalid");

  // Intents written as they are queued, whatever they hold.
  {
    // The test goes past enqueue_download_intent_event and changes the list itself while the host
    // is running, so it has to take the mutex. The block releases it before the input is closed
    // and the host comes to write the intents.
    std::lock_guard lock(downloads->pending_mutex);
    downloads->pending_intents.push_back(Value::parse(R"({"intentSeq":-1})"));
    downloads->pending_intents.push_back(Value::parse(R"({"downloadId":"d3","intentSeq":2.0})"));
  }
  host.close_input();
  // A missing downloadId is written as "?". The number falls back to 0 when it is not a
  // non-negative integer: -1 is negative, and 2.0 in the next frame is a JSON floating-point value
  // in spite of its whole amount.
  EXPECT_EQ((*host.next_frame())["frameId"], "download-intent-?-0");
  EXPECT_EQ((*host.next_frame())["frameId"], "download-intent-d3-0");
  EXPECT_TRUE(host.finish());
}

}  // namespace
