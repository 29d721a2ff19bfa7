// The deployment adapter over fakes: refusals before and under the session
// lock, the editor-root comparison, the observation of an intent, the
// command-line tool a plan would use, and the repeated confirmation.
#include "project-manager/deployment/deployment_adapter.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/process/fake_process_runner.hpp"
#include "project-manager/deployment/unity_cli_bootstrap.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/pe_version_builder.hpp"
#include "support/temp_dir.hpp"

namespace deployment_adapter_test {

namespace fs = std::filesystem;
namespace pm = kiv::project_manager;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using orch::DeploymentAction;
using orch::DeploymentPurpose;
using orch::DeploymentReason;

// Answers with whatever outcome the test sets in next and counts the attempts, so a test can tell
// a refusal before the lock from one under it. A hold is handed out only with Acquired.
class FakeLock final : public pm::DeploymentLock {
 public:
  pm::DeploymentLockOutcome next = pm::DeploymentLockOutcome::Acquired;
  int attempts = 0;
  pm::DeploymentLockAttempt try_acquire() override {
    ++attempts;
    if (next != pm::DeploymentLockOutcome::Acquired) return {next, nullptr};
    return {next, std::make_unique<pm::DeploymentLockHold>()};
  }
};

class SteadyTestClock final : public orch::MonotonicClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// Builds an adapter whose surroundings are all under the test's control. The callbacks read the
// fixture's members when they are called, and the lock and runner are shared, so a test can change
// facts or lock outcomes after the adapter exists. Changes to context_ itself are made before
// adapter() is called.
class Adapter : public ::testing::Test {
 protected:
  Adapter() {
    context_.data_root = dir_.path() / "data";
    // Nothing exists at this path until a test writes a file there, so by default no command-line
    // tool is found.
    context_.cli_candidates = {dir_.path() / "cli" / "bin" / "unity.exe"};
    // Every variable reads as unset, which keeps the host's environment out of the results.
    context_.env = [](std::string_view) { return std::optional<std::string>(); };
    context_.registry = std::make_shared<const kiv::platform::EmptyRegistrySource>();
    context_.software_facts = [this] { return facts_; };
    context_.services.runner = runner_;
    context_.services.signatures = std::make_shared<ts::FakeSignatureVerifier>();
    context_.lock = lock_;
    context_.clock = std::make_shared<SteadyTestClock>();
    context_.detect_region = [this] {
      ++region_looks_;
      return std::optional<orch::DownloadRegion>(orch::DownloadRegion::Other);
    };
    // Counts the pauses without waiting, so the retry test finishes at once.
    context_.sleep = [this](std::chrono::seconds) { ++sleeps_; };
  }
  std::shared_ptr<pm::DeploymentAdapter> adapter() { return pm::new_deployment_adapter(context_); }
  // Records each activity as compact JSON. Returning nullopt lets the step go on; a returned code
  // would stop it.
  pm::StepCallback reporter() {
    return [this](const orch::DeploymentActivity& a) -> std::optional<pm::DeploymentCode> {
      reports_.push_back(kiv::json::to_compact(a));
      return std::nullopt;
    };
  }
  static orch::DeploymentIntent intent(std::vector<DeploymentPurpose> purposes, std::string root = "C:\\Unity\\Editors") {
    orch::DeploymentIntent i;
    i.purposes = std::move(purposes);
    i.editor_root = std::move(root);
    return i;
  }
  static orch::DeploymentStep step(DeploymentAction action, std::string component = "") {
    orch::DeploymentStep s;
    s.action = action;
    s.component = std::move(component);
    return s;
  }

