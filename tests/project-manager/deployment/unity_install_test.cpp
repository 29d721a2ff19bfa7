// Unity command-line tool runs against a scripted process runner: the probe,
// the reading of the tool's JSON answers, and the managed editor road.
#include "project-manager/deployment/unity_install.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/process/fake_process_runner.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/temp_dir.hpp"

namespace unity_install_test {

namespace fs = std::filesystem;
namespace pm = kiv::project_manager;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;

// Builds a run that ended normally. Passing nullopt stands for a run without an exit code, and
// tests switch on the other failure flags afterwards.
orch::ProcessOutput output(std::string stdout_text, std::optional<std::int32_t> exit = 0) {
  orch::ProcessOutput out;
  out.stdout_text = std::move(stdout_text);
  out.exit_code = exit;
  out.job_drained = true;
  return out;
}

// Joins with single spaces and no quoting, so {"install", "--help"} becomes "install --help", the
// form used as a key in answers_.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

const std::string kInstallHelp = "Usage: unity install <version> --changeset --dry-run --force --architecture";
const std::string kModulesHelp = "Usage: unity install-modules --editor-version --module";

// A managed tool that answers by command line; `answers` replaces any.
class ScriptedCli : public ::testing::Test {
 protected:
  ScriptedCli() {
    tool_ = dir_.path() / "cli" / "bin" / "unity.exe";
    // The tool is a real file on disk, because the probe hashes its bytes and has its signer
    // checked.
    ts::write_text(tool_, ts::signed_installer("Unity Technologies SF", 600));
    // These four answers cover the four runs of a successful probe. The install path comes back in
    // lower case, with forward slashes and a trailing slash, yet has to match C:\Unity\Editors, so
    // the two are compared as Windows paths and not as text.
    answers_ = {{"--version", output("1.0.0-beta.11\n")},
                {"install --help", output(kInstallHelp)},
                {"install-modules --help", output(kModulesHelp)},
                {"install-path --get", output("c:/unity/editors/\n")}};
    runner_.set_handler([this](const orch::ChildProcessOptions& o, const orch::StopCheck&)
                            -> kiv::Result<orch::ProcessOutput, orch::ProcessError> {
      const std::string line = joined(o.arguments);
      // Keys match as prefixes, so they can leave out trailing arguments. The first match in key
      // order wins, so a new key should not be a prefix of another; "install --help" and
      // "install-modules --help" do not collide.
      for (const auto& [prefix, answer] : answers_) {
        if (line.rfind(prefix, 0) == 0) return answer;
      }
      // A command without a scripted answer becomes a process error, so an unplanned run does not
      // pass for a success.
      return kiv::Err(orch::ProcessError::other("unexpected " + line));
    });
  }
  std::optional<orch::DeploymentInstaller> probe(std::string_view root = "C:\\Unity\\Editors") {
    return pm::probe_unity_cli(runner_, signatures_, tool_, orch::InstallerKind::UnityCli, root);
  }

  ts::TempDir dir_;
  fs::path tool_;
  std::map<std::string, orch::ProcessOutput> answers_;
  orch::FakeProcessRunner runner_;
  ts::FakeSignatureVerifier signatures_;
};

TEST_F(ScriptedCli, ProbeChecksSignerVersionHelpAndInstallPath) {
  auto found = probe();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (orch::DeploymentInstaller{orch::InstallerKind::UnityCli, tool_.string(), "1.0.0-beta.11",
                                               kiv::common::sha256_hex(ts::read_text(tool_)), "C:\\Unity\\Editors"}));
  const auto runs = runner_.runs();
  // One run each for the version, the two help texts and the install path.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].run_time_limit, std::chrono::seconds(30));
  EXPECT_EQ(runs[0].output_limit_bytes, 65536u);
  // The child is told not to prompt, and the token variable below is taken out of its environment.
  EXPECT_EQ(runs[0].environment.at("UNITY_NON_INTERACTIVE"), "1");
  EXPECT_NE(std::find(runs[0].removed_environment.begin(), runs[0].removed_environment.end(), "UNITY_AUTH_TOKEN"),
            runs[0].removed_environment.end());

