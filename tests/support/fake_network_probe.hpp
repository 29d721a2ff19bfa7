// A network probe for tests: answers from what the test set up, records
// every call, and can run a hook while "probing" (to move a fake clock).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "project-manager/network/network_probe.hpp"

namespace kiv::testing {

class FakeNetworkProbe final : public project_manager::NetworkProbe {
 public:
  struct CheckCall {
    std::vector<project_manager::NetworkTarget> targets;
    bool detect_region = false;
  };

  // The region reported when detection is asked for ("unknown" otherwise).
  project_manager::NetworkRegion detected_region = project_manager::NetworkRegion::Unknown;
  // Observation per target; a target without one is reported reachable
  // with status 200 after 10 ms.
  std::map<project_manager::NetworkTarget, project_manager::NetworkObservation> observations;
  // Observation per address; an address without one is reported reachable
  // with status 200 after 20 ms.
  std::map<std::string, project_manager::WebsiteObservation> websites;
  // Runs inside each call, before it answers.
  std::function<void()> while_probing;

  std::vector<project_manager::WebsiteObservation> test_websites(
      const std::vector<std::string>& urls) const override {
    {
      std::lock_guard lock(mutex_);
      website_calls_.push_back(urls);
    }
    if (while_probing) while_probing();
    std::vector<project_manager::WebsiteObservation> out;
    for (const auto& url : urls) {
      if (auto it = websites.find(url); it != websites.end()) {
        out.push_back(it->second);
      } else {
        out.push_back({url, project_manager::ProbeStatus::Reachable, 20, 200, std::nullopt});
      }
    }
    return out;
  }

  project_manager::NetworkCheckAnswer check_network(
      std::span<const project_manager::NetworkTarget> targets, bool detect_region) const override {
    {
      std::lock_guard lock(mutex_);
      check_calls_.push_back({{targets.begin(), targets.end()}, detect_region});
    }
    if (while_probing) while_probing();
    project_manager::NetworkCheckAnswer answer;
    answer.detected_region = detect_region ? detected_region : project_manager::NetworkRegion::Unknown;
    for (auto target : targets) {
      if (auto it = observations.find(target); it != observations.end()) {
        answer.observations.push_back(it->second);
      } else {
        answer.observations.push_back({target, project_manager::ProbeStatus::Reachable, 10, 200});
      }
    }
    return answer;
  }

  std::vector<CheckCall> check_calls() const {
    std::lock_guard lock(mutex_);
    return check_calls_;
  }
  std::vector<std::vector<std::string>> website_calls() const {
    std::lock_guard lock(mutex_);
    return website_calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<CheckCall> check_calls_;
  mutable std::vector<std::vector<std::string>> website_calls_;
};

}  // namespace kiv::testing
