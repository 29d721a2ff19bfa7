// "environment.inspectManagerApps": the request checks, the answer without
// the environment service and the record of a machine where detection finds
// one application.
#include "provider-host/manager_apps_routes/manager_apps_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "provider-host/host/environment_service.hpp"
#include "support/temp_dir.hpp"

namespace manager_apps_routes_test {

using kiv::json::Value;
namespace ph = kiv::provider_host;

// The one request form the route accepts. The helpers below change copies of it, so each refused
// case differs from it in one place.
const Value kValid = Value::parse(R"({"contractVersion":"0.1","requestId":"r1","correlationId":"c1",
  "kind":"query","method":"environment.inspectManagerApps","params":{}})");

// Takes a JSON pointer, so it reaches nested members; a member that is not there yet is created,
// as "/commandId" and "/params/schemaVersion" are.
Value with(const char* pointer, Value value) {
  Value out = kValid;
  out[Value::json_pointer(pointer)] = std::move(value);
  return out;
}

Value without(const char* key) {
  Value out = kValid;
  out.erase(key);
  return out;
}

// The fake clock keeps the capture time predictable: nothing moves it on, and the record below
// expects the epoch.
std::shared_ptr<ph::EnvironmentService> machine_service() {
  auto service = std::make_shared<ph::EnvironmentService>();
  service->clock = std::make_shared<kiv::orchestrator::FakeClock>();
  return service;
}

TEST(ManagerAppsRoute, RefusesEveryOtherRequestForm) {
  const auto service = machine_service();
  // Type counts as well as value: the contract version 0.1 as a number is refused where the string
  // "0.1" passes. The last case wraps the valid request in an array, so only its outer form is
  // wrong.
  const std::vector<std::pair<const char*, Value>> cases = {
      {"kind command", with("/kind", "command")},
      {"kind missing", without("kind")},
      {"contract 0.2", with("/contractVersion", "0.2")},
      {"contract number", with("/contractVersion", 0.1)},
      {"empty request id", with("/requestId", "")},
      {"correlation id a number", with("/correlationId", 7)},
      {"commandId added", with("/commandId", "c")},
      {"params missing", without("params")},
      {"params with a key", with("/params/schemaVersion", "0.1")},
      {"params an array", with("/params", Value::array())},
      {"params null", with("/params", nullptr)},
      {"payload an array", Value::array({kValid})},
  };
  for (const auto& [what, payload] : cases) {
    const Value answer = ph::handle_manager_apps_request(service.get(), payload, "r1", "c1");
    EXPECT_EQ(answer["ok"], false) << what;
    EXPECT_EQ(answer["error"]["code"], "kiv.manager_apps.invalid_params") << what;
    EXPECT_EQ(answer["error"]["category"], "validation") << what;
    EXPECT_EQ(answer["error"]["messageKey"], "errors.playSession.unavailable") << what;
    // The error carries no params, so a caller learns that the request was refused but not which
    // member caused it.
    EXPECT_FALSE(answer["error"].contains("params")) << what;
  }
}

TEST(ManagerAppsRoute, WithoutTheEnvironmentServiceIsUnavailableOnceTheRequestPasses) {
  Value answer = ph::handle_manager_apps_request(nullptr, kValid, "r1", "c1");
  EXPECT_EQ(answer["error"]["code"], "kiv.manager_apps.unavailable");
  EXPECT_EQ(answer["error"]["category"], "unavailable");
  EXPECT_EQ(answer["error"]["messageKey"], "errors.playSession.unavailable");
  EXPECT_EQ(answer["error"]["correlationId"], "c1");
  // With both faults present the request is answered first: a bad request gets invalid_params even
  // when there is no service.
  answer = ph::handle_manager_apps_request(nullptr, with("/kind", "command"), "r1", "c1");
  EXPECT_EQ(answer["error"]["code"], "kiv.manager_apps.invalid_params");
}

TEST(ManagerAppsRoute, AnswersTheDetectedRecord) {
  kiv::test_support::TempDir dir;
  const std::filesystem::path vcc = dir.path() / "Programs" / "VRChat Creator Companion";
  std::filesystem::create_directories(vcc);
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before detection looks for it.
  std::ofstream(vcc / "CreatorCompanion.exe") << "MZ";
  const std::map<std::string, std::string> variables = {{"LOCALAPPDATA", dir.path().string()}};
  // Variables come from the map alone, so applications installed on the machine running the test
  // cannot be found through its real environment. An unknown name answers nullopt, which is not
  // the same as an empty value.
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The temporary service lives until the end of this full expression, so the raw pointer stays
  // valid throughout the call.
  const Value answer = ph::handle_manager_apps_request(machine_service().get(), kValid, "r1", "c1", env);
  ASSERT_EQ(answer["ok"], true) << answer;
  // The whole record is compared, including the order of the applications and the null path of
  // those not found. dump() quotes the path and escapes its backslashes, without which a Windows
  // path would break the expected JSON.
  EXPECT_EQ(answer["value"], Value::parse(R"({"managerApps":{"schemaVersion":"kiv.manager-apps/v0.1",
    "capturedAt":"1970-01-01T00:00:00.000Z","apps":[
      {"component":"unity_hub","presence":"not_found","path":null},
      {"component":"vcc","presence":"found","path":)" + Value((vcc / "CreatorCompanion.exe").string()).dump() + R"(},
      {"component":"alcom","presence":"not_found","path":null}]}})"));
}

}  // namespace manager_apps_routes_test
