// Environment scenarios: the purpose guides and the installation check over
// a scripted deployment backend.
#include "project-manager/scenario/environment_scenarios.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "support/fake_deployment_backend.hpp"

namespace environment_scenarios_test {

using kiv::json::Value;
using kiv::orchestrator::DeploymentIntent;
using kiv::orchestrator::DeploymentObservation;
using kiv::orchestrator::DeploymentPurpose;
using kiv::orchestrator::DeploymentReason;
using kiv::orchestrator::OfficialToolId;
using kiv::orchestrator::ScenarioConnection;
namespace pm = kiv::project_manager;

// Turns either outcome into one string, so a test can compare a whole guide or an error code with
// a single EXPECT_EQ.
std::string scenario_text(DeploymentPurpose purpose, std::optional<ScenarioConnection> connection) {
  auto answer = pm::build_software_check_scenario(purpose, connection);
  // The "error " prefix keeps the two outcomes apart, since no JSON text starts with that word.
  return answer ? kiv::json::write_compact(*answer) : "error " + answer.error();
}

// Reduces a guide to its step ids in document order, for tests that care about the sequence and
// not the wording. The answer must hold a "steps" array whose entries each have a string "id".
std::vector<std::string> step_ids(const Value& answer) {
  std::vector<std::string> ids;
  for (const Value& step : answer["steps"]) ids.push_back(step["id"].get<std::string>());
  return ids;
}

// The two steps that open the guides spelled out in full below. The text ends with a comma, so it
// must be followed by another step inside the array or the expected JSON will not parse.
const std::string kOpening = R"(
  {"id":"check","title":"Check the required software",
   "explanation":"Look for reusable installations. This check does not install anything.",
   "expectedResult":"A list of installed, missing or uncertain software.","automatic":true},
  {"id":"install","title":"Prepare missing software",
   "explanation":"Review a separate installation plan; existing usable software is retained.",
   "expectedResult":"Required applications are detected after installation or official handoff.","automatic":true},)";
// The last step of those guides. It has no comma on either side: the step before it must end with
// one, and the array is closed right after it.
const std::string kClosing = R"(
  {"id":"recovery","title":"Continue after an interruption",
   "explanation":"Read the current state again. Recheck installation or reinspect retained YOX work before confirming a new plan.",
   "expectedResult":"Continue from observed facts without blindly repeating completed work.","automatic":false})";

// A connection given for any other purpose is an error, not something to ignore. For PICO
// streaming it may be left open, and the guide then asks for the choice.
TEST(SoftwareCheckScenario, AConnectionIsOnlyForPicoStreaming) {
  // The three purposes without a headset stream. Usb is itself a valid value, so the refusal comes
  // from the pairing with the purpose.
  for (const auto purpose : {DeploymentPurpose::DesktopPlay, DeploymentPurpose::PcAvatar, DeploymentPurpose::QuestAvatar}) {
    EXPECT_EQ(scenario_text(purpose, ScenarioConnection::Usb), "error kiv.scenario.invalid_params");
  }
  auto unchosen = pm::build_software_check_scenario(DeploymentPurpose::PicoPcvr, std::nullopt);
  ASSERT_TRUE(unchosen);
  EXPECT_EQ((*unchosen)["connection"], nullptr);
  // Index 2 is the first step after the two opening ones, the "headset" step. Its explanation is
  // the text that varies with the connection: a prompt to choose here, cable advice for Usb and
  // network advice for Wifi.
  EXPECT_EQ((*unchosen)["steps"][2]["explanation"], "Choose USB or Wi-Fi, then follow its headset connection steps.");
  auto usb = pm::build_software_check_scenario(DeploymentPurpose::PicoPcvr, ScenarioConnection::Usb);
  ASSERT_TRUE(usb);
  EXPECT_EQ((*usb)["steps"][2]["explanation"], "Connect a suitable USB data cable and allow the headset connection.");
}

