// The network methods through the real frame loop, with a fake probe and
// fake clocks: report contents and order, the effective region, website
// observations in request order, and refusals that never reach the probe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "provider-host/network_routes/network_routes.hpp"
#include "support/fake_network_probe.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace network_frames_test {

using namespace std::chrono_literals;
using namespace kiv::project_manager;
using kiv::json::Value;
using kiv::json::write_compact;
using kiv::orchestrator::FakeClock;
using kiv::provider_host::HostState;
using kiv::provider_host::NetworkProbeService;
using kiv::test::InProcessHost;
using kiv::testing::FakeNetworkProbe;

// Sends environment.checkNetwork and environment.testWebsites requests to an in-process host and
// compares the answers with exact JSON. Two small builders shape the request bodies, and a fixture
// puts a fake probe and two hand-moved clocks into the host state that the frame loop serves. A
// test scripts the probe through the fixture, sends its requests, and then reads the calls the
// probe recorded to learn what got through to it. The fixture is made before the host and so
// outlives it, which the host needs because the service calls back into the fixture.
Value check_network(const char* route, const char* region) {
  return Value{{"kind", "query"}, {"params", {{"intent", {{"route", route}, {"region", region}}}}}};
}

// The list goes in as given, so a test can send repeated or malformed addresses and leave the
// checking to the host.
Value test_websites(const std::vector<std::string>& urls) {
  return Value{{"kind", "query"}, {"params", {{"urls", urls}}}};
}

// Both lambdas below capture `this`, so a fixture must stay where it was built; a copy would keep
// moving the clocks of the first one. `tmp` is declared first and therefore destroyed last, after
// the state that uses a database path inside it.
struct NetworkFixture {
  kiv::test_support::TempDir tmp;
  std::shared_ptr<FakeNetworkProbe> probe = std::make_shared<FakeNetworkProbe>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Starts at 50 s and not at zero, so a duration taken from one reading would show up as 51250 ms
  // instead of the difference, 1250 ms.
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point{} + 50s;
  std::shared_ptr<HostState> state = kiv::test::make_test_host_state(tmp.path() / "tasks.db");

  explicit NetworkFixture(bool with_service = true) {
    // Each probe run takes 3 s of wall time and 1.25 s of monotonic time.
    probe->while_probing = [this] {
      // The two clocks move by different amounts, so a report shows which one each field came
      // from: 3 s appears in capturedAt, 1250 ms in durationMs.
      clock->advance(3s);
      mono += 1250ms;
    };
    if (with_service) {
      // The lambda reads `mono` at each call, so a reading after the probe run sees the 1250 ms
      // added meanwhile.
      state->network_probe = std::make_shared<const NetworkProbeService>(
          NetworkProbeService{probe, clock, [this] { return mono; }});
    }
  }

};

TEST(NetworkFrames, CheckNetworkReportsTargetsInOrderAndTheEffectiveRegion) {
  NetworkFixture f;
  f.probe->detected_region = NetworkRegion::ChinaMainland;
  // Only this target is scripted; the others answer with the fake's default of reachable, 10 ms
  // and status 200.
  f.probe->observations[NetworkTarget::SteamDownload] = {NetworkTarget::SteamDownload, ProbeStatus::Timeout, 8000,
                                                         std::nullopt};
  InProcessHost host(f.state);

  Value payload = host.request_payload("n1", "environment.checkNetwork", check_network("pico_pcvr", "auto"));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_EQ(payload["requestId"], "n1");
  // Compared as text, so key order counts too. The wall clock starts at the epoch and is read
  // after the probe has moved it, hence 00:00:03; a reading before the run would give 00:00:00.
  EXPECT_EQ(write_compact(payload["value"]),
            R"({"networkReport":{"schemaVersion":"0.1","intent":{"route":"pico_pcvr","region":"auto"},)"
            R"("detectedRegion":"china_mainland","effectiveRegion":"china_mainland",)"
            R"("capturedAt":"1970-01-01T00:00:03.000Z","durationMs":1250,"results":[)"
            R"({"target":"steam_store","status":"reachable","elapsedMs":10,"httpStatus":200},)"
            R"({"target":"steam_community","status":"reachable","elapsedMs":10,"httpStatus":200},)"
            R"({"target":"steam_download","status":"timeout","elapsedMs":8000,"httpStatus":null},)"
            R"({"target":"vrchat_web","status":"reachable","elapsedMs":10,"httpStatus":200},)"
            R"({"target":"pico_connect","status":"reachable","elapsedMs":10,"httpStatus":200}]}})");

  struct Case {
    const char* route;
    const char* region;
    NetworkRegion detected;
    const char* detected_text;   // as reported
    const char* effective_text;  // the region that counts
    std::size_t targets;
  };
  // In the first two rows the fake would detect a region that contradicts the stated one. The
  // report still says "unknown" for the detected region, because detection was not asked for, and
  // the stated region takes effect. With "auto" the detected region takes effect, even when it is
  // unknown.
  const Case cases[] = {
      {"desktop_play", "other", NetworkRegion::ChinaMainland, "unknown", "other", 4},
      {"desktop_play", "china_mainland", NetworkRegion::Other, "unknown", "china_mainland", 4},
      {"desktop_play", "auto", NetworkRegion::Unknown, "unknown", "unknown", 4},
      {"pico_pcvr", "auto", NetworkRegion::Other, "other", "other", 5},
  };
  for (const auto& c : cases) {
    f.probe->detected_region = c.detected;
    payload = host.request_payload("n2", "environment.checkNetwork", check_network(c.route, c.region));
    const Value& report = payload["value"]["networkReport"];
    // The intent is echoed as it was asked: "auto" stays "auto" and is not replaced by the
    // effective region.
    EXPECT_EQ(report["intent"], (Value{{"route", c.route}, {"region", c.region}}));
    EXPECT_EQ(report["detectedRegion"], c.detected_text) << c.route << " " << c.region;
    EXPECT_EQ(report["effectiveRegion"], c.effective_text) << c.route << " " << c.region;
    ASSERT_EQ(report["results"].size(), c.targets);
    EXPECT_EQ(report["results"].back()["target"], c.targets == 5 ? "pico_connect" : "vrchat_web");
  }
  // Region detection is asked for exactly when the preference is "auto".
  const auto calls = f.probe->check_calls();
  // One call from the first request and four from the table. This has to be an ASSERT, since the
  // loop below indexes `detect`, which has five entries.
  ASSERT_EQ(calls.size(), 5u);
  const bool detect[] = {true, false, false, true, true};
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].detect_region, detect[i]) << i;
}