  // The reported path is a prefix of this one, so the match has to cover the whole path.
  EXPECT_FALSE(probe("C:\\Unity\\Editors2"));
  answers_["--version"] = output("1.0.0-beta.12");
  EXPECT_FALSE(probe());
  answers_["--version"] = output("1.0.0-beta.11", 1);
  EXPECT_FALSE(probe());
  // The good version is put back first, so the signer is the one thing wrong in the next probe. It
  // differs from the accepted name just in letter case.
  answers_["--version"] = output("1.0.0-beta.11");
  ts::write_text(tool_, ts::signed_installer("Unity Technologies sf", 600));
  EXPECT_FALSE(probe());
  ts::write_text(tool_, "");
  EXPECT_FALSE(probe());
  EXPECT_FALSE(pm::probe_unity_cli(runner_, signatures_, tool_, orch::InstallerKind::UnityCliBootstrap, "C:\\U"));
}

TEST(UnityCliAnswers, InstallResultTable) {
  using A = orch::DeploymentAction;
  const std::string ok = R"({"success":true,"command":"install","errors":[],"data":{}})";
  struct Case {
    orch::ProcessOutput out;
    A action;
    // An empty value means that the answer has to be read as a success.
    std::optional<std::string_view> want;
  };
  // This and the next two outputs carry a perfectly good success answer, so the flag alone has to
  // turn the result into a failure.
  auto truncated = output(ok);
  truncated.output_truncated = true;
  auto timed_out = output(ok);
  timed_out.time_limit_reached = true;
  auto undrained = output(ok);
  undrained.job_drained = false;
  // The command named in the answer has to fit the action: "install" is unreadable for
  // AddAndroidModules, which expects "install-modules". A repeated key is refused even when both
  // values agree. Success needs an exit code and an empty errors list as well as the success flag,
  // and the INSTALL_FAILED code has an error of its own.
  const std::vector<Case> cases = {
      {output(ok), A::InstallEditor, std::nullopt},
      {output(" \n" + ok + "\n"), A::InstallEditor, std::nullopt},
      {output(ok), A::AddAndroidModules, pm::kVendorResultUnreadable},
      {output(ok), A::Inspect, pm::kActionRefused},
      {truncated, A::InstallEditor, pm::kVendorResultUnreadable},
      {timed_out, A::InstallEditor, pm::deployment_code::kProcessFailed},
      {undrained, A::InstallEditor, pm::deployment_code::kProcessFailed},
      {output("not json"), A::InstallEditor, pm::kVendorResultUnreadable},
      {output(R"([true,"install",[]])"), A::InstallEditor, pm::kVendorResultUnreadable},
      {output(R"({"success":true,"success":true,"command":"install","errors":[]})"), A::InstallEditor,
       pm::kVendorResultUnreadable},
      {output(ok, std::nullopt), A::InstallEditor, pm::deployment_code::kInstallFailed},
      {output(R"({"success":false,"command":"install-modules","errors":[{"code":"INSTALL_FAILED"}]})", 6),
       A::AddAndroidModules, pm::kVendorInstallFailed},
      {output(R"({"success":false,"command":"install-modules","errors":[{"code":"OTHER"}]})", 6),
       A::AddAndroidModules, pm::deployment_code::kInstallFailed},
      {output(R"({"success":true,"command":"install","errors":[{"code":"W"}]})"), A::InstallEditor,
       pm::deployment_code::kInstallFailed},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto read = pm::read_cli_install_result(cases[i].out, cases[i].action);
    if (cases[i].want) {
      ASSERT_FALSE(read) << i;
      EXPECT_EQ(read.error(), *cases[i].want) << i;
    } else {
      EXPECT_TRUE(read) << i;
    }
  }
  const std::string added = R"({"success":true,"command":"editors","errors":[]})";
  EXPECT_TRUE(pm::read_cli_editors_add_result(output(added)));
  EXPECT_FALSE(pm::read_cli_editors_add_result(output(added, 1)));
  // The text "true" is not the boolean true and does not count as success.
  EXPECT_FALSE(pm::read_cli_editors_add_result(output(R"({"success":"true","command":"editors","errors":[]})")));
}

TEST(UnityCliAnswers, BoundedDigestAndChecksum) {
  ts::TempDir dir;
  ts::write_text(dir.path() / "empty", "");
  // An empty file has no digest, and neither does a folder, so a caller cannot mistake either for
  // a tool.
  EXPECT_FALSE(pm::sha256_file_bounded(dir.path() / "empty"));
  EXPECT_FALSE(pm::sha256_file_bounded(dir.path()));
  // The checksum encodes the MD5's 32 hex characters as text, not the 16 bytes they stand for:
  // Base64 turns 32 characters into 44, and the "md5-" prefix adds 4.
  EXPECT_EQ(pm::expected_editor_checksum(std::string(32, 'a')).size(), 48u);
  // An unknown MD5 stays empty instead of becoming a bare prefix that looks like a checksum.
  EXPECT_EQ(pm::expected_editor_checksum(""), "");
}

