// Deployment planning: the step tables, the digest over a hand-written
// compact text, normalisation, and the installer checks.
#include "project-manager/deployment/deployment_planning.hpp"

#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "support/fake_deployment_backend.hpp"

namespace deployment_planning_test {

namespace pm = kiv::project_manager;
namespace orch = kiv::orchestrator;
using orch::DeploymentAction;
using orch::DeploymentPurpose;
using orch::DeploymentReason;
using orch::InstallerKind;
using orch::OfficialToolId;

// The editor root is the same string that installer_of uses. An avatar plan with an installer is
// refused when the two differ, so change both together. Tests that need a Pico region or a
// reinstall list set them on the returned intent.
orch::DeploymentIntent intent_of(std::vector<DeploymentPurpose> purposes, std::vector<OfficialToolId> tools = {}) {
  orch::DeploymentIntent intent;
  intent.purposes = std::move(purposes);
  intent.tools = std::move(tools);
  intent.editor_root = "C:\\U";
  return intent;
}

// The version is left empty, so a step built from this has no version unless the installer
// supplies one. The location is optional, because several cases check what happens without it.
orch::DeploymentObservation seen(std::string component, DeploymentReason presence,
                                 std::optional<std::string> location = {}) {
  return {std::move(component), presence, std::move(location), std::nullopt};
}

// This is the well-formed baseline: 64 lowercase hex digits, a non-empty version and the shared
// editor root. The refusal test copies it and spoils one field at a time, so every field here has
// to stay acceptable.
orch::DeploymentInstaller installer_of(InstallerKind kind) {
  return {kind, "C:\\cli\\unity.exe", "1.2.3", std::string(64, 'a'), "C:\\U"};
}

// "component:action:reason" per step.
std::vector<std::string> steps_of(const orch::DeploymentPlan& plan) {
  // Plan order is kept, so comparing the result checks the order of the steps as well as their
  // content. Location, version and official page are left out and need their own assertions.
  std::vector<std::string> out;
  for (const auto& s : plan.steps) {
    out.push_back(s.component + ":" + std::string(orch::to_string(s.action)) + ":" +
                  std::string(orch::to_string(s.reason)));
  }
  return out;
}

TEST(DeploymentPlanning, DigestIsTheHashOfTheCompactFourPartText) {
  // An installer is passed although desktop play has no use for one, so that the test can show it
  // leaves no trace in the plan or in the digest.
  const auto plan = pm::build_deployment_plan(
      intent_of({DeploymentPurpose::DesktopPlay}),
      {seen("steam", DeploymentReason::Verified, "C:\\Steam"), seen("vrchat", DeploymentReason::Missing)},
      orch::DownloadRegion::Other, installer_of(InstallerKind::UnityCli));
  ASSERT_TRUE(plan) << plan.error();
  // The digest is taken over exact bytes, so member order, the absence of spaces and the null
  // members all count. Null location and version are written out, while the empty tool list is
  // left out of the intent. In these raw strings the double backslash is the JSON escape, so it
  // stands for the same single backslash as in the C++ literals above.
  const std::string text =
      R"([{"purposes":["desktop_play"],"editorRoot":"C:\\U","useMirrors":true},)"
      R"([{"component":"steam","action":"retain","reason":"verified","location":"C:\\Steam","version":null,)"
      R"("officialUrl":"https://store.steampowered.com/about/"},)"
      R"({"component":"vrchat","action":"manual_install","reason":"missing","location":null,"version":null,)"
      R"("officialUrl":"https://store.steampowered.com/app/438100/"}],null,null])";
  EXPECT_EQ(plan->digest, kiv::common::sha256_hex(text));
  EXPECT_FALSE(plan->installer);  // no avatar purpose: the installer is dropped
  EXPECT_FALSE(plan->download_policy);
  // Steam is verified but vrchat still needs a manual install, and one such step is enough to keep
  // the plan from being ready.
  EXPECT_FALSE(plan->prerequisites_ready);
}

TEST(DeploymentPlanning, StepTables) {
  // Every row runs through the same two assertions, so the name is what identifies a failing row
  // in the output.
  struct Case {
    const char* name;
    orch::DeploymentIntent intent;
    std::vector<orch::DeploymentObservation> observations;
    std::optional<orch::DeploymentInstaller> installer;
    std::vector<std::string> steps;
  };
  // Pico is listed before desktop play, yet the expected steps start with steam and vrchat. Both
  // purposes need those two, and they must appear only once.
  auto pico_china = intent_of({DeploymentPurpose::PicoPcvr, DeploymentPurpose::DesktopPlay});
  pico_china.pico_region = orch::PicoRegion::ChinaMainland;
  auto reinstall = intent_of({}, {OfficialToolId::Vrcx, OfficialToolId::Slimevr});
  // Both tools are observed as verified, but only this one is marked for reinstall. So vrcx gets
  // install_official_tool with reason verified while slimevr is retained, and slimevr comes first
  // although it was given second.
  reinstall.reinstall_tools = {OfficialToolId::Vrcx};
  // A needed component without an observation becomes inspect with detection_failed, as vrchat
  // does in the first row. With the bootstrap installer only the CLI step is automatic, and the
  // missing editor and modules stay manual. The last row repeats an identical steam observation
  // that none of its steps uses, and the plan is still built.
  const std::vector<Case> cases = {
      {"play and pico, each once",
       pico_china,
       {seen("steam", DeploymentReason::Missing), seen("steamvr", DeploymentReason::Unsuitable),
        seen("pico_runtime", DeploymentReason::Missing)},
       std::nullopt,
       {"steam:install_steam:missing", "vrchat:inspect:detection_failed", "steamvr:inspect:unsuitable",
        "pico_runtime:install_pico_runtime:missing"}},
      {"pico without region is manual",
       intent_of({DeploymentPurpose::PicoPcvr}),
       {seen("pico_runtime", DeploymentReason::Missing)},
       std::nullopt,
       {"steam:inspect:detection_failed", "vrchat:inspect:detection_failed", "steamvr:inspect:detection_failed",
        "pico_runtime:manual_install:missing"}},
      {"quest with a cli",
       intent_of({DeploymentPurpose::QuestAvatar, DeploymentPurpose::PcAvatar}),
       {seen("unity_cli", DeploymentReason::Verified), seen("unity_editor", DeploymentReason::Missing),
        seen("android_modules", DeploymentReason::Missing)},
       installer_of(InstallerKind::UnityCli),
       {"unity_cli:retain:verified", "unity_editor:install_editor:missing",
        "android_modules:add_android_modules:missing"}},
      {"bootstrap installs the cli only",
       intent_of({DeploymentPurpose::QuestAvatar}),
       {seen("unity_cli", DeploymentReason::Missing), seen("unity_editor", DeploymentReason::Missing),
        seen("android_modules", DeploymentReason::Missing)},
       installer_of(InstallerKind::UnityCliBootstrap),
       {"unity_cli:install_unity_cli:missing", "unity_editor:manual_install:missing",
        "android_modules:manual_install:missing"}},
      {"hub cli names the hub",
       intent_of({DeploymentPurpose::PcAvatar}),
       {seen("unity_hub", DeploymentReason::Missing), seen("unity_editor", DeploymentReason::Verified)},
       installer_of(InstallerKind::HubCli),
       {"unity_hub:manual_install:missing", "unity_editor:retain:verified"}},
      {"no installer: editor is manual",
       intent_of({DeploymentPurpose::PcAvatar}),
       {seen("unity_cli", DeploymentReason::Missing), seen("unity_editor", DeploymentReason::Missing)},
       std::nullopt,
       {"unity_cli:manual_install:missing", "unity_editor:manual_install:missing"}},
      {"tools sorted, reinstall of a verified tool",
       reinstall,
       {seen("vrcx", DeploymentReason::Verified), seen("slimevr", DeploymentReason::Verified),
        seen("steam", DeploymentReason::Verified), seen("steam", DeploymentReason::Verified)},
       std::nullopt,
       {"slimevr:retain:verified", "vrcx:install_official_tool:verified"}},
  };
  for (const Case& c : cases) {
    const auto plan = pm::build_deployment_plan(c.intent, c.observations, orch::DownloadRegion::Other, c.installer);
    // The plan is dereferenced next, so a failed one has to end the test here. A mere mismatch of
    // steps lets the remaining rows run.
    ASSERT_TRUE(plan) << c.name << ": " << plan.error();
    EXPECT_EQ(steps_of(*plan), c.steps) << c.name;
  }
}

TEST(DeploymentPlanning, OfficialPagesAndInstallerFallbackLocation) {
  auto intent = intent_of({DeploymentPurpose::PicoPcvr, DeploymentPurpose::PcAvatar});
  intent.pico_region = orch::PicoRegion::ChinaMainland;
  // The steps come out as steam, vrchat, steamvr, pico_runtime, unity_cli, and so on. That puts
  // the Pico runtime at index 3 and the CLI at index 4 in the checks below.
  const auto plan = pm::build_deployment_plan(intent, {seen("unity_cli", DeploymentReason::Missing)},
                                              orch::DownloadRegion::ChinaMainland,
                                              installer_of(InstallerKind::UnityCliBootstrap));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps[3].official_url, "https://www.picoxr.com/cn/software/pico-link");
  EXPECT_EQ(plan->steps[4].component, "unity_cli");
  // The CLI observation carries neither location nor version, so the step takes both from the
  // installer.
  EXPECT_EQ(plan->steps[4].location, "C:\\cli\\unity.exe");
  EXPECT_EQ(plan->steps[4].version, "1.2.3");
  ASSERT_TRUE(plan->download_policy);
  EXPECT_EQ(plan->download_policy->region, orch::DownloadRegion::ChinaMainland);
  EXPECT_EQ(plan->download_policy->sources.size(), 2u);
}

