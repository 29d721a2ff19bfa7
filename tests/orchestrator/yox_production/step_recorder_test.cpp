// The step recorder: opening steps (closing the running one, saving, the
// progress report, the refusal after cancellation), the run end's outcomes
// and failure texts, and the Unity step context's progress reports.
#include "orchestrator/yox_production/steps/step_recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"

namespace step_recorder_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::ServiceFixture;
namespace rt = kiv::orchestrator::testing;

constexpr const char* kT0 = "2023-11-14T22:13:20.123Z";
// Exactly five seconds after kT0, the time at which the fixture's clock starts. A test must
// advance the clock by five seconds before it expects this value.
constexpr const char* kT1 = "2023-11-14T22:13:25.123Z";

// The base class supplies the running task, its cancellation and the published progress payloads;
// f supplies the service, its clock and the run files. GoogleTest builds a new object for each
// test, so nothing carries over.
class StepRecorderTest : public rt::RuntimeTest {
 protected:
  ServiceFixture f;
};

TEST_F(StepRecorderTest, OpeningAStepClosesTheRunningOneSavesAndReports) {
  ProductionRun line = f.line("n3-1");
  line.steps = {{"materials", "Import the selected materials", "running", "", kT0, std::nullopt}};
  f.clock->advance(std::chrono::seconds(5));

  // One call does the whole change: it ends the running step as succeeded, adds the new one, saves
  // the line and reports. Both steps get the same clock reading, so the end of one is the start of
  // the next.
  ASSERT_TRUE(begin_recorded_step(*f.service, line, task(), "inspect", "Identify actual Avatar and outfit prefabs"));
  ASSERT_EQ(line.steps.size(), 2U);
  EXPECT_EQ(line.steps[0].state, "succeeded");
  EXPECT_EQ(line.steps[0].ended_at, kT1);
  EXPECT_EQ(line.steps[1], (ProductionStep{"inspect", "Identify actual Avatar and outfit prefabs", "running", "", kT1,
                                           std::nullopt}));
  auto stored = read_production_run(*f.service, "n3-1");
  ASSERT_TRUE(stored);
  // Comparing the whole line shows that the save came after both step changes; an earlier save
  // would lack the new step.
  EXPECT_EQ(*stored, line);

  const auto payloads = progress_payloads();
  ASSERT_EQ(payloads.size(), 1U);
  EXPECT_EQ(kiv::json::write_compact(payloads[0]),
            std::string(R"({"operation":"yox.production","runId":"n3-1","step":"inspect",)") +
                R"("name":"Identify actual Avatar and outfit prefabs","startedAt":")" + kT1 + R"("})");
}

TEST_F(StepRecorderTest, ACancelledTaskOpensNoStep) {
  ProductionRun line = f.line("n3-1");
  line.steps = {{"project", "Prepare a managed work project", "running", "", kT0, std::nullopt}};
  // A full copy, so that any change to the line by the refused call is noticed.
  const ProductionRun before = line;
  cancel_task();

  auto opened = begin_recorded_step(*f.service, line, task(), "materials", "Import the selected materials");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "kiv.task.cancelled");
  EXPECT_EQ(opened.error().category, ErrorCategory::Cancelled);
  EXPECT_EQ(opened.error().message_key, "errors.task.cancelled");
  EXPECT_EQ(opened.error().correlation_id, "yox-production");
  EXPECT_TRUE(opened.error().recoverable);
  EXPECT_FALSE(opened.error().retryable);
  EXPECT_FALSE(opened.error().params);
  // The old step stays open and running. Closing it is left to finish_production_task_on_run,
  // which marks it stopped instead of succeeded.
  EXPECT_EQ(line, before);
  // The line was not saved beforehand, so a run file could only come from the refused call.
  EXPECT_FALSE(std::filesystem::exists(f.run_file("n3-1")));
}

