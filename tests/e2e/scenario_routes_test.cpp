// The scenario and manager-apps methods of the provider binary: the play
// setup listing, a play setup guide and a purpose scenario, and, on a
// fixture machine with Steam and the Creator Companion only, the manager
// applications and the installation check of desktop play with PC avatars.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"

namespace scenario_routes_test {

namespace fs = std::filesystem;
using kiv::json::Value;

// Builds a fragment, not a whole JSON object: the leading comma means it has to follow another
// member, and the closing brace is left to the text it is put into. `params` is pasted in
// unescaped, so it must already be valid JSON; `query("{}")` gives `,"kind":"query","params":{}`.
std::string query(const std::string& params) { return R"(,"kind":"query","params":)" + params; }

// Keeps the list's order and any duplicates, so comparing the result with a vector checks the
// number and sequence of steps as well as their names. Each item needs a string `id`; another type
// makes `get` throw and fails the test.
std::vector<std::string> ids_of(const Value& list) {
  std::vector<std::string> ids;
  for (const Value& item : list) ids.push_back(item["id"].get<std::string>());
  return ids;
}

TEST(ProviderScenarios, ListsPlaySetupsAndAnswersGuides) {
  // Nothing is put into this tree, so the answers below do not rest on any software in it. It is
  // declared before the provider and so outlives it, since locals are destroyed in reverse order.
  kiv::test::TempTree machine;
  kiv::test_support::TempDir dir;
  kiv::test::EnvironmentProvider provider(dir.path() / "tasks.db",
                                          kiv::test::machine_folders_environment(machine.path()));

  const Value listed = provider.call("l1", "environment.listPlaySetups", query(R"({"schemaVersion":"0.2"})"));
  ASSERT_EQ(listed["ok"], true) << listed;
  const Value& setups = listed["value"];
  EXPECT_EQ(setups["schemaVersion"], "kiv.scenario-environment/v0.2");
  EXPECT_EQ(setups["platforms"].size(), 3u);
  EXPECT_EQ(setups["devices"].size(), 15u);
  EXPECT_EQ(setups["connections"].size(), 17u);
  // Compared as text, so the order of the members and of the connections counts too, not just
  // their values.
  EXPECT_EQ(kiv::json::write_compact(setups["devices"][1]),
            R"({"id":"pico","name":"PICO","connections":["pico-connect","steam-link","virtual-desktop","alvr","standalone"],"store":"pico"})");

  const Value guide = provider.call(
      "g1", "environment.getScenarioSop",
      query(R"({"schemaVersion":"0.2","selection":{"platform":"vrchat","device":"pico","connection":"pico-connect"}})"));
  ASSERT_EQ(guide["ok"], true) << guide;
  EXPECT_EQ(guide["value"]["schemaVersion"], "kiv.scenario-environment/v0.2");
  EXPECT_EQ(guide["value"]["engine"], Value::parse(R"({"kind":"route","route":"pico_pcvr"})"));
  EXPECT_EQ(guide["value"]["requirements"], Value::parse(R"(["pico_runtime","steam","steamvr","vrchat"])"));
  EXPECT_EQ(ids_of(guide["value"]["steps"]), (std::vector<std::string>{"steam", "steam-sign-in", "platform",
                                                                       "connection-pc", "connection-headset", "launch"}));
  // Index 3 is `connection-pc` in the list above. Its check names two of the guide's four
  // requirements.
  EXPECT_EQ(guide["value"]["steps"][3]["verification"], "Check local software presence for `pico_runtime` and `steamvr`.");

  // The same method takes a `scenario` under version 0.1 where the guide took a `selection` under
  // 0.2, and the reply's schema version follows the request's.
  const Value scenario = provider.call("s1", "environment.getScenarioSop",
                                       query(R"({"schemaVersion":"0.1","scenario":{"scenario":"quest_avatar"}})"));
  ASSERT_EQ(scenario["ok"], true) << scenario;
  EXPECT_EQ(scenario["value"]["schemaVersion"], "kiv.scenario-environment/v0.1");
  EXPECT_EQ(ids_of(scenario["value"]["steps"]),
            (std::vector<std::string>{"check", "install", "unity-license", "materials", "assembly", "sdk", "recovery"}));
  EXPECT_EQ(scenario["value"]["requirements"], Value::parse(R"(["android_modules","unity_editor"])"));
  EXPECT_EQ(scenario["value"]["licenseRequiredFor"], "editor_execution");

  // Repeats the accepted `s1` request with one more key. A null `selection` is still refused, so
  // it is the key's presence that counts, not its value.
  const Value second_key = provider.call(
      "s2", "environment.getScenarioSop",
      query(R"({"schemaVersion":"0.1","scenario":{"scenario":"quest_avatar"},"selection":null})"));
  EXPECT_EQ(second_key["ok"], false);
  EXPECT_EQ(second_key["error"]["code"], "kiv.scenario.invalid_params");
  EXPECT_EQ(second_key["error"]["messageKey"], "errors.scenario.failed");
  provider.finish();
}

TEST(ProviderScenarios, ManagerAppsAndTheInstallationCheckOnAMachineWithSteamOnly) {
  kiv::test::TempTree machine;
  fs::create_directories(machine / "Steam");
  // An `ofstream` does not create folders, hence the call before it. The temporary closes at the
  // end of the statement, so the content is on disk before the provider starts.
  std::ofstream(machine / "Steam" / "steam.exe") << "MZ stand-in";
  const fs::path vcc = machine / "local" / "Programs" / "VRChat Creator Companion" / "CreatorCompanion.exe";
  fs::create_directories(vcc.parent_path());
  std::ofstream(vcc) << "MZ stand-in";
  std::vector<std::string> environment = kiv::test::machine_folders_environment(machine.path());
  // Has to be added before the provider is constructed, as the list is handed over there.
  environment.push_back(kiv::test::steam_registry_variable(machine.path(), machine / "Steam"));
  kiv::test_support::TempDir dir;
  kiv::test::EnvironmentProvider provider(dir.path() / "tasks.db", environment);

  const Value apps = provider.call("m1", "environment.inspectManagerApps", query("{}"));
  ASSERT_EQ(apps["ok"], true) << apps;
  const Value& record = apps["value"]["managerApps"];
  EXPECT_EQ(record["schemaVersion"], "kiv.manager-apps/v0.1");
  // Stops the test on a wrong size, because the fixed indexes below would otherwise read past the
  // end of a const array.
  ASSERT_EQ(record["apps"].size(), 3u) << record;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(record["apps"][1], (Value{{"component", "vcc"}, {"presence", "found"}, {"path", vcc.string()}}));
  EXPECT_EQ(record["apps"][2], Value::parse(R"({"component":"alcom","presence":"not_found","path":null})"));
  const Value refused = provider.call("m2", "environment.inspectManagerApps", query(R"({"x":1})"));
  EXPECT_EQ(refused["error"]["code"], "kiv.manager_apps.invalid_params");
  EXPECT_EQ(refused["error"]["messageKey"], "errors.playSession.unavailable");

  // The raw string keeps both backslashes and JSON parsing reduces them to one, so the editor root
  // arrives as `C:\Unity`.
  const Value checked =
      provider.call("c1", "environment.checkScenarioEnvironment",
                    query(R"({"schemaVersion":"0.1","intent":{"purposes":["desktop_play","pc_avatar"],"editorRoot":"C:\\Unity"}})"));
  ASSERT_EQ(checked["ok"], true) << checked;
  const Value& answer = checked["value"];
  EXPECT_EQ(answer["schemaVersion"], "kiv.scenario-environment/v0.1");
  EXPECT_EQ(answer["intent"]["purposes"], Value::parse(R"(["desktop_play","pc_avatar"])"));
  std::vector<std::string> components;
  for (const Value& observation : answer["observations"]) components.push_back(observation["component"].get<std::string>());
  // The two purposes yield one merged list; its order is what ties index 0 to Steam and index 2 to
  // VRChat below.
  EXPECT_EQ(components, (std::vector<std::string>{"steam", "unity_editor", "vrchat"}));
  EXPECT_EQ(answer["observations"][0]["presence"], "verified") << answer;
  // No VRChat was laid down in the fixture. Any presence other than `verified` passes, so the
  // exact word is left open.
  EXPECT_NE(answer["observations"][2]["presence"], "verified") << answer;
  EXPECT_EQ(answer["softwareReady"], false);
  EXPECT_EQ(answer["licenseState"], "not_checked");
  EXPECT_EQ(answer["performed"], "software_check_only");
  EXPECT_EQ(answer["nextAction"], "plan_installation");
  // The answer names planning an installation as the next action, yet the check itself must not
  // have begun one.
  EXPECT_EQ(answer["installationStarted"], false);
  provider.finish();
}

}  // namespace scenario_routes_test
