// The bridge runner services use: the Editor-backed one runs the core entry
// point under its own limit; the fake answers from its queue and records.
#include "unity-bridge/bridge/bridge_runner.hpp"

#include <gtest/gtest.h>

#include "orchestrator/process/fake_process_runner.hpp"
#include "support/temp_dir.hpp"

namespace bridge_runner_test {

using namespace kiv::unity_bridge;
using kiv::orchestrator::BridgeOperation;
using kiv::orchestrator::ChildProcessOptions;
using kiv::orchestrator::FakeProcessRunner;
using kiv::orchestrator::ProcessError;
using kiv::orchestrator::ProcessOutput;
using kiv::orchestrator::StopCheck;
using kiv::test_support::TempDir;

// The fake process runner starts no Unity, so this pins what the bridge runner hands to the
// process layer and how it reads the outcome.
TEST(EditorBridgeRunner, CoreEntryPointUnderItsOwnLimit) {
  TempDir dir;
  auto processes = std::make_shared<FakeProcessRunner>();
  bool probe_handed_on = false;
  // Exit code 0 with a drained job looks like success, but the handler writes no result file. The
  // run therefore has to end as ResultMissing: a good exit code does not stand in for a result.
  processes->set_handler([&](const ChildProcessOptions&, const StopCheck& stop) -> kiv::Result<ProcessOutput, ProcessError> {
    probe_handed_on = stop();
    ProcessOutput out;
    out.exit_code = 0;
    out.job_drained = true;
    return out;
  });
  BridgeCommand request;
  request.command_id = "yox-like";
  request.operation = BridgeOperation::YoxFtPatch;

  // A limit of zero seconds does not mean "no limit" or "at once"; it selects the default of 1200
  // seconds.
  EditorBridgeRunner unlimited("/unity", processes, std::chrono::seconds(0));
  EXPECT_EQ(unlimited.time_limit(), std::chrono::seconds(1200));
  // This stop check answers true, so probe_handed_on turns true if the caller's own check reaches
  // the process runner.
  auto r = unlimited.run(dir.path(), request, [] { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BridgeRunError::Kind::ResultMissing);
  EXPECT_TRUE(probe_handed_on);
  const auto run = processes->runs().back();
  EXPECT_EQ(run.arguments[5], "Kiv.Editor.Bridge.BridgeEntryPoint.Run");
  EXPECT_EQ(run.arguments[0], "-batchmode");
  EXPECT_EQ(run.run_time_limit, std::chrono::seconds(1200));

  EditorBridgeRunner limited("/unity", processes, std::chrono::seconds(30));
  (void)limited.run(dir.path(), request);
  // Without a stop check the handler can still call stop(), which answers false and overwrites the
  // true left by the first run.
  EXPECT_EQ(processes->runs().back().run_time_limit, std::chrono::seconds(30));
  EXPECT_FALSE(probe_handed_on);
}

TEST(FakeBridgeRunner, AnswersInOrderThenEchoes) {
  FakeBridgeRunner runner;
  // One queued answer serves the first call. With the queue empty, the second call succeeds and
  // echoes the request's version and id.
  runner.push(kiv::Err(BridgeRunError::of(BridgeRunError::Kind::TimedOut)));
  BridgeCommand request;
  request.schema_version = 3;
  request.command_id = "job-1";
  auto first = runner.run("/p", request);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "Unity did not finish within the budget");
  auto second = runner.run("/q", request);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->schema_version, 3);
  EXPECT_EQ(second->command_id, "job-1");
  // The failed call is recorded too, so the echoed one sits at index 1.
  ASSERT_EQ(runner.calls().size(), 2u);
  EXPECT_EQ(runner.calls()[1].project_root, "/q");
  EXPECT_EQ(runner.calls()[1].request, request);
}

}  // namespace bridge_runner_test
