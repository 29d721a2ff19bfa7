// The provider binary's serving mode, driven through pipes as the front end
// drives it: handshake, protocol errors, the line cap, envelopes, the
// "unavailable" answers of absent families, demo task events, end of input.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/time/task_id.hpp"
#include "e2e/serving_provider.hpp"

namespace frame_protocol_test {

using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::request;
using kiv::test::ServingProvider;

// Writes protocol lines to one provider process per test and compares what comes back, as exact
// text with next or as parsed JSON with next_frame. Answers and events share one output stream, so
// a test has to take the frames a line produces before it can judge a later one. An exact
// comparison also fixes the key order and spacing of a reply. The tests finish with expect_exit,
// which checks the exit code and, where given, the error text.
TEST_F(ServingProvider, HandshakeThenEndOfInputExitsWithCode0) {
  send(R"({"frameVersion":"0.1","frameId":"h1","kind":"handshake"})");
  const std::string reply = next();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      reply, match,
      std::regex(R"re(\{"frameVersion":"0\.1","frameId":"h1","kind":"response","payload":\{"contractVersion":"0\.1",)re"
                 // The version, and the commit when the build was given one.
                 R"re("supportedContractVersions":\["0\.1"\],"providerBuildId":"0\.1\.0(\+[0-9a-f]{12})?",)re"
                 R"re("providerInstanceId":"(provider-[0-9]+-[0-9]+)","downloadIngest":false\}\})re")))
      << reply;
  // A frame ends in LF alone, on Windows too (no CR before it).
  EXPECT_EQ(reply.find('\r'), std::string::npos);
  // The same reply again, with the same instance id.
  send(R"(["0.1","h1","handshake"])");
  // The second line is the array form, version then id then kind, and is answered in the object
  // form. Reusing the id h1 is what lets the two replies be compared whole.
  EXPECT_EQ(next(), reply);
  expect_exit(0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "tasks.db"));
}

TEST_F(ServingProvider, BadFramesAreAnsweredAndServingGoesOn) {
  // Each pair is a line and its exact answer. A line that does not parse, or that has an extra
  // key, is answered under the id "invalid" even when it carried one, as x does here. A wrong
  // version keeps the id f7. An unknown kind is answered as a response, not as a protocol_error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", R"({"frameVersion":"0.1","frameId":"invalid","kind":"protocol_error","payload":{"code":"kiv.provider.invalid_frame"}})"},
      {R"({"frameVersion":"0.1","frameId":"x","kind":"handshake","extra":1})",
       R"({"frameVersion":"0.1","frameId":"invalid","kind":"protocol_error","payload":{"code":"kiv.provider.invalid_frame"}})"},
      {R"({"frameVersion":"0.2","frameId":"f7","kind":"handshake"})",
       R"({"frameVersion":"0.1","frameId":"f7","kind":"protocol_error","payload":{"code":"kiv.provider.unsupported_frame_version"}})"},
      {R"({"frameVersion":"0.1","frameId":"","kind":"request"})",
       R"({"frameVersion":"0.1","frameId":"","kind":"protocol_error","payload":{"code":"kiv.provider.unsupported_frame_version"}})"},
      {R"({"frameVersion":"0.1","frameId":"k","kind":"event"})",
       R"({"frameVersion":"0.1","frameId":"k","kind":"response","payload":{"code":"kiv.provider.unknown_frame_kind"}})"},
      {R"({"frameVersion":"0.1","frameId":"h","kind":"handshake","payload":{}})",
       R"({"frameVersion":"0.1","frameId":"h","kind":"protocol_error","payload":{"code":"kiv.provider.invalid_handshake"}})"},
  };
  // One process takes the whole list, so an additional or lost answer would shift the later
  // comparisons and fail them.
  for (const auto& [line, answer] : cases) {
    send(line);
    EXPECT_EQ(next(), answer) << line;
  }
  send(R"({"frameVersion":"0.1","frameId":"h2","kind":"handshake"})");
  EXPECT_EQ(next_frame()["frameId"], "h2");
  expect_exit(0);
}

TEST_F(ServingProvider, LinesUpToOneMebibyteAreServedAndALongerOneEndsTheProvider) {
  std::string line = R"({"frameVersion":"0.1","frameId":"big","kind":"handshake"})";
  // Trailing spaces are JSON whitespace, so the padding changes the length alone and the frame
  // stays a valid handshake.
  line.resize(0x100000 - 1, ' ');  // with the newline: exactly 1,048,576 bytes
  send(line);
  EXPECT_EQ(next_frame()["frameId"], "big");
  // One more space makes 1,048,577 bytes with the newline, so the length is the only thing that
  // differs from the line served before.
  line.push_back(' ');
  send(line);
  EXPECT_FALSE(provider_.read_line(2s)) << "nothing is written for the oversized line";
  expect_exit(1, "KIV host provider failed: Provider frame exceeded one MiB\n");
}

