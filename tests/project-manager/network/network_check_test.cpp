// The network check: targets per route, the region flag, the effective
// region, the time stamp taken after the probes and the measured duration.
#include "project-manager/network/network_check.hpp"

#include <gtest/gtest.h>

#include "support/fake_network_probe.hpp"

namespace network_check_test {

using namespace kiv::project_manager;
using namespace std::chrono_literals;
using kiv::orchestrator::FakeClock;
using kiv::testing::FakeNetworkProbe;

// The fake probe records its arguments, so the test sees what the check asks for, not what it
// reports. Region detection is requested for Auto only; a stated preference settles the region
// without it.
TEST(NetworkCheck, TargetsAndRegionFlagFollowTheIntent) {
  FakeNetworkProbe probe;
  FakeClock clock;
  run_network_check(probe, clock, {NetworkRoute::DesktopPlay, RegionPreference::Auto});
  run_network_check(probe, clock, {NetworkRoute::PicoPcvr, RegionPreference::ChinaMainland});
  run_network_check(probe, clock, {NetworkRoute::PicoPcvr, RegionPreference::Other});
  const auto calls = probe.check_calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<NetworkTarget> desktop{NetworkTarget::SteamStore, NetworkTarget::SteamCommunity,
                                           NetworkTarget::SteamDownload, NetworkTarget::VrchatWeb};
  // Comparing whole vectors fixes the order too: the Pico route is the desktop list with one
  // target added at the end.
  auto pico = desktop;
  pico.push_back(NetworkTarget::PicoConnect);
  EXPECT_EQ(calls[0].targets, desktop);
  EXPECT_EQ(calls[1].targets, pico);
  EXPECT_TRUE(calls[0].detect_region);
  EXPECT_FALSE(calls[1].detect_region);
  EXPECT_FALSE(calls[2].detect_region);
}

TEST(NetworkCheck, EffectiveRegion) {
  using R = NetworkRegion;
  using P = RegionPreference;
  // Preference, detected region, expected effective region. Auto passes the detected value
  // through, Unknown included, and the other two preferences override it: ChinaMainland with Other
  // detected gives ChinaMainland.
  const std::tuple<P, R, R> cases[] = {
      {P::Auto, R::Unknown, R::Unknown},        {P::Auto, R::ChinaMainland, R::ChinaMainland},
      {P::Auto, R::Other, R::Other},            {P::ChinaMainland, R::Other, R::ChinaMainland},
      {P::ChinaMainland, R::Unknown, R::ChinaMainland}, {P::Other, R::ChinaMainland, R::Other},
      {P::Other, R::Unknown, R::Other},         {P::Other, R::Other, R::Other},
  };
  for (const auto& [pref, detected, want] : cases) {
    EXPECT_EQ(effective_region(pref, detected), want);
    const auto report = build_network_report({NetworkRoute::DesktopPlay, pref}, {detected, {}}, "t", 0);
    EXPECT_EQ(report.detected_region, detected);
    EXPECT_EQ(report.intent.region, pref);  // the request's preference, unchanged
  }
}

TEST(NetworkCheck, WholeMilliseconds) {
  // 2 s plus 9,999,999 ns is 2009.999999 ms; the fraction is dropped, not rounded.
  EXPECT_EQ(whole_milliseconds(2s + 9'999'999ns), 2009u);
  EXPECT_EQ(whole_milliseconds(999'999ns), 0u);
  // A negative span is clamped to 0, so a report cannot carry a duration below zero.
  EXPECT_EQ(whole_milliseconds(-5ms), 0u);
}

TEST(NetworkCheck, ReportIsStampedAfterTheProbesAndTimed) {
  FakeNetworkProbe probe;
  // A stated preference means no detection, so this value must not reach the report, which shows
  // Unknown as detected.
  probe.detected_region = NetworkRegion::Other;
  probe.observations[NetworkTarget::SteamDownload] = {NetworkTarget::SteamDownload, ProbeStatus::Timeout, 8000,
                                                      std::nullopt};
  FakeClock clock;  // the Unix epoch until the probes run
  const auto start = std::chrono::steady_clock::time_point{} + 100s;
  auto mono = start;
  // Runs inside the probe call. The wall clock moves by 3 s and the monotonic time by about 2.01
  // s, so the report shows which clock each field comes from and that the stamp is taken
  // afterwards.
  probe.while_probing = [&] {
    clock.advance(3s);
    mono += 2s + 9'999'999ns;
  };
  const auto report = run_network_check(probe, clock, {NetworkRoute::DesktopPlay, RegionPreference::ChinaMainland},
                                        [&] { return mono; });
  EXPECT_EQ(report.captured_at, "1970-01-01T00:00:03.000Z");
  EXPECT_EQ(report.duration_ms, 2009u);
  EXPECT_EQ(report.schema_version, "0.1");
  EXPECT_EQ(report.intent, (NetworkIntent{NetworkRoute::DesktopPlay, RegionPreference::ChinaMainland}));
  EXPECT_EQ(report.detected_region, NetworkRegion::Unknown);  // not asked for
  EXPECT_EQ(report.effective_region, NetworkRegion::ChinaMainland);
  ASSERT_EQ(report.results.size(), 4u);
  // Results follow the order of the route's targets: index 2 is SteamDownload, the one prepared
  // with a timeout.
  EXPECT_EQ(report.results[2].status, ProbeStatus::Timeout);
  EXPECT_EQ(report.results[3].target, NetworkTarget::VrchatWeb);
}

}  // namespace
