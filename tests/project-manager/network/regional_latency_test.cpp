// Regional latency: the summary rules on given samples, then whole
// measurements against the loopback server with scripted connections.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "project-manager/network/regional_latency.hpp"
#include "project-manager/network/probe_fixture.hpp"

namespace regional_latency_test {

using namespace kiv::project_manager;
using namespace std::chrono_literals;
using kiv::test_support::TlsLoopbackServer;
using kiv::test_support::TlsReply;
using kiv::test_support::TlsRequest;
using Clock = std::chrono::steady_clock;

ProbeRunState state_with(std::vector<ProbeSample> samples, std::vector<ProbeFailure> failures = {}) {
  ProbeRunState state;
  state.url = "https://tyo.test/";
  state.samples = std::move(samples);
  state.failures = std::move(failures);
  if (!state.samples.empty()) state.last_status = 200;
  return state;
}

TEST(RegionalSummary, MeasuredUrlStatistics) {
  const auto start = Clock::now();
  // Nine samples over three slots, out of order: median is the fifth
  // smallest, p90 the largest, elapsed the smallest.
  auto nine = state_with({{50, 0}, {10, 1}, {90, 2}, {30, 0}, {70, 1}, {20, 2}, {80, 0}, {40, 1}, {60, 2}});
  nine.via_proxy = true;
  const auto out = summarize_probe_run_state(nine, start, start + 5s);
  EXPECT_EQ(out.status, ProbeStatus::Reachable);
  EXPECT_EQ(out.http_status, 200);
  EXPECT_EQ(out.elapsed_ms, 10u);
  EXPECT_EQ(out.regional, (RegionalMeasurement{50, 90, 9, 3, true}));

  // Ten samples: p90 is the ninth; the lower median the fifth. The last
  // answer was 404, so the measured URL reports an HTTP error.
  auto ten = state_with({{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {6, 1}, {7, 0}, {8, 1}, {9, 0}, {10, 1}});
  ten.last_status = 404;
  const auto ten_out = summarize_probe_run_state(ten, start, start);
  EXPECT_EQ(ten_out.status, ProbeStatus::HttpError);
  EXPECT_EQ(ten_out.http_status, 404);
  EXPECT_EQ(ten_out.regional, (RegionalMeasurement{5, 9, 10, 2, false}));
}

TEST(RegionalSummary, UnmeasuredUrlFollowsItsFailures) {
  const auto start = Clock::now();
  const ProbeFailure timeout{ProbeStatus::Timeout, std::nullopt};
  const ProbeFailure failed{ProbeStatus::ConnectionFailed, std::nullopt};
  const ProbeFailure probe{ProbeStatus::ProbeError, std::nullopt};
  const ProbeFailure forbidden{ProbeStatus::HttpError, 403};
  const ProbeFailure moved{ProbeStatus::Redirected, 301};
  const std::vector<ProbeSample> five_on_one{{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}};
  struct Case {
    std::vector<ProbeSample> samples;
    std::vector<ProbeFailure> failures;
    WebsiteObservation want;
  };
  const std::string url = "https://tyo.test/";
  const Case cases[] = {
      {five_on_one, {failed, forbidden}, {url, ProbeStatus::ConnectionFailed, 700, std::nullopt, std::nullopt}},
      {{}, {forbidden, timeout}, {url, ProbeStatus::Timeout, 700, std::nullopt, std::nullopt}},
      {{{1, 0}}, {}, {url, ProbeStatus::Timeout, 700, std::nullopt, std::nullopt}},
      {{}, {probe, moved, forbidden}, {url, ProbeStatus::Redirected, 700, 301, std::nullopt}},
      {{}, {probe, probe, probe}, {url, ProbeStatus::ProbeError, 0, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_probe_run_state(state_with(c.samples, c.failures), start, start + 700ms), c.want);
  }
}

TEST(RegionalSummary, AFailedSlotLosesItsSamplesAndClient) {
  std::vector<ProbeClient> clients(2);  // two built (empty here), the third missing
  auto state = new_probe_run_state("https://tyo.test/", false, clients);
  EXPECT_EQ(state.failures, (std::vector<ProbeFailure>{{ProbeStatus::ProbeError, std::nullopt},
                                                       {ProbeStatus::ProbeError, std::nullopt},
                                                       {ProbeStatus::ProbeError, std::nullopt}}));
  state = state_with({{5, 0}, {6, 1}, {7, 0}, {8, 2}});
  record_probe_failure(state, 0, {ProbeStatus::HttpError, 503});
  EXPECT_EQ(state.samples, (std::vector<ProbeSample>{{6, 1}, {8, 2}}));
  EXPECT_EQ(state.failures.back(), (ProbeFailure{ProbeStatus::HttpError, 503}));
  EXPECT_FALSE(state.slots[0]);
}

// One URL, measured against a scripted server.
class RegionalMeasurementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kiv::test_support::kTlsLoopbackServer) GTEST_SKIP() << kiv::test_support::kNoTlsLoopbackServer;
  }
  void serve(kiv::test_support::TlsHandler handler) {
    server_ = std::make_unique<TlsLoopbackServer>(probe_fixture::test_hosts(), std::move(handler));
    context_ = probe_fixture::test_context(*server_);
  }
  WebsiteObservation measure_one(Clock::time_point deadline = Clock::now() + 5s) {
    auto out = measure_regional_references(context_, deadline, 20ms, {"https://tyo.test/"});
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? WebsiteObservation{} : out.front();
  }
  std::set<std::uint64_t> connections_used() const {
    std::set<std::uint64_t> ids;
    for (const auto& r : server_->requests()) ids.insert(r.connection);
    return ids;
  }

