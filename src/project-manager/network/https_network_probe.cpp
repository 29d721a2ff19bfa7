#include "project-manager/network/https_network_probe.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/http_download.hpp"
#include "project-manager/network/network_check.hpp"
#include "project-manager/network/probe_rules.hpp"
#include "project-manager/network/probe_tasks.hpp"
#include "project-manager/network/probe_url.hpp"
#include "project-manager/network/regional_latency.hpp"
#include "project-manager/network/website_results.hpp"

namespace kiv::project_manager {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxTraceBytes = 8192;
constexpr std::size_t kMaxWebsiteUrls = 12;

// The status of a response or of a failed exchange, and its code.
std::pair<ProbeStatus, std::optional<std::uint16_t>> outcome_of(
    const Result<platform::HttpExchangeResponse, platform::HttpError>& answer) {
  if (!answer) {
    return {answer.error().timed_out ? ProbeStatus::Timeout : ProbeStatus::ConnectionFailed, std::nullopt};
  }
  return {status_for_http_code(answer->status), status_code_of(answer->status)};
}

std::vector<WebsiteObservation> all_probe_errors(const std::vector<std::string>& urls) {
  std::vector<WebsiteObservation> out;
  for (const auto& url : urls) out.push_back({url, ProbeStatus::ProbeError, 0, std::nullopt, std::nullopt});
  return out;
}

}  // namespace

common::SharedMutex& regional_probe_lock() {
  static common::SharedMutex lock;
  return lock;
}

NetworkObservation probe_target(const ProbeContext& context, NetworkTarget target,
                                std::shared_ptr<platform::HttpCancellation> cancellation) {
  const auto start = Clock::now();
  auto client = build_check_client(context, target, std::move(cancellation));
  if (!client) return {target, ProbeStatus::ProbeError, whole_milliseconds(Clock::now() - start), std::nullopt};
  const auto answer = (*client)->exchange({platform::HttpMethod::Head, context.endpoints.target(target).url});
  const auto [status, code] = outcome_of(answer);
  return {target, status, whole_milliseconds(Clock::now() - start), code};
}

NetworkRegion detect_trace_region(const ProbeContext& context, bool detect,
                                  std::shared_ptr<platform::HttpCancellation> cancellation) {
  if (!detect) return NetworkRegion::Unknown;
  auto client = build_check_client(context, std::nullopt, std::move(cancellation));
  if (!client) return NetworkRegion::Unknown;
  std::string body;
  platform::BoundedDownload road;
  road.url = context.endpoints.trace;
  road.any_success_status = true;
  road.ignore_unreadable_length = true;
  road.max_body_bytes = kMaxTraceBytes;
  const platform::DownloadWriter write = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  if (!platform::download_bounded(**client, road, write).ok()) return NetworkRegion::Unknown;
  return read_trace_region(body).value_or(NetworkRegion::Unknown);
}

std::vector<NetworkObservation> assemble_network_results(std::span<const NetworkTarget> targets,
                                                         const std::vector<NetworkObservation>& collected,
                                                         Clock::time_point start, Clock::time_point now) {
  std::vector<NetworkObservation> out;
  for (const auto target : targets) {
    const auto it = std::find_if(collected.begin(), collected.end(),
                                 [&](const NetworkObservation& o) { return o.target == target; });
    if (it != collected.end()) {
      out.push_back(*it);
    } else {
      out.push_back({target, ProbeStatus::Timeout, whole_milliseconds(now - start), std::nullopt});
    }
  }
  return out;
}

NetworkCheckAnswer HttpsNetworkProbe::check_network(std::span<const NetworkTarget> targets, bool detect_region) const {
  const auto start = Clock::now();
  ProbeTaskGroup<NetworkObservation> probes;
  ProbeTaskGroup<NetworkRegion> region;
  for (const auto target : targets) {
    probes.spawn([this, target, cancellation = probes.cancellation()] {
      return probe_target(context_, target, cancellation);
    });
  }
  const auto spawned = Clock::now();
  region.spawn([this, detect_region, cancellation = region.cancellation()] {
    return detect_trace_region(context_, detect_region, cancellation);
  });

  const auto collected = probes.collect_until(spawned + context_.limits.check);
  probes.stop();
  const auto regions = region.collect_until(start + context_.limits.check);
  NetworkCheckAnswer answer;
  answer.detected_region = regions.empty() ? NetworkRegion::Unknown : regions.front();
  answer.observations = assemble_network_results(targets, collected, start, Clock::now());
  return answer;
}

WebsiteObservation probe_website(const ProbeContext& context, const std::string& url,
                                 std::shared_ptr<platform::HttpCancellation> cancellation) {
  const auto start = Clock::now();
  auto client = build_website_client(context, url, std::move(cancellation));
  if (!client) return {url, ProbeStatus::ProbeError, 0, std::nullopt, std::nullopt};
  const auto limit = start + context.limits.request;
  auto answer = (*client)->exchange({platform::HttpMethod::Head, url, nullptr, limit});
  if (answer && (answer->status == 405 || answer->status == 501)) {
    answer = (*client)->exchange({platform::HttpMethod::Get, url, nullptr, limit});
  }
  const auto [status, code] = outcome_of(answer);
  return {url, status, whole_milliseconds(Clock::now() - start), code, std::nullopt};
}

std::vector<WebsiteObservation> HttpsNetworkProbe::test_websites(const std::vector<std::string>& urls) const {
  if (urls.empty() || urls.size() > kMaxWebsiteUrls ||
      !std::all_of(urls.begin(), urls.end(), [](const std::string& u) { return check_https_probe_url(u); })) {
    return all_probe_errors(urls);
  }
  const auto start = Clock::now();
  std::vector<std::optional<WebsiteObservation>> slots(urls.size());
  const auto regional = regional_url_indices(context_.endpoints, urls);

  if (regional.size() < urls.size()) {
    std::shared_lock shared(regional_probe_lock());
    ProbeTaskGroup<std::pair<std::size_t, WebsiteObservation>> probes;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      if (std::find(regional.begin(), regional.end(), i) != regional.end()) continue;
      probes.spawn([this, &url = urls[i], i, cancellation = probes.cancellation()] {
        return std::make_pair(i, probe_website(context_, url, cancellation));
      });
    }
    for (auto& [index, observation] : probes.collect_until(Clock::now() + context_.limits.websites)) {
      slots[index] = std::move(observation);
    }
  }

  if (!regional.empty()) {
    std::unique_lock exclusive(regional_probe_lock());
    const auto now = Clock::now();
    const auto deadline = std::max(now, start + context_.limits.website_test);
    std::vector<std::string> regional_urls;
    for (const auto i : regional) regional_urls.push_back(urls[i]);
    auto measured = measure_regional_references(context_, deadline, context_.limits.pacing, regional_urls);
    for (std::size_t k = 0; k < regional.size() && k < measured.size(); ++k) slots[regional[k]] = std::move(measured[k]);
  }

  return assemble_website_results(urls, slots, start);
}

}  // namespace kiv::project_manager
