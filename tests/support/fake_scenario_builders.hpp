// Scenario builders for tests: answer what the test set, record arguments.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "project-manager/scenario/scenario_builders.hpp"

namespace kiv::testing {

class FakeScenarioGuides final : public project_manager::ScenarioGuides {
 public:
  json::Value snapshot = json::Value::object();
  project_manager::ScenarioDocument guide = json::Value::object();
  project_manager::ScenarioDocument software_check = json::Value::object();

  json::Value build_scenario_environment_snapshot() const override { return snapshot; }

  project_manager::ScenarioDocument build_scenario_guide(
      const project_manager::PlaySetupSelection& selection) const override {
    std::lock_guard lock(mutex_);
    guide_calls_.push_back(selection);
    return guide;
  }

  project_manager::ScenarioDocument build_software_check_scenario(
      orchestrator::DeploymentPurpose purpose,
      std::optional<orchestrator::ScenarioConnection> connection) const override {
    std::lock_guard lock(mutex_);
    software_check_calls_.emplace_back(purpose, connection);
    return software_check;
  }

  std::vector<project_manager::PlaySetupSelection> guide_calls() const {
    std::lock_guard lock(mutex_);
    return guide_calls_;
  }
  std::vector<std::pair<orchestrator::DeploymentPurpose, std::optional<orchestrator::ScenarioConnection>>>
  software_check_calls() const {
    std::lock_guard lock(mutex_);
    return software_check_calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<project_manager::PlaySetupSelection> guide_calls_;
  mutable std::vector<std::pair<orchestrator::DeploymentPurpose, std::optional<orchestrator::ScenarioConnection>>>
      software_check_calls_;
};

class FakeScenarioInstallationPlanner final : public project_manager::ScenarioInstallationPlanner {
 public:
  project_manager::ScenarioDocument plan = json::Value::object();

  project_manager::ScenarioDocument plan_scenario_installation(
      const orchestrator::DeploymentIntent& intent) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back(intent);
    return plan;
  }

  std::vector<orchestrator::DeploymentIntent> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<orchestrator::DeploymentIntent> calls_;
};

}  // namespace kiv::testing
