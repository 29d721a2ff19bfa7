#include "project-manager/scenario/environment_scenarios.hpp"

#include <set>
#include <string_view>

#include "common/codec_impl.hpp"
#include "orchestrator/records/deployment_validation.hpp"

namespace kiv::project_manager {

using json::field;
using orchestrator::DeploymentPurpose;
using orchestrator::ScenarioConnection;

namespace detail_environment_scenarios {

constexpr auto kScenarioSopStep = json::record<ScenarioSopStep>(
    "ScenarioSopStep", json::Unknown::Refuse, field("id", &ScenarioSopStep::id),
    field("title", &ScenarioSopStep::title), field("explanation", &ScenarioSopStep::explanation),
    field("expectedResult", &ScenarioSopStep::expected_result), field("automatic", &ScenarioSopStep::automatic));

// One literal step of a scenario guide.
struct ScenarioStepText {
  std::string_view id;
  std::string_view title;
  std::string_view explanation;
  std::string_view expected_result;
  bool automatic;
};

constexpr ScenarioStepText kOpeningSteps[] = {
    {"check", "Check the required software", "Look for reusable installations. This check does not install anything.",
     "A list of installed, missing or uncertain software.", true},
    {"install", "Prepare missing software",
     "Review a separate installation plan; existing usable software is retained.",
     "Required applications are detected after installation or official handoff.", true},
};

constexpr ScenarioStepText kDesktopPlaySteps[] = {
    {"steam-account", "Sign in to Steam", "Use your own account in Steam. KIV does not receive the password.",
     "Steam can install or launch VRChat.", false},
    {"launch", "Open VRChat on your computer", "Use PC screen play. No headset or SteamVR is required.",
     "The actual VRChat window opens.", true},
    {"vrchat-account", "Finish VRChat sign-in",
     "Register or sign in in the official flow. A full VRChat account can also be linked later.",
     "You can enter a room and follow the in-game assistant.", false},
};

// The explanation of "headset" is chosen by the connection.
constexpr ScenarioStepText kPicoPcvrSteps[] = {
    {"headset", "Prepare the headset", "", "PICO Connect can see the actual headset.", false},
    {"stream", "Start PICO streaming", "Confirm the connection in PICO Connect, then start SteamVR.",
     "The headset displays the PC VR environment.", false},
    {"openxr", "Use SteamVR as the OpenXR runtime",
     "If the selected game needs OpenXR, follow the SteamVR runtime guide.",
     "The intended runtime is selected in SteamVR.", false},
    {"launch", "Launch VRChat in VR", "Sign in through Steam/VRChat and start the selected VR play route.",
     "The actual game renders in the headset.", true},
};
constexpr std::string_view kHeadsetUnchosen = "Choose USB or Wi-Fi, then follow its headset connection steps.";
constexpr std::string_view kHeadsetUsb = "Connect a suitable USB data cable and allow the headset connection.";
constexpr std::string_view kHeadsetWifi =
    "Connect the PC by Ethernet if possible and put the headset on the same local network.";

constexpr ScenarioStepText kAvatarSteps[] = {
    {"unity-license", "Activate Unity before editing",
     "Installation and file detection need no Editor launch. Running the Editor requires an active license. Sign "
     "in to Unity Hub and activate an eligible Personal or assigned paid license.",
     "The Editor can start with its actual licensed identity.", false},
    {"materials", "Select your materials",
     "Enable YOX and select locally available inputs; the basic path prepares a separate managed project.",
     "Actual Avatar and material candidates are observed in Unity.", true},
    {"assembly", "Review and assemble", "Resolve ambiguity, configure switches and confirm the concrete plan.",
     "A retained result reports real target checks and any warnings.", true},
    {"sdk", "Review the result in the official SDK",
     "Check appearance and switches, then perform SDK build/upload checks. Upload remains your action.",
     "Actual SDK results, rather than installation readiness alone.", false},
};

constexpr ScenarioStepText kClosingStep = {
    "recovery", "Continue after an interruption",
    "Read the current state again. Recheck installation or reinspect retained YOX work before confirming a new plan.",
    "Continue from observed facts without blindly repeating completed work.", false};

ScenarioSopStep scenario_step_from(const ScenarioStepText& text) {
  return new_scenario_sop_step(std::string(text.id), std::string(text.title), std::string(text.explanation),
                               std::string(text.expected_result), text.automatic);
}

std::span<const ScenarioStepText> purpose_steps(DeploymentPurpose purpose) {
  switch (purpose) {
    case DeploymentPurpose::DesktopPlay: return kDesktopPlaySteps;
    case DeploymentPurpose::PicoPcvr: return kPicoPcvrSteps;
    case DeploymentPurpose::PcAvatar:
    case DeploymentPurpose::QuestAvatar: return kAvatarSteps;
  }
  fatal("a purpose without scenario steps");
}

std::span<const std::string_view> purpose_components(DeploymentPurpose purpose) {
  static constexpr std::string_view desktop[] = {"steam", "vrchat"};
  static constexpr std::string_view pico[] = {"steam", "vrchat", "steamvr", "pico_runtime"};
  static constexpr std::string_view pc_avatar[] = {"unity_editor"};
  static constexpr std::string_view quest_avatar[] = {"unity_editor", "android_modules"};
  switch (purpose) {
    case DeploymentPurpose::DesktopPlay: return desktop;
    case DeploymentPurpose::PicoPcvr: return pico;
    case DeploymentPurpose::PcAvatar: return pc_avatar;
    case DeploymentPurpose::QuestAvatar: return quest_avatar;
  }
  fatal("a purpose without components");
}

std::string_view headset_explanation(std::optional<ScenarioConnection> connection) {
  if (!connection) return kHeadsetUnchosen;
  return *connection == ScenarioConnection::Usb ? kHeadsetUsb : kHeadsetWifi;
}

bool is_avatar_purpose(DeploymentPurpose purpose) {
  return purpose == DeploymentPurpose::PcAvatar || purpose == DeploymentPurpose::QuestAvatar;
}

}  // namespace detail_environment_scenarios

namespace des = detail_environment_scenarios;

KIV_JSON_RECORD(ScenarioSopStep, des::kScenarioSopStep)

ScenarioSopStep new_scenario_sop_step(std::string id, std::string title, std::string explanation,
                                      std::string expected_result, bool automatic) {
  return ScenarioSopStep{std::move(id), std::move(title), std::move(explanation), std::move(expected_result),
                         automatic};
}

std::vector<std::string> collect_purpose_components(std::span<const DeploymentPurpose> purposes) {
  std::set<std::string> ids;
  for (const DeploymentPurpose purpose : purposes) {
    for (const std::string_view id : des::purpose_components(purpose)) ids.emplace(id);
  }
  return {ids.begin(), ids.end()};
}

Result<json::Value, std::string> build_software_check_scenario(DeploymentPurpose purpose,
                                                               std::optional<ScenarioConnection> connection) {
  if (connection && purpose != DeploymentPurpose::PicoPcvr) return Err(std::string("kiv.scenario.invalid_params"));

  json::Value steps = json::Value::array();
  for (const auto& text : des::kOpeningSteps) steps.push_back(to_json_value(des::scenario_step_from(text)));
  for (const auto& text : des::purpose_steps(purpose)) {
    ScenarioSopStep step = des::scenario_step_from(text);
    if (step.id == "headset") step.explanation = std::string(des::headset_explanation(connection));
    steps.push_back(to_json_value(step));
  }
  steps.push_back(to_json_value(des::scenario_step_from(des::kClosingStep)));

  json::Value answer = json::Value::object();
  answer["schemaVersion"] = std::string(kScenarioEnvironmentSchemaVersion);
  answer["scenario"] = to_json_value(purpose);
  answer["connection"] = connection ? to_json_value(*connection) : json::Value();
  const DeploymentPurpose purposes[] = {purpose};
  answer["requirements"] = collect_purpose_components(purposes);
  answer["steps"] = std::move(steps);
  answer["performed"] = "sop_only";
  answer["nextAction"] = "check_environment";
  answer["licenseRequiredFor"] = des::is_avatar_purpose(purpose) ? "editor_execution" : "none";
  return answer;
}

Result<json::Value, std::string> plan_scenario_installation(const orchestrator::DeploymentIntent& intent,
                                                            orchestrator::DeploymentBackend& backend) {
  // Only purposes: installing companion tools is the deployment's business.
  if (intent.purposes.empty() || !intent.tools.empty() || !intent.reinstall_tools.empty()) {
    return Err(std::string(orchestrator::kDeploymentInvalidIntentCode));
  }
  if (auto valid = orchestrator::validate_deployment_intent(intent); !valid) return Err(std::string(valid.error()));

  const std::vector<orchestrator::DeploymentObservation> observed = backend.observe(intent);
  json::Value observations = json::Value::array();
  bool ready = true;
  for (const std::string& component : collect_purpose_components(intent.purposes)) {
    orchestrator::DeploymentObservation observation{component, orchestrator::DeploymentReason::DetectionFailed,
                                                    std::nullopt, std::nullopt};
    for (const auto& candidate : observed) {
      if (candidate.component == component) {
        observation = candidate;
        break;
      }
    }
    ready = ready && observation.presence == orchestrator::DeploymentReason::Verified;
    observations.push_back(to_json_value(observation));
  }

  json::Value answer = json::Value::object();
  answer["schemaVersion"] = std::string(kScenarioEnvironmentSchemaVersion);
  answer["intent"] = to_json_value(intent);
  answer["observations"] = std::move(observations);
  answer["softwareReady"] = ready;
  answer["licenseState"] = "not_checked";
  answer["performed"] = "software_check_only";
  answer["nextAction"] = ready ? "follow_sop" : "plan_installation";
  answer["installationStarted"] = false;
  return answer;
}

}  // namespace kiv::project_manager
