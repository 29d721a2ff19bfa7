// Puts a website test's answer together: one observation per input URL, in
// input order, from result slots filled by the probes in any order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "project-manager/network/network_records.hpp"

namespace kiv::project_manager {

// Each URL gets a copy of its slot's observation. An empty slot (a probe
// that missed its budget or ended abnormally) gives "timeout" with the whole
// milliseconds from `start` to `now`, no status code and no regional
// measurement. Never fails.
std::vector<WebsiteObservation> assemble_website_results(
    const std::vector<std::string>& urls, const std::vector<std::optional<WebsiteObservation>>& slots,
    std::chrono::steady_clock::time_point start,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace kiv::project_manager
