// The production editor override ("KIV_UNITY_EDITOR") through the built
// binary, over a data root with the fixture library: the named Editor (a PE
// stand-in of 2022.3.22f1 outside the editors root) is listed among the
// production editors and the Unity licence check runs on it; unset or empty,
// no editor is known, the check is refused and start-up goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/pe_version_builder.hpp"
#include "support/temp_dir.hpp"

namespace unity_editor_override_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// The library machine (a data root with the fixture library, so the
// production service starts) with an Editor outside the editors root.
struct OverrideMachine : kiv::test::LibraryMachine {
  fs::path editor = dir.path() / "Custom Unity" / "Unity.exe";

  OverrideMachine() {
    // A file this machine cannot start: the check reaches the Editor's run.
    kiv::test_support::write_text(editor, kiv::test_support::build_editor_executable("2022.3.22f1", "2022.3.22.0"));
  }
  std::vector<std::string> environment_with(const std::optional<std::string>& override_value) const {
    std::vector<std::string> env = environment();
    env.push_back("KIV_UNITY_EDITORS_ROOT=" + (dir.path() / "editors").string());
    if (override_value) env.push_back("KIV_UNITY_EDITOR=" + *override_value);
    return env;
  }
};

std::string check_params(const fs::path& editor) {
  Value params{{"schemaVersion", "0.1"}, {"editorPath", editor.string()}};
  return R"(,"kind":"command","commandId":"check-1","params":)" + params.dump();
}

const std::string kListQuery = R"(,"kind":"query","params":{"schemaVersion":"0.1"})";

TEST(UnityEditorOverride, TheNamedEditorIsListedAndItsLicenceCheckRuns) {
  OverrideMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment_with(machine.editor.string()));

  const Value listed = provider.call("l", "yox.production.list", kListQuery);
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"]["editors"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"]["editors"][0]["version"], "2022.3.22f1");
  EXPECT_EQ(fs::path(listed["value"]["editors"][0]["path"].get<std::string>()), fs::canonical(machine.editor));

  const Value accepted = provider.call("c", "environment.checkUnityLicense", check_params(machine.editor));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  Value completed;
  for (const Value& event : provider.events_until("task.completed", task_id)) {
    if (event["kind"] == "task.completed" && event["taskId"] == task_id) completed = event;
  }
  ASSERT_FALSE(completed.is_null());
  EXPECT_EQ(completed["state"], "succeeded_with_warnings") << completed.dump();
  EXPECT_EQ(completed["payload"]["state"], "unknown") << completed.dump();
  EXPECT_EQ(completed["payload"]["editorVersion"], "2022.3.22f1");
  EXPECT_EQ(completed["payload"]["reason"], "Unity could not be started.");

  // The licence snapshot reports the check it stored.
  const Value snapshot = provider.call("s", "environment.unityLicense", kListQuery);
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["lastCheck"]["state"], "unknown") << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["lastCheck"]["editorVersion"], "2022.3.22f1");
  EXPECT_EQ(snapshot["value"]["lastCheck"]["checkedAt"], completed["payload"]["checkedAt"]);
  provider.finish();
}

TEST(UnityEditorOverride, UnsetOrEmptyKnowsNoEditorAndStartUpGoesOn) {
  OverrideMachine machine;
  const std::vector<std::optional<std::string>> values = {std::nullopt, std::string()};
  for (const auto& value : values) {
    SCOPED_TRACE(value ? "empty" : "unset");
    kiv::test_support::TempDir run;
    EnvironmentProvider provider(run.path() / "tasks.db", machine.environment_with(value));
    const Value listed = provider.call("l", "yox.production.list", kListQuery);
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_EQ(listed["value"]["editors"], Value::array());
    const Value refused = provider.call("c", "environment.checkUnityLicense", check_params(machine.editor));
    EXPECT_EQ(refused["error"]["code"], "kiv.unity_license.editor_unavailable") << refused.dump();
    provider.finish();
  }
}

}  // namespace unity_editor_override_test