  ts::TempDir dir_;
  std::shared_ptr<orch::FakeProcessRunner> runner_ = std::make_shared<orch::FakeProcessRunner>();
  std::shared_ptr<FakeLock> lock_ = std::make_shared<FakeLock>();
  std::vector<orch::EnvironmentCheckItemV1> facts_;
  pm::DeploymentAdapterContext context_;
  std::vector<std::string> reports_;
  int region_looks_ = 0;
  int sleeps_ = 0;
};

// Walks through the refusals in the order they are decided: the intent's validity, then the lock,
// then whether the action can be executed at all.
TEST_F(Adapter, RefusalsAndTheLock) {
  auto a = adapter();
  const auto avatar = intent({DeploymentPurpose::PcAvatar});
  // The validator answers before the lock is touched.
  EXPECT_EQ(a->execute_step(intent({DeploymentPurpose::PcAvatar}, "x"), step(DeploymentAction::InstallSteam),
                            std::nullopt, reporter())
                .error(),
            "kiv.deployment.invalid_location");
  // A bad location must be refused without taking a lock that another session may need.
  EXPECT_EQ(lock_->attempts, 0);

  struct Case {
    orch::DeploymentStep step;
    std::string_view want;
  };
  auto two_tools = avatar;
  two_tools.tools = {orch::OfficialToolId::Vrct, orch::OfficialToolId::Vrcx};
  // Inspect and Retain are not executable steps, vrcs is not among the intent's tools, and
  // InstallEditor fails because no installer is passed.
  for (const Case& c : {Case{step(DeploymentAction::Inspect), pm::kActionRefused},
                        Case{step(DeploymentAction::Retain), pm::kActionRefused},
                        Case{step(DeploymentAction::InstallPicoRuntime), "kiv.deployment.invalid_intent"},
                        Case{step(DeploymentAction::InstallOfficialTool, "vrcs"), "kiv.deployment.invalid_intent"},
                        Case{step(DeploymentAction::InstallEditor), "kiv.deployment.installer_unavailable"}}) {
    EXPECT_EQ(a->execute_step(two_tools, c.step, std::nullopt, reporter()).error(), c.want);
  }
  // This call carries no component, and with two tools in the intent nothing says which one is
  // meant.
  EXPECT_EQ(a->execute_action(two_tools, DeploymentAction::InstallOfficialTool, std::nullopt, reporter()).error(),
            "kiv.deployment.invalid_intent");

  // Inspect would be refused under a held lock too, so getting the lock's own code shows that the
  // lock is tried first. Busy and Abandoned give the same answer.
  for (auto [outcome, want] : {std::pair{pm::DeploymentLockOutcome::Busy, pm::kBusy},
                               std::pair{pm::DeploymentLockOutcome::Abandoned, pm::kBusy},
                               std::pair{pm::DeploymentLockOutcome::Unavailable, pm::kLockUnavailable}}) {
    lock_->next = outcome;
    EXPECT_EQ(a->execute_step(avatar, step(DeploymentAction::Inspect), std::nullopt, reporter()).error(), want);
  }
  // After an abandoned lock the next step takes it normally.
  lock_->next = pm::DeploymentLockOutcome::Acquired;
  // The action's own refusal is the sign that the lock was acquired.
  EXPECT_EQ(a->execute_step(avatar, step(DeploymentAction::Inspect), std::nullopt, reporter()).error(),
            pm::kActionRefused);
  // None of the refusals above may report progress or start a process.
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(runner_->runs().empty());
}

// Uses the real session lock in place of the fake, with a second lock object on the same file
// playing the other session.
TEST_F(Adapter, AHeldFileLockRefusesAtOnce) {
  const fs::path file = pm::deployment_lock_file(context_.data_root, context_.env);
  EXPECT_EQ(file, context_.data_root / "KIV.EnvironmentDeployment.v01.lock");
  // The replacement has to come before adapter(), which builds from the context.
  context_.lock = pm::session_deployment_lock(file);
  auto held = pm::session_deployment_lock(file)->try_acquire();
  ASSERT_EQ(held.outcome, pm::DeploymentLockOutcome::Acquired);
  auto a = adapter();
  const auto avatar = intent({DeploymentPurpose::PcAvatar});
  EXPECT_EQ(a->execute_step(avatar, step(DeploymentAction::InstallSteam), std::nullopt, reporter()).error(), pm::kBusy);
  held.hold.reset();
  // Once the hold is dropped the step gets past the lock and meets the ordinary refusal for
  // Inspect.
  EXPECT_EQ(a->execute_step(avatar, step(DeploymentAction::Inspect), std::nullopt, reporter()).error(),
            pm::kActionRefused);
  // The POSIX stand-in is a lock file, which must be absolute; the Windows
  // lock is a named mutex and has no file.
  if (!kiv::common::native_paths_are_windows()) {
    EXPECT_EQ(pm::session_deployment_lock(fs::path("relative.lock"))->try_acquire().outcome,
              pm::DeploymentLockOutcome::Unavailable);
  }
}

// An installer remembers the editor root it was planned for, and a step must use the same root,
// compared by Windows rules and not as text.
TEST_F(Adapter, EditorRootsCompareAsWindowsPaths) {
  const fs::path tool = dir_.path() / "cli" / "bin" / "unity.exe";
  ts::write_text(tool, ts::signed_installer("Unity Technologies SF", 600));
  auto a = adapter();
  // This root differs from C:\Unity\Editors in letter case, slash direction and a trailing slash,
  // and must still count as equal.
  orch::DeploymentInstaller installer{orch::InstallerKind::UnityCli, tool.string(), "1.0.0-beta.11",
                                      std::string(64, 'a'), "c:/unity/editors/"};
  // Accepted: the tool is probed again (and no longer matches the plan).
  EXPECT_EQ(a->execute_step(intent({DeploymentPurpose::PcAvatar}), step(DeploymentAction::InstallEditor), installer,
                            reporter())
                .error(),
            pm::kPlanChanged);
  // A started process shows that the root comparison passed and that kPlanChanged came from the
  // later probe.
  EXPECT_FALSE(runner_->runs().empty());
  EXPECT_EQ(region_looks_, 1);

  const std::size_t runs = runner_->runs().size();
  // Editors2 begins with the planned root, so a prefix comparison would wrongly accept it. The
  // unchanged run count shows that this refusal comes before any probe.
  for (DeploymentAction action : {DeploymentAction::InstallEditor, DeploymentAction::InstallUnityCli}) {
    EXPECT_EQ(a->execute_step(intent({DeploymentPurpose::PcAvatar}, "C:\\Unity\\Editors2"), step(action), installer,
                              reporter())
                  .error(),
              pm::kPlanChanged);
  }
  EXPECT_EQ(runner_->runs().size(), runs);
  // The region answer is kept.
  EXPECT_EQ(a->detect_download_region(), orch::DownloadRegion::Other);
  // The region was looked up once during the first step; asking again reuses that answer.
  EXPECT_EQ(region_looks_, 1);
}

// Observes one editor root through several states: only the c1 edition, then both editions with
// Android modules in one of them, then the c1 edition alone again.
TEST_F(Adapter, ObservesComponentsEditorsModulesAndTheTool) {
  const fs::path root = dir_.path() / "editors";
  const fs::path china = root / "2022.3.22f1c1";
  ts::write_text(china / "Editor" / "Unity.exe", ts::build_editor_executable("2022.3.22f1c1"));
  orch::EnvironmentCheckItemV1 steam;
  steam.check_id = "steam";
  steam.presence = orch::CheckPresence::NotDetected;
  facts_ = {steam};
  auto a = adapter();

  // Desktop play does not need the command-line tool, so the list ends with the editor.
  auto seen = a->observe(intent({DeploymentPurpose::DesktopPlay}, root.string()));
  const fs::path player = china / "Editor" / "Data" / "PlaybackEngines" / "AndroidPlayer";
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (pm::DeploymentObservation{"steam", DeploymentReason::Missing, std::nullopt, std::nullopt}));
  // The modules belong to the chosen editor, so their entry carries that editor's path and version
  // even while they are missing.
  EXPECT_EQ(seen[1], (pm::DeploymentObservation{"android_modules", DeploymentReason::Missing, player.string(),
                                                "2022.3.22f1c1"}));
  EXPECT_EQ(seen[2], (pm::DeploymentObservation{"unity_editor", DeploymentReason::Verified, china.string(),
                                                "2022.3.22f1c1"}));