TEST(SoftwareCheckScenario, DesktopPlay) {
  auto answer = pm::build_software_check_scenario(DeploymentPurpose::DesktopPlay, std::nullopt);
  ASSERT_TRUE(answer);
  // The order is part of the contract: the Steam account is dealt with before the launch, the
  // VRChat account after it, and recovery closes the list.
  EXPECT_EQ(step_ids(*answer),
            (std::vector<std::string>{"check", "install", "steam-account", "launch", "vrchat-account", "recovery"}));
  EXPECT_EQ((*answer)["requirements"], Value::parse(R"(["steam","vrchat"])"));
  EXPECT_EQ((*answer)["licenseRequiredFor"], "none");
}

TEST(SoftwareCheckScenario, PicoStreamingOverWifi) {
  // Both sides go through write_compact, so the line breaks and indentation of the literal do not
  // count while every value does. The requirements are in byte order, where "steam" precedes
  // "steamvr" because a prefix sorts first. Between the opening and closing steps only "launch" is
  // automatic; the headset, stream and runtime steps are left to the user.
  EXPECT_EQ(scenario_text(DeploymentPurpose::PicoPcvr, ScenarioConnection::Wifi), kiv::json::write_compact(Value::parse(R"({
    "schemaVersion":"kiv.scenario-environment/v0.1","scenario":"pico_pcvr","connection":"wifi",
    "requirements":["pico_runtime","steam","steamvr","vrchat"],
    "steps":[)" + kOpening + R"(
      {"id":"headset","title":"Prepare the headset",
       "explanation":"Connect the PC by Ethernet if possible and put the headset on the same local network.",
       "expectedResult":"PICO Connect can see the actual headset.","automatic":false},
      {"id":"stream","title":"Start PICO streaming",
       "explanation":"Confirm the connection in PICO Connect, then start SteamVR.",
       "expectedResult":"The headset displays the PC VR environment.","automatic":false},
      {"id":"openxr","title":"Use SteamVR as the OpenXR runtime",
       "explanation":"If the selected game needs OpenXR, follow the SteamVR runtime guide.",
       "expectedResult":"The intended runtime is selected in SteamVR.","automatic":false},
      {"id":"launch","title":"Launch VRChat in VR",
       "explanation":"Sign in through Steam/VRChat and start the selected VR play route.",
       "expectedResult":"The actual game renders in the headset.","automatic":true},)" + kClosing + R"(],
    "performed":"sop_only","nextAction":"check_environment","licenseRequiredFor":"none"})")));
}

TEST(SoftwareCheckScenario, QuestAvatar) {
  // The avatar guide differs from the play guides in its tail as well as its steps:
  // licenseRequiredFor is "editor_execution" instead of "none", because running the Editor needs
  // an active license while installing it does not. No connection applies, so the key is written
  // as null. Steam and VRChat are absent from the requirements.
  EXPECT_EQ(scenario_text(DeploymentPurpose::QuestAvatar, std::nullopt), kiv::json::write_compact(Value::parse(R"({
    "schemaVersion":"kiv.scenario-environment/v0.1","scenario":"quest_avatar","connection":null,
    "requirements":["android_modules","unity_editor"],
    "steps":[)" + kOpening + R"(
      {"id":"unity-license","title":"Activate Unity before editing",
       "explanation":"Installation and file detection need no Editor launch. Running the Editor requires an active license. Sign in to Unity Hub and activate an eligible Personal or assigned paid license.",
       "expectedResult":"The Editor can start with its actual licensed identity.","automatic":false},
      {"id":"materials","title":"Select your materials",
       "explanation":"Enable YOX and select locally available inputs; the basic path prepares a separate managed project.",
       "expectedResult":"Actual Avatar and material candidates are observed in Unity.","automatic":true},
      {"id":"assembly","title":"Review and assemble",
       "explanation":"Resolve ambiguity, configure switches and confirm the concrete plan.",
       "expectedResult":"A retained result reports real target checks and any warnings.","automatic":true},
      {"id":"sdk","title":"Review the result in the official SDK",
       "explanation":"Check appearance and switches, then perform SDK build/upload checks. Upload remains your action.",
       "expectedResult":"Actual SDK results, rather than installation readiness alone.","automatic":false},)" + kClosing + R"(],
    "performed":"sop_only","nextAction":"check_environment","licenseRequiredFor":"editor_execution"})")));
}

TEST(PurposeComponents, UnitedInByteOrder) {
  const std::vector<DeploymentPurpose> two = {DeploymentPurpose::DesktopPlay, DeploymentPurpose::PcAvatar};
  // DesktopPlay alone needs steam and vrchat, so unity_editor comes from PcAvatar. It lands
  // between them because the union is sorted by name and not appended purpose by purpose.
  EXPECT_EQ(pm::collect_purpose_components(two), (std::vector<std::string>{"steam", "unity_editor", "vrchat"}));
  const std::vector<DeploymentPurpose> all = {DeploymentPurpose::QuestAvatar, DeploymentPurpose::PicoPcvr,
                                              DeploymentPurpose::DesktopPlay, DeploymentPurpose::PcAvatar};
  // The purposes are listed out of order and overlap: steam and vrchat are needed by both play
  // purposes, unity_editor by both avatar ones. Each name still appears once, which leaves six.
  EXPECT_EQ(pm::collect_purpose_components(all),
            (std::vector<std::string>{"android_modules", "pico_runtime", "steam", "steamvr", "unity_editor", "vrchat"}));
}

// Builds an intent that names purposes and no tools, the only shape the installation check
// accepts. Members not set here keep their defaults; useMirrors, for example, shows up as true in
// the expected answer below.
DeploymentIntent intent_for(std::vector<DeploymentPurpose> purposes) {
  DeploymentIntent intent;
  intent.purposes = std::move(purposes);
  // The root has to be an absolute path: the plain "Unity" used in a later test is refused with
  // invalid_location.
  intent.editor_root = "C:\\Unity";
  return intent;
}

// Shorthand for an observation without location or version; both then appear as null in the
// answer.
DeploymentObservation seen(const char* component, DeploymentReason presence) {
  return {component, presence, std::nullopt, std::nullopt};
}

TEST(ScenarioInstallationCheck, AllVerifiedIsReady) {
  kiv::test_support::FakeDeploymentBackend backend;
  // vrchat is reported before steam on purpose. The answer must list steam first, following the
  // order of the required components and not that of the backend.
  backend.observations = {{"vrchat", DeploymentReason::Verified, "D:\\Steam\\VRChat", "1"},
                          seen("steam", DeploymentReason::Verified)};
  auto answer = pm::plan_scenario_installation(intent_for({DeploymentPurpose::DesktopPlay}), backend);
  ASSERT_TRUE(answer) << answer.error();
  // Location and version are passed through as observed. With each required component verified,
  // softwareReady is true and the next action is to follow the guide. Even so, licenseState stays
  // "not_checked" and installationStarted false, because this call only looks at the software.
  EXPECT_EQ(kiv::json::write_compact(*answer), kiv::json::write_compact(Value::parse(R"({
    "schemaVersion":"kiv.scenario-environment/v0.1",
    "intent":{"purposes":["desktop_play"],"editorRoot":"C:\\Unity","useMirrors":true},
    "observations":[{"component":"steam","presence":"verified","location":null,"version":null},
                    {"component":"vrchat","presence":"verified","location":"D:\\Steam\\VRChat","version":"1"}],
    "softwareReady":true,"licenseState":"not_checked","performed":"software_check_only",
    "nextAction":"follow_sop","installationStarted":false})")));
  // The backend logs its calls, so this shows that a single observation was made and nothing else
  // was asked of it.
  EXPECT_EQ(backend.calls(), (std::vector<std::string>{"observe"}));
}

// Two purposes: the union in byte order; the first observation of a
// component counts, others and unrequired ones are dropped; an omitted
// component is "detection_failed".
TEST(ScenarioInstallationCheck, UnionOrderFirstObservationAndOmissions) {
  kiv::test_support::FakeDeploymentBackend backend;
  // steamvr belongs to neither purpose and must vanish from the answer. steam is reported twice
  // with conflicting results: the first, Verified, wins; if the last one won, the answer would say
  // "missing".
  backend.observations = {seen("vrchat", DeploymentReason::Missing), seen("steamvr", DeploymentReason::Verified),
                          seen("steam", DeploymentReason::Verified), seen("steam", DeploymentReason::Missing)};
  auto answer = pm::plan_scenario_installation(
      intent_for({DeploymentPurpose::PcAvatar, DeploymentPurpose::DesktopPlay}), backend);
  ASSERT_TRUE(answer) << answer.error();
  // unity_editor was never reported, yet it keeps its place in the list. Leaving it out would let
  // an incomplete observation look complete.
  EXPECT_EQ((*answer)["observations"], Value::parse(R"([
    {"component":"steam","presence":"verified","location":null,"version":null},
    {"component":"unity_editor","presence":"detection_failed","location":null,"version":null},
    {"component":"vrchat","presence":"missing","location":null,"version":null}])"));
  // One component that is not verified is enough to make the software not ready and turn the next
  // action from following the guide to planning an installation.
  EXPECT_EQ((*answer)["softwareReady"], false);
  EXPECT_EQ((*answer)["nextAction"], "plan_installation");
  EXPECT_EQ((*answer)["licenseState"], "not_checked");
  EXPECT_EQ((*answer)["installationStarted"], false);

  // Everything verified but one component never reported.
  backend.observations = {seen("steam", DeploymentReason::Verified), seen("vrchat", DeploymentReason::Verified)};
  // The same backend is used again with a new script. This time nothing is reported as missing, so
  // the silence about unity_editor is the sole reason left for refusing readiness.
  answer = pm::plan_scenario_installation(intent_for({DeploymentPurpose::PcAvatar, DeploymentPurpose::DesktopPlay}),
                                          backend);
  ASSERT_TRUE(answer);
  // Index 1 is unity_editor, since the union is steam, unity_editor, vrchat.
  EXPECT_EQ((*answer)["observations"][1]["presence"], "detection_failed");
  EXPECT_EQ((*answer)["nextAction"], "plan_installation");
}

// The intent is checked before the backend is used, so a refused intent costs no observation. A
// tool selection is refused even beside a valid purpose.
TEST(ScenarioInstallationCheck, OnlyValidPurposeIntentsAreObserved) {
  DeploymentIntent with_tool = intent_for({DeploymentPurpose::DesktopPlay});
  with_tool.tools = {OfficialToolId::Vrcx};
  // The variants are built by copying the previous one, so order matters here: with_reinstall and
  // tools_only both inherit the Vrcx tool, and a change to with_tool reaches them too.
  DeploymentIntent with_reinstall = with_tool;
  with_reinstall.reinstall_tools = {OfficialToolId::Vrcx};
  DeploymentIntent tools_only = with_tool;
  tools_only.purposes.clear();
  DeploymentIntent bad_root = intent_for({DeploymentPurpose::DesktopPlay});
  bad_root.editor_root = "Unity";
  // A repeated purpose is refused, not merged, although two different purposes may share
  // components.
  DeploymentIntent twice = intent_for({DeploymentPurpose::PcAvatar, DeploymentPurpose::PcAvatar});
  // A malformed root has its own code, invalid_location; the other five cases share
  // invalid_intent. The empty purpose list is among them: there is nothing to check for it.
  const std::vector<std::pair<DeploymentIntent, std::string>> cases = {
      {with_tool, "kiv.deployment.invalid_intent"},      {with_reinstall, "kiv.deployment.invalid_intent"},
      {tools_only, "kiv.deployment.invalid_intent"},     {intent_for({}), "kiv.deployment.invalid_intent"},
      {bad_root, "kiv.deployment.invalid_location"},     {twice, "kiv.deployment.invalid_intent"},
  };
  for (const auto& [intent, code] : cases) {
    // Each case gets a new backend, so the call log starts empty and the check below speaks for
    // this intent alone.
    kiv::test_support::FakeDeploymentBackend backend;
    auto answer = pm::plan_scenario_installation(intent, backend);
    ASSERT_FALSE(answer) << kiv::json::to_compact(intent);
    EXPECT_EQ(answer.error(), code) << kiv::json::to_compact(intent);
    EXPECT_TRUE(backend.calls().empty());
  }
}

}  // namespace environment_scenarios_test
