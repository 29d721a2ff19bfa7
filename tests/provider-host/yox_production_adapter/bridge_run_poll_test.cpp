/*
 * Tests two parts of waiting for a bridge run: the poll, which reports progress and asks about
 * cancellation, and the classification that turns a failed run into an error for the user. The
 * poll is driven by a clock that the test moves by hand, so nothing really waits. The
 * classification takes the failure together with the command's log under .kiv/logs, and text found
 * there can outrank the failure itself.
 */
#include "provider-host/yox_production_adapter/bridge_run_poll.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "support/temp_dir.hpp"

namespace bridge_run_poll_test {

namespace fs = std::filesystem;
using kiv::unity_bridge::BridgeRunError;

class RecordingStep final : public kiv::provider_host::ProductionStepContext {
 public:
  std::string step_key() const override { return "inspect"; }
  void report_unity_progress(const kiv::orchestrator::UnityProgress& progress) override { reports.push_back(progress); }
  bool is_work_project_task_cancelled() override { return cancelled; }
  kiv::orchestrator::AppErrorV1 task_cancelled_error() override {
    kiv::orchestrator::AppErrorV1 e;
    e.code = "kiv.task.cancelled";
    return e;
  }
  std::vector<kiv::orchestrator::UnityProgress> reports;
  bool cancelled = false;
};

// Sleeping just moves the time on. The interface's methods are const, hence the mutable time
// point; it starts at one hour, away from the zero of a default time point.
class ManualClock final : public kiv::provider_host::WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return at; }
  void sleep_for(std::chrono::steady_clock::duration d) const override { at += d; }
  mutable std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
};

std::string detail_of(const kiv::orchestrator::AppErrorV1& error) {
  return std::get<std::string>(error.params->at("detail"));
}

TEST(BridgePoll, ReportsAtMostTwiceASecondAndAnswersCancellation) {
  kiv::test_support::TempDir dir;
  kiv::provider_host::BridgePollState state;
  // The 4 given here comes back as the total of the first report.
  state.log = kiv::unity_bridge::bridge_run_paths(dir.path(), "run-1", 4, std::make_shared<kiv::orchestrator::SystemClock>());
  kiv::test_support::write_text(dir.path() / ".kiv/logs/run-1.log", "Start importing Assets/a.png using Guid\n");
  ManualClock clock;
  RecordingStep step;
  EXPECT_FALSE(kiv::provider_host::poll_bridge_run(state, clock, step));  // due at once
  ASSERT_EQ(step.reports.size(), 1u);
  EXPECT_EQ(step.reports[0].total, std::optional<std::uint32_t>(4));
  // Set before the next poll is due, so the false answer 1 ms short of it shows that cancellation
  // is not even asked about. At 499 + 1 = 500 ms the poll is due again: it reports once more and
  // answers true.
  step.cancelled = true;
  clock.at += std::chrono::milliseconds(499);
  EXPECT_FALSE(kiv::provider_host::poll_bridge_run(state, clock, step));  // not due: no report, no question
  EXPECT_EQ(step.reports.size(), 1u);
  clock.at += std::chrono::milliseconds(1);
  EXPECT_TRUE(kiv::provider_host::poll_bridge_run(state, clock, step));
  EXPECT_EQ(step.reports.size(), 2u);
}

// Returns exactly the number of bytes asked for. The cut may fall in the middle of a line, so the
// last byte becomes a line break and text added afterwards starts a line of its own. bytes must be
// above zero, since back() needs a character.
std::string filler(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "Refreshing native plugins compatible for Editor in 1.00 ms\n";
  out.resize(bytes);
  out.back() = '\n';
  return out;
}