  // All four files go into the c1 edition's module folder; the global edition gets none.
  for (const char* file : {"SDK/platform-tools/adb.exe", "NDK/source.properties", "OpenJDK/bin/java.exe",
                           "UnityEditor.Android.Extensions.dll"}) {
    ts::write_text(player / file, "x");
  }
  // The global edition wins when both are verified; an avatar purpose adds
  // the tool, here a file that fails the probe.
  ts::write_text(root / "2022.3.22f1" / "Editor" / "Unity.exe", ts::build_editor_executable("2022.3.22f1"));
  ts::write_text(context_.cli_candidates[0], "MZ");
  seen = a->observe(intent({DeploymentPurpose::QuestAvatar}, root.string()));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].presence, DeploymentReason::Missing);  // the global editor has no modules
  EXPECT_EQ(seen[2].version, "2022.3.22f1");
  EXPECT_EQ(seen[3], (pm::DeploymentObservation{"unity_cli", DeploymentReason::Unsuitable,
                                                context_.cli_candidates[0].string(), std::nullopt}));
  // Without the global edition the choice falls back to c1, whose modules were completed above, so
  // the same entry becomes Verified.
  fs::remove_all(root / "2022.3.22f1");
  EXPECT_EQ(a->observe(intent({DeploymentPurpose::QuestAvatar}, root.string()))[1].presence,
            DeploymentReason::Verified);
}

