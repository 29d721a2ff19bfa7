// The "tools." methods: the strict request checks of both method pairs,
// the catalogue lookups that keep the pairs' tool ids apart, and the answers
// of sessions over a scripted tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/time/clock.hpp"
#include "project-manager/tool_sessions/tool_session.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/tool_routes/tool_routes.hpp"
#include "support/fake_tool_launcher.hpp"

namespace tool_routes_test {

using kiv::json::Value;
using namespace kiv::provider_host;
using namespace kiv::project_manager;
using kiv::testing::FakeToolLauncher;

// The command id is an optional JSON value: nullopt leaves the member out, which a query needs,
// while other values are sent as they are.
Value tool_request(const char* method, const char* kind, Value params, std::optional<Value> command_id) {
  Value payload{{"contractVersion", "0.1"}, {"requestId", "r1"}, {"correlationId", "c1"},
                {"kind", kind},             {"method", method},  {"params", std::move(params)}};
  if (command_id) payload["commandId"] = *command_id;
  return payload;
}

std::string code_of(const Value& envelope) {
  return envelope["ok"] == true ? "ok" : envelope["error"]["code"].get<std::string>();
}

// Takes the payload by value, so the caller's request stays unchanged and one valid request can
// serve as the base of many cases.
Value with(Value payload, const char* key, Value value) {
  payload[key] = std::move(value);
  return payload;
}

// Also works on a copy; it removes the member altogether, which is a different case from an empty
// or null value.
Value without(Value payload, const char* key) {
  payload.erase(key);
  return payload;
}

TEST(ToolCatalogueLookups, WholeIdsOfOneTableOnly) {
  ASSERT_EQ(steam_tool_table().size(), 12u);
  ASSERT_EQ(installer_tool_table().size(), 4u);
  const SteamToolEntry* vrchat = lookup_external_tool_entry("vrchat");
  ASSERT_NE(vrchat, nullptr);
  EXPECT_EQ(vrchat->app_id, "438100");
  // The match is exact: another case, a trailing space, a mere prefix and the empty id find
  // nothing, and neither does an id that belongs to the installer table.
  for (const char* id : {"VRChat", "vrchat ", "vrc", "", "slimevr"}) {
    EXPECT_EQ(lookup_external_tool_entry(id), nullptr) << id;
  }
  // The same separation in the other direction: a Steam tool's id is unknown to the installer
  // lookup.
  EXPECT_EQ(lookup_installer_tool_entry("vrcft"), nullptr);
  ASSERT_NE(lookup_installer_tool_entry("slimevr"), nullptr);
  EXPECT_TRUE(lookup_installer_tool_entry("slimevr")->run_elevated);
  // SteamVR starts a program inside a sub-folder; its process name is the file's.
  const SteamToolEntry* steamvr = lookup_external_tool_entry("steamvr");
  ASSERT_NE(steamvr, nullptr);
  EXPECT_EQ(steamvr->exe_relative_path, "bin/win64/vrstartup.exe");
  // The name has no folder part, so it can be compared with a process name directly.
  EXPECT_EQ(steamvr->exe_name_lower, "vrstartup.exe");
  // Every row is found by its own id; the keys and their order.
  std::string keys;
  for (const auto& row : steam_tool_table()) {
    // Compares addresses, not contents: the lookup must return the row inside the table. This also
    // rules out duplicate ids, since two rows with one id would share a single result and one of
    // them would fail here.
    EXPECT_EQ(lookup_external_tool_entry(row.id), &row);
    keys += std::string(row.id) + " ";
  }
  for (const auto& row : installer_tool_table()) {
    EXPECT_EQ(lookup_installer_tool_entry(row.tool_id), &row);
    keys += std::string(row.tool_id) + " ";
  }
  // Pins the order as well as the ids: the twelve Steam rows come first, then the four installer
  // rows.
  EXPECT_EQ(keys,
            "vrcft space advanced toolkit oyasumi translator chilloutvr reborn vrchat steamvr desktopplus fpsvr "
            "slimevr vrct vrcx vrcs ");
}

TEST(ToolSessionStartUp, OneSessionPerRowOverItsLauncher) {
  EnvironmentService environment;
  // An empty registry keeps the test independent of the programs installed on the machine that
  // runs it.
  environment.defaults.registry = std::make_shared<kiv::platform::EmptyRegistrySource>();
  for (const auto& row : steam_tool_table()) {
    // The observers and probes must be in the environment, keyed by their row's id, before the
    // session tables are built from it.
    environment.steam_tools.emplace(std::string(row.id), new_external_tool_observer(environment.defaults, row));
  }
  for (const auto& row : installer_tool_table()) {
    environment.installer_tools.emplace(row.tool_id, new_tool_install_probe(environment.defaults.registry, row));
  }
  const auto tables = build_tool_session_tables(environment, kiv::orchestrator::make_system_clock());
  ASSERT_EQ(tables->external_tools.size(), 12u);
  ASSERT_EQ(tables->installer_tools.size(), 4u);
  for (const auto& row : steam_tool_table()) {
    const auto session = tables->external_tools.find(row.id);
    ASSERT_NE(session, tables->external_tools.end()) << row.id;
    // The key and the session's own id must agree; a session filed under another tool's key would
    // pass the lookup above but fail here.
    EXPECT_EQ(session->second->session().tool_id(), row.id);
  }
  for (const auto& row : installer_tool_table()) {
    ASSERT_TRUE(tables->installer_tools.contains(row.tool_id)) << row.tool_id;
  }
  // A session answers through its row's launcher: the Steam tool's state.
  const auto answer = snapshot_external_tool_session(*tables->external_tools.at("steamvr"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->tool_id, "steamvr");
  // Expected with the empty registry supplied above. The snapshot still succeeds, so a Steam that
  // is not ready is a state and not an error.
  EXPECT_FALSE(answer->steam_ready);
}

// No session tables are passed, so "unavailable" marks a request that passed the checks. Most
// cases change one thing in a valid request, which ties a refusal to that change.
TEST(ToolRoutes, RequestsAreCheckedBeforeTheSessions) {
  // Valid base requests, one for each shape; the cases below edit copies of them.
  const Value act = tool_request("tools.actConnection", "command", {{"toolId", "vrcft"}, {"action", "start"}}, "cmd-1");
  const Value observe = tool_request("tools.observeConnection", "query", {{"toolId", "vrcft"}}, std::nullopt);
  const Value act_installer =
      tool_request("tools.actInstaller", "command", {{"toolId", "slimevr"}, {"action", "stop"}}, "cmd-1");
  const std::string ext = "kiv.external_tool.invalid_params";
  const std::string inst = "kiv.installer_tool.invalid_params";
  // The two pairs differ in more than their ids: reinstall is a known action on the Steam pair but
  // is refused on the installer pair, as is install. A command id is required on a command,
  // forbidden on a query and limited to 128 bytes. Extra members are refused both in the payload
  // and inside params.
  const struct {
    const char* name;
    Value payload;
    bool installer;
    std::string code;  // without sessions
  } cases[] = {
      {"valid act", act, false, "kiv.external_tool.unavailable"},
      {"valid observe", observe, false, "kiv.external_tool.unavailable"},
      {"valid installer act", act_installer, true, "kiv.installer_tool.unavailable"},
      {"no command id", without(act, "commandId"), false, ext},
      {"command id of 129 bytes", with(act, "commandId", std::string(129, 'a')), false, ext},
      {"command id of 128 bytes", with(act, "commandId", std::string(128, 'a')), false, "kiv.external_tool.unavailable"},
      {"command id with a slash", with(act, "commandId", "a/b"), false, ext},
      {"command id with a space", with(act, "commandId", "a b"), false, ext},
      {"empty command id", with(act, "commandId", ""), false, ext},
      {"query with a command id", with(observe, "commandId", "x"), false, ext},
      {"query kind on the act method", with(act, "kind", "query"), false, ext},
      {"extra payload member", with(observe, "extra", 1), false, ext},
      {"contract version", with(observe, "contractVersion", "0.2"), false, ext},
      {"empty request id", with(observe, "requestId", ""), false, ext},
      {"numeric correlation id", with(observe, "correlationId", 7), false, ext},
      {"extra param", with(observe, "params", {{"toolId", "vrcft"}, {"x", 1}}), false, ext},
      {"params not an object", with(observe, "params", "vrcft"), false, ext},
      {"tool id of the installer table", with(act, "params", {{"toolId", "slimevr"}, {"action", "start"}}), false, ext},
      {"tool id in another case", with(observe, "params", {{"toolId", "VRCFT"}}), false, ext},
      {"unknown action", with(act, "params", {{"toolId", "vrcft"}, {"action", "Start"}}), false, ext},
      {"reinstall on the Steam pair", with(act, "params", {{"toolId", "vrcft"}, {"action", "reinstall"}}), false,
       "kiv.external_tool.unavailable"},
      {"Steam tool on the installer pair", with(act_installer, "params", {{"toolId", "vrcft"}, {"action", "stop"}}),
       true, inst},
      {"install on the installer pair", with(act_installer, "params", {{"toolId", "slimevr"}, {"action", "install"}}),
       true, inst},
      {"reinstall on the installer pair",
       with(act_installer, "params", {{"toolId", "slimevr"}, {"action", "reinstall"}}), true, inst},
  };
  for (const auto& c : cases) {
    // The flag picks the handler, because each pair answers with its own code prefix.
    const Value answer = c.installer ? handle_installer_tool_request(nullptr, c.payload, "r1", "c1")
                                     : handle_external_tool_request(nullptr, c.payload, "r1", "c1");
    EXPECT_EQ(code_of(answer), c.code) << c.name;
    if (answer["ok"] == false) {
      // Both pairs share this message key, although their codes differ.
      EXPECT_EQ(answer["error"]["messageKey"], "errors.externalTool.unavailable") << c.name;
      // Derived from the code's ending: a refused request is "validation", while a valid one
      // without sessions is "unavailable".
      EXPECT_EQ(answer["error"]["category"], c.code.ends_with("invalid_params") ? "validation" : "unavailable")
          << c.name;
      EXPECT_FALSE(answer["error"].contains("params")) << c.name;
    }
  }
}

TEST(ToolRoutes, AnswersTheSessionsSnapshots) {
  // One scripted tool stands behind both sessions, so its launch count and its failure switch
  // apply to both.
  auto tool = std::make_shared<FakeToolLauncher>();
  // Time stands still at the epoch unless the test moves it, which makes capturedAt predictable
  // and lets whole snapshots be compared.
  auto clock = std::make_shared<kiv::orchestrator::FakeClock>();
  auto tables = std::make_shared<ToolSessionTables>();
  // Just one tool of each table gets a session, which leaves the other ids known to the catalogue
  // but not served.
  tables->external_tools["vrcft"] = std::make_shared<kiv::project_manager::ExternalToolService>(tool, clock, "vrcft");
  tables->installer_tools["vrcx"] = std::make_shared<kiv::project_manager::InstallerToolService>(tool, clock, "vrcx");
  const std::shared_ptr<const ToolSessionTables> served = tables;

  const Value act = tool_request("tools.actConnection", "command", {{"toolId", "vrcft"}, {"action", "start"}}, "cmd-1");
  const Value first = handle_external_tool_request(served, act, "r1", "c1");
  ASSERT_EQ(code_of(first), "ok");
  EXPECT_EQ(first["value"]["toolConnection"]["activity"], "starting");
  // The same command id twice: carried out once, answered with the current state.
  EXPECT_EQ(handle_external_tool_request(served, act, "r2", "c1")["value"]["toolConnection"], first["value"]["toolConnection"]);
  EXPECT_EQ(tool->launches().size(), 1u);
  // The same id with another action.
  const Value stop = with(act, "params", {{"toolId", "vrcft"}, {"action", "stop"}});
  // The command id stays bound to the action it first came with: "cmd-1" was a start, so a stop
  // under it is refused instead of being treated as a repeat.
  EXPECT_EQ(code_of(handle_external_tool_request(served, stop, "r3", "c1")), "kiv.external_tool.invalid_command");
  // A tool of the table without a session.
  EXPECT_EQ(code_of(handle_external_tool_request(served, with(act, "params", {{"toolId", "fpsvr"}, {"action", "start"}}),
                                                 "r4", "c1")),
            "kiv.external_tool.unavailable");

  const Value observe_installer = tool_request("tools.observeInstaller", "query", {{"toolId", "vrcx"}}, std::nullopt);
  const Value observed = handle_installer_tool_request(served, observe_installer, "r5", "c1");
  ASSERT_EQ(code_of(observed), "ok");
  // The answer takes its request id from the argument "r5", not from the payload, which still says
  // "r1".
  EXPECT_EQ(observed["requestId"], "r5");
  // Comparing the compact text also fixes the member order and shows that unknown values are sent
  // as null rather than left out. The start sent to vrcft above leaves this session idle.
  EXPECT_EQ(kiv::json::write_compact(observed["value"]),
            R"({"installerTool":{"schemaVersion":"kiv.installer-tool/v0.1","toolId":"vrcx",)"
            R"("capturedAt":"1970-01-01T00:00:00.000Z","presence":"installed","location":null,"version":null,)"
            R"("running":false,"canStop":false,"activity":"idle","issue":null}})");
  // Comes last because the switch affects the tool shared by both sessions. The query that has
  // just succeeded now fails, so the earlier snapshot is not served in place of a failed listing.
  tool->fail_listing(true);
  EXPECT_EQ(code_of(handle_installer_tool_request(served, observe_installer, "r6", "c1")),
            "kiv.installer_tool.unavailable");
}

}  // namespace tool_routes_test
