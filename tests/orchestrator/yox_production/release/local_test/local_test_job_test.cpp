// The local test job against the scripted adapter: the main road with its
// stage updates, the ways the exchange and the editor's answer can end, and
// the 20-test bound with an interrupted test.
#include "orchestrator/yox_production/release/local_test/local_test_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../release_fixture.hpp"
#include "orchestrator/yox_production/release/release_state.hpp"

namespace local_test_job_test {

using namespace release_fixture;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using kiv::test_support::read_text;
using production_service_fixture::detail_of;

// Sets only the outcome word and leaves the other fields at their defaults, so a case fills in
// just the fields whose way into the record it checks.
LocalTestOutcome answer(std::string outcome) {
  LocalTestOutcome out;
  out.outcome = std::move(outcome);
  return out;
}

// Runs the job directly in the test body with the fixture's running task and judges it by what it
// left on disk. When `run_test` returns, the task itself is still open; its end state is known
// only after `finish_task`.
class LocalTestJob : public ReleaseTest {
 protected:
  kiv::Result<void, AppErrorV1> run_test() { return build_and_test_line_locally(service(), kRunId, task()); }
  // Reads the record from disk on each call, so it can also be used in the middle of an exchange.
  // New tests are appended, which makes the last entry the current one; the record must hold at
  // least one.
  LocalTestRecord last_test() const { return stored_release().local_tests.back(); }
};

// Follows one successful test through the places it leaves traces in: the stored record during and
// after the exchange, the published progress, the eligibility file, the line's step and the task's
// end state.
TEST_F(LocalTestJob, MainRoadRecordsStagesOutcomeAndEligibility) {
  store_ready_line();
  // Of these four updates two count. The repeat publishes nothing new, and the unknown stage
  // changes neither the stage nor the status. The control character must vanish from the status;
  // the blank after `\x07` also ends the hex escape, which would otherwise swallow a following
  // `a`.
  host->sdk_progress = {
      {std::nullopt, "sign_in", "Sign in"},
      {std::nullopt, "building", "Building\x07 avatar"},
      {std::nullopt, "building", "Building\x07 avatar"},  // a repeat
      {std::nullopt, "uploading", "?"},                   // not a local-test stage
  };
  std::optional<LocalTestRecord> during;
  // Captures the stored record while the exchange is still going on. The optional stays empty if
  // the hook never runs, so the check on `during` below also proves that it did.
  host->during_sdk_exchange = [&] { during = last_test(); };
  LocalTestOutcome done = answer("succeeded");
  done.detail = "Started.";
  done.errors = {"warn\x1f"};
  done.sdk_sign_in = "panel";
  done.sdk_review = Value::parse(R"({"state":"partial"})");
  done.can_publish_avatars = false;
  host->local_tests.push(done);
  ASSERT_TRUE(run_test());

  ASSERT_TRUE(during);
  EXPECT_EQ(during->state, "running");
  EXPECT_EQ(during->stage, "building");
  EXPECT_EQ(during->status, "Building avatar");

  const std::string id = "test-" + task().task_id;
  EXPECT_EQ(host->last_test_id, id);
  // Start and end carry the same time because both are expected from the test runtime's clock,
  // which gives this one value here.
  LocalTestRecord expected = running_local_test(id, "2023-11-14T22:13:20.123Z");
  expected.ended_at = "2023-11-14T22:13:20.123Z";
  expected.state = "succeeded";
  expected.stage = "finishing";
  // The stage moves on to `finishing` when the exchange ends, but the status keeps the last
  // accepted progress text.
  expected.status = "Building avatar";
  expected.detail = "Started.";
  expected.errors = {"warn"};
  expected.sdk_sign_in = "panel";
  expected.sdk_review = done.sdk_review;
  EXPECT_EQ(last_test(), expected);

  std::vector<Value> published;
  // The job may publish other progress as well; only payloads with a `localTest` key belong to the
  // stage updates.
  for (const Value& payload : progress_payloads()) {
    if (payload.contains("localTest")) published.push_back(payload);
  }
  // The expected `localTest` object holds nothing but the stage, so the status text stays in the
  // record and is not published.
  auto report = [](const char* stage) {
    Value payload = Value::parse(R"({"operation":"yox.production","runId":"line-1","stage":"local_test",
      "name":"Build and test with the VRChat SDK"})");
    payload["localTest"]["stage"] = stage;
    return payload;
  };
  EXPECT_EQ(published, (std::vector<Value>{report("sign_in"), report("building")}));
  // Compared as text, not as parsed JSON, so key order and compact form count too.
  EXPECT_EQ(read_text(eligibility_file()),
            R"({"schemaVersion":"0.1","canPublish":false,"observedAt":"2023-11-14T22:13:20.123Z"})");
  const ProductionStep step = stored_line().steps.back();
  EXPECT_EQ(step.key, "local_test");
  EXPECT_EQ(step.name, "Build and test with the VRChat SDK");
  EXPECT_EQ(step.state, "succeeded");
  // Comes last because it lets the task end. The entry in `done.errors` does not turn the end into
  // one with warnings.
  EXPECT_EQ(finish_task(), TaskState::Succeeded);
}

