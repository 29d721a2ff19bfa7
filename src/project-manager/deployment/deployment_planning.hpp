// Deployment planning: from an intent and what the backend sees of the
// machine, the ordered steps of a `DeploymentPlan` and its digest. The pure
// part (`build_deployment_plan`) is a function of its inputs alone; the same
// inputs always give the same plan and digest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/deployment/deployment_backend.hpp"
#include "orchestrator/records/deployment_records.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kInvalidInstallerCode = "kiv.deployment.invalid_installer";
inline constexpr std::string_view kAmbiguousObservationCode = "kiv.deployment.ambiguous_observation";

// One component the intent needs and the page the user is sent to for it.
struct CatalogueComponent {
  std::string_view component;
  std::string official_url;

  bool operator==(const CatalogueComponent&) const = default;
};

// The catalogue components an intent needs, in step order: "steam",
// "vrchat" (play purposes), "steamvr", "pico_runtime" ("pico_pcvr"),
// "unity_cli" (or "unity_hub" with a "hub_cli" installer), "unity_editor"
// (avatar purposes), "android_modules" ("quest_avatar"); each once.
std::vector<CatalogueComponent> deployment_catalogue_for(const orchestrator::DeploymentIntent& intent,
                                                         const std::optional<orchestrator::DeploymentInstaller>& installer);

// Unity's download page: the official page of "unity_hub".
std::string_view unity_download_page();

// The intent with its purposes, tools and reinstall tools sorted in
// enumeration order.
orchestrator::DeploymentIntent normalize_deployment_intent(orchestrator::DeploymentIntent intent);

// SHA-256 (lower-case hex) of the compact text
// [intent, steps, installer or null, policy or null].
std::string deployment_plan_digest(const orchestrator::DeploymentIntent& normalized_intent,
                                   const std::vector<orchestrator::DeploymentStep>& steps,
                                   const std::optional<orchestrator::DeploymentInstaller>& installer,
                                   const std::optional<orchestrator::EditorDownloadPolicy>& policy);

// The plan, or "kiv.deployment.invalid_intent", "kiv.deployment.invalid_location",
// "kiv.deployment.invalid_installer" or "kiv.deployment.ambiguous_observation".
Result<orchestrator::DeploymentPlan, std::string> build_deployment_plan(
    const orchestrator::DeploymentIntent& intent, const std::vector<orchestrator::DeploymentObservation>& observations,
    orchestrator::DownloadRegion region, const std::optional<orchestrator::DeploymentInstaller>& installer);

// Asks `backend` for the region (only for an avatar purpose), the
// observations and the installer, in this order, then builds the plan.
Result<orchestrator::DeploymentPlan, std::string> plan_deployment(orchestrator::DeploymentBackend& backend,
                                                                  const orchestrator::DeploymentIntent& intent);

}  // namespace kiv::project_manager
