// Request checks and answer shapes of the network methods.
#include "provider-host/network_routes/network_request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace network_request_test {

using namespace kiv::provider_host;
using kiv::json::Value;
using kiv::project_manager::NetworkIntent;
using kiv::project_manager::NetworkRoute;
using kiv::project_manager::RegionPreference;

// Checks the reading of network requests and the building of their answers directly, with no host
// or probe. Helpers build a complete envelope, and the tests alter it or its params and compare
// either the parsed request or the refusal text. Refusals come in stages that the tests keep
// apart: the envelope first, then the shape of the params, then the rules for the address list.
// The last test fixes the JSON of reports, website results and error responses.
Value payload(const char* method, Value params) {
  Value p = Value::object();
  p["contractVersion"] = "0.1";
  p["requestId"] = "r1";
  p["correlationId"] = "c1";
  p["kind"] = "query";
  p["method"] = method;
  p["params"] = std::move(params);
  return p;
}

Value websites(std::vector<std::string> urls) {
  return payload("environment.testWebsites", Value{{"urls", urls}});
}

std::vector<std::string> numbered_urls(int n) {
  std::vector<std::string> urls;
  for (int i = 0; i < n; ++i) urls.push_back("https://site" + std::to_string(i) + ".test/");
  return urls;
}

TEST(NetworkRequest, EnvelopeIsCheckedBeforeTheMethod) {
  const Value good = payload("environment.checkNetwork", Value::parse(R"({"intent":["desktop_play","auto"]})"));
  EXPECT_TRUE(is_network_request_envelope(good));
  // Each change works on its own copy of `good`, so the cases don't affect one another.
  auto with = [&](auto change) {
    Value p = good;
    change(p);
    return p;
  };
  // An unexpected key is refused as well as a missing one. Renaming "params" to "param" keeps the
  // number of keys at six, so a check that only counted them would let it pass.
  const Value refused[] = {
      with([](Value& p) { p["commandId"] = "x"; }),
      with([](Value& p) { p.erase("params"); }),
      with([](Value& p) { p.erase("params"); p["param"] = Value::object(); }),
      with([](Value& p) { p["kind"] = "command"; }),
      with([](Value& p) { p["kind"] = nullptr; }),
      with([](Value& p) { p["requestId"] = ""; }),
      with([](Value& p) { p["correlationId"] = ""; }),
      with([](Value& p) { p["correlationId"] = 7; }),
      Value::array(),
      Value(),
  };
  for (const auto& p : refused) {
    EXPECT_FALSE(is_network_request_envelope(p)) << p.dump();
    auto r = read_network_request(p);
    ASSERT_FALSE(r) << p.dump();
    // The text is the same for every envelope fault and doesn't say which key was wrong.
    EXPECT_EQ(r.error(), "request envelope refused") << p.dump();
  }
  // The contract version is the dispatcher's business.
  EXPECT_TRUE(is_network_request_envelope(with([](Value& p) { p["contractVersion"] = 9; })));
}

TEST(NetworkRequest, CheckNetwork) {
  // The second row shows the other accepted spellings: params as a one-element array, the intent
  // as an array in field order, and the region as an object with a single null-valued key.
  const std::pair<Value, NetworkIntent> accepted[] = {
      {payload("environment.checkNetwork", Value::parse(R"({"intent":{"route":"pico_pcvr","region":"other"}})")),
       {NetworkRoute::PicoPcvr, RegionPreference::Other}},
      {payload("environment.checkNetwork", Value::parse(R"([["desktop_play",{"auto":null}]])")),
       {NetworkRoute::DesktopPlay, RegionPreference::Auto}},
      // Anything but the website test that reached the handler is the check.
      {payload("environment.somethingElse", Value::parse(R"({"intent":["desktop_play","china_mainland"]})")),
       {NetworkRoute::DesktopPlay, RegionPreference::ChinaMainland}},
  };
  for (const auto& [p, want] : accepted) {
    auto r = read_network_request(p);
    ASSERT_TRUE(r) << p.dump() << ": " << r.error();
    // std::get throws if the result holds the other request type, so this line also checks which
    // method was chosen.
    EXPECT_EQ(std::get<NetworkCheckRequest>(*r).intent, want);
  }
  // An extra key, a missing region and an unknown route are each refused, and region names are
  // case-sensitive: "Auto" is not "auto".
  const char* refused[] = {
      R"(null)",
      R"({})",
      R"({"intent":{"route":"pico_pcvr","region":"auto"},"schemaVersion":"0.1"})",
      R"({"intent":{"route":"pico_pcvr"}})",
      R"({"intent":{"route":"pc_avatar","region":"auto"}})",
      R"({"intent":{"route":"desktop_play","region":"Auto"}})",
  };
  for (const char* params : refused) {
    auto r = read_network_request(payload("environment.checkNetwork", Value::parse(params)));
    ASSERT_FALSE(r) << params;
    // rfind with position 0 is a "starts with" test; the rest of the message is left open.
    EXPECT_EQ(r.error().rfind("params: ", 0), 0u) << r.error();
  }
}