TEST_F(StepRecorderTest, UnityProgressReportsAreThrottled) {
  ProductionRun line = f.line("n3-1");
  line.steps = {{"inspect", "Identify actual Avatar and outfit prefabs", "running", "", kT0, std::nullopt}};
  // A time that the test moves by hand. The lambda below reads it by reference, so each later
  // advance reaches the step context without any waiting.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  UnityStepContext step(*f.service, task(), line.run_id, line.steps.back(), [&] { return now; });
  EXPECT_EQ(step.step_key(), "inspect");

  auto progress = [](UnityStage stage, std::optional<std::uint32_t> current, const char* activity) {
    UnityProgress p;
    p.stage = stage;
    p.current = current;
    // The total goes with the count: a stage without a current value has neither.
    if (current) p.total = 10;
    p.last_activity_at = activity;
    return p;
  };
  using std::chrono::milliseconds;
  struct Report {
    // Time since the previous row, not since the start or the last report that was told.
    milliseconds after;
    UnityProgress progress;
    bool told;
  };
  // Intervals run from the last report that was told, and a suppressed one does not restart them.
  // The third row is therefore 500 + 600 = 1100 ms after the first, and the fifth is 10 + 5 = 15 s
  // after the third.
  const std::vector<Report> reports = {
      {milliseconds(0), progress(UnityStage::Importing, 1, "a"), true},      // first report
      {milliseconds(500), progress(UnityStage::Importing, 2, "a"), false},   // count, too soon
      {milliseconds(600), progress(UnityStage::Importing, 3, "a"), true},    // count, 1.1 s
      {milliseconds(10000), progress(UnityStage::Importing, 3, "b"), false}, // activity, 10 s
      {milliseconds(5000), progress(UnityStage::Importing, 3, "c"), true},   // activity, 15 s
      {milliseconds(0), progress(UnityStage::Importing, 3, "c"), false},     // nothing changed
      {milliseconds(0), progress(UnityStage::Compiling, std::nullopt, "c"), true},  // new stage at once
  };
  std::size_t told = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    now += reports[i].after;
    step.report_unity_progress(reports[i].progress);
    // The service's progress holds the latest report even when it was not told; throttling limits
    // only the published payloads.
    EXPECT_EQ(f.service->progress().read("n3-1"), reports[i].progress);
    const auto payloads = progress_payloads();
    // The expected size is 1 or 0 and not a running total, so each read has to return just what
    // was published since the previous one.
    ASSERT_EQ(payloads.size(), reports[i].told ? 1U : 0U);
    if (reports[i].told) {
      ++told;
      EXPECT_EQ(payloads[0]["step"], "inspect");
      EXPECT_EQ(payloads[0]["unity"], kiv::json::to_value(reports[i].progress));
    }
  }
  // Rows 0, 2, 4 and 6 are the ones told.
  EXPECT_EQ(told, 4U);

  // The context asks the task each time instead of keeping an early answer, so a cancellation
  // shows up in a context that already exists.
  EXPECT_FALSE(step.is_work_project_task_cancelled());
  cancel_task();
  EXPECT_TRUE(step.is_work_project_task_cancelled());
  const AppErrorV1 cancelled = step.task_cancelled_error();
  EXPECT_EQ(cancelled.code, "kiv.task.cancelled");
  EXPECT_EQ(cancelled.correlation_id, "yox-production");
  EXPECT_TRUE(cancelled.recoverable);

  // Binding takes the run id and the last step from the line, so the line must already have a
  // step. It works on a cancelled task too.
  const UnityStepContext bound = bind_unity_step_to_current_step(*f.service, line, task());
  EXPECT_EQ(bound.run_id(), "n3-1");
  EXPECT_EQ(bound.step(), line.steps.back());
}

AppErrorV1 drift_error() {
  return new_yox_production_error("project_drift", "The project changed. Reinspect it before assembly.");
}

// Its only parameter is a number. Failure texts take in text parameters only, so this error is
// reported by its bare code.
AppErrorV1 error_with_number_only() {
  AppErrorV1 error = new_app_error("kiv.x.failed", ErrorCategory::Internal, "errors.x.failed", "c");
  return app_error_with_param(std::move(error), "count", ParamValue(3));
}

