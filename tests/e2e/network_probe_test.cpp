// The network methods served by the provider binary with its real probe
// (built on every start, with or without a data root), pointed by
// "KIV_NETWORK_FIXTURE" at a loopback HTTPS server of this test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/network_fixture_file.hpp"
#include "e2e/serving_provider.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_loopback_server.hpp"

namespace network_probe_e2e_test {

using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::request;
using kiv::test::Subprocess;
using kiv::test_support::TlsLoopbackServer;
using kiv::test_support::TlsReply;
using kiv::test_support::TlsRequest;

// Used twice: the server is created for these names, and the fixture file routes each of them to
// the server's port. A host that a test or `answer` uses must be listed here. `evil.test` is
// listed on purpose, so that a followed redirect would reach this server and show up in its
// requests.
const std::vector<std::string> kHosts{"store.test", "community.test", "download.test", "vrchat.test",
                                      "pico.test",  "tyo.test",       "sjc.test",      "iad.test",
                                      "ams.test",   "trace.test",     "site.test",     "evil.test"};

// Rules by host come first, then the one by path. Hosts without a rule, such as `community.test`
// and `vrchat.test`, get 200.
TlsReply answer(const TlsRequest& r) {
  if (r.host == "store.test") return TlsReply{404};
  if (r.host == "download.test") return TlsReply{302, {{"Location", "https://evil.test/SteamSetup.exe"}}};
  // Never answers, so the probe has to run into its own time limit.
  if (r.host == "pico.test") return TlsReply{.stall = true};
  if (r.host == "trace.test") return TlsReply{.status = 200, .body = "fl=1\r\nloc=CN\r\nwarp=off\r\n"};
  // Refuses HEAD but serves other methods, so a site is found reachable here only if the probe
  // tries again with another method.
  if (r.target == "/no-head") return TlsReply{r.method == "HEAD" ? 405 : 200};
  return TlsReply{200};
}

// Each test gets its own folder and server. The constructor writes the fixture file after the
// server exists, because the file needs the server's port and its authority's certificate.
class NetworkProbeBinary : public ::testing::Test {
 protected:
  NetworkProbeBinary() : server_(kHosts, answer) {
    const auto ca = (dir_.path() / "ca.pem").string();
    kiv::test_support::write_text(ca, server_.ca_pem());
    kiv::test_support::write_text(dir_.path() / "network.json",
                                  kiv::test::network_fixture_text(server_.port(), ca, kHosts));
  }

  // The provider with the fixture and, unless `data_root` is false, a data
  // root in the temp folder; the rest of its environment is the temp
  // folder's too, without proxies.
  std::unique_ptr<Subprocess> start(const std::string& fixture, bool data_root = true) {
    const std::string root = dir_.path().string();
    Subprocess::Options options;
    options.environment = {"HOME=" + root + "/home", "LOCALAPPDATA=" + root + "/local",
                           "APPDATA=" + root + "/roaming", "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors",
                           "PATH=/usr/bin:/bin", "KIV_NETWORK_FIXTURE=" + fixture};
    // The data root is the only difference between the two ways of starting; the task database
    // path is passed in both.
    if (data_root) options.environment->push_back("KIV_DATA_ROOT=" + root + "/kiv/data");
    return std::make_unique<Subprocess>(
        kiv::test::kProvider, std::vector<std::string>{"--database", (dir_.path() / "data" / "tasks.db").string()},
        options);
  }
  // Writes one request line and takes the next output line as its answer, so only one request may
  // be open at a time. The 20 seconds leave room for a stalled target. If no line comes, the
  // placeholder fails to parse, the failure is recorded and a null value is returned; the ASSERT
  // macros can't be used here because they need a void function.
  static Value ask(Subprocess& provider, const std::string& id, const std::string& method, const std::string& params) {
    EXPECT_TRUE(provider.write(request(id, method, R"(,"kind":"query","params":)" + params) + "\n"));
    const auto line = provider.read_line(20s);
    auto parsed = kiv::json::parse(line.value_or("<no line>"));
    EXPECT_TRUE(parsed) << line.value_or("<no line>");
    return parsed ? *parsed : Value();
  }