TEST(BridgeFailure, ClassificationFromTheLog) {
  const std::string compile = "Unity could not compile the prepared project. Resolve the reported package or script "
                              "dependency, then reinspect the retained project.";
  std::string ten_errors;
  std::string eight_kept;
  for (int i = 0; i < 10; ++i) {
    // The log gets each line with blanks around it and a carriage return, the expected text has it
    // trimmed, and only the errors of S0 to S7 are kept.
    std::string line = "Assets/S" + std::to_string(i) + ".cs(1,1): error CS0246: missing";
    ten_errors += "  " + line + " \r\n";
    if (i < 8) eight_kept += "\n" + line;
  }
  struct Case {
    const char* name;
    BridgeRunError failure;
    std::optional<std::string> log;
    const char* code;
    std::string detail;
  };
  const BridgeRunError timed_out = BridgeRunError::of(BridgeRunError::Kind::TimedOut);
  // The place in the log matters. A licence message is found with 700 KiB after it, but a compile
  // error there is not, and neither is a package manager message with 600 KiB after it; those two
  // count near the end of the log. When no known text is found, the failure's own message is used,
  // such as the budget text for a time-out.
  const std::vector<Case> cases = {
      {"licence in the head of a long log", timed_out,
       "No valid Unity Editor license found\n" + filler(700 * 1024), "kiv.yox_production.unity_license_unavailable",
       "Activate this Editor's license in Unity Hub, then retry preparation. Selected materials are retained."},
      {"package manager only before the tail", timed_out,
       filler(70 * 1024) + "Failed to start the Unity Package Manager local server\n" + filler(600 * 1024),
       "kiv.yox_production.bridge_failed", "Unity did not finish within the budget"},
      {"package manager in the tail", timed_out, filler(1024) + "UpmClient::Connect -- Could not connect to IPC stream",
       "kiv.yox_production.unity_package_manager_unavailable",
       "Unity's Package Manager service did not start. Allow UnityPackageManager.exe in antivirus software if it is "
       "blocked, then reinspect the retained project. Selected materials are retained."},
      {"compile error only before the tail", timed_out,
       "x.cs(1,1): error CS1002: ; expected\n" + filler(100 * 1024) + filler(600 * 1024),
       "kiv.yox_production.bridge_failed", "Unity did not finish within the budget"},
      {"ten errors keep eight", BridgeRunError::unity_exited(true, 1), filler(1000) + ten_errors,
       "kiv.yox_production.unity_compile_failed", compile + eight_kept},
      {"a repeated error is one line", timed_out,
       "a.cs(1,1): error CS1: x\na.cs(1,1): error CS1: x\n  a.cs(1,1): error CS1: x",
       "kiv.yox_production.unity_compile_failed", compile + "\na.cs(1,1): error CS1: x"},
      {"exit code in decimal", BridgeRunError::unity_exited(true, 3), "nothing known\n",
       "kiv.yox_production.bridge_failed", "Unity exited unsuccessfully (3)"},
      {"no log", BridgeRunError::of(BridgeRunError::Kind::ResultMissing), std::nullopt,
       "kiv.yox_production.bridge_failed", "Unity did not write a bridge result"},
      {"cleanup unverified ignores the log", BridgeRunError::of(BridgeRunError::Kind::CleanupUnverified),
       "License is not active", "kiv.yox_production.process_cleanup_unverified",
       "Close the dedicated Editor and any creator helper before reviewing a manual restore. The protected snapshot "
       "is retained."},
  };
  for (const Case& c : cases) {
    kiv::test_support::TempDir dir;
    // Without a log text the file is not created, so the classification has to manage with nothing
    // to read.
    if (c.log) kiv::test_support::write_text(dir.path() / ".kiv/logs/cmd-1.log", *c.log);
    RecordingStep step;
    auto error = kiv::provider_host::classify_bridge_run_failure(c.failure, step, dir.path(), "cmd-1");
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(detail_of(error), c.detail) << c.name;
  }
}

TEST(BridgeFailure, StoppedRunIsTheCancelledTask) {
  kiv::test_support::TempDir dir;
  // For a run that timed out this text would give a compile failure; a cancelled run gives the
  // step's own error instead.
  kiv::test_support::write_text(dir.path() / ".kiv/logs/cmd-1.log", "error CS1: x\n");
  RecordingStep step;
  auto error = kiv::provider_host::classify_bridge_run_failure(BridgeRunError::of(BridgeRunError::Kind::Cancelled),
                                                               step, dir.path(), "cmd-1");
  EXPECT_EQ(error.code, "kiv.task.cancelled");
}

}  // namespace bridge_run_poll_test