// Resolving an installer also cleans up an unfinished download, which may only happen while the
// session lock is held.
TEST_F(Adapter, LocatesTheToolAndRemovesAStalePartialOnlyUnderTheLock) {
  context_.unity.cli = {"https://assets.test/cli.exe", "", 10, std::string(64, 'a')};
  auto a = adapter();
  // This purpose needs no tool, so there is no installer and nothing is probed.
  EXPECT_FALSE(a->resolve_installer(intent({DeploymentPurpose::DesktopPlay})));
  EXPECT_TRUE(runner_->runs().empty());

  const fs::path partial = pm::unity_cli_partial_path(context_.data_root);
  ts::write_text(partial, "half");
  // Another session may be writing the partial file while it holds the lock, so a busy lock must
  // leave the file in place.
  lock_->next = pm::DeploymentLockOutcome::Busy;
  EXPECT_FALSE(a->resolve_installer(intent({DeploymentPurpose::PcAvatar})));
  EXPECT_TRUE(fs::exists(partial));
  lock_->next = pm::DeploymentLockOutcome::Acquired;
  auto located = a->resolve_installer(intent({DeploymentPurpose::PcAvatar}));
  ASSERT_TRUE(located);
  // No candidate file exists, so the result is the download described in the context and not an
  // installed tool.
  EXPECT_EQ(located->kind, orch::InstallerKind::UnityCliBootstrap);
  // The intent's root is stored with the installer, which lets a later step detect that the root
  // has changed.
  EXPECT_EQ(located->editor_root, "C:\\Unity\\Editors");
  EXPECT_FALSE(fs::exists(partial));
}

// The confirmation repeats report, look and pause until the component is verified, a report
// returns a code or sixteen looks have failed.
TEST_F(Adapter, RepeatedConfirmationLooksSixteenTimes) {
  int looks = 0;
  int verified_at = 3;
  // Looks before number verified_at say Missing and later ones say Verified.
  const auto observe = [&] {
    ++looks;
    const auto presence = looks >= verified_at ? DeploymentReason::Verified : DeploymentReason::Missing;
    return std::vector<pm::DeploymentObservation>{{"steam", presence, std::nullopt, std::nullopt}};
  };
  const std::string inspecting = R"({"phase":"inspecting","source":"official"})";
  ASSERT_TRUE(pm::reverify_component(observe, "steam", reporter(), context_.sleep));
  EXPECT_EQ(reports_, std::vector<std::string>(3, inspecting));
  // With verified_at at 3 there are three looks and only the two pauses between them.
  EXPECT_EQ(sleeps_, 2);

  looks = 0;
  sleeps_ = 0;
  reports_.clear();
  // A threshold beyond the limit means no look succeeds, so the loop runs to its end.
  verified_at = 100;
  EXPECT_EQ(pm::reverify_component(observe, "steam", reporter(), context_.sleep).error(), pm::kVerificationFailed);
  EXPECT_EQ(looks, 16);
  EXPECT_EQ(reports_.size(), 16u);
  // Sixteen looks have fifteen gaps; there is no pause after the last failure.
  EXPECT_EQ(sleeps_, 15);

  looks = 0;
  int calls = 0;
  const pm::StepCallback cancel_second = [&](const orch::DeploymentActivity&) -> std::optional<pm::DeploymentCode> {
    if (++calls == 2) return pm::DeploymentCode(pm::deployment_code::kCancelled);
    return std::nullopt;
  };
  EXPECT_EQ(pm::reverify_component(observe, "steam", cancel_second, context_.sleep).error(),
            pm::deployment_code::kCancelled);
  // The second report cancels before its look takes place, so only the first look was made.
  EXPECT_EQ(looks, 1);
}

}  // namespace deployment_adapter_test