TEST(NetworkFrames, TestWebsitesAnswersOneObservationPerAddressInRequestOrder) {
  NetworkFixture f;
  // Deliberately out of alphabetical order, so a sorted answer would fail. The first address has
  // no scripted observation and gets the fake's default.
  const std::vector<std::string> urls = {"https://b.test/", "https://a.test:443/x", "https://c.test/"};
  f.probe->websites["https://a.test:443/x"] = {"https://a.test:443/x", ProbeStatus::HttpError, 31, 404,
                                               RegionalMeasurement{40, 55, 9, 3, true}};
  f.probe->websites["https://c.test/"] = {"https://c.test/", ProbeStatus::ConnectionFailed, 4, std::nullopt,
                                          std::nullopt};
  InProcessHost host(f.state);
  const Value payload = host.request_payload("w1", "environment.testWebsites", test_websites(urls));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  // A missing HTTP status is written as null, while a missing regional measurement leaves its key
  // out altogether.
  EXPECT_EQ(write_compact(payload["value"]),
            R"({"websiteTests":[)"
            R"({"url":"https://b.test/","status":"reachable","elapsedMs":20,"httpStatus":200},)"
            R"({"url":"https://a.test:443/x","status":"http_error","elapsedMs":31,"httpStatus":404,)"
            R"("regional":{"medianMs":40,"p90Ms":55,"samples":9,"connections":3,"viaProxy":true}},)"
            R"({"url":"https://c.test/","status":"connection_failed","elapsedMs":4,"httpStatus":null}]})");
  // The probe gets the whole list in a single call, not one call per address.
  EXPECT_EQ(f.probe->website_calls(), std::vector<std::vector<std::string>>{urls});
}

TEST(NetworkFrames, RefusalsComeBeforeTheServiceAndNeverReachTheProbe) {
  struct Case {
    const char* method;
    Value extra;
    bool with_service;
    const char* code;
    const char* category;
  };
  // Rows with bad input and no service still answer invalid_intent, which shows that the request
  // is checked before the service is looked up. Only well-formed requests get as far as
  // "unavailable".
  const Case cases[] = {
      {"environment.checkNetwork", check_network("desktop_play", "cn"), true, "kiv.network.invalid_intent",
       "validation"},
      {"environment.testWebsites", test_websites({"https://a.test/", "https://a.test/"}), true,
       "kiv.network.invalid_intent", "validation"},
      {"environment.testWebsites", test_websites({"http://a.test/"}), false, "kiv.network.invalid_intent",
       "validation"},
      {"environment.checkNetwork", Value{{"kind", "query"}}, false, "kiv.network.invalid_intent", "validation"},
      {"environment.checkNetwork", check_network("desktop_play", "auto"), false, "kiv.network.unavailable",
       "unavailable"},
      {"environment.testWebsites", test_websites({"https://a.test/"}), false, "kiv.network.unavailable",
       "unavailable"},
      // The edges of what passes: the intent as an array, twelve addresses,
      // the default port written out.
      {"environment.checkNetwork", Value{{"kind", "query"}, {"params", Value::parse(R"([["pico_pcvr","other"]])")}},
       false, "kiv.network.unavailable", "unavailable"},
      {"environment.testWebsites",
       test_websites({"https://s0.test/", "https://s1.test/", "https://s2.test/", "https://s3.test/",
                      "https://s4.test/", "https://s5.test/", "https://s6.test/", "https://s7.test/",
                      "https://s8.test/", "https://s9.test/", "https://s10.test/", "https://s11.test/"}),
       false, "kiv.network.unavailable", "unavailable"},
      {"environment.testWebsites", test_websites({"https://a.test:443/"}), false, "kiv.network.unavailable",
       "unavailable"},
  };
  for (const auto& c : cases) {
    // A new fixture per row, because the constructor decides whether there is a service and the
    // call lists must start empty.
    NetworkFixture f(c.with_service);
    InProcessHost host(f.state);
    const Value payload = host.request_payload("r1", c.method, c.extra);
    EXPECT_EQ(write_compact(payload),
              std::string(R"({"contractVersion":"0.1","requestId":"r1","ok":false,"error":{"contractVersion":"0.1",)") +
                  R"("code":")" + c.code + R"(","category":")" + c.category +
                  R"(","messageKey":"errors.network.failed","recoverable":true,"retryable":false,)"
                  R"("correlationId":"corr-r1"}})")
        << c.method << " " << c.extra.dump();
    EXPECT_TRUE(f.probe->check_calls().empty());
    EXPECT_TRUE(f.probe->website_calls().empty());
  }
}

}  // namespace
