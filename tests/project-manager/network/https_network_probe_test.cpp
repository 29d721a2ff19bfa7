// The HTTPS network probe against the loopback server: the network check
// (statuses, limits, budget, region) and the website test (validation,
// HEAD then GET, redirects, regional URLs, budget).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "project-manager/network/https_network_probe.hpp"
#include "project-manager/network/probe_fixture.hpp"

namespace https_network_probe_test {

using namespace kiv::project_manager;
using namespace std::chrono_literals;
using kiv::test_support::TlsLoopbackServer;
using kiv::test_support::TlsReply;
using kiv::test_support::TlsRequest;
using kiv::test_support::UnacceptedPort;
using Clock = std::chrono::steady_clock;

// The order is part of the tests: observations come back in the order of this list, so index 0 is
// the store, index 2 the download and index 4 Pico, and the tables of expected results follow the
// same order.
const std::vector<NetworkTarget> kAllTargets{NetworkTarget::SteamStore, NetworkTarget::SteamCommunity,
                                             NetworkTarget::SteamDownload, NetworkTarget::VrchatWeb,
                                             NetworkTarget::PicoConnect};

// Shared by the network check and the website test. A test calls serve() first, because that fills
// both server_ and context_; it may then change context_, for instance a limit, and call probe(),
// which builds a new probe from the context as it stands at that moment.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kiv::test_support::kTlsLoopbackServer) GTEST_SKIP() << kiv::test_support::kNoTlsLoopbackServer;
  }
  // The server has to exist before the context, since test_context() takes the routes from it.
  void serve(kiv::test_support::TlsHandler handler) {
    server_ = std::make_unique<TlsLoopbackServer>(probe_fixture::test_hosts(), std::move(handler));
    context_ = probe_fixture::test_context(*server_);
  }
  HttpsNetworkProbe probe() const { return HttpsNetworkProbe(context_); }
  // Host and path are joined without a separator, as in "trace.test/cdn-cgi/trace", so a caller
  // can compare the leading ten characters with "trace.test".
  std::vector<std::string> hosts_asked() const {
    std::vector<std::string> hosts;
    for (const auto& r : server_->requests()) hosts.push_back(r.host + r.target);
    return hosts;
  }

  std::unique_ptr<TlsLoopbackServer> server_;
  ProbeContext context_;
};

using NetworkCheckProbe = ProbeTest;

// One call meets five different answers plus the trace, so it also shows that a failing or stalled
// target leaves the results of the others untouched. Community has no rule of its own and gets the
// 200 at the end of the handler.
TEST_F(NetworkCheckProbe, EachTargetGetsTheStatusOfItsAnswer) {
  serve([](const TlsRequest& r) {
    if (r.host == "store.test") return TlsReply{404};
    // evil.test is one of the names the server answers for, so a wrongly followed redirect would
    // show up in its request log instead of failing unseen.
    if (r.host == "download.test") return TlsReply{302, {{"Location", "https://evil.test/SteamSetup.exe"}}};
    if (r.host == "vrchat.test") return TlsReply{301, {{"Location", "https://www.vrchat.test/home"}}};
    if (r.host == "pico.test") return TlsReply{.stall = true};
    if (r.host == "trace.test") return TlsReply{.status = 200, .body = "fl=1\r\nloc=CN\r\n"};
    return TlsReply{200};
  });
  // A budget far beyond the request limit: the stalled target can only have
  // been cut by the limit.
  context_.limits.check = 10s;
  const auto answer = probe().check_network(kAllTargets, true);
  EXPECT_EQ(answer.detected_region, NetworkRegion::ChinaMainland);
  ASSERT_EQ(answer.observations.size(), 5u);
  const auto& o = answer.observations;
  // Target, status and HTTP code in the order of kAllTargets. A followed redirect reports the code
  // of the last answer, a stopped one its own 3xx code, and a transfer without an answer no code
  // at all.
  const std::tuple<NetworkTarget, ProbeStatus, std::optional<std::uint16_t>> want[] = {
      {NetworkTarget::SteamStore, ProbeStatus::HttpError, 404},
      {NetworkTarget::SteamCommunity, ProbeStatus::Reachable, 200},
      {NetworkTarget::SteamDownload, ProbeStatus::Redirected, 302},  // off its domains: not followed
      {NetworkTarget::VrchatWeb, ProbeStatus::Reachable, 200},      // its own subdomain: followed
      {NetworkTarget::PicoConnect, ProbeStatus::Timeout, std::nullopt},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(o[i].target, std::get<0>(want[i]));
    EXPECT_EQ(o[i].status, std::get<1>(want[i])) << i;
    EXPECT_EQ(o[i].http_status, std::get<2>(want[i])) << i;
  }
  // The stalled target ran into the request limit, well before the budget.
  // curl's timer starts a little before the probe's stopwatch, so the
  // measured time can fall a few milliseconds short of a limit.
  EXPECT_GE(o[4].elapsed_ms, 590u);
  // 5000 ms lies between the 600 ms request limit of the fixture and the 10 s budget set above, so
  // a transfer ended by the budget would fail here.
  EXPECT_LT(o[4].elapsed_ms, 5000u);
  for (const auto& r : server_->requests()) {
    EXPECT_EQ(r.user_agent, "KIV-Network-Check/0.1");
    // The region is read from the response body, which a HEAD answer does not carry, so the trace
    // needs GET; for the targets the status is enough.
    EXPECT_EQ(r.method, r.host == "trace.test" ? "GET" : "HEAD");
    EXPECT_NE(r.host, "evil.test");
  }
}