TEST(NetworkRequest, TestWebsites) {
  // Twelve addresses is the upper limit. Duplicates are found by comparing exact text, so the same
  // address with and without its final slash counts as two.
  const std::vector<std::string> accepted[] = {
      {"https://a.test/"},
      {"https://a.test:443/x?y=1"},
      numbered_urls(12),
      {"https://a.test/", "https://a.test"},  // distinct texts
  };
  for (const auto& urls : accepted) {
    auto r = read_network_request(websites(urls));
    ASSERT_TRUE(r) << r.error();
    // The addresses come back unchanged; the written-out ":443" is not dropped.
    EXPECT_EQ(std::get<WebsiteTestRequest>(*r).urls, urls);
  }
  // Positions in the messages count from 0, and a duplicate is reported at its later place: two
  // equal addresses give "address 1".
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{}, "no address"},
      {numbered_urls(13), "more than 12 addresses"},
      {{"https://a.test/", "https://a.test/"}, "address 1 repeats an earlier one"},
      {{"http://a.test/"}, "address 0 is not a probe address"},
      {{"https://a.test:8443/"}, "address 0 is not a probe address"},
      {{"https://me@a.test/"}, "address 0 is not a probe address"},
      {{"https://a.test/#x"}, "address 0 is not a probe address"},
      // Every address is checked before duplicates are looked for.
      {{"https://a.test/", "https://a.test/", "ftp://b.test/"}, "address 2 is not a probe address"},
  };
  for (const auto& [urls, why] : refused) {
    auto r = read_network_request(websites(urls));
    ASSERT_FALSE(r) << why;
    EXPECT_EQ(r.error(), why);
  }
  // The last case has both an empty list and an unknown key. It gets the "params: " refusal and
  // not "no address", because the shape is read before the list is judged.
  for (const char* params : {R"(null)", R"({"urls":["https://a.test/",1]})", R"({"urls":[],"x":1})"}) {
    auto r = read_network_request(payload("environment.testWebsites", Value::parse(params)));
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(r.error().rfind("params: ", 0), 0u) << r.error();
  }
}

TEST(NetworkRequest, AnswerShapes) {
  // Only the capture time is set, so the expected text also fixes the defaults: desktop_play with
  // auto, both regions unknown, and an empty results array rather than null.
  kiv::project_manager::NetworkReport report;
  report.captured_at = "t";
  EXPECT_EQ(network_report_value(report).dump(),
            R"({"networkReport":{"schemaVersion":"0.1","intent":{"route":"desktop_play","region":"auto"},)"
            R"("detectedRegion":"unknown","effectiveRegion":"unknown","capturedAt":"t","durationMs":0,"results":[]}})");
  EXPECT_EQ(website_tests_value({}).dump(), R"({"websiteTests":[]})");
  EXPECT_EQ(website_tests_value({{"https://a.test/", kiv::project_manager::ProbeStatus::Timeout, 6000,
                                  std::nullopt, std::nullopt}})
                .dump(),
            R"({"websiteTests":[{"url":"https://a.test/","status":"timeout","elapsedMs":6000,"httpStatus":null}]})");
  EXPECT_EQ(network_invalid_intent_response("r1", "c1").dump(),
            R"({"contractVersion":"0.1","requestId":"r1","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"kiv.network.invalid_intent","category":"validation","messageKey":"errors.network.failed",)"
            R"("recoverable":true,"retryable":false,"correlationId":"c1"}})");
  // The two error responses differ in code and category but share one message key.
  EXPECT_EQ(network_unavailable_response("r1", "c1")["error"]["code"], "kiv.network.unavailable");
  EXPECT_EQ(network_unavailable_response("r1", "c1")["error"]["category"], "unavailable");
  EXPECT_EQ(network_unavailable_response("r1", "c1")["error"]["messageKey"], "errors.network.failed");
}

}  // namespace