TEST(DeploymentPlanning, DigestFollowsTheInputsNotTheirOrder) {
  const std::vector<orch::DeploymentObservation> observations = {seen("unity_cli", DeploymentReason::Verified)};
  const auto installer = installer_of(InstallerKind::UnityCli);
  // The first two plans differ only in the order of their purposes, and the third differs from the
  // second only in the download region.
  const auto a = pm::build_deployment_plan(intent_of({DeploymentPurpose::PcAvatar, DeploymentPurpose::DesktopPlay}),
                                           observations, orch::DownloadRegion::Other, installer);
  const auto b = pm::build_deployment_plan(intent_of({DeploymentPurpose::DesktopPlay, DeploymentPurpose::PcAvatar}),
                                           observations, orch::DownloadRegion::Other, installer);
  const auto c = pm::build_deployment_plan(intent_of({DeploymentPurpose::DesktopPlay, DeploymentPurpose::PcAvatar}),
                                           observations, orch::DownloadRegion::Unknown, installer);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->digest, b->digest);
  // Whole plans are compared too, so the intent and steps must be normalised and not just the text
  // that is hashed.
  EXPECT_EQ(*a, *b);
  // With an avatar purpose the region counts towards the digest, so a confirmation given under one
  // region does not fit a plan made under another.
  EXPECT_NE(a->digest, c->digest);
}