  std::unique_ptr<TlsLoopbackServer> server_;
  ProbeContext context_;
};

TEST_F(RegionalMeasurementTest, NineSamplesOnThreeWarmConnections) {
  std::atomic<int> passes{0};
  serve([&](const TlsRequest& r) {
    TlsReply reply{200};
    // Each pass answers later than the one before: 20, 40, ... 180 ms.
    if (r.index_on_connection > 0) reply.delay = 20ms * ++passes;
    return reply;
  });
  context_.environment = probe_fixture::variables({{"HTTPS_PROXY", "http://proxy.test:3128"}});
  const auto out = measure_one();
  ASSERT_TRUE(out.regional);
  EXPECT_EQ(out.status, ProbeStatus::Reachable);
  EXPECT_EQ(out.http_status, 200);
  EXPECT_EQ(out.regional->samples, 9u);
  EXPECT_EQ(out.regional->connections, 3u);
  EXPECT_TRUE(out.regional->via_proxy);
  // Samples cover the server's delay, not the connection set-up (the
  // warm connections below); the bounds above leave a loaded machine room,
  // and probe_latency_bench gives a sample's own cost.
  EXPECT_GE(out.elapsed_ms, 20u);
  EXPECT_LT(out.elapsed_ms, 2000u);
  EXPECT_GE(out.regional->median_ms, 100u);
  EXPECT_LT(out.regional->median_ms, 2000u);
  EXPECT_GE(out.regional->p90_ms, 180u);
  // Three warm-ups and nine passes went over the three warmed connections.
  const auto log = server_->requests();
  EXPECT_EQ(log.size(), 12u);
  EXPECT_EQ(connections_used().size(), 3u);
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_EQ(r.user_agent, "KIV-Regional-Reference/0.1");
  }
}

TEST_F(RegionalMeasurementTest, OneConnectionIsNotEnough) {
  // The first connection answers; the other two are closed unanswered.
  serve([](const TlsRequest& r) { return r.connection == 1 ? TlsReply{200} : TlsReply{.drop = true}; });
  const auto out = measure_one();
  EXPECT_FALSE(out.regional);
  EXPECT_EQ(out.status, ProbeStatus::ConnectionFailed);
  EXPECT_EQ(out.http_status, std::nullopt);
  EXPECT_EQ(server_->requests().size(), 2u + 1u + 9u);  // two dropped, one warm-up, nine passes
}