TEST_F(NetworkCheckProbe, ConnectLimitAndBudget) {
  serve([](const TlsRequest& r) {
    if (r.host == "store.test") return TlsReply{.stall = true};
    return TlsReply{200};
  });
  UnacceptedPort unaccepted;
  // Works on a copy, so the changed port is seen by this context alone and the routes it came from
  // stay as they were.
  auto routes = std::make_shared<kiv::platform::HttpLoopbackRoutes>(*context_.loopback);
  routes->ports["pico.test"] = unaccepted.port();
  context_.loopback = routes;
  // The store never answers, and the request limit lies far beyond the
  // budget, which lies far beyond the connect limit: each end below has one
  // cause only.
  context_.limits.request = 20s;
  // With the fixture's connect limit of 300 ms, the limits for connect, check and request are 300
  // ms, 3 s and 20 s.
  context_.limits.check = 3s;
  const auto begun = Clock::now();
  const auto answer = probe().check_network(kAllTargets, false);
  // The call ends at the budget: the store's transfer is cancelled, not waited for.
  EXPECT_LT(Clock::now() - begun, 10s);
  const auto& store = answer.observations[0];
  EXPECT_EQ(store.status, ProbeStatus::Timeout);
  EXPECT_GE(store.elapsed_ms, 2990u);
  const auto& pico = answer.observations[4];
  EXPECT_EQ(pico.status, ProbeStatus::Timeout);
  EXPECT_GE(pico.elapsed_ms, 290u);  // the connect limit, never accepted
  // The upper bound of 2000 ms lies below the 3 s budget, so passing both bounds leaves the
  // connect limit as the cause.
  EXPECT_LT(pico.elapsed_ms, 2000u);
  EXPECT_EQ(answer.detected_region, NetworkRegion::Unknown);
}

TEST_F(NetworkCheckProbe, TargetListsAndTheRegionFlag) {
  std::atomic<int> store_requests{0};
  serve([&](const TlsRequest& r) {
    if (r.host == "store.test") ++store_requests;
    if (r.host == "trace.test") return TlsReply{.status = 200, .body = "loc=US\n"};
    return TlsReply{200};
  });
  // No region detection asked for: no trace request at all.
  const std::vector<NetworkTarget> twice{NetworkTarget::SteamStore, NetworkTarget::SteamStore};
  const auto dup = probe().check_network(twice, false);
  ASSERT_EQ(dup.observations.size(), 2u);
  EXPECT_EQ(dup.observations[0], dup.observations[1]);  // the first completed observation in both places
  EXPECT_EQ(dup.detected_region, NetworkRegion::Unknown);
  for (const auto& h : hosts_asked()) EXPECT_NE(h.substr(0, 10), "trace.test");

  // An empty target list does not switch off the region: the trace is still requested, and
  // "loc=US" is read as Other.
  const auto empty = probe().check_network({}, true);
  EXPECT_TRUE(empty.observations.empty());
  EXPECT_EQ(empty.detected_region, NetworkRegion::Other);
}