  kiv::test_support::TempDir dir_;
  // Declared after the folder, so it is destroyed first and the folder outlives it.
  TlsLoopbackServer server_;
};

TEST_F(NetworkProbeBinary, CheckNetworkAndTestWebsites) {
  auto provider = start((dir_.path() / "network.json").string());
  // With the region on `auto` the provider has to detect it: the trace reply's `loc=CN` leads to
  // `china_mainland`.
  const Value check = ask(*provider, "n1", "environment.checkNetwork",
                          R"({"intent":{"route":"pico_pcvr","region":"auto"}})");
  ASSERT_EQ(check["payload"]["ok"], true) << check.dump();
  const Value& report = check["payload"]["value"]["networkReport"];
  EXPECT_EQ(report["detectedRegion"], "china_mainland");
  EXPECT_EQ(report["effectiveRegion"], "china_mainland");
  // Expected in this order. An HTTP error or a redirect still reports its status code, while a
  // timeout has none and reports null.
  const std::vector<std::tuple<std::string, std::string, Value>> want{
      {"steam_store", "http_error", 404},
      {"steam_community", "reachable", 200},
      {"steam_download", "redirected", 302},
      {"vrchat_web", "reachable", 200},
      {"pico_connect", "timeout", nullptr},
  };
  ASSERT_EQ(report["results"].size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Value& result = report["results"][i];
    EXPECT_EQ(result["target"], std::get<0>(want[i]));
    EXPECT_EQ(result["status"], std::get<1>(want[i])) << result.dump();
    EXPECT_EQ(result["httpStatus"], std::get<2>(want[i]));
  }
  // Entry 4 is the stalled `pico_connect`: the probe must have waited at least 6 seconds before
  // giving up on it.
  EXPECT_GE(report["results"][4]["elapsedMs"].get<std::uint64_t>(), 6000u);

  const Value sites = ask(*provider, "n2", "environment.testWebsites",
                          R"({"urls":["https://site.test/no-head","https://site.test/"]})");
  ASSERT_EQ(sites["payload"]["ok"], true) << sites.dump();
  const Value& tests = sites["payload"]["value"]["websiteTests"];
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0]["url"], "https://site.test/no-head");
  EXPECT_EQ(tests[0]["status"], "reachable");
  // The server answered HEAD with 405 for this path, so the 200 comes from a second request with
  // another method.
  EXPECT_EQ(tests[0]["httpStatus"], 200);
  EXPECT_FALSE(tests[0].contains("regional"));
  EXPECT_EQ(tests[1]["status"], "reachable");

  // The download target was reported as a 302; the server's own record shows that its Location was
  // not requested either.
  bool evil = false;
  for (const auto& r : server_.requests()) evil = evil || r.host == "evil.test";
  EXPECT_FALSE(evil);
  provider->close_stdin();
  ASSERT_TRUE(provider->wait(10s));
}

TEST_F(NetworkProbeBinary, WithoutADataRootTheEnvironmentServiceHasTheProbe) {
  auto provider = start((dir_.path() / "network.json").string(), false);
  const Value check = ask(*provider, "n1", "environment.checkNetwork",
                          R"({"intent":{"route":"desktop_play","region":"other"}})");
  ASSERT_EQ(check["payload"]["ok"], true) << check.dump();
  const Value& report = check["payload"]["value"]["networkReport"];
  EXPECT_EQ(report["effectiveRegion"], "other");
  // This route checks one target fewer than `pico_pcvr`, and the region given in the intent is
  // taken as it is.
  ASSERT_EQ(report["results"].size(), 4u) << report.dump();
  EXPECT_EQ(report["results"][1]["target"], "steam_community");
  EXPECT_EQ(report["results"][1]["status"], "reachable");
  provider->close_stdin();
  ASSERT_TRUE(provider->wait(10s));
}

TEST_F(NetworkProbeBinary, AFixtureThatCannotBeLoadedStopsStartUp) {
  // This file is valid JSON but has no endpoints, while `missing.json` below is never written.
  // Each is tried with and without a data root, four starts in all.
  kiv::test_support::write_text(dir_.path() / "bad.json", R"({"endpoints":{},"caFile":"x","loopback":{}})");
  const std::vector<std::string> fixtures = {(dir_.path() / "bad.json").string(),
                                             (dir_.path() / "missing.json").string()};
  for (const bool data_root : {true, false}) {
    for (const auto& fixture : fixtures) {
      SCOPED_TRACE(fixture + (data_root ? " with a data root" : " without a data root"));
      auto provider = start(fixture, data_root);
      // Closed at once, so a provider that did start up would see the end of its input and exit
      // instead of waiting for requests. The exit code and the error text then tell the two cases
      // apart.
      provider->close_stdin();
      const auto status = provider->wait(10s);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->exit_code, 1);
      const std::string text = provider->stderr_text();
      EXPECT_TRUE(text.starts_with("KIV host provider failed: ")) << text;
      EXPECT_NE(text.find("network fixture"), std::string::npos) << text;
    }
  }
}

}  // namespace network_probe_e2e_test