TEST_F(RegionalMeasurementTest, AConnectionFailingLaterLosesItsSamples) {
  std::mutex mutex;
  std::optional<std::uint64_t> first_pass_connection;
  serve([&](const TlsRequest& r) {
    std::lock_guard lock(mutex);
    if (r.index_on_connection == 1 && !first_pass_connection) first_pass_connection = r.connection;
    // The connection of pass 1 fails on its next turn, pass 4.
    if (r.connection == first_pass_connection && r.index_on_connection == 2) return TlsReply{503};
    return TlsReply{200};
  });
  const auto out = measure_one();
  // Pass 1's sample went with its connection; the rotation skips the empty
  // slot, so the other two connections share passes 5 to 9.
  ASSERT_TRUE(out.regional);
  EXPECT_EQ(out.regional->samples, 7u);
  EXPECT_EQ(out.regional->connections, 2u);
  EXPECT_EQ(server_->requests().size(), 3u + 9u);
}

TEST_F(RegionalMeasurementTest, StatusAnswers) {
  struct Case {
    TlsReply reply;
    ProbeStatus status;
    std::optional<std::uint16_t> code;
    bool measured;
    std::size_t requests;
  };
  const Case cases[] = {
      {TlsReply{404}, ProbeStatus::HttpError, 404, true, 12},
      {TlsReply{403}, ProbeStatus::HttpError, 403, false, 3},
      {TlsReply{302, {{"Location", "https://other.test/"}}}, ProbeStatus::Redirected, 302, false, 3},
      // "Connection: close" retires every connection after its first answer.
      {TlsReply{.status = 200, .close = true}, ProbeStatus::ProbeError, std::nullopt, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    serve([&](const TlsRequest&) { return c.reply; });
    const auto out = measure_one();
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.http_status, c.code);
    EXPECT_EQ(out.regional.has_value(), c.measured);
    if (c.status == ProbeStatus::ProbeError) {
      EXPECT_EQ(out.elapsed_ms, 0u);
    }
    EXPECT_EQ(server_->requests().size(), c.requests);
  }
}

TEST_F(RegionalMeasurementTest, PastDeadlineSendsNothing) {
  serve([](const TlsRequest&) { return TlsReply{200}; });
  const auto out = measure_one(Clock::now() - 1ms);
  EXPECT_EQ(out.status, ProbeStatus::Timeout);
  EXPECT_FALSE(out.regional);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RegionalMeasurementTest, UnbuiltClientsLeaveEmptySlots) {
  serve([](const TlsRequest&) { return TlsReply{200}; });
  context_.make_client = [](const kiv::platform::HttpExchangeOptions&)
      -> kiv::Result<std::shared_ptr<kiv::platform::HttpExchangeClient>, std::string> {
    return kiv::Err(std::string("no client today"));
  };
  const auto out = measure_one();
  EXPECT_EQ(out, (WebsiteObservation{"https://tyo.test/", ProbeStatus::ProbeError, 0, std::nullopt, std::nullopt}));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RegionalMeasurementTest, WarmUpsStillRunningAtTheDeadlineAreCancelled) {
  serve([](const TlsRequest&) { return TlsReply{.stall = true}; });
  context_.limits.request = 5s;
  const auto begun = Clock::now();
  const auto out = measure_one(begun + 300ms);
  // Cancelled at the deadline, not waited for until the request limit.
  EXPECT_LT(Clock::now() - begun, 3s);
  EXPECT_EQ(out.status, ProbeStatus::Timeout);
  EXPECT_GE(out.elapsed_ms, 300u);
}

}  // namespace regional_latency_test
