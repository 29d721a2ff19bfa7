// The validation answers of the network and scenario methods, from the
// provider binary. A request that fails a check is answered with its
// validation error first. The binary's network probe would reach the public
// endpoints, so no valid network request is sent here (network_probe_test
// points the probe at a loopback fixture; the answers without a probe are
// tested in-process); the scenario methods are served, so a scenario request
// that passes every check is answered (code "ok" below).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"

namespace environment_routes_test {

using kiv::json::Value;
using kiv::test::request;
using kiv::test::ServingProvider;

// One request and the answer expected for it: an error code, or "ok" for a request that is
// accepted. The method and code point at literals, while extra owns its text because the helpers
// below build it at run time.
struct Case {
  const char* method;
  std::string extra;  // payload members after "method", each after a comma
  const char* code;
};

// ,"kind":"query","params":<params>
std::string query(const std::string& params) { return R"(,"kind":"query","params":)" + params; }

// Passes the addresses on unchecked, so bad ones reach the provider: urls({}) gives
// ,"kind":"query","params":{"urls":[]}.
std::string urls(const std::vector<std::string>& list) {
  return query(kiv::json::write_compact(Value{{"urls", list}}));
}

std::vector<std::string> numbered_urls(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("https://site" + std::to_string(i) + ".test/");
  return out;
}

// Takes the members of the intent object without its braces; the closing "}}" ends the intent and
// then the params. The schema version is fixed at "0.1", so rows that need another version or an
// extra member beside the intent write their params out through query.
std::string intent(const std::string& members) {
  return query(R"({"schemaVersion":"0.1","intent":{)" + members + "}}");
}

class EnvironmentRoutes : public ServingProvider {
 protected:
  // Sends the cases one at a time over a single provider and reads each answer before the next
  // request goes out. A frame with the wrong id ends the run at once, since later answers would be
  // matched to the wrong case. The message key is shared by all refusals in the table. The helper
  // finishes by expecting the provider to exit with 0, so a test calls it once, as its last step.
  void expect_answers(const std::vector<Case>& cases, const char* message_key) {
    int n = 0;
    for (const auto& c : cases) {
      const std::string id = "v" + std::to_string(n++);
      send(request(id, c.method, c.extra));
      const Value frame = next_frame();
      ASSERT_EQ(frame["frameId"], id);
      // Converted to std::string because == on two C strings would compare their addresses, not
      // their text.
      if (std::string(c.code) == "ok") {
        EXPECT_EQ(frame["payload"]["ok"], true) << c.method << c.extra << frame;
        continue;
      }
      const Value& error = frame["payload"]["error"];
      EXPECT_EQ(frame["payload"]["ok"], false) << c.method << c.extra;
      EXPECT_EQ(error["code"], c.code) << c.method << c.extra;
      // The category follows from the end of the code: "kiv.network.invalid_intent" must come with
      // "validation", a code ending in ".unavailable" with "unavailable".
      const bool unavailable = std::string(c.code).ends_with(".unavailable");
      EXPECT_EQ(error["category"], unavailable ? "unavailable" : "validation") << c.method << c.extra;
      EXPECT_EQ(error["messageKey"], message_key);
      EXPECT_EQ(error["correlationId"], "corr-" + id);
      EXPECT_EQ(error["recoverable"], true);
      EXPECT_EQ(error["retryable"], false);
      // The member must be absent; one present with the value null would fail as well.
      EXPECT_FALSE(error.contains("params"));
    }
    expect_exit(0);
  }
};

TEST_F(EnvironmentRoutes, NetworkMethodsCheckTheWholeRequestFirst) {
  const char* invalid = "kiv.network.invalid_intent";
  // The rows that use these params break the envelope around them instead: one adds commandId as a
  // seventh member, another sends kind "command".
  const std::string desktop_auto = R"({"intent":{"route":"desktop_play","region":"auto"}})";
  // The repeated address is first and third, so comparing only neighbours would not find it.
  std::vector<std::string> duplicate = {"https://a.test/", "https://b.test/", "https://a.test/"};
  // Rows aim at one departure each, so that a refusal shows which check works; a row that lost its
  // fault would pass validation and start a real probe. The address rows cover an empty list, 13
  // entries, a repeat, plain http, a port, user information, a fragment and a leading space.
  expect_answers(
      {
          // The envelope: exactly six members, kind "query", non-empty ids.
          {"environment.checkNetwork", query(desktop_auto) + R"(,"commandId":"c1")", invalid},
          {"environment.testWebsites", R"(,"kind":"query")", invalid},
          {"environment.checkNetwork", R"(,"kind":"command","params":)" + desktop_auto, invalid},
          {"environment.testWebsites", R"(,"kind":"command","params":{"urls":["https://a.test/"]})", invalid},
          // checkNetwork params.
          {"environment.checkNetwork", query("null"), invalid},
          {"environment.checkNetwork", query(R"({"intent":{"route":"desktop_play","region":"auto"},"x":1})"), invalid},
          {"environment.checkNetwork", query(R"({"intent":{"route":"desktop_play"}})"), invalid},
          {"environment.checkNetwork", query(R"({"intent":{"route":"pc_avatar","region":"auto"}})"), invalid},
          {"environment.checkNetwork", query(R"({"intent":{"route":"pico_pcvr","region":"cn"}})"), invalid},
          // testWebsites addresses.
          {"environment.testWebsites", urls({}), invalid},
          {"environment.testWebsites", urls(numbered_urls(13)), invalid},
          {"environment.testWebsites", urls(duplicate), invalid},
          {"environment.testWebsites", urls({"http://a.test/"}), invalid},
          {"environment.testWebsites", urls({"https://a.test:8443/"}), invalid},
          {"environment.testWebsites", urls({"https://user@a.test/"}), invalid},
          {"environment.testWebsites", urls({"https://a.test/#top"}), invalid},
          {"environment.testWebsites", urls({" https://a.test/"}), invalid},
          {"environment.testWebsites", query(R"({"urls":["https://a.test/"],"x":1})"), invalid},
      },
      "errors.network.failed");
}

TEST_F(EnvironmentRoutes, NetworkEnvelopeWithAnEmptyRequestIdIsRefused) {
  // Written out in full so that requestId can be empty while frameId stays "e1". The kind and the
  // params match the requirements the other test applies, which leaves the empty id as the reason
  // for the refusal.
  send(R"({"frameVersion":"0.1","frameId":"e1","kind":"request","payload":{"contractVersion":"0.1","requestId":"",)"
       R"("correlationId":"corr-e1","method":"environment.checkNetwork","kind":"query",)"
       R"("params":{"intent":{"route":"desktop_play","region":"auto"}}}})");
  const Value frame = next_frame();
  // The answer repeats the empty id as it was sent.
  EXPECT_EQ(frame["payload"]["requestId"], "");
  EXPECT_EQ(frame["payload"]["error"]["code"], "kiv.network.invalid_intent");
  expect_exit(0);
}

TEST_F(EnvironmentRoutes, ScenarioMethodsCheckVersionsMembersAndIntents) {
  const char* invalid = "kiv.scenario.invalid_params";
  // The marker expect_answers looks for: for these rows only the ok flag is checked, not the
  // content of the answer.
  const char* answered = "ok";
  // In a raw literal the two backslashes reach the JSON parser as they stand, and it reads the
  // path as D:\Unity.
  const std::string valid_intent = R"("purposes":["pc_avatar"],"editorRoot":"D:\\Unity")";
  expect_answers(
      {
          {"environment.listPlaySetups", query(R"({"schemaVersion":"0.2"})"), answered},
          {"environment.listPlaySetups", query(R"({"schemaVersion":"0.1"})"), invalid},
          {"environment.listPlaySetups", query(R"({"schemaVersion":0.2})"), invalid},
          {"environment.listPlaySetups", query(R"({"schemaVersion":"0.2","x":null})"), invalid},
          {"environment.listPlaySetups", query("[\"0.2\"]"), invalid},
          {"environment.listPlaySetups", R"(,"params":{"schemaVersion":"0.2"})", invalid},
          {"environment.listPlaySetups", R"(,"kind":"command","params":{"schemaVersion":"0.2"})", invalid},

          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.2","selection":{"platform":"vrchat","device":"pc"}})"), answered},
          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.2","selection":{"platform":"vrchat","device":"pc","connection":null}})"),
           answered},
          // Read, then refused by the builders: a headset without a connection,
          // a connection for desktop play.
          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.2","selection":{"platform":"vrchat","device":"quest"}})"), invalid},
          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.1","scenario":{"scenario":"desktop_play","connection":"usb"}})"), invalid},
          {"environment.getScenarioSop", query(R"({"schemaVersion":"0.2","selection":{"platform":"vrchat"}})"),
           invalid},
          {"environment.getScenarioSop", query(R"({"schemaVersion":"0.2","scenario":{"scenario":"pc_avatar"}})"),
           invalid},
          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.1","selection":{"platform":"vrchat","device":"pc"}})"), invalid},
          {"environment.getScenarioSop", query(R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr"}})"),
           answered},
          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr","connection":"usb"}})"), answered},
          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr","connection":"bluetooth"}})"),
           invalid},
          {"environment.getScenarioSop",
           query(R"({"schemaVersion":"0.1","scenario":{"scenario":"pc_avatar"},"x":1})"), invalid},
          {"environment.getScenarioSop", query(R"({"schemaVersion":"0.3","scenario":{"scenario":"pc_avatar"}})"),
           invalid},
          {"environment.getScenarioSop", query(R"({"schemaVersion":0.1,"scenario":{"scenario":"pc_avatar"}})"),
           invalid},

          {"environment.checkScenarioEnvironment", intent(valid_intent), answered},
          {"environment.checkScenarioEnvironment", intent(R"("editorRoot":"D:\\Unity")"),
           "kiv.deployment.invalid_intent"},
          {"environment.checkScenarioEnvironment",
           intent(R"("purposes":["pc_avatar","pc_avatar"],"editorRoot":"D:\\Unity")"),
           "kiv.deployment.invalid_intent"},
          {"environment.checkScenarioEnvironment", intent(R"("tools":["vrcx"],"editorRoot":"D:\\")"),
           "kiv.deployment.invalid_location"},
          {"environment.checkScenarioEnvironment",
           intent(R"("tools":["vrcx"],"editorRoot":"D:\\Uni\u0085ty")"), "kiv.deployment.invalid_location"},
          {"environment.checkScenarioEnvironment",
           intent(R"("tools":["vrcx"],"editorRoot":"D:\\Uni\u00a0ty")"), "kiv.deployment.invalid_intent"},
          {"environment.checkScenarioEnvironment", intent(R"("purposes":["pc_avatar"])"), invalid},
          {"environment.checkScenarioEnvironment",
           query(R"({"schemaVersion":0.1,"intent":{)" + valid_intent + "}}"), invalid},
          {"environment.checkScenarioEnvironment",
           query(R"({"schemaVersion":"0.1","intent":{)" + valid_intent + R"(},"x":1})"), invalid},
          {"environment.checkScenarioEnvironment", query(R"({"schemaVersion":"0.1"})"), invalid},
      },
      "errors.scenario.failed");
}

}  // namespace