TEST_F(ServingProvider, SuccessAndErrorEnvelopes) {
  send(request("l1", "task.list"));
  EXPECT_EQ(next(),
            R"({"frameVersion":"0.1","frameId":"l1","kind":"response","payload":{"contractVersion":"0.1","requestId":"l1","ok":true,)"
            R"("value":{"contractVersion":"0.1","revision":0,"tasks":[]}}})");
  // The correlation id is the request id behind "corr-", which gives corr-u1.
  send(request("u1", "no.such"));
  EXPECT_EQ(next(),
            R"({"frameVersion":"0.1","frameId":"u1","kind":"response","payload":{"contractVersion":"0.1","requestId":"u1","ok":false,)"
            R"("error":{"contractVersion":"0.1","code":"kiv.provider.unknown_method","category":"validation",)"
            R"("messageKey":"errors.provider.unknownMethod","recoverable":true,"retryable":false,"correlationId":"corr-u1"}}})");
  // The contract version is the number 0.1 here, not the string "0.1". The envelope then has
  // "invalid" as its request id and, without the "corr-" prefix, as its correlation id, while the
  // frame id c1 is still echoed.
  send(R"({"frameVersion":"0.1","frameId":"c1","kind":"request","payload":{"contractVersion":0.1,"method":"task.list"}})");
  EXPECT_EQ(next(),
            R"({"frameVersion":"0.1","frameId":"c1","kind":"response","payload":{"contractVersion":"0.1","requestId":"invalid","ok":false,)"
            R"("error":{"contractVersion":"0.1","code":"kiv.provider.unsupported_contract","category":"validation",)"
            R"("messageKey":"errors.provider.unsupportedContract","recoverable":true,"retryable":false,"correlationId":"invalid"}}})");
  expect_exit(0);
}

TEST_F(ServingProvider, EveryAbsentFamilyAnswersUnavailable) {
  // The code does not simply follow the method's prefix: dependencies.listByProduct answers with
  // the catalog code, and recipe.exportProjectDraft has a code of its own beside that of
  // recipe.list. The prefixes download and downloads have separate codes too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"yox.production.list", "kiv.yox_production.unavailable"},
      {"production.requestPlan", "kiv.production.unavailable"},
      {"download.retry", "kiv.download.unavailable"},
      {"catalog.searchProducts", "kiv.catalog.unavailable"},
      {"library.importFolders", "kiv.library.unavailable"},
      {"dependencies.listByProduct", "kiv.catalog.unavailable"},
      {"downloads.listCompleted", "kiv.downloads.unavailable"},
      {"recipeDraft.save", "kiv.recipe_draft.unavailable"},
      {"recipe.exportProjectDraft", "kiv.recipe_export.unavailable"},
      {"recipe.list", "kiv.recipe.unavailable"},
      {"plan.get", "kiv.plan.unavailable"},
      {"job.execute", "kiv.job.unavailable"},
      {"record.list", "kiv.record.unavailable"},
      {"inspection.list", "kiv.inspection.unavailable"},
      {"warehouse.importFiles", "kiv.warehouse.unavailable"},
      {"project.list", "kiv.project.unavailable"},
      {"packages.createProject", "kiv.packages.unavailable"},
  };
  for (const auto& [method, code] : cases) {
    send(request("q", method));
    const Value frame = next_frame();
    EXPECT_EQ(frame["payload"]["ok"], false) << method;
    EXPECT_EQ(frame["payload"]["error"]["code"], code) << method;
    EXPECT_EQ(frame["payload"]["error"]["category"], "unavailable") << method;
  }
  expect_exit(0);
}

