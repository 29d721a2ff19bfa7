/*
 * Turns an intent and what was seen on the machine into an ordered list of steps with a digest.
 * plan_deployment collects the region, observations and installer from the backend, and
 * build_deployment_plan works from those values alone. Catalogue components come first and
 * companion tools after them, each taking its action from its single observation. The digest is
 * computed last, once the steps, installer and policy are final. A failure is returned as a code
 * string instead of a partial plan.
 */
#include "project-manager/deployment/deployment_planning.hpp"

#include <algorithm>

#include "common/hash.hpp"
#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/records/deployment_validation.hpp"
#include "project-manager/installers/tool_catalogue.hpp"

namespace kiv::project_manager {

using orchestrator::DeploymentAction;
using orchestrator::DeploymentInstaller;
using orchestrator::DeploymentIntent;
using orchestrator::DeploymentObservation;
using orchestrator::DeploymentPlan;
using orchestrator::DeploymentPurpose;
using orchestrator::DeploymentReason;
using orchestrator::DeploymentStep;
using orchestrator::InstallerKind;

namespace detail_deployment_planning {

constexpr std::string_view kSteamAboutPage = "https://store.steampowered.com/about/";
constexpr std::string_view kVrchatStorePage = "https://store.steampowered.com/app/438100/";
constexpr std::string_view kSteamvrStorePage = "https://store.steampowered.com/app/250820/";
constexpr std::string_view kPicoChinaPage = "https://www.picoxr.com/cn/software/pico-link";
constexpr std::string_view kPicoGlobalPage = "https://www.picoxr.com/global/software/pico-link";
constexpr std::string_view kUnityCliPage = "https://docs.unity.com/en-us/unity-cli/use-unity-cli";
constexpr std::string_view kUnityDownloadPage = "https://unity.com/download";
constexpr std::string_view kUnityEditorReleasePage = "https://unity.com/releases/editor/whats-new/2022.3.22f1";

bool has_purpose(const DeploymentIntent& intent, DeploymentPurpose purpose) {
  return std::find(intent.purposes.begin(), intent.purposes.end(), purpose) != intent.purposes.end();
}

bool has_avatar_purpose(const DeploymentIntent& intent) {
  return has_purpose(intent, DeploymentPurpose::PcAvatar) || has_purpose(intent, DeploymentPurpose::QuestAvatar);
}

// Accepts exactly 64 lowercase hex characters, the text form of a 32-byte SHA-256; the same digest
// in uppercase is refused.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The editor root must equal the intent's, so an installer resolved for another root cannot enter
// this plan.
bool installer_fits(const DeploymentInstaller& installer, const DeploymentIntent& intent) {
  return !installer.location.empty() && !installer.version.empty() && installer.editor_root == intent.editor_root &&
         is_lower_hex_digest(installer.file_sha256);
}

// The one observation of `component`; an error when there are several.
Result<const DeploymentObservation*, std::string> single_observation(
    const std::vector<DeploymentObservation>& observations, std::string_view component) {
  // Null is a successful answer here, meaning nobody reported the component; callers must test for
  // it before reading fields.
  const DeploymentObservation* found = nullptr;
  for (const DeploymentObservation& seen : observations) {
    if (seen.component != component) continue;
    // A second entry is refused even when it equals the first, so the plan never depends on which
    // one came first.
    if (found != nullptr) return Err(std::string(kAmbiguousObservationCode));
    found = &seen;
  }
  return found;
}

// The action for a missing catalogue component.
DeploymentAction missing_component_action(std::string_view component, const DeploymentIntent& intent,
                                          const std::optional<DeploymentInstaller>& installer) {
  // A bootstrap installer can only bring in the command-line tool itself. With one, a missing
  // unity_cli gives InstallUnityCli, while a missing unity_editor or android_modules gives
  // ManualInstall; with any other kind it is the reverse. With no installer, all three are manual.
  const bool bootstrap = installer && installer->kind == InstallerKind::UnityCliBootstrap;
  if (component == "steam") return DeploymentAction::InstallSteam;
  if (component == "unity_cli") return bootstrap ? DeploymentAction::InstallUnityCli : DeploymentAction::ManualInstall;
  if (component == "unity_editor") {
    return installer && !bootstrap ? DeploymentAction::InstallEditor : DeploymentAction::ManualInstall;
  }
  if (component == "android_modules") {
    return installer && !bootstrap ? DeploymentAction::AddAndroidModules : DeploymentAction::ManualInstall;
  }
  if (component == "pico_runtime") {
    // Without a chosen region the runtime is left to the user, even though the catalogue still
    // offers a page for it.
    return intent.pico_region ? DeploymentAction::InstallPicoRuntime : DeploymentAction::ManualInstall;
  }
  // Among the catalogue's components, vrchat, steamvr and unity_hub end here.
  return DeploymentAction::ManualInstall;
}

template <class E>
void sort_enum_list(std::vector<E>& values) {
  // Orders by enumerator value and keeps duplicates. Renumbering an enum therefore changes the
  // order of the normalized intent, and for tools the order of the plan's steps too.
  std::sort(values.begin(), values.end());
}

}  // namespace detail_deployment_planning

namespace dp = detail_deployment_planning;

std::string_view unity_download_page() { return dp::kUnityDownloadPage; }

// The order of this list becomes the order of the plan's steps, and shared components are added
// once. For example, PicoPcvr with QuestAvatar and no installer gives steam, vrchat, steamvr,
// pico_runtime, unity_cli, unity_editor, android_modules.
std::vector<CatalogueComponent> deployment_catalogue_for(const DeploymentIntent& intent,
                                                         const std::optional<DeploymentInstaller>& installer) {
  const bool desktop = dp::has_purpose(intent, DeploymentPurpose::DesktopPlay);
  const bool pico = dp::has_purpose(intent, DeploymentPurpose::PicoPcvr);
  const bool avatar = dp::has_avatar_purpose(intent);
  std::vector<CatalogueComponent> list;
  if (desktop || pico) {
    list.push_back({"steam", std::string(dp::kSteamAboutPage)});
    list.push_back({"vrchat", std::string(dp::kVrchatStorePage)});
  }
  if (pico) {
    list.push_back({"steamvr", std::string(dp::kSteamvrStorePage)});
    // An unset region compares unequal and so gets the global page.
    const bool china = intent.pico_region == orchestrator::PicoRegion::ChinaMainland;
    list.push_back({"pico_runtime", std::string(china ? dp::kPicoChinaPage : dp::kPicoGlobalPage)});
  }
  if (avatar) {
    // The Hub stands in for the command-line tool, so a plan lists one or the other. An absent
    // installer takes the other branch.
    if (installer && installer->kind == InstallerKind::HubCli) {
      list.push_back({"unity_hub", std::string(dp::kUnityDownloadPage)});
    } else {
      list.push_back({"unity_cli", std::string(dp::kUnityCliPage)});
    }
    list.push_back({"unity_editor", std::string(dp::kUnityEditorReleasePage)});
  }
  if (dp::has_purpose(intent, DeploymentPurpose::QuestAvatar)) {
    list.push_back({"android_modules", std::string(dp::kUnityCliPage)});
  }
  return list;
}

DeploymentIntent normalize_deployment_intent(DeploymentIntent intent) {
  dp::sort_enum_list(intent.purposes);
  dp::sort_enum_list(intent.tools);
  dp::sort_enum_list(intent.reinstall_tools);
  return intent;
}

// The intent must already be normalized, or the same choices listed in another order would hash
// differently. Steps carry the observed location and version, so a change in either on the machine
// also changes the digest.
std::string deployment_plan_digest(const DeploymentIntent& normalized_intent, const std::vector<DeploymentStep>& steps,
                                   const std::optional<DeploymentInstaller>& installer,
                                   const std::optional<orchestrator::EditorDownloadPolicy>& policy) {
  json::Value steps_value = json::Value::array();
  for (const DeploymentStep& step : steps) steps_value.push_back(to_json_value(step));
  json::Value text = json::Value::array();
  text.push_back(to_json_value(normalized_intent));
  text.push_back(std::move(steps_value));
  // A null keeps the place of an absent installer or policy, so the array always has four entries
  // and each position keeps its meaning.
  text.push_back(installer ? to_json_value(*installer) : json::Value());
  text.push_back(policy ? to_json_value(*policy) : json::Value());
  return common::sha256_hex(json::write_compact(text));
}

Result<DeploymentPlan, std::string> build_deployment_plan(const DeploymentIntent& intent,
                                                          const std::vector<DeploymentObservation>& observations,
                                                          orchestrator::DownloadRegion region,
                                                          const std::optional<DeploymentInstaller>& installer) {
  if (auto valid = orchestrator::validate_deployment_intent(intent); !valid) return Err(std::string(valid.error()));

  DeploymentPlan plan;
  // Without an avatar purpose a supplied installer is neither checked nor stored, so it cannot
  // affect the steps or the digest.
  if (dp::has_avatar_purpose(intent)) {
    plan.download_policy = orchestrator::build_editor_download_policy(region, intent.use_mirrors);
    // Only an installer that is present and does not fit is an error; an absent one still yields a
    // plan, with manual steps for missing Unity components.
    if (installer && !dp::installer_fits(*installer, intent)) return Err(std::string(kInvalidInstallerCode));
    plan.installer = installer;
  }

  // Uses plan.installer rather than the parameter, so an installer that was passed over above has
  // no say in the catalogue either.
  for (CatalogueComponent& entry : deployment_catalogue_for(intent, plan.installer)) {
    auto seen = dp::single_observation(observations, entry.component);
    if (!seen) return Err(std::move(seen).error());
    const DeploymentObservation* observation = *seen;
    DeploymentStep step;
    step.component = std::string(entry.component);
    // No observation counts as failed detection, not as Missing, so nothing gets installed on the
    // strength of an absent report.
    if (observation == nullptr) {
      step.action = DeploymentAction::Inspect;
      step.reason = DeploymentReason::DetectionFailed;
    } else {
      step.reason = observation->presence;
      switch (observation->presence) {
        case DeploymentReason::Verified: step.action = DeploymentAction::Retain; break;
        case DeploymentReason::Unsuitable:
        case DeploymentReason::DetectionFailed: step.action = DeploymentAction::Inspect; break;
        case DeploymentReason::Missing:
          step.action = dp::missing_component_action(entry.component, intent, plan.installer);
          break;
      }
      step.location = observation->location;
      step.version = observation->version;
      // This action is chosen only when a bootstrap installer is present, which is what allows the
      // dereference below. Observed values win, and the installer fills only the gaps.
      if (step.action == DeploymentAction::InstallUnityCli) {
        if (!step.location) step.location = plan.installer->location;
        if (!step.version) step.version = plan.installer->version;
      }
    }
    step.official_url = std::move(entry.official_url);
    plan.steps.push_back(std::move(step));
  }

  plan.intent = normalize_deployment_intent(intent);
  // Walks the sorted tools, so the caller's order does not affect the steps.
  for (const orchestrator::OfficialToolId tool : plan.intent.tools) {
    const std::string_view key = orchestrator::to_string(tool);
    auto seen = dp::single_observation(observations, key);
    if (!seen) return Err(std::move(seen).error());
    const DeploymentObservation* observation = *seen;
    const InstallerToolEntry* row = lookup_installer_tool_entry(key);
    // Every tool id needs a row in the installer table; adding an id without one stops the program
    // here instead of returning an error code.
    if (row == nullptr) fatal("a companion tool has no row in the installer tool table");
    DeploymentStep step;
    step.component = std::string(key);
    if (observation == nullptr) {
      step.action = DeploymentAction::Inspect;
      step.reason = DeploymentReason::DetectionFailed;
    } else {
      step.reason = observation->presence;
      const auto& reinstall = plan.intent.reinstall_tools;
      // Being named for reinstall matters only for a Verified tool, which is then installed again
      // instead of retained. A Missing tool is installed either way, and an Unsuitable one is
      // still only inspected.
      const bool named = std::find(reinstall.begin(), reinstall.end(), tool) != reinstall.end();
      switch (observation->presence) {
        case DeploymentReason::Verified:
          step.action = named ? DeploymentAction::InstallOfficialTool : DeploymentAction::Retain;
          break;
        case DeploymentReason::Missing: step.action = DeploymentAction::InstallOfficialTool; break;
        case DeploymentReason::Unsuitable:
        case DeploymentReason::DetectionFailed: step.action = DeploymentAction::Inspect; break;
      }
      step.location = observation->location;
      step.version = observation->version;
    }
    step.official_url = row->source_page;
    plan.steps.push_back(std::move(step));
  }

  // Must follow the last change to the steps, installer and policy, or the digest would describe a
  // different plan.
  plan.digest = deployment_plan_digest(plan.intent, plan.steps, plan.installer, plan.download_policy);
  // One step with any action other than Retain, even Inspect, makes this false; an empty step list
  // would count as ready.
  plan.prerequisites_ready = std::all_of(plan.steps.begin(), plan.steps.end(),
                                         [](const DeploymentStep& s) { return s.action == DeploymentAction::Retain; });
  return plan;
}

Result<DeploymentPlan, std::string> plan_deployment(orchestrator::DeploymentBackend& backend,
                                                    const DeploymentIntent& intent) {
  // Region detection is skipped when no avatar purpose is present, because the region feeds only
  // the editor download policy, which such a plan does not have.
  const orchestrator::DownloadRegion region =
      dp::has_avatar_purpose(intent) ? backend.detect_download_region() : orchestrator::DownloadRegion::Unknown;
  // Validation happens later, in build_deployment_plan, so the backend has to cope with an intent
  // that has not been checked yet.
  const std::vector<DeploymentObservation> observations = backend.observe(intent);
  const std::optional<DeploymentInstaller> installer = backend.resolve_installer(intent);
  return build_deployment_plan(intent, observations, region, installer);
}

}  // namespace kiv::project_manager
