// Request checks of the scenario methods: kind, params shape, exact member
// counts, schema versions compared as JSON values, and the record readers.
#include "provider-host/scenario_routes/scenario_request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace scenario_request_test {

using namespace kiv::provider_host;
using kiv::json::Value;
using kiv::orchestrator::DeploymentPurpose;
using kiv::orchestrator::ScenarioConnection;
using kiv::project_manager::PlayConnectionId;
using kiv::project_manager::PlayDeviceId;
using kiv::project_manager::PlayPlatformId;
using M = ScenarioMethod;

// Calls the request reader directly, without a host, on payloads parsed from JSON text. Accepted
// payloads come back as a variant whose alternative tells which request was read, and the tests
// check its typed members; refused ones are listed in tables and need only fail. The last test
// compares the two error envelopes that are built for such failures. A null params pointer leaves
// the member out, whereas the text "null" stores a JSON null, so both shapes can be tried.
Value payload(const char* params, const char* kind = "query") {
  Value p = Value::object();
  p["kind"] = kind;
  if (params != nullptr) p["params"] = Value::parse(params);
  return p;
}

// Uses the kind "query" throughout, so a refusal seen through this helper is due to the params.
kiv::Result<ScenarioRequest, std::string> read(M method, const char* params) {
  return read_scenario_request(method, payload(params));
}

TEST(ScenarioRequest, MethodNames) {
  EXPECT_EQ(scenario_method_from_name("environment.listPlaySetups"), M::ListPlaySetups);
  EXPECT_EQ(scenario_method_from_name("environment.getScenarioSop"), M::GetScenarioSop);
  EXPECT_EQ(scenario_method_from_name("environment.checkScenarioEnvironment"), M::CheckScenarioEnvironment);
  // The shared "environment." prefix is not enough; a name outside the three gives an empty
  // optional.
  EXPECT_EQ(scenario_method_from_name("environment.checkNetwork"), std::nullopt);
}

TEST(ScenarioRequest, KindAndParamsShapeComeFirst) {
  for (M method : {M::ListPlaySetups, M::GetScenarioSop, M::CheckScenarioEnvironment}) {
    // The object {"schemaVersion":"0.2"} is a complete request for ListPlaySetups, so for that
    // method the wrong or missing kind is the sole reason to refuse. The others have params
    // absent, null or an array, and the last payload is itself null.
    const Value refused[] = {
        payload(R"({"schemaVersion":"0.2"})", "command"),
        [] { Value p = payload(R"({"schemaVersion":"0.2"})"); p.erase("kind"); return p; }(),
        payload(nullptr),
        payload("null"),
        payload(R"([{"schemaVersion":"0.2"}])"),
        Value(),
    };
    for (const auto& p : refused) EXPECT_FALSE(read_scenario_request(method, p)) << p.dump();
  }
}