TEST_F(NetworkCheckProbe, TraceAnswers) {
  TlsReply trace;
  // The handler reads trace by reference, so each round of the loop below changes the answer by
  // assigning to it before the probe is called.
  serve([&](const TlsRequest& r) { return r.host == "trace.test" ? trace : TlsReply{200}; });
  // "loc=CN\n" takes 7 bytes, so with 8185 bytes of filler the body is exactly 8192 bytes long.
  const std::string filler(8192 - 7, 'x');
  struct Case {
    TlsReply reply;
    NetworkRegion want;
  };
  // The country line stands at the front of the oversized bodies, so Unknown there means that a
  // body over the limit is rejected as a whole, not cut off and read. The chunked one announces no
  // length in advance, so the limit has to hold for the bytes received as well.
  const Case cases[] = {
      {{.status = 200, .body = "loc=CN\n" + filler}, NetworkRegion::ChinaMainland},  // exactly 8192 bytes
      {{.status = 200, .body = "loc=CN\n" + filler + "x"}, NetworkRegion::Unknown},  // 8193 bytes
      {{.status = 200, .body = "loc=CN\n" + filler + "x", .chunked = true}, NetworkRegion::Unknown},
      {{.status = 200, .body = "h=x\nloc=cn\n"}, NetworkRegion::Unknown},
      {{.status = 200, .body = "loc=JP \n"}, NetworkRegion::Unknown},
      {{.status = 200, .body = "loc=JP", .chunked = true}, NetworkRegion::Other},
      {{.status = 500, .body = "loc=CN\n"}, NetworkRegion::Unknown},
      {{.status = 302, .headers = {{"Location", "https://trace.test/cdn-cgi/trace?x"}}}, NetworkRegion::Unknown},
      {{.stall = true}, NetworkRegion::Unknown},
  };
  for (const auto& c : cases) {
    trace = c.reply;
    EXPECT_EQ(probe().check_network({}, true).detected_region, c.want) << c.reply.status << " " << c.reply.body.size();
  }
  // The redirect was not followed.
  for (const auto& r : server_->requests()) EXPECT_EQ(r.target, "/cdn-cgi/trace");
}

TEST_F(NetworkCheckProbe, ClientsThatCannotBeBuiltAreProbeErrors) {
  serve([](const TlsRequest&) { return TlsReply{200}; });
  context_.make_client = [](const kiv::platform::HttpExchangeOptions&)
      -> kiv::Result<std::shared_ptr<kiv::platform::HttpExchangeClient>, std::string> {
    return kiv::Err(std::string("no client"));
  };
  const auto answer = probe().check_network(kAllTargets, true);
  EXPECT_EQ(answer.detected_region, NetworkRegion::Unknown);
  for (const auto& o : answer.observations) {
    EXPECT_EQ(o.status, ProbeStatus::ProbeError);
    EXPECT_EQ(o.http_status, std::nullopt);
  }
  EXPECT_TRUE(server_->requests().empty());
}

using WebsiteTestProbe = ProbeTest;

