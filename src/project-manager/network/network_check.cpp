#include "project-manager/network/network_check.hpp"

#include <utility>

namespace kiv::project_manager {

std::vector<NetworkTarget> network_check_targets(NetworkRoute route) {
  std::vector<NetworkTarget> targets{NetworkTarget::SteamStore, NetworkTarget::SteamCommunity,
                                     NetworkTarget::SteamDownload, NetworkTarget::VrchatWeb};
  if (route == NetworkRoute::PicoPcvr) targets.push_back(NetworkTarget::PicoConnect);
  return targets;
}

NetworkRegion effective_region(RegionPreference preference, NetworkRegion detected) {
  switch (preference) {
    case RegionPreference::ChinaMainland:
      return NetworkRegion::ChinaMainland;
    case RegionPreference::Other:
      return NetworkRegion::Other;
    case RegionPreference::Auto:
      break;
  }
  return detected;
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed.count()) / 1'000'000u;
}

NetworkReport build_network_report(const NetworkIntent& intent, NetworkCheckAnswer answer,
                                   std::string captured_at, std::uint64_t duration_ms) {
  NetworkReport report;
  report.intent = intent;
  report.detected_region = answer.detected_region;
  report.effective_region = effective_region(intent.region, answer.detected_region);
  report.captured_at = std::move(captured_at);
  report.duration_ms = duration_ms;
  report.results = std::move(answer.observations);
  return report;
}

NetworkReport run_network_check(const NetworkProbe& probe, const orchestrator::Clock& clock,
                                const NetworkIntent& intent, const MonotonicNow& now) {
  const auto start = now();
  const auto targets = network_check_targets(intent.route);
  auto answer = probe.check_network(targets, should_detect_region(intent.region));
  std::string captured_at = clock.format_now_rfc3339_millis();
  const auto duration = whole_milliseconds(now() - start);
  return build_network_report(intent, std::move(answer), std::move(captured_at), duration);
}

}  // namespace kiv::project_manager