TEST(ScenarioRequest, ListPlaySetups) {
  auto ok = read(M::ListPlaySetups, R"({"schemaVersion":"0.2"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(std::holds_alternative<ListPlaySetupsRequest>(*ok));
  // The version must be the string "0.2", not the number, and the member count must match exactly:
  // an additional member is refused even when its value is null.
  for (const char* params : {R"({"schemaVersion":"0.1"})", R"({"schemaVersion":0.2})", R"({})",
                             R"({"schemaVersion":"0.2","extra":null})", R"({"version":"0.2"})"}) {
    EXPECT_FALSE(read(M::ListPlaySetups, params)) << params;
  }
}

TEST(ScenarioRequest, GetScenarioSop) {
  auto guide = read(M::GetScenarioSop, R"({"selection":{"platform":"vrchat","device":"quest"},"schemaVersion":"0.2"})");
  ASSERT_TRUE(guide) << guide.error();
  // A selection without a connection reads as an unset optional and is not an error at this stage.
  EXPECT_EQ(std::get<PlaySetupGuideRequest>(*guide).selection,
            (kiv::project_manager::PlaySetupSelection{PlayPlatformId::Vrchat, PlayDeviceId::Quest, std::nullopt}));
  // Records may also be given as arrays in member order, here platform, device, connection, and an
  // enum as an object holding the variant name with null.
  auto linked = read(M::GetScenarioSop,
                     R"({"schemaVersion":"0.2","selection":["vrchat","quest",{"quest-link":null}]})");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(std::get<PlaySetupGuideRequest>(*linked).selection.connection, PlayConnectionId::QuestLink);

  auto check = read(M::GetScenarioSop, R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr","connection":"wifi"}})");
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(std::get<SoftwareCheckRequest>(*check).scenario,
            (scenario::ScenarioSopParams{DeploymentPurpose::PicoPcvr, ScenarioConnection::Wifi}));

  // Version and record must belong together: "0.2" goes with a selection, "0.1" with a scenario,
  // and carrying both records is refused. Versions are compared as whole JSON values, so "0.10"
  // and the number 0.1 both differ from "0.1". Inside the records, a missing device, an unknown
  // connection or an unknown member also refuses the request.
  const char* refused[] = {
      R"({"schemaVersion":"0.2","scenario":{"scenario":"desktop_play"}})",
      R"({"schemaVersion":"0.1","selection":{"platform":"vrchat","device":"pc"}})",
      R"({"schemaVersion":"0.2","selection":{"platform":"vrchat"}})",
      R"({"schemaVersion":"0.2","selection":{"platform":"vrchat","device":"pc"},"scenario":{}})",
      R"({"schemaVersion":"0.2"})",
      R"({"schemaVersion":0.1,"scenario":{"scenario":"desktop_play"}})",
      R"({"schemaVersion":"0.10","scenario":{"scenario":"desktop_play"}})",
      R"({"schemaVersion":"0.3","scenario":{"scenario":"desktop_play"}})",
      R"({"scenario":{"scenario":"desktop_play"},"selection":{}})",
      R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr","connection":"bluetooth"}})",
      R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr","headset":"pico"}})",
  };
  for (const char* params : refused) EXPECT_FALSE(read(M::GetScenarioSop, params)) << params;
}

TEST(ScenarioRequest, CheckScenarioEnvironment) {
  // An intent that the deployment validation will refuse still reads here.
  auto ok = read(M::CheckScenarioEnvironment, R"({"schemaVersion":"0.1","intent":{"editorRoot":"D:\\U"}})");
  ASSERT_TRUE(ok) << ok.error();
  // The JSON text holds an escaped backslash, so the value read is D:\U with a single one.
  EXPECT_EQ(std::get<ScenarioEnvironmentRequest>(*ok).intent.editor_root, "D:\\U");
  // The editor root is required, whereas purposes may be missing, as the accepted intent above
  // shows. An unknown member in the intent is refused even with a null value.
  const char* refused[] = {
      R"({"schemaVersion":"0.2","intent":{"editorRoot":"x"}})",
      R"({"schemaVersion":0.1,"intent":{"editorRoot":"x"}})",
      R"({"schemaVersion":"0.1","scenario":{"editorRoot":"x"}})",
      R"({"schemaVersion":"0.1"})",
      R"({"schemaVersion":"0.1","intent":{"editorRoot":"x"},"extra":1})",
      R"({"schemaVersion":"0.1","intent":{"purposes":["desktop_play"]}})",
      R"({"schemaVersion":"0.1","intent":{"editorRoot":"x","picoRegion":null}})",
  };
  for (const char* params : refused) EXPECT_FALSE(read(M::CheckScenarioEnvironment, params)) << params;
}

TEST(ScenarioRequest, ErrorEnvelopes) {
  // The arguments are the request id, the correlation id and the code. Comparing the dumped text
  // also fixes the order of the members.
  EXPECT_EQ(scenario_validation_response("r", "c", "kiv.deployment.invalid_intent").dump(),
            R"({"contractVersion":"0.1","requestId":"r","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"kiv.deployment.invalid_intent","category":"validation","messageKey":"errors.scenario.failed",)"
            R"("recoverable":true,"retryable":false,"correlationId":"c"}})");
  // Takes no code, as it has just one; code and category differ from the validation envelope,
  // while the message key is the same.
  const Value unavailable = scenario_unavailable_response("r", "c");
  EXPECT_EQ(unavailable["error"]["code"], "kiv.scenario.unavailable");
  EXPECT_EQ(unavailable["error"]["category"], "unavailable");
  EXPECT_EQ(unavailable["error"]["messageKey"], "errors.scenario.failed");
}

}  // namespace