TEST_F(WebsiteTestProbe, InvalidInputSendsNothing) {
  serve([](const TlsRequest&) { return TlsReply{200}; });
  // The URLs end in 0 to 12 and differ from each other, so neither a malformed URL nor a duplicate
  // explains the refusal, just the count.
  std::vector<std::string> thirteen(13, "https://site.test/");
  for (std::size_t i = 0; i < thirteen.size(); ++i) thirteen[i] += std::to_string(i);
  const std::vector<std::vector<std::string>> inputs{
      {"https://site.test/", "https://other.test:8443/", "https://vrchat.test/"},
      {"https://tyo.test/", " https://site.test/"},
      thirteen,
  };
  for (const auto& urls : inputs) {
    const auto out = probe().test_websites(urls);
    ASSERT_EQ(out.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // One bad URL voids the whole list: the valid URLs beside it also get ProbeError with 0 ms,
      // and the texts come back unchanged, leading space included.
      EXPECT_EQ(out[i], (WebsiteObservation{urls[i], ProbeStatus::ProbeError, 0, std::nullopt, std::nullopt}));
    }
  }
  EXPECT_TRUE(probe().test_websites({}).empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(WebsiteTestProbe, PlainSitesInInputOrder) {
  serve([](const TlsRequest& r) {
    if (r.target == "/head-refused") return TlsReply{r.method == "HEAD" ? 405 : 200};
    if (r.target == "/not-implemented") return TlsReply{r.method == "HEAD" ? 501 : 404};
    if (r.target.starts_with("/hop")) {
      // Four redirects in a row, relative and absolute, each with its own code.
      const int n = r.target[4] - '0';
      const int codes[] = {301, 302, 307, 308, 301};
      // Odd hops answer with a path, even ones with a full URL on other.test. The chain is
      // site.test/hop1, site.test/hop2, other.test/hop3, other.test/hop4, and hop3 shows that a
      // relative location is resolved against the current host, not the first one.
      return TlsReply{codes[n - 1], {{"Location", n % 2 ? "/hop" + std::to_string(n + 1)
                                                          : "https://other.test/hop" + std::to_string(n + 1)}}};
    }
    if (r.target == "/leave") return TlsReply{302, {{"Location", "https://other.test:8443/"}}};
    if (r.target == "/slow") return TlsReply{.delay = 100ms};
    return TlsReply{200};
  });
  const std::vector<std::string> urls{"https://site.test/slow", "https://site.test/head-refused",
                                      "https://site.test/not-implemented", "https://site.test/hop1",
                                      "https://site.test/leave"};
  const auto out = probe().test_websites(urls);
  ASSERT_EQ(out.size(), 5u);
  const std::tuple<ProbeStatus, std::uint16_t> want[] = {
      {ProbeStatus::Reachable, 200},   {ProbeStatus::Reachable, 200},  {ProbeStatus::HttpError, 404},
      {ProbeStatus::Redirected, 308},  // the fourth redirect is the answer
      {ProbeStatus::Redirected, 302},  // to a URL the probe may not request
  };
  for (std::size_t i = 0; i < urls.size(); ++i) {
    EXPECT_EQ(out[i].url, urls[i]);
    EXPECT_EQ(out[i].status, std::get<0>(want[i])) << urls[i];
    EXPECT_EQ(out[i].http_status, std::get<1>(want[i])) << urls[i];
    EXPECT_FALSE(out[i].regional);
  }
  EXPECT_GE(out[0].elapsed_ms, 100u);
  std::vector<std::string> asked;
  for (const auto& r : server_->requests()) {
    EXPECT_EQ(r.user_agent, "KIV-Website-Test/0.1");
    if (r.target.starts_with("/head") || r.target.starts_with("/hop")) asked.push_back(r.method + " " + r.host + r.target);
  }
  // HEAD then GET after 405; the redirects stop after the fourth (hop5 never asked).
  std::sort(asked.begin(), asked.end());
  const std::vector<std::string> want_asked{"GET site.test/head-refused", "HEAD other.test/hop3",
                                            "HEAD other.test/hop4",       "HEAD site.test/head-refused",
                                            "HEAD site.test/hop1",        "HEAD site.test/hop2"};
  EXPECT_EQ(asked, want_asked);
}

TEST_F(WebsiteTestProbe, PlainProbesMissingTheBudgetTimeOutAtAssembly) {
  serve([](const TlsRequest& r) { return r.target == "/slow" ? TlsReply{.stall = true} : TlsReply{200}; });
  context_.limits.request = 20s;  // far beyond the budget: only the budget ends the slow probe
  const auto begun = Clock::now();
  const auto out = probe().test_websites({"https://site.test/slow", "https://site.test/"});
  // Waiting for the stalled transfer would take the 20 s request limit and break this bound.
  EXPECT_LT(Clock::now() - begun, 10s);
  EXPECT_EQ(out[0].status, ProbeStatus::Timeout);
  EXPECT_EQ(out[0].http_status, std::nullopt);
  EXPECT_GE(out[0].elapsed_ms, 990u);
  EXPECT_EQ(out[1].status, ProbeStatus::Reachable);
}

TEST_F(WebsiteTestProbe, RegionalUrlsAreMeasuredOnceAndNeverFollowRedirects) {
  serve([](const TlsRequest& r) {
    if (r.host == "tyo.test") return TlsReply{302, {{"Location", "https://other.test/"}}};
    return TlsReply{200};
  });
  const auto out = probe().test_websites(
      {"https://sjc.test/", "https://tyo.test/", "https://site.test/", "https://tyo.test/"});
  ASSERT_EQ(out.size(), 4u);
  ASSERT_TRUE(out[0].regional);  // measured
  EXPECT_EQ(out[0].regional->samples, 9u);
  EXPECT_EQ(out[0].http_status, 200);
  // The measured copy and the plain second copy both end at the redirect.
  EXPECT_EQ(out[1].status, ProbeStatus::Redirected);
  EXPECT_EQ(out[1].http_status, 302);
  EXPECT_FALSE(out[1].regional);
  EXPECT_EQ(out[2].status, ProbeStatus::Reachable);
  EXPECT_EQ(out[3].status, ProbeStatus::Redirected);
  EXPECT_EQ(out[3].http_status, 302);
  // A plain website probe may follow a redirect to other.test, so the missing request shows that
  // the rule for regional references stopped it.
  for (const auto& r : server_->requests()) EXPECT_NE(r.host, "other.test");
}

}  // namespace https_network_probe_test
