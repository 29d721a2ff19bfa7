#include "project-manager/network/website_results.hpp"

#include "project-manager/network/network_check.hpp"

namespace kiv::project_manager {

std::vector<WebsiteObservation> assemble_website_results(
    const std::vector<std::string>& urls, const std::vector<std::optional<WebsiteObservation>>& slots,
    std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  std::vector<WebsiteObservation> out;
  out.reserve(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i < slots.size() && slots[i]) {
      out.push_back(*slots[i]);
    } else {
      out.push_back({urls[i], ProbeStatus::Timeout, whole_milliseconds(now - start), std::nullopt, std::nullopt});
    }
  }
  return out;
}

}  // namespace kiv::project_manager