TEST_F(ServingProvider, UnityLicenceSnapshotIsServedAndItsCheckIsUnavailable) {
  // The third argument is raw JSON text added to the payload, so it begins with its own comma.
  send(request("l1", "environment.unityLicense", R"(,"kind":"query","params":{"schemaVersion":"0.1"})"));
  Value frame = next_frame();
  ASSERT_EQ(frame["payload"]["ok"], true) << frame.dump();
  EXPECT_EQ(frame["payload"]["value"]["schemaVersion"], "0.1");
  EXPECT_EQ(frame["payload"]["value"]["files"].size(), 3u);
  EXPECT_TRUE(frame["payload"]["value"]["lastCheck"].is_null());

  // An absolute path on the provider's system: a relative one is refused first.
  const std::string editor = kiv::test::provider_under_wine() ? R"(C:\\u\\Unity.exe)" : "/u/Unity.exe";
  // The Windows path keeps doubled backslashes in its raw string because it is pasted into JSON,
  // where each pair decodes to one.
  send(request("l2", "environment.checkUnityLicense",
               R"(,"kind":"command","commandId":"c1","params":{"schemaVersion":"0.1","editorPath":")" + editor +
                   R"("})"));
  frame = next_frame();
  EXPECT_EQ(frame["payload"]["error"]["code"], "kiv.unity_license.unavailable");
  EXPECT_EQ(frame["payload"]["error"]["correlationId"], "corr-l2");

  send(request("l3", "environment.unityLicense"));
  frame = next_frame();
  EXPECT_EQ(frame["payload"]["error"]["code"], "kiv.unity_license.invalid_params");
  expect_exit(0);
}

TEST_F(ServingProvider, DemoTaskReportsAcceptanceStatesCancellationAndCompletion) {
  // command_task_id derives the id from the command id, so the test can predict the task's name
  // before an answer arrives.
  const std::string id = kiv::orchestrator::command_task_id("demo-", "demo-cmd");
  send(request("s1", "task.startDemo", R"(,"commandId":"demo-cmd")"));
  const Value response = next_frame();
  EXPECT_EQ(response["frameId"], "s1");
  EXPECT_EQ(response["payload"]["value"]["task"]["state"], "queued");
  const Value accepted = next_frame();
  // An event's frame id joins the task id and the revision; acceptance is revision 1.
  EXPECT_EQ(accepted["frameId"], "sqlite-" + id + "-1");
  EXPECT_EQ(accepted["kind"], "event");
  EXPECT_EQ(accepted["payload"]["kind"], "task.accepted");

  // Every received line steps it: preparing, then running, then nothing.
  send("not a frame");
  // The step is reported before the answer to the line that caused it, so the event is read first
  // and "invalid" after it.
  Value event = next_frame();
  EXPECT_EQ(event["frameId"], "sqlite-" + id + "-2");
  EXPECT_EQ(event["payload"]["kind"], "task.stateChanged");
  EXPECT_EQ(event["payload"]["state"], "preparing");
  EXPECT_EQ(next_frame()["frameId"], "invalid");
  send(request("g1", "task.get", R"(,"params":{"taskId":")" + id + R"("})"));
  event = next_frame();
  // This is revision 3. The step comes before the request is handled, so the answer to g1 already
  // shows the running state.
  EXPECT_EQ(event["payload"]["state"], "running");
  EXPECT_EQ(next_frame()["payload"]["value"]["state"], "running");
  send(request("g2", "task.get", R"(,"params":{"taskId":")" + id + R"("})"));
  // A running demo task takes no further step, so the answer is the very next frame, with no event
  // before it.
  EXPECT_EQ(next_frame()["frameId"], "g2");

  // Cancellation: the answer and its event, then the next line completes it.
  send(request("c1", "task.requestCancellation",
               R"(,"commandId":"stop-1","params":{"taskId":")" + id + R"("})"));
  const Value cancel = next_frame();
  EXPECT_EQ(cancel["frameId"], "c1");
  // Revision 4 follows the 3 of running. The request is recorded, but the state stays running
  // until another line arrives.
  EXPECT_EQ(cancel["payload"]["value"],
            Value::parse(R"({"taskId":")" + id +
                         R"(","revision":4,"state":"running","outcome":"requested"})"));
  event = next_frame();
  EXPECT_EQ(event["frameId"], "sqlite-" + id + "-4");
  EXPECT_EQ(event["payload"]["kind"], "task.cancellationRequested");
  send(R"({"frameVersion":"0.1","frameId":"h","kind":"handshake"})");
  event = next_frame();
  EXPECT_EQ(event["frameId"], "sqlite-" + id + "-5");
  EXPECT_EQ(event["payload"]["kind"], "task.completed");
  EXPECT_EQ(event["payload"]["state"], "cancelled");
  EXPECT_EQ(event["payload"]["payload"], Value());
  EXPECT_EQ(next_frame()["frameId"], "h");
  expect_exit(0);
}

}  // namespace