TEST(DeploymentPlanning, RefusesBadInstallersAmbiguityAndInvalidIntents) {
  const auto avatar = intent_of({DeploymentPurpose::PcAvatar});
  auto other_root = installer_of(InstallerKind::UnityCli);
  // Only the case of the drive letter differs. The roots are compared as exact text, not as
  // Windows paths, so this is refused.
  other_root.editor_root = "c:\\U";
  auto upper = installer_of(InstallerKind::UnityCli);
  // An uppercase digit has the same hex value but is still refused; the form must be lowercase.
  upper.file_sha256[10] = 'A';
  auto short_digest = installer_of(InstallerKind::UnityCli);
  short_digest.file_sha256.pop_back();
  auto no_version = installer_of(InstallerKind::UnityCli);
  no_version.version.clear();
  for (const auto& bad : {other_root, upper, short_digest, no_version}) {
    // The avatar purpose matters here, because a plan without one drops the installer, as the
    // digest test shows.
    const auto plan = pm::build_deployment_plan(avatar, {}, orch::DownloadRegion::Other, bad);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), "kiv.deployment.invalid_installer");
  }
  // The two steam observations disagree, and neither the first nor the last wins: the whole plan
  // is refused.
  const auto twice = pm::build_deployment_plan(
      intent_of({DeploymentPurpose::DesktopPlay}),
      {seen("steam", DeploymentReason::Verified), seen("steam", DeploymentReason::Missing)}, orch::DownloadRegion::Other,
      std::nullopt);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "kiv.deployment.ambiguous_observation");
  auto bad_root = avatar;
  // A bare drive root is not accepted as the editor root. No installer is passed below, so the
  // error can only come from the intent.
  bad_root.editor_root = "C:\\";
  const auto invalid = pm::build_deployment_plan(bad_root, {}, orch::DownloadRegion::Other, std::nullopt);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "kiv.deployment.invalid_location");
}

TEST(DeploymentPlanning, AsksForTheRegionOnlyForAvatarPurposes) {
  kiv::test_support::FakeDeploymentBackend backend;
  ASSERT_TRUE(pm::plan_deployment(backend, intent_of({}, {OfficialToolId::Vrct})));
  // A plan made only of tools never asks for the region, since it has no avatar purpose.
  EXPECT_EQ(backend.calls(), (std::vector<std::string>{"observe", "installer"}));
  ASSERT_TRUE(pm::plan_deployment(backend, intent_of({DeploymentPurpose::QuestAvatar})));
  // The backend keeps adding to one call list, so the first two entries belong to the earlier
  // plan. The avatar plan adds region, observe and installer, in that order.
  EXPECT_EQ(backend.calls(), (std::vector<std::string>{"observe", "installer", "region", "observe", "installer"}));
}

}  // namespace deployment_planning_test