// Builds a step from a fresh probe and runs it with a stubbed editor install, so the tests see the
// order of commands and reports without a download.
class ManagedRoad : public ScriptedCli {
 protected:
  kiv::Result<void, pm::DeploymentCode> run(orch::DeploymentAction action = orch::DeploymentAction::InstallEditor) {
    pm::UnityCliStep step;
    step.action = action;
    // The probe is dereferenced directly, so its four answers have to stay valid in these tests.
    // Its runs land in the same log, which is why the tests look at the last run and not at a
    // count.
    step.installer = *probe();
    step.policy = orch::build_editor_download_policy(orch::DownloadRegion::Other, false);
    // This has to be the same value that dry_run() puts into its answer, since the dry run is
    // checked against it.
    step.editor_checksum = pm::expected_editor_checksum(std::string(32, 'a'));
    step.install_editor = [this](const orch::EditorDownloadPolicy&, const pm::StepCallback&)
        -> kiv::Result<fs::path, pm::DeploymentCode> { return installed_; };
    // Records the activity as compact JSON and returns no code, so reporting does not end the
    // step.
    return pm::run_unity_cli_step(runner_, signatures_, step, [this](const orch::DeploymentActivity& a) {
      reports_.push_back(kiv::json::to_compact(a));
      return std::optional<pm::DeploymentCode>();
    });
  }
  std::string dry_run(const std::string& architecture) {
    return R"({"success":true,"command":"install","errors":[],"data":{"editor":{"version":"2022.3.22f1",)"
           R"("architecture":")" + architecture + R"(","checksum":")" +
           pm::expected_editor_checksum(std::string(32, 'a')) + R"("}}})";
  }
  // The folder name ends in c1 although the dry run speaks of 2022.3.22f1. The registering report
  // shows the folder's version, so it follows what was installed and not what was asked for.
  fs::path installed_ = "/editors/2022.3.22f1c1";
  std::vector<std::string> reports_;
};

TEST_F(ManagedRoad, DryRunThenInstallThenRegister) {
  answers_["--no-log-proxy --format json install 2022.3.22f1"] = output(dry_run("x86_64"));
  answers_["--no-log-proxy --format json editors add"] = output(R"({"success":true,"command":"editors","errors":[]})");
  ASSERT_TRUE(run());
  EXPECT_EQ(reports_, (std::vector<std::string>{R"({"phase":"resolving_source","source":"official"})",
                                                R"({"phase":"registering","editorVersion":"2022.3.22f1c1"})"}));
  const auto runs = runner_.runs();
  // Registration passes the path of the executable, not of the version folder.
  EXPECT_EQ(runs.back().arguments.back(), (installed_ / "Editor" / "Unity.exe").string());
  EXPECT_EQ(runs.back().run_time_limit, std::chrono::seconds(120));

  reports_.clear();
  // The architecture is the one change from the passing answer, so it alone fails the source, and
  // no registering report follows.
  answers_["--no-log-proxy --format json install 2022.3.22f1"] = output(dry_run("arm64"));
  EXPECT_EQ(run().error(), pm::kHubFallbackRequired);
  EXPECT_EQ(reports_.back(),
            R"({"phase":"source_failed","source":"official","cause":"kiv.deployment.editor_source_changed"})");

  answers_["--no-log-proxy --format json install-modules"] =
      output(R"({"success":true,"command":"install-modules","errors":[]})");
  reports_.clear();
  ASSERT_TRUE(run(orch::DeploymentAction::AddAndroidModules));
  // Adding modules reports no source and no registration: it goes straight to the vendor command,
  // with a far longer time limit than registering has.
  EXPECT_EQ(reports_, std::vector<std::string>{R"({"phase":"installing"})"});
  EXPECT_EQ(runner_.runs().back().run_time_limit, std::chrono::seconds(7200));
  EXPECT_EQ(run(orch::DeploymentAction::InstallSteam).error(), pm::kActionRefused);
}

}  // namespace unity_install_test