// Each case gives the adapter either an answer or an error and checks the same failure in three
// places: the returned error, the test record and the line's step.
TEST_F(LocalTestJob, EveryEndingOfTheExchange) {
  struct Case {
    const char* name;
    std::optional<LocalTestOutcome> outcome;  // none: the exchange fails with `error`
    std::optional<AppErrorV1> error;
    const char* state;
    const char* reason;
    std::string code;
    std::string error_detail;
  };
  // Carries an SDK review on purpose: the loop expects that a failed test does not keep it in its
  // record.
  auto failed = [](const char* reason) {
    LocalTestOutcome o = answer("failed");
    o.reason = reason;
    o.detail = "Build broke.";
    o.sdk_review = Value::parse(R"({"state":"failed"})");
    return o;
  };
  // The record's reason comes from a fixed set, while the error code keeps more. `receipt_invalid`
  // is stored with the reason `unknown` but returned as `kiv.yox_production.receipt_invalid`. An
  // answer that is not a success gets a general code, with its reason put before the detail.
  const std::vector<Case> cases = {
      {"known reason", failed("build_blocked"), std::nullopt, "failed", "build_blocked",
       "kiv.yox_production.local_test_failed", "build_blocked: Build broke."},
      {"upload-only reason", failed("thumbnail_missing"), std::nullopt, "failed", "unknown",
       "kiv.yox_production.local_test_failed", "unknown: Build broke."},
      {"cancelled in the editor", answer("cancelled"), std::nullopt, "cancelled", "cancelled",
       "kiv.yox_production.local_test_cancelled", "The local test was stopped."},
      {"timeout", std::nullopt, FakeWorkProjectHost::error("local_test_timeout", "Too slow."), "failed", "timeout",
       "kiv.yox_production.local_test_timeout", "Too slow."},
      {"bridge outdated", std::nullopt, FakeWorkProjectHost::error("bridge_outdated", "Old."), "failed",
       "bridge_outdated", "kiv.yox_production.bridge_outdated", "Old."},
      {"platform unsupported", std::nullopt, FakeWorkProjectHost::error("platform_unsupported", "No."), "failed",
       "platform_unsupported", "kiv.yox_production.platform_unsupported", "No."},
      {"editor lost", std::nullopt, FakeWorkProjectHost::error("editor_unavailable", "Gone."), "failed",
       "editor_unavailable", "kiv.yox_production.editor_unavailable", "Gone."},
      {"other error", std::nullopt, FakeWorkProjectHost::error("receipt_invalid", "Bad."), "failed", "unknown",
       "kiv.yox_production.receipt_invalid", "Bad."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture and one task. Storing the line anew and removing the releases
    // folder keeps the steps and tests of the previous case out of this one.
    store_ready_line();
    std::filesystem::remove_all(releases_folder());
    if (c.outcome) host->local_tests.push(*c.outcome);
    if (c.error) host->local_tests.push_error(*c.error);
    auto result = run_test();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(detail_of(result.error()), c.error_detail);
    const LocalTestRecord record = last_test();
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.reason, c.reason);
    EXPECT_EQ(record.sdk_review, std::nullopt);
    EXPECT_TRUE(record.ended_at);
    // Only an adapter error hands its text unchanged to both places. For an answer, the returned
    // detail can be composed, as in `build_blocked: Build broke.`, so it is not compared with the
    // record.
    if (c.error) {
      EXPECT_EQ(record.detail, c.error_detail);
    }
    const ProductionStep step = stored_line().steps.back();
    // The step knows no cancelled ending here: it is `failed` even where the record says
    // `cancelled`.
    EXPECT_EQ(step.state, "failed");
    EXPECT_EQ(step.detail, c.code + " \u2014 " + c.error_detail);
  }
}

