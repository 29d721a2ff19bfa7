// The release methods: their checks in order (and before any Unity work),
// the preconditions that run only on an idle lane, the queries, and the
// task body's answer to a cancellation asked for while a job ran.
#include "provider-host/yox_production_routes/release_routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "support/fake_work_project_host.hpp"
#include "routes_fixture.hpp"

namespace release_routes_test {

using routes_fixture::envelope_detail;
using routes_fixture::Gate;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
namespace kp = kiv::provider_host;
namespace ko = kiv::orchestrator;

// The tests call the release methods through the routes and then run the task body on its own with
// substitute jobs. The routes refuse bad requests at once; on an idle lane they also check the
// line, whereas on a busy lane they accept an upload as a queued task. The last test skips the
// routes, submits run_yox_release_work directly to the Unity lane, and waits for the task's
// completion event before it reads the stored state.
Value parse(const std::string& text) { return Value::parse(text); }

// Reduces an answer to one word that can be compared: "ok" for a success, otherwise the full error
// code with its prefix.
std::string code(const Value& envelope) {
  return envelope["ok"] == true ? std::string("ok") : envelope["error"]["code"].get<std::string>();
}

TEST(ReleaseRoutes, ChecksAnswerInTheirOrder) {
  RoutesFixture fixture;
  struct Case {
    std::string method, kind, params, code, detail;
  };
  // Both this and the next string are unfinished JSON. The rows add the remaining fields and the
  // closing brace, as in frame + "60}", so that only the tested value differs.
  const std::string upload = R"("schemaVersion":"0.1","runId":"r1")";
  const std::string frame = R"({"schemaVersion":"0.1","runId":"r1","index":)";
  const std::string index_detail = "A turntable frame index is 0 to 59.";
  const std::string keys_detail = "Unknown keys or unsupported production version.";
  // No line is saved in this test, so r1 is unknown too. A row that expects a parameter error for
  // r1 therefore also shows that this check comes before the line is looked up; a request gets
  // run_not_found only once its parameters are accepted, as index 59 does.
  const std::vector<Case> cases = {
      {"upload", "query", "{}", "params_invalid", "Production method kind does not match its operation."},
      {"releaseState", "command", "{}", "params_invalid", "Production method kind does not match its operation."},
      {"localTest", "command", "[]", "params_invalid", "Missing params."},
      {"localTest", "command", R"({"schemaVersion":"0.1","runId":"r1","avatarName":"A"})", "params_invalid", keys_detail},
      {"localTest", "command", R"({"schemaVersion":"0.10","runId":"r1"})", "params_invalid", keys_detail},
      {"bakeTurntable", "command", R"({"schemaVersion":"0.1","runId":""})", "params_invalid", "Missing runId."},
      {"upload", "command", "{" + upload + R"(,"avatarName":5,"rightsConfirmed":"true"})", "rights_unconfirmed",
       "Confirm that you have the rights to upload this content."},
      {"upload", "command", "{" + upload + R"(,"avatarName":5,"rightsConfirmed":false})", "rights_unconfirmed",
       "Confirm that you have the rights to upload this content."},
      {"upload", "command", "{" + upload + R"(,"avatarName":5,"rightsConfirmed":true})", "params_invalid",
       "Missing avatarName."},
      {"upload", "command", "{" + upload + R"(,"avatarName":" Blue","rightsConfirmed":true})", "avatar_name_invalid",
       "Give the Avatar a name of 1 to 64 characters."},
      {"upload", "command", "{" + upload + R"(,"avatarName":")" + std::string(65, 'x') + R"(","rightsConfirmed":true})",
       "avatar_name_invalid", "Give the Avatar a name of 1 to 64 characters."},
      {"turntableFrame", "query", frame + "60}", "params_invalid", index_detail},
      {"turntableFrame", "query", frame + "-1}", "params_invalid", index_detail},
      {"turntableFrame", "query", frame + "1.5}", "params_invalid", index_detail},
      {"turntableFrame", "query", frame + "3.0}", "params_invalid", index_detail},
      {"turntableFrame", "query", frame + "\"3\"}", "params_invalid", index_detail},
      {"releaseState", "query", R"({"schemaVersion":"0.1","runId":"nope"})", "run_not_found",
       "There is no production line with this ID. List the current lines and use one of their IDs."},
      {"localTest", "command", R"({"schemaVersion":"0.1","runId":"nope"})", "run_not_found",
       "There is no production line with this ID. List the current lines and use one of their IDs."},
      {"bakeTurntable", "command", R"({"schemaVersion":"0.1","runId":"nope"})", "run_not_found",
       "There is no production line with this ID. List the current lines and use one of their IDs."},
      {"turntableFrame", "query", frame + "59}", "run_not_found",
       "There is no production line with this ID. List the current lines and use one of their IDs."},
  };
  for (const Case& c : cases) {
    const Value answer = fixture.call(c.method, c.kind, parse(c.params));
    EXPECT_EQ(code(answer), "kiv.yox_production." + c.code) << c.method << " " << c.params;
    EXPECT_EQ(envelope_detail(answer), c.detail) << c.method << " " << c.params;
    EXPECT_EQ(answer["error"]["correlationId"], "corr-1");
  }
  // A name that only begins with a release method's is the router's.
  const Value longer = fixture.call("uploadNow", "command", parse("{}"));
  EXPECT_EQ(code(longer), "kiv.yox_production.method_invalid");
  // Nothing reached the lane.
  EXPECT_TRUE(fixture.lanes().unity_lane_status().queued.empty());
  EXPECT_TRUE(fixture.lanes().unity_lane_status().running.empty());
}

TEST(ReleaseRoutes, PreconditionsRunOnlyOnAnIdleLane) {
  RoutesFixture fixture;
  const Value upload = parse(R"({"schemaVersion":"0.1","runId":"missing","avatarName":"Blue","rightsConfirmed":true})");
  // On the idle lane the unknown line is found out during the call, so no task is made for it.
  EXPECT_EQ(code(fixture.call("upload", "command", upload)), "kiv.yox_production.run_not_found");
  Gate gate;
  fixture.submit(gate, "other", "yox.production.reinspect");
  // The blocking job must be running, not queued, before the upload is sent. Otherwise the queue
  // length of 1 checked below could include the blocker.
  ASSERT_TRUE(fixture.lane_reaches(1, 0));
  // Busy: accepted with a task, whose job meets the checks when it starts.
  const Value accepted = fixture.call("upload", "command", upload);
  ASSERT_EQ(code(accepted), "ok") << accepted.dump();
  EXPECT_EQ(accepted["value"]["operation"], "yox.production.upload");
  // The same request that was refused above is accepted now: the answer names the missing line
  // without having looked for it.
  EXPECT_EQ(accepted["value"]["runId"], "missing");
  EXPECT_TRUE(accepted["value"]["taskId"].is_string());
  EXPECT_EQ(fixture.lanes().unity_lane_status().queued.size(), 1u);
  gate.open();
}

TEST(ReleaseRoutes, ReleaseStateOfALine) {
  RoutesFixture fixture;
  fixture.save(fixture.line("r1"));
  const Value state = fixture.query("releaseState", parse(R"({"runId":"r1"})"));
  ASSERT_EQ(code(state), "ok") << state.dump();
  EXPECT_EQ(state["value"]["runId"], "r1");
  // A line that has had no bake or upload still has a release state, with a null turntable and an
  // empty list of uploads, rather than an error.
  EXPECT_TRUE(state["value"]["turntable"].is_null());
  EXPECT_EQ(state["value"]["uploads"], Value::array());
}

TEST(ReleaseRoutes, TurntableFrameAnswersThePngInBase64) {
  RoutesFixture fixture;
  ko::ProductionRun line = fixture.line("r1");
  fixture.save(line);
  // The eight bytes of the PNG signature followed by "frame" make 13 bytes. Base64 turns them into
  // 20 characters ending in "==", which is the data expected below.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "frame";
  for (int i = 0; i < 60; ++i) {
    // A name such as "frame-07.png" takes 12 characters and a terminating zero, so 16 bytes are
    // enough for the two-digit indexes 0 to 59.
    char name[16];
    std::snprintf(name, sizeof name, "frame-%02d.png", i);
    kiv::test::FakeWorkProjectHost::write_file(std::filesystem::path(line.project_root) / ".kiv" / "turntables" /
                                                   "bake-1" / name,
                                               png);
  }
  // The record is read, changed and saved again, so the fields that this test does not set keep
  // their values. The read also works for a line for which no release record was saved here.
  auto record = ko::read_release_record(fixture.service(), "r1");
  ASSERT_TRUE(record);
  // The record has to agree with the files on disk: "bake-1" is the directory written above and 60
  // is the number of frames in it. The fingerprint is taken from the line itself, so the bake
  // belongs to the line's present state.
  record->turntable = ko::Turntable{"bake-1", 60, 512, "2026-03-01T12:00:00.000Z", line.unity_fingerprint};
  ASSERT_TRUE(ko::save_release_record(fixture.service(), *record));
  const Value frame = fixture.query("turntableFrame", parse(R"({"runId":"r1","index":7})"));
  ASSERT_EQ(code(frame), "ok") << frame.dump();
  EXPECT_EQ(frame["value"], parse(R"({"schemaVersion":"0.1","runId":"r1","index":7,"mediaType":"image/png",
    "data":"iVBORw0KGgpmcmFtZQ=="})"));
  const Value state = fixture.query("releaseState", parse(R"({"runId":"r1"})"));
  EXPECT_EQ(state["value"]["turntable"]["frames"], 60) << state.dump();
}

// Jobs that succeed after asking for their own task's cancellation.
kp::YoxReleaseJobs::Done cancel_own_task(ko::TaskContext& task) {
  (void)ko::request_task_cancellation(*task.runtime, task.task_id);
  // The job reports success although its task has just been asked to stop. The final state
  // therefore depends on how the task body treats that request, not on a failure of the job.
  return kiv::ok;
}
// The jobs are given by position. The first one takes one more string than the others; the last
// two have the same signature, so swapping them would compile without a warning, though here they
// behave alike.
const kp::YoxReleaseJobs kCancellingJobs{
    [](const ko::ProductionService&, std::string_view, std::string_view, ko::TaskContext& task) {
      return cancel_own_task(task);
    },
    [](const ko::ProductionService&, std::string_view, ko::TaskContext& task) { return cancel_own_task(task); },
    [](const ko::ProductionService&, std::string_view, ko::TaskContext& task) { return cancel_own_task(task); }};

TEST(ReleaseRoutes, CancellationEndsUploadsAndBakesButNotLocalTests) {
  RoutesFixture fixture;
  // Subscribed before the first task is submitted. A job this short could otherwise complete
  // before the test listens, and the loop below would wait for an event that has passed.
  auto events = ko::subscribe_task_events(*fixture.runtime);
  struct Case {
    std::string method;
    ko::TaskState state;
  };
  // The expected states differ for the same job result. A cancelled upload or bake ends as
  // Cancelled, while a local test that has done its work stays Succeeded.
  const Case cases[] = {{"yox.production.upload", ko::TaskState::Cancelled},
                        {"yox.production.bakeTurntable", ko::TaskState::Cancelled},
                        {"yox.production.localTest", ko::TaskState::Succeeded}};
  for (const Case& c : cases) {
    kp::YoxReleaseWork work{c.method, "r1", "Blue", fixture.routes->service};
    ko::TaskCommand task;
    // The work is copied into the task body, because the body runs later on the lane and must not
    // depend on the loop's local variable.
    task.body = [work](ko::TaskContext& context) { return kp::run_yox_release_work(work, kCancellingJobs, context); };
    auto accepted = fixture.lanes().submit_unity_lane_command(std::move(task), "r1", c.method);
    ASSERT_TRUE(accepted);
    // Other events of this task come through the same subscription, so the loop reads on until it
    // sees Completed with the right task id. The 20 seconds count for each event, not for the
    // whole wait.
    for (;;) {
      auto event = events.receive_for(std::chrono::seconds(20));
      ASSERT_TRUE(event) << c.method;
      if (event->task_id == accepted->task_id && event->kind == ko::TaskEventKind::Completed) break;
    }
    auto stored = ko::read_stored_task(*fixture.store, accepted->task_id);
    // The first test asks whether the store could be read, the second whether it holds the task.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->state, c.state) << c.method;
    if (c.state == ko::TaskState::Succeeded) {
      // The stored operation is the plain "yox.production", without the name of the method that
      // ran.
      EXPECT_EQ((*stored)->result,
                parse(R"({"schemaVersion":"0.1","operation":"yox.production","runId":"r1"})"));
    }
  }
}

}  // namespace release_routes_test
