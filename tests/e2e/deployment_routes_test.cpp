// The deployment methods of the provider binary on a fixture machine with
// Steam and without VRChat: the plan for desktop play, its execution with
// the confirmed digest (Steam kept, VRChat left to the user), and the
// refusals of a changed or malformed digest. The Windows stage runs it
// against the Windows build under Wine too (the deployment lock is there a
// session named mutex).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"
#include "e2e/serving_provider.hpp"

namespace deployment_routes_test {

namespace fs = std::filesystem;
using kiv::json::Value;

// In the raw string both backslashes survive, and JSON reads them as one: C:\Unity. Planning and
// execution share this text so that the confirmed digest belongs to the same intent.
const std::string kIntent = R"({"purposes":["desktop_play"],"editorRoot":"C:\\Unity"})";

// Both arguments are pasted in without JSON escaping, so they must not contain quotes or
// backslashes.
std::string execute_extra(const std::string& command_id, const std::string& digest) {
  return R"(,"kind":"command","commandId":")" + command_id + R"(","params":{"intent":)" + kIntent +
         R"(,"confirmedDigest":")" + digest + R"("})";
}

TEST(ProviderDeployment, PlansAndExecutesDesktopPlayWithSteamPresent) {
  // The locals are destroyed in reverse order, so the provider object goes before the task
  // directory, the registry entry and the machine tree. Keep it declared last.
  kiv::test::TempTree machine;
  fs::create_directories(machine / "Steam");
  // The unnamed stream closes at the end of this statement, so the file is complete on disk before
  // the provider starts.
  std::ofstream(machine / "Steam" / "steam.exe") << "MZ stand-in";
  std::vector<std::string> environment = kiv::test::machine_folders_environment(machine.path());
  environment.push_back(kiv::test::steam_registry_variable(machine.path(), machine / "Steam"));
  const kiv::test::SteamInPrefixRegistry registry(machine / "Steam");
  kiv::test_support::TempDir dir;
  kiv::test::EnvironmentProvider provider(dir.path() / "tasks.db", environment);

  const Value planned = provider.call("p1", "environment.planDeployment",
                                      R"(,"kind":"query","params":{"intent":)" + kIntent + "}");
  ASSERT_EQ(planned["ok"], true) << planned;
  const Value& plan = planned["value"]["deploymentPlan"];
  ASSERT_EQ(plan["steps"].size(), 2u) << plan;
  EXPECT_EQ(plan["steps"][0]["component"], "steam");
  EXPECT_EQ(plan["steps"][0]["action"], "retain");
  EXPECT_EQ(plan["steps"][1]["component"], "vrchat");
  EXPECT_EQ(plan["steps"][1]["action"], "manual_install");
  // With Steam retained and VRChat left for manual installation, the plan has nothing to download,
  // so both fields are JSON null.
  EXPECT_EQ(plan["installer"], nullptr);
  EXPECT_EQ(plan["downloadPolicy"], nullptr);
  EXPECT_EQ(plan["prerequisitesReady"], false);
  const std::string digest = plan["digest"].get<std::string>();
  // Checked before going on because the altered copies below write to positions 0 and 5.
  ASSERT_EQ(digest.size(), 64u);

  // One changed digit: accepted, then refused by the task before any step.
  std::string changed = digest;
  // A leading '0' becomes '1' and any other character becomes '0', so the copy differs from the
  // digest while its length stays the same.
  changed[0] = changed[0] == '0' ? '1' : '0';
  std::string upper = digest;
  upper[5] = 'A';
  // The capital letter makes the request itself fail, with no task to follow. The whole response
  // is compared, so an added error field breaks this too; the correlation id is "corr-" plus the
  // request id.
  const Value refused = provider.call("x0", "environment.executeDeployment", execute_extra("dep-0", upper));
  EXPECT_EQ(refused, Value::parse(R"({"contractVersion":"0.1","requestId":"x0","ok":false,"error":{
      "schemaVersion":1,"code":"kiv.deployment.invalid_confirmation","category":"validation",
      "messageKey":"errors.deployment.failed","recoverable":true,"retryable":false,
      "correlationId":"corr-x0"}})"));

  // The true digest is still accepted after the refusal above. Here ok only means that a task was
  // started; its outcome arrives through the events.
  const Value executed = provider.call("x1", "environment.executeDeployment", execute_extra("dep-1", digest));
  ASSERT_EQ(executed["ok"], true) << executed;
  EXPECT_EQ(executed["value"]["schemaVersion"], "kiv.environment-deployment/v0.1");
  EXPECT_EQ(executed["value"]["operation"], "environment.executeDeployment");
  EXPECT_EQ(executed["value"]["correlationId"], "corr-x1");
  const std::string task_id = executed["value"]["taskId"].get<std::string>();

  std::vector<Value> events = provider.events_until("task.completed", task_id);
  std::vector<std::string> kinds;
  std::vector<std::string> progress_keys;
  Value completed;
  for (const Value& event : events) {
    // The events are filtered by task so that one from another task cannot enter the checks.
    if (event["taskId"] != task_id) continue;
    kinds.push_back(event["kind"].get<std::string>());
    // The whole event is kept as text, so the search below finds the message key wherever it sits
    // in the event.
    if (event["kind"] == "task.progressed") progress_keys.push_back(event.dump());
    if (event["kind"] == "task.completed") completed = event;
  }
  // Calling front() on an empty vector is undefined, hence the assertion first.
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "task.accepted");
  bool retain_reported = false;
  for (const std::string& text : progress_keys) {
    if (text.find("deployment.actions.retain") != std::string::npos) retain_reported = true;
  }
  EXPECT_TRUE(retain_reported);
  // The manual VRChat step does not fail the task: it ends with warnings and names that step as
  // the next one for the user.
  EXPECT_EQ(completed["state"], "succeeded_with_warnings") << completed;
  EXPECT_EQ(completed["payload"]["outcome"], "manual_required") << completed;
  EXPECT_EQ(completed["payload"]["nextStep"]["component"], "vrchat");

  // This digest is well formed, so the request is accepted and the mismatch shows only when the
  // task ends as failed.
  const Value stale = provider.call("x2", "environment.executeDeployment", execute_extra("dep-2", changed));
  ASSERT_EQ(stale["ok"], true) << stale;
  const std::string stale_id = stale["value"]["taskId"].get<std::string>();
  // If no matching event arrives this stays null, and the state check below fails instead of
  // passing unnoticed.
  Value stale_end;
  for (const Value& event : provider.events_until("task.completed", stale_id)) {
    if (event["taskId"] == stale_id && event["kind"] == "task.completed") stale_end = event;
  }
  EXPECT_EQ(stale_end["state"], "failed") << stale_end;
  EXPECT_NE(stale_end.dump().find("kiv.deployment.plan_changed"), std::string::npos) << stale_end;
  provider.finish();
}

}  // namespace deployment_routes_test