// The same `cancelled` answer as in the table above, but here the task was cancelled during the
// exchange. The returned error is then the task's own cancellation instead of
// `local_test_cancelled`, while the record ends the same way.
TEST_F(LocalTestJob, CancelledByTheUserEndsWithTheTaskCancellation) {
  store_ready_line();
  host->during_sdk_exchange = [&] { cancel_task(); };
  host->local_tests.push(answer("cancelled"));
  auto result = run_test();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "kiv.task.cancelled");
  EXPECT_EQ(last_test().state, "cancelled");
  EXPECT_EQ(last_test().reason, "cancelled");
}

TEST_F(LocalTestJob, KeepsTwentyTestsAndClosesAnInterruptedOne) {
  store_ready_line();
  // The upload is left running as well. It must come through unchanged, since a local test closes
  // only interrupted local tests.
  ReleaseRecord record{"0.1", kRunId, std::nullopt, {running_upload("upload-old")}, {}};
  for (int i = 1; i <= 20; ++i) {
    LocalTestRecord old = running_local_test("test-" + std::to_string(i), "2026-03-01T09:00:00.000Z");
    // Only `test-20`, the newest, is still running, as if its job had stopped halfway.
    old.state = i == 20 ? "running" : "failed";
    record.local_tests.push_back(old);
  }
  store_release(record);
  ASSERT_TRUE(run_test());
  const ReleaseRecord after = stored_release();
  // Twenty old tests and the new one make 21, so `test-1` drops out. `test-2` is then at index 0,
  // the interrupted `test-20` at index 18 and the new test at index 19.
  ASSERT_EQ(after.local_tests.size(), 20u);
  EXPECT_EQ(after.local_tests.front().test_id, "test-2");
  EXPECT_EQ(after.local_tests[18].state, "failed");
  EXPECT_EQ(after.local_tests[18].reason, "interrupted");
  // The real end of an interrupted test is unknown, so it gets the start time of the test that
  // found it.
  EXPECT_EQ(after.local_tests[18].ended_at, after.local_tests.back().started_at);
  EXPECT_EQ(after.local_tests.back().test_id, "test-" + task().task_id);
  EXPECT_EQ(after.uploads, record.uploads);
}

TEST_F(LocalTestJob, ForeignReleaseRecordStopsTheJobBeforeTheEditor) {
  store_ready_line();
  // The file has the right name for `line-1` but names `line-2` inside.
  kiv::test_support::write_text(releases_folder() / "line-1.json", R"({"schemaVersion":"0.1","runId":"line-2"})");
  auto result = run_test();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "kiv.yox_production.release_invalid");
  const std::vector<std::string> calls = host->calls();
  // The refusal has to come before the exchange, so that no test runs whose outcome could not be
  // recorded.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "run_local_test_exchange"), 0);
}

}  // namespace local_test_job_test
