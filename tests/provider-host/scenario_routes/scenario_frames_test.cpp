// The scenario methods through the real frame loop, with fake builders and
// a fake planner: documents answered unchanged, builder codes passed on,
// the intent validation before the planner, absent services after the
// request checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "support/fake_scenario_builders.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace scenario_frames_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::json::write_compact;
using kiv::project_manager::PlaySetupSelection;
using kiv::provider_host::HostState;
using kiv::test::InProcessHost;
using kiv::testing::FakeScenarioGuides;
using kiv::testing::FakeScenarioInstallationPlanner;

// Sends scenario requests through an in-process host and compares the answers as JSON text. Each
// test prepares fake services with canned replies, puts them into the host state, starts a host on
// that state and sends one request per case. The fakes also record the arguments they get, which
// shows how the request text was turned into typed values. Between them the tests follow a request
// through its own checks, the intent validation, the lookup of the service and finally the
// service's reply or error code.
Value query(Value params) { return Value{{"kind", "query"}, {"params", std::move(params)}}; }

// Fixes the schema version at "0.1", so cases built with it differ just in the intent.
Value environment_check(Value intent) { return query({{"schemaVersion", "0.1"}, {"intent", std::move(intent)}}); }

// The fakes are shared with the host state, so a test can set replies through the fixture and read
// the recorded calls after the host has used them. The temporary directory is declared before the
// state because the state's database path lies in it, and members are built in order of
// declaration.
struct ScenarioFixture {
  kiv::test_support::TempDir tmp;
  std::shared_ptr<FakeScenarioGuides> guides = std::make_shared<FakeScenarioGuides>();
  std::shared_ptr<FakeScenarioInstallationPlanner> planner = std::make_shared<FakeScenarioInstallationPlanner>();
  std::shared_ptr<HostState> state = kiv::test::make_test_host_state(tmp.path() / "tasks.db");

  // With false, the pointer in the state is not assigned, although the fake itself still exists in
  // the fixture. That is how a test gets a host without the service.
  ScenarioFixture(bool with_guides = true, bool with_planner = true) {
    if (with_guides) state->scenario_guides = guides;
    if (with_planner) state->scenario_planner = planner;
  }

};

// The request id r1 and correlation id corr-r1 are part of the text, so requests compared with
// this must be sent with the id r1.
std::string error_text(const char* code, const char* category) {
  return std::string(R"({"contractVersion":"0.1","requestId":"r1","ok":false,"error":{"contractVersion":"0.1",)") +
         R"("code":")" + code + R"(","category":")" + category +
         R"(","messageKey":"errors.scenario.failed","recoverable":true,"retryable":false,)"
         R"("correlationId":"corr-r1"}})";
}

TEST(ScenarioFrames, BuildersDocumentsAreAnsweredUnchanged) {
  ScenarioFixture f;
  f.guides->snapshot = Value::parse(R"({"schema":"kiv.scenario-environment/v0.2","platforms":[{"id":"vrchat"}]})");
  // Key z stands before a on purpose of the comparison below: sorting the keys anywhere on the way
  // would change the text.
  f.guides->guide = Value::parse(R"({"steps":[{"id":"s1","done":false}],"z":1,"a":2})");
  f.guides->software_check = Value::parse(R"({"schema":"kiv.scenario-environment/v0.1","steps":[]})");
  f.planner->plan = Value::parse(R"({"schema":"kiv.scenario-environment/v0.1","installationStarted":false})");
  InProcessHost host(f.state);

  Value payload = host.request_payload("s1", "environment.listPlaySetups", query({{"schemaVersion", "0.2"}}));
  // The whole envelope is compared here; later requests look at the value member alone.
  EXPECT_EQ(write_compact(payload), R"({"contractVersion":"0.1","requestId":"s1","ok":true,"value":)" +
                                        write_compact(f.guides->snapshot) + "}");

  // The selection comes before the schema version, so the request must not depend on member order.
  // The hyphenated "steam-link" arrives at the builder as SteamLink.
  payload = host.request_payload("s2", "environment.getScenarioSop",
                     query({{"selection", {{"platform", "chilloutvr"}, {"device", "pico"}, {"connection", "steam-link"}}},
                            {"schemaVersion", "0.2"}}));
  EXPECT_EQ(write_compact(payload["value"]), R"({"steps":[{"id":"s1","done":false}],"z":1,"a":2})");
  EXPECT_EQ(f.guides->guide_calls(),
            (std::vector<PlaySetupSelection>{{PlayPlatformId::Chilloutvr, PlayDeviceId::Pico, PlayConnectionId::SteamLink}}));

  // The same method serves two requests: version "0.2" with a selection asks for the guide,
  // version "0.1" with a scenario asks for the software check.
  payload = host.request_payload("s3", "environment.getScenarioSop",
                     query({{"schemaVersion", "0.1"}, {"scenario", {{"scenario", "pico_pcvr"}, {"connection", "wifi"}}}}));
  EXPECT_EQ(payload["value"], *f.guides->software_check);
  // Stops the test if no call was recorded, since the next lines index the first one.
  ASSERT_EQ(f.guides->software_check_calls().size(), 1u);
  EXPECT_EQ(f.guides->software_check_calls()[0].first, DeploymentPurpose::PicoPcvr);
  EXPECT_EQ(f.guides->software_check_calls()[0].second, ScenarioConnection::Wifi);

  payload = host.request_payload("s4", "environment.checkScenarioEnvironment",
                     environment_check({{"purposes", {"pc_avatar"}}, {"tools", {"vrcx"}}, {"editorRoot", "D:/Unity"}}));
  EXPECT_EQ(payload["value"], *f.planner->plan);
  ASSERT_EQ(f.planner->calls().size(), 1u);
  // Members the request left out reach the planner as an empty list, true and an unset optional,
  // next to the purpose, tool and root that were sent.
  EXPECT_EQ(f.planner->calls()[0], (DeploymentIntent{{DeploymentPurpose::PcAvatar}, {OfficialToolId::Vrcx}, {},
                                                     "D:/Unity", true, std::nullopt}));
}