TEST(RunEnd, OutcomesOnTheLine) {
  const std::string drift_text =
      "kiv.yox_production.project_drift \u2014 detail: The project changed. Reinspect it before assembly.";
  struct Case {
    std::string name;
    kiv::Result<void, AppErrorV1> outcome;
    bool prepared_sources;
    bool last_step_running;
    std::string phase;
    // Not compared in the success row, where the older error must still be there.
    std::optional<std::string> error;
    std::string last_state;
    std::string last_detail;
  };
  // Cancellation depends on whether sources were imported. Before that the line ends as
  // "cancelled" with the code as its error; afterwards it is "stopped" with no error. In both
  // cases the step's detail stays empty.
  const std::vector<Case> cases = {
      {"success", kiv::ok, true, true, "ready", std::nullopt, "succeeded", ""},
      {"drift failure", kiv::Err(drift_error()), true, true, "failed", drift_text, "failed", drift_text},
      {"failure after the step ended", kiv::Err(drift_error()), true, false, "failed", drift_text, "failed",
       drift_text},
      {"failure without text params", kiv::Err(error_with_number_only()), true, true, "failed",
       std::string("kiv.x.failed"), "failed", "kiv.x.failed"},
      {"cancelled before any import", kiv::Err(production_cancelled_error()), false, true, "cancelled",
       std::string("kiv.task.cancelled"), "stopped", ""},
      {"cancelled after the import", kiv::Err(production_cancelled_error()), true, true, "stopped", std::nullopt,
       "stopped", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    ProductionRun line = f.line("n3-1");
    line.phase = "ready";
    // An older error is planted so that the rows can tell keeping, replacing and clearing apart.
    // It is removed again for the row without sources.
    line.error = "an older failure";
    if (!c.prepared_sources) line.error.reset();
    if (c.prepared_sources) line.sources = {{"s1", SourceRole::Avatar, "Mika", "Mika", "0f", {}}};
    line.steps = {{"materials", "Import", c.last_step_running ? "running" : "succeeded", "", kT0,
                   c.last_step_running ? std::nullopt : std::optional<std::string>(kT0)}};
    f.clock->advance(std::chrono::seconds(5));

    // The job's own outcome is passed back unchanged as long as the final save works.
    auto ended = finish_production_task_on_run(*f.service, line, c.outcome);
    EXPECT_EQ(static_cast<bool>(ended), static_cast<bool>(c.outcome));
    if (!ended) {
      EXPECT_EQ(ended.error(), c.outcome.error());
    }
    EXPECT_EQ(line.phase, c.phase);
    if (c.outcome) {
      EXPECT_EQ(line.error, "an older failure");  // a success leaves the job's own members alone
    } else {
      EXPECT_EQ(line.error, c.error);
    }
    EXPECT_EQ(line.steps.back().state, c.last_state);
    EXPECT_EQ(line.steps.back().detail, c.last_detail);
    // A step that had already ended keeps its end time kT0, even when the failure turns its state
    // from succeeded to failed.
    EXPECT_EQ(line.steps.back().ended_at, c.last_step_running ? kT1 : kT0);
    auto stored = read_production_run(*f.service, "n3-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, line);
  }
}

TEST(RunEnd, AFailedFinalSaveReplacesTheJobsError) {
  ServiceFixture f;
  // The data folder must exist first, because a plain file is then written where the runs folder
  // belongs. With that in the way, no run can be saved.
  std::filesystem::create_directories(f.service->data_folder());
  kiv::test_support::write_text(f.service->runs_folder(), "not a folder");
  ProductionRun line = f.line("n3-1");
  auto ended = finish_production_task_on_run(*f.service, line, kiv::Err(drift_error()));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, "kiv.yox_production.store_failed");
  // The line in memory still takes the failed phase, although the caller gets the storage error
  // instead of the drift error.
  EXPECT_EQ(line.phase, "failed");

  // A job that succeeded also ends in an error if its line cannot be saved.
  auto success = finish_production_task_on_run(*f.service, line, kiv::ok);
  ASSERT_FALSE(success);
  EXPECT_EQ(success.error().code, "kiv.yox_production.store_failed");
}

TEST(RunEnd, StillsAreKeptOnSuccessOnly) {
  auto steps = std::make_shared<kiv::test::FakeProductionStepRunners>();
  ProductionServiceParts parts;
  parts.steps = steps;
  ServiceFixture f(parts);
  ProductionRun line = f.line("n3-1");
  ASSERT_FALSE(finish_production_task_on_run(*f.service, line, kiv::Err(drift_error())));
  // The fake records the calls made to it, so an empty list proves that the failed end asked for
  // no stills.
  EXPECT_TRUE(steps->calls().empty());
  ASSERT_TRUE(finish_production_task_on_run(*f.service, line, kiv::ok));
  EXPECT_EQ(steps->calls(), (std::vector<std::string>{"store_line_stills"}));
}

TEST(RunEnd, FailureTexts) {
  // The message given here becomes the "detail" parameter, which is why it appears under that name
  // in the text.
  AppErrorV1 two = new_yox_production_error("source_drift", "Mika changed.");
  two = app_error_with_param(std::move(two), "alpha", ParamValue("first"));
  two = app_error_with_param(std::move(two), "count", ParamValue(2));
  // Text parameters are listed by name, not in the order they were added: alpha was added after
  // detail but comes first. The number under "count" is left out.
  EXPECT_EQ(format_production_failure_text(two),
            "kiv.yox_production.source_drift \u2014 alpha: first; detail: Mika changed.");
  // Without parameters the text is the code alone, with no trailing dash.
  EXPECT_EQ(format_production_failure_text(new_app_error("kiv.a.b", ErrorCategory::Internal, "k", "c")), "kiv.a.b");
}

}  // namespace step_recorder_test