TEST(ScenarioFrames, BuilderValidationAndPlannerCodesAreValidationErrors) {
  ScenarioFixture f;
  // Both fakes answer with an error code, and the expected text carries that code unchanged under
  // the category "validation".
  f.guides->guide = kiv::Err(std::string("kiv.scenario.invalid_params"));
  f.planner->plan = kiv::Err(std::string("kiv.deployment.observation_failed"));
  InProcessHost host(f.state);
  struct Case {
    const char* method;
    Value extra;
    const char* code;
  };
  // An intent without purposes gives invalid_intent. A root whose last part is the reserved device
  // name nul, or one with the control character U+0085 inside, gives invalid_location. The last
  // intent passes these checks, so its code comes from the planner. Four cases use the planner's
  // method and three stop earlier, hence the single recorded call at the end.
  const Case cases[] = {
      {"environment.getScenarioSop",
       query({{"schemaVersion", "0.2"}, {"selection", {{"platform", "reborn"}, {"device", "index"}}}}),
       "kiv.scenario.invalid_params"},
      {"environment.checkScenarioEnvironment", environment_check({{"editorRoot", "C:\\Unity"}}),
       "kiv.deployment.invalid_intent"},
      {"environment.checkScenarioEnvironment",
       environment_check({{"purposes", {"desktop_play"}}, {"editorRoot", "C:\\Unity\\nul"}}),
       "kiv.deployment.invalid_location"},
      {"environment.checkScenarioEnvironment",
       environment_check({{"purposes", {"desktop_play"}}, {"editorRoot", "C:\\Uni\u0085ty"}}),
       "kiv.deployment.invalid_location"},
      {"environment.checkScenarioEnvironment",
       environment_check({{"purposes", {"desktop_play"}}, {"editorRoot", "C:\\Unity"}}),
       "kiv.deployment.observation_failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(host.request_payload("r1", c.method, c.extra)), error_text(c.code, "validation"))
        << c.extra.dump();
  }
  // Only the intent that passed its validation reached the planner.
  EXPECT_EQ(f.planner->calls().size(), 1u);
}

// A malformed request is reported as such even when its service is absent. With no builders,
// version "0.2" as a string gives unavailable, while the number 0.2 gives invalid_params.
TEST(ScenarioFrames, AbsentServicesAnswerUnavailableOnlyForValidRequests) {
  struct Case {
    bool guides;
    bool planner;
    const char* method;
    Value extra;
    // Null means that the request must succeed; the category is then null as well.
    const char* code;
    const char* category;
  };
  const Value valid_intent{{"purposes", {"desktop_play"}}, {"editorRoot", "C:\\Unity"}};
  // The planner is missing in both intent cases: the valid intent gets unavailable, the one
  // without purposes still gets invalid_intent. The last case has a valid intent and is refused
  // for its kind, "command".
  const Case cases[] = {
      // The two catalogue methods need only the builders.
      {true, false, "environment.listPlaySetups", query({{"schemaVersion", "0.2"}}), nullptr, nullptr},
      {true, false, "environment.getScenarioSop",
       query({{"schemaVersion", "0.1"}, {"scenario", {{"scenario", "desktop_play"}}}}), nullptr, nullptr},
      {false, true, "environment.listPlaySetups", query({{"schemaVersion", "0.2"}}), "kiv.scenario.unavailable",
       "unavailable"},
      {false, true, "environment.listPlaySetups", query({{"schemaVersion", 0.2}}), "kiv.scenario.invalid_params",
       "validation"},
      {true, false, "environment.checkScenarioEnvironment", environment_check(valid_intent),
       "kiv.scenario.unavailable", "unavailable"},
      {true, false, "environment.checkScenarioEnvironment", environment_check({{"editorRoot", "C:\\Unity"}}),
       "kiv.deployment.invalid_intent", "validation"},
      {false, false, "environment.checkScenarioEnvironment",
       Value{{"kind", "command"}, {"params", {{"schemaVersion", "0.1"}, {"intent", valid_intent}}}},
       "kiv.scenario.invalid_params", "validation"},
  };
  for (const auto& c : cases) {
    // The services are put into the state before the host is made from it, and each case gets its
    // own pair.
    ScenarioFixture f(c.guides, c.planner);
    InProcessHost host(f.state);
    const Value payload = host.request_payload("r1", c.method, c.extra);
    // Has to be decided before error_text is called, because that function appends the code and
    // category to a string and neither may be null there.
    if (c.code == nullptr) {
      EXPECT_EQ(payload["ok"], true) << c.method << " " << payload.dump();
    } else {
      EXPECT_EQ(write_compact(payload), error_text(c.code, c.category)) << c.method << " " << c.extra.dump();
    }
  }
}

}  // namespace
