// Bridge runs: the request file, the Editor's command line and settings, and
// how the runner's report and the result file are judged. The judgement runs
// against a scripted process runner; the command line and the end of a real
// child process are shown with the fake Unity editor.
#include "unity-bridge/bridge/bridge_run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/process/fake_process_runner.hpp"
#include "unity-bridge/bridge/bridge_progress.hpp"
#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"
#include "support/env_var.hpp"

namespace bridge_run_test {

namespace fs = std::filesystem;
using namespace kiv::unity_bridge;
using kiv::orchestrator::BridgeOperation;
using kiv::orchestrator::ChildProcessOptions;
using kiv::orchestrator::FakeProcessRunner;
using kiv::orchestrator::ProcessError;
using kiv::orchestrator::ProcessOutput;
using kiv::orchestrator::StopCheck;
using kiv::orchestrator::UnityResultStatus;
using kiv::test_support::read_text;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;

// Folder of the expected request files, which are compared byte for byte with what the bridge
// writes.
const std::string kGolden = KIV_BRIDGE_GOLDEN_DIR;

// The values here are those of inspect_project_dry_run.request.json, so changing one breaks the
// golden comparison. The command id also names the files of the run:
// project-inspect-01.request.json and project-inspect-01.result.json.
BridgeCommand inspect_dry_run() {
  BridgeCommand c;
  c.schema_version = 1;
  c.command_id = "project-inspect-01";
  c.operation = BridgeOperation::InspectProject;
  c.project_id = "proj-1";
  c.dry_run = true;
  return c;
}

// Request for the production operations. Together with options_.production_entry, the operation
// decides whether the Editor runs in batch mode or interactively.
BridgeCommand yox(BridgeOperation op, std::string id = "yox-1") {
  BridgeCommand c;
  c.schema_version = 5;
  c.command_id = std::move(id);
  c.operation = op;
  c.project_id = "run-1";
  return c;
}

// Builds a small result that the bridge accepts. The id and status are pasted in without JSON
// escaping, so callers must pass plain text.
std::string result_text(std::string_view id, std::string_view status) {
  return R"({"schemaVersion":1,"commandId":")" + std::string(id) + R"(","status":")" + std::string(status) +
         R"(","changedPaths":[],"diagnostics":[]})";
}

// Returns the value that follows the first argument equal to name, or an empty string when there
// is none. Testing i + 1 < size() also covers an empty list and a name in last place, where size()
// - 1 would wrap or args[i + 1] would run past the end.
std::string argument_after(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

// ------------------------------------------------------ with a scripted runner

class ScriptedBridgeRun : public ::testing::Test {
 protected:
  // The executable path is only compared, because the fake runner starts no process. The 90
  // seconds come back in the command line test, where one operation replaces them with its own
  // limit.
  ScriptedBridgeRun() {
    options_.editor_executable = "/opt/Unity/Editor/Unity";
    options_.time_limit = std::chrono::seconds(90);
    options_.process_runner = runner_;
  }

  // The runner ends every run with `report`, after writing `result` (when
  // given) where the command line says the result goes.
  void script(ProcessOutput report, std::optional<std::string> result = std::nullopt) {
    // The handler runs after script() has returned, so it captures the report and the result by
    // value.
    runner_->set_handler([report, result](const ChildProcessOptions& o, const StopCheck&)
                             -> kiv::Result<ProcessOutput, ProcessError> {
      // The target is taken from the command line itself, so a wrong -kivResult argument shows up
      // as a missing result. Writing before the return matches a real run, where the file exists
      // by the time the runner reports the end.
      if (result) write_text(argument_after(o.arguments, "-kivResult"), *result);
      return report;
    });
  }

  // No stop check is passed; a stopped run is scripted through the report instead.
  kiv::Result<UnityResult, BridgeRunError> run(const BridgeCommand& c) {
    return run_bridge_command(options_, dir_.path(), c, nullptr);
  }

  TempDir dir_;
  // Shared with options_, so a test can change the handler or look at runs() while the bridge uses
  // the same runner.
  std::shared_ptr<FakeProcessRunner> runner_ = std::make_shared<FakeProcessRunner>();
  BridgeRunOptions options_;
};

// No exit code stands for an Editor ended by a signal. With drained false, the report says that a
// child process was left behind.
ProcessOutput exited(std::optional<std::int32_t> code, bool drained = true) {
  ProcessOutput o;
  o.exit_code = code;
  o.job_drained = drained;
  return o;
}

// Report of a run that the runner itself cut short, either on request or at the time limit. The
// exit code keeps its default.
ProcessOutput ended_by_runner(bool stopped, bool timed_out, bool drained = true) {
  ProcessOutput o;
  o.stopped_on_request = stopped;
  o.time_limit_reached = timed_out;
  o.job_drained = drained;
  return o;
}

// One row of the judgement table: what was requested, how the runner says the run ended, which
// file was left, and the error text or result status that must follow.
struct JudgeCase {
  std::string name;
  BridgeCommand request;
  bool production;
  ProcessOutput report;
  std::optional<std::string> result;  // written by the "Editor"
  // Empty: the run returns the result with status `status`.
  std::string error;
  UnityResultStatus status = UnityResultStatus::Succeeded;
};

// The rows fix the order of judgement. A process left by an interactive run comes first, then a
// stop or the time limit, and both outweigh a good result. After that a result file is judged
// before the exit code, so exit 1 with a failed result returns that result, while exit 1 with
// unreadable text reports an invalid result.
TEST_F(ScriptedBridgeRun, JudgementOfTheReport) {
  const BridgeCommand core = inspect_dry_run();
  // The same operation appears with and without the production entry, because a left process is an
  // error only when both make the run interactive.
  const BridgeCommand patch = yox(BridgeOperation::YoxFtPatch);
  const BridgeCommand prepare = yox(BridgeOperation::YoxPrepare);
  const std::string ok = result_text("c", "succeeded");
  // The exit code is part of the error text: 3 is shown as Some(3), and an end by a signal as
  // None. White space after the JSON is accepted, but a second value after it makes the whole
  // result invalid.
  const std::vector<JudgeCase> cases = {
      {"exit 0 with a result", core, false, exited(0), ok, ""},
      {"exit 1 with a failed result gives the result", core, false, exited(1), result_text("c", "failed"), "",
       UnityResultStatus::Failed},
      {"a signal after the result gives the result", core, false, exited(std::nullopt),
       result_text("c", "rejected"), "", UnityResultStatus::Rejected},
      {"exit 0 without a result", core, false, exited(0), std::nullopt, "Unity did not write a bridge result"},
      {"exit 3 without a result", core, false, exited(3), std::nullopt, "Unity exited unsuccessfully (Some(3))"},
      {"a negative exit code", core, false, exited(-1073741819), std::nullopt,
       "Unity exited unsuccessfully (Some(-1073741819))"},
      {"a signal without a result", core, false, exited(std::nullopt), std::nullopt,
       "Unity exited unsuccessfully (None)"},
      {"stopped, even with a result", core, false, ended_by_runner(true, false), ok, "Unity was stopped on request"},
      {"timed out", core, false, ended_by_runner(false, true), ok, "Unity did not finish within the budget"},
      {"interactive run that left a process, even with a result", patch, true, exited(0, false), ok,
       "Unity child-process cleanup could not be verified"},
      {"a left process comes before a stop", patch, true, ended_by_runner(true, false, false), std::nullopt,
       "Unity child-process cleanup could not be verified"},
      {"a left process does not count in batch mode", prepare, true, exited(0, false), ok, ""},
      {"nor for yox_ft_patch without the production entry", patch, false, exited(0, false), ok, ""},
      {"an invalid result", core, false, exited(0), "{}", "Unity wrote an invalid bridge result"},
      {"text after the result", core, false, exited(0), ok + "\n{}", "Unity wrote an invalid bridge result"},
      {"white space after the result", core, false, exited(0), ok + " \r\n\t\n", ""},
      {"an invalid result after exit 1", core, false, exited(1), "not json", "Unity wrote an invalid bridge result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Options, handler and folder are shared by all rows, so each row sets its own entry and
    // script. A row without a result relies on the run deleting the file that an earlier row with
    // the same command id left behind.
    options_.production_entry = c.production;
    script(c.report, c.result);
    auto r = run(c.request);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->status, c.status);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
      // Only this kind carries an exit code. For exited(3) the error holds exited = true and code
      // 3; for a signal it holds false and no code.
      if (r.error().kind == BridgeRunError::Kind::UnityExited) {
        // The Editor ended by itself exactly when it left an exit code.
        EXPECT_EQ(r.error().exited, c.report.exit_code.has_value());
        EXPECT_EQ(r.error().exit_code, c.report.exit_code);
      }
    }
  }
}

TEST_F(ScriptedBridgeRun, FailuresAroundTheRun) {
  // A result left by an earlier run is deleted before the Editor starts.
  write_text(dir_.path() / ".kiv/bridge/project-inspect-01.result.json", result_text("project-inspect-01", "succeeded"));
  // The scripted Editor writes nothing, so the run could succeed only by reading the old file.
  script(exited(0));
  auto r = run(inspect_dry_run());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BridgeRunError::Kind::ResultMissing);

  // The runner cannot start the Editor.
  runner_->set_handler([](const ChildProcessOptions&, const StopCheck&) -> kiv::Result<ProcessOutput, ProcessError> {
    return kiv::Err(ProcessError::os(std::make_error_code(std::errc::no_such_file_or_directory)));
  });
  r = run(inspect_dry_run());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BridgeRunError::Kind::Io);
  // The system error is kept for the caller, while to_string gives one general text for file and
  // start failures.
  EXPECT_EQ(r.error().io.os_error, ENOENT);
  EXPECT_EQ(r.error().to_string(), "bridge file operation failed");

  // A folder under the result name cannot be deleted: the Editor never starts.
  const std::size_t runs = runner_->runs().size();
  fs::create_directories(dir_.path() / ".kiv/bridge/folder-id.result.json");
  BridgeCommand c = inspect_dry_run();
  c.command_id = "folder-id";
  r = run(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BridgeRunError::Kind::Io);
  EXPECT_EQ(runner_->runs().size(), runs);
}

TEST_F(ScriptedBridgeRun, ABadCommandIdIsRefusedBeforeTheBridgeFolderExists) {
  // The id becomes part of file names, so a separator or a parent folder such as "../x" could lead
  // out of .kiv/bridge. Dots, spaces and an empty id are refused as well.
  for (const char* id : {"a.b", "a b", "", "../x"}) {
    SCOPED_TRACE(id);
    BridgeCommand c = inspect_dry_run();
    c.command_id = id;
    auto r = run(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BridgeRunError::Kind::Io);
    EXPECT_EQ(r.error().io.message, "invalid identifier");
    // Checked after each id, which shows that the refusal comes before any folder is created.
    EXPECT_FALSE(fs::exists(dir_.path() / ".kiv"));
  }
  EXPECT_TRUE(runner_->runs().empty());
}

TEST_F(ScriptedBridgeRun, CommandLineAndChildSettings) {
  // One script serves all three runs, as this test compares only what the runner was given.
  script(exited(0), result_text("x", "succeeded"));
  const fs::path root = dir_.path();
  const auto in_bridge = [&](const char* name) { return (root / ".kiv/bridge" / name).string(); };
  const auto in_logs = [&](const char* name) { return (root / ".kiv/logs" / name).string(); };

  ASSERT_TRUE(run(inspect_dry_run()));
  ChildProcessOptions core = runner_->runs().back();
  EXPECT_EQ(core.program, options_.editor_executable);
  // The whole list is compared, so order and number count too: a core run has ten arguments and no
  // -logFile.
  EXPECT_EQ(core.arguments,
            (std::vector<std::string>{"-batchmode", "-quit", "-projectPath", root.string(), "-executeMethod",
                                      "Kiv.Editor.Bridge.BridgeEntryPoint.Run", "-kivRequest",
                                      in_bridge("project-inspect-01.request.json"), "-kivResult",
                                      in_bridge("project-inspect-01.result.json")}));
  EXPECT_EQ(core.run_time_limit, std::chrono::seconds(90));
  // 0x40000 is 262144 bytes, or 256 KiB.
  EXPECT_EQ(core.output_limit_bytes, 0x40000u);
  // Credentials are taken out by name and nothing is added, so the remaining environment is left
  // to the runner.
  EXPECT_EQ(core.removed_environment,
            std::vector<std::string>(kiv::orchestrator::kCredentialVariables.begin(),
                                     kiv::orchestrator::kCredentialVariables.end()));
  EXPECT_TRUE(core.environment.empty());
  EXPECT_FALSE(core.working_dir || core.nsis_install_dir || core.elevated);
  // The logs folder is made only for runs that pass -logFile; the production run below creates it.
  EXPECT_FALSE(fs::exists(root / ".kiv/logs"));

  // Stays set for both runs that follow.
  options_.production_entry = true;
  ASSERT_TRUE(run(yox(BridgeOperation::YoxPrepare, "yox-prep")));
  const auto prod = runner_->runs().back();
  EXPECT_EQ(prod.arguments,
            (std::vector<std::string>{"-batchmode", "-quit", "-projectPath", root.string(), "-executeMethod",
                                      "Kiv.Editor.Bridge.YoxProductionEntryPoint.Run", "-kivRequest",
                                      in_bridge("yox-prep.request.json"), "-kivResult",
                                      in_bridge("yox-prep.result.json"), "-logFile",
                                      in_logs("yox-prep.log")}));
  EXPECT_EQ(prod.run_time_limit, std::chrono::seconds(90));
  EXPECT_TRUE(fs::is_directory(root / ".kiv/logs"));

  ASSERT_TRUE(run(yox(BridgeOperation::YoxFtPatch, "yox-ft")));
  const auto patch = runner_->runs().back();
  // This operation runs interactively: -batchmode and -quit are gone, while the production entry
  // and the log file remain.
  EXPECT_EQ(patch.arguments,
            (std::vector<std::string>{"-projectPath", root.string(), "-executeMethod",
                                      "Kiv.Editor.Bridge.YoxProductionEntryPoint.Run", "-kivRequest",
                                      in_bridge("yox-ft.request.json"), "-kivResult", in_bridge("yox-ft.result.json"),
                                      "-logFile", in_logs("yox-ft.log")}));
  // 28800 seconds are 8 hours, used here in place of the 90 seconds from the options.
  EXPECT_EQ(patch.run_time_limit, std::chrono::seconds(28800));
}

constexpr const char* kNoByteNames = "Windows paths are UTF-16: a name cannot hold bytes that are not UTF-8";

TEST(BridgeArguments, PathsThatAreNotUtf8BecomeReplacementCharacters) {
  // Such a path cannot be made on Windows, so there the case is skipped, not passed.
  if (kiv::common::native_paths_are_windows()) GTEST_SKIP() << kNoByteNames;
  auto args = bridge_arguments("/p/\xFFx", "/p/r.json", "/p/o.json");
  // Index 3 is the project path, after -batchmode, -quit and -projectPath. The invalid byte FF
  // becomes EF BF BD, the UTF-8 form of U+FFFD, and the x after it is kept.
  EXPECT_EQ(args[3], "/p/\xEF\xBF\xBDx");
}

// The request files the editor package's own tests read too.
TEST(BridgeRequestFile, MatchesTheGoldenFiles) {
  TempDir dir;
  // Covers text that JSON must escape or carry unchanged: backslashes, quotes, a line feed, a tab
  // and Japanese letters. The schema version is not set, so its default is part of what the golden
  // file checks.
  BridgeCommand vpm;
  vpm.command_id = "material-plan-7-vpm";
  vpm.operation = BridgeOperation::CreateLocalVpmPackage;
  vpm.project_id = "KIV_Staging_corr-7";
  vpm.payload.source_package_path = "C:\\Users\\ユーザー\\AppData\\Local\\kiv\\extract\\ribbon";
  vpm.payload.package_id = "com.kiv.local.ribbon-dress";
  vpm.payload.package_display_name = "Ribbon \"Deluxe\" ドレス\nsecond line\tand a tab";
  vpm.payload.package_version = "0.1.0";
  vpm.payload.package_dependencies = {{"nadena.dev.modular-avatar", ">=1.13.0 <2.0.0-a"},
                                      {"com.vrchat.avatars", "3.10.x"}};
  vpm.payload.staging_token = "4f1c2a-staging";

  // Fills the optional members as well, so a member that is left out, renamed or written in
  // another order shows up as a difference in the file.
  BridgeCommand every;
  every.schema_version = 4;
  every.command_id = "every-member";
  every.operation = BridgeOperation::ExecuteProductionJob;
  every.project_id = "recipe-9";
  every.expected_project_fingerprint = "v1:0123456789abcdef";
  auto& p = every.payload;
  p.avatar_global_object_id = "GlobalObjectId_V1-2-aaaa-1-0";
  p.avatar_armature_global_object_id = "GlobalObjectId_V1-2-aaaa-2-0";
  p.outfit_global_object_id = "GlobalObjectId_V1-2-bbbb-1-0";
  p.outfit_armature_global_object_id = "GlobalObjectId_V1-2-bbbb-2-0";
  p.toggle_name = "Outfit";
  p.source_package_path = "C:\\Packages\\dress.unitypackage";
  // A SHA-256 value has 64 hexadecimal digits; repeating a different letter for each hash makes a
  // mix-up between the three visible.
  p.source_package_sha256 = "sha256:" + std::string(64, 'a');
  p.manifest_sha256 = "sha256:" + std::string(64, 'b');
  p.package_id = "com.kiv.local.dress";
  p.package_display_name = "Dress";
  p.package_version = "0.1.0";
  p.package_dependencies = {{"nadena.dev.modular-avatar", "1.13.0"}};
  p.staging_token = "token";
  p.expected_asset_paths = {"Assets/Dress/Dress.prefab", "Packages/com.kiv.local.dress/Runtime/Dress.mat"};
  p.plan_hash = "sha256:" + std::string(64, 'c');
  p.plan_schema_version = "0.3";
  p.plan_ref = ".kiv/bridge/plan-every-member.json";
  p.snapshot_id = "snap-1";

  for (const auto& [file, command] : std::vector<std::pair<std::string, BridgeCommand>>{
           {"inspect_project_dry_run.request.json", inspect_dry_run()},
           {"create_local_vpm_package.request.json", vpm},
           {"every_member.request.json", every}}) {
    SCOPED_TRACE(file);
    auto path = write_bridge_request(dir.path(), command.command_id, command);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(*path, dir.path() / ".kiv/bridge" / (command.command_id + ".request.json"));
    const std::string golden = read_text(kGolden + "/" + file);
    // Writing is compared byte for byte, and the golden file is then read back into a command.
    // Together they catch a change in the writer as well as one in the reader.
    EXPECT_EQ(read_text(*path), golden);
    auto back = kiv::json::from_text<BridgeCommand>(golden);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, command);
  }

  // A longer earlier request of the same id is replaced entirely.
  write_text(dir.path() / ".kiv/bridge/project-inspect-01.request.json", std::string(5000, ' '));
  ASSERT_TRUE(write_bridge_request(dir.path(), "project-inspect-01", inspect_dry_run()));
  EXPECT_EQ(read_text(dir.path() / ".kiv/bridge/project-inspect-01.request.json"),
            read_text(kGolden + "/inspect_project_dry_run.request.json"));
}

// ------------------------------------------------------ with the fake editor

// Sets every credential variable in this process for the life of the guard,
// so a run can show that none reaches the Editor.
class CredentialsInEnvironment {
 public:
  // The Editor would inherit these variables, so the guard must exist before the run starts. They
  // are set for the whole test process, not for one run.
  CredentialsInEnvironment() {
    for (auto name : kiv::orchestrator::kCredentialVariables) kiv::test_support::set_env(std::string(name), "secret");
  }
  // Removes the variables instead of restoring them, so values they had before the guard are not
  // brought back.
  ~CredentialsInEnvironment() {
    for (auto name : kiv::orchestrator::kCredentialVariables) kiv::test_support::unset_env(std::string(name));
  }
};

// Runs a real child process through the system runner. A test writes the scenario first, then
// starts the run, and only afterwards reads what the fake editor recorded.
class FakeEditorRun : public ::testing::Test {
 protected:
  FakeEditorRun() {
    options_.editor_executable = KIV_FAKE_UNITY;
    options_.time_limit = std::chrono::seconds(60);
    options_.process_runner = std::make_shared<kiv::orchestrator::SystemProcessRunner>();
  }
  void SetUp() override {
    if (!kiv::test_support::build_paths::kStandInEditor) {
      GTEST_SKIP() << kiv::test_support::build_paths::kNoStandInEditor;
    }
  }
  // Takes the steps as the text of a JSON array and stores them inside the project folder that the
  // Editor is started with.
  void scenario(const std::string& steps) {
    write_text(dir_.path() / ".fake-unity/scenario.json", R"({"steps":)" + steps + "}");
  }
  // The fake editor's own record of its arguments and environment, so it exists only after a run.
  kiv::json::Value invocation() {
    return kiv::json::Value::parse(read_text(dir_.path() / ".fake-unity/invocation.json"));
  }
  kiv::Result<UnityResult, BridgeRunError> run(const BridgeCommand& c, const StopCheck& stop = nullptr) {
    return run_bridge_command(options_, dir_.path(), c, stop);
  }

  TempDir dir_;
  BridgeRunOptions options_;
};

TEST_F(FakeEditorRun, CoreRunSeesTheTenArgumentsAndNoCredential) {
  CredentialsInEnvironment credentials;
  scenario(R"([{"result":"echo"}])");
  auto r = run(inspect_dry_run());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->command_id, "project-inspect-01");
  EXPECT_EQ(r->status, UnityResultStatus::Succeeded);
  EXPECT_TRUE(r->data.is_object());

  const auto seen = invocation();
  const std::string bridge = (dir_.path() / ".kiv/bridge").string();
  // The recorded list leaves out the program name, so its ten entries line up with the arguments
  // the bridge built.
  EXPECT_EQ(seen["argv"], kiv::json::Value::array({"-batchmode", "-quit", "-projectPath", dir_.path().string(),
                                                   "-executeMethod", "Kiv.Editor.Bridge.BridgeEntryPoint.Run",
                                                   "-kivRequest", bridge + "/project-inspect-01.request.json",
                                                   "-kivResult", bridge + "/project-inspect-01.result.json"}));
  for (const auto& entry : seen["environment"]) {
    const std::string text = entry.get<std::string>();
    for (auto name : kiv::orchestrator::kCredentialVariables) {
      // Entries have the form NAME=value. Including the equals sign keeps a longer name that
      // merely begins with a credential's name from matching.
      EXPECT_FALSE(text.starts_with(std::string(name) + "=")) << text;
    }
  }
  EXPECT_EQ(read_text(dir_.path() / ".kiv/bridge/project-inspect-01.request.json"),
            read_text(kGolden + "/inspect_project_dry_run.request.json"));
}

TEST_F(FakeEditorRun, HowTheEditorEnded) {
  struct Case {
    std::string name;
    std::string steps;
    std::chrono::milliseconds limit;
    std::string error;  // empty: a failed result
  };
  // Unlike the scripted table, these rows show that a real exit, kill or timeout reaches the
  // bridge as the same errors.
  const std::vector<Case> cases = {
      {"exit 3", R"([{"exit":3}])", std::chrono::seconds(60), "Unity exited unsuccessfully (Some(3))"},
      {"killed", R"([{"kill":true}])", std::chrono::seconds(60), "Unity exited unsuccessfully (None)"},
      {"exit 1 after a failed result", R"([{"result":"echo","status":"failed"},{"exit":1}])",
       std::chrono::seconds(60), ""},
      {"past the limit", R"([{"sleepMs":20000},{"result":"echo"}])", std::chrono::milliseconds(300),
       "Unity did not finish within the budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.steps);
    // The limit is set again for each row, because the 300 ms of the timeout row would be too
    // short for a normal start.
    options_.time_limit = c.limit;
    const auto started = std::chrono::steady_clock::now();
    auto r = run(inspect_dry_run());
    // 15 seconds is below the 20 seconds that the timeout row sleeps, so passing shows that the
    // Editor was ended and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->status, UnityResultStatus::Failed);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST_F(FakeEditorRun, StopProbeEndsTheRun) {
  scenario(R"([{"sleepMs":20000},{"result":"echo"}])");
  const auto started = std::chrono::steady_clock::now();
  // The probe asks for a stop after 100 ms, long before the sleep of 20 seconds or the limit of 60
  // seconds is over.
  auto r = run(inspect_dry_run(), [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(100); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BridgeRunError::Kind::Cancelled);
  // The result step comes after the sleep, so a missing file shows that the Editor did not get
  // that far.
  EXPECT_FALSE(fs::exists(dir_.path() / ".kiv/bridge/project-inspect-01.result.json"));
}

// A production run observed as the production adapter observes it: polling
// the progress from the stop probe while the Editor writes its log. The fake
// editor waits after each step until the probe has seen its stage.
TEST_F(FakeEditorRun, ProductionRunReportsItsStages) {
  // The js delimiter is needed because the text contains )" in places such as Guid(1)", which
  // would end a plain raw string. The \r stays two characters here and becomes a carriage return
  // when the JSON is read. No wait follows the scene line, because it cannot take the stage back
  // from Previews to Bridge.
  scenario(R"js([{"log":"[Licensing::Client] Handshaking"}, {"waitForFile":"seen-1"},
    {"log":"[Package Manager] Resolving packages"}, {"waitForFile":"seen-2"},
    {"log":"Start importing Assets/A.prefab using Guid(1)"}, {"waitForFile":"seen-3"},
    {"log":"[ScriptCompilation] Requested script compilation\r"}, {"waitForFile":"seen-4"},
    {"log":"Start importing Assets/B.mat using Guid(2)\r"}, {"waitForFile":"seen-5"},
    {"log":"[KIV] stage=bridge"}, {"waitForFile":"seen-6"},
    {"createPreviews":true}, {"waitForFile":"seen-7"},
    {"log":"Loaded scene 'Assets/KIV/Production.unity'"},
    {"result":"echo"}, {"waitForFile":"seen-8"},
    {"log":"Batchmode quit successfully invoked"}])js");
  options_.production_entry = true;
  const BridgeCommand request = yox(BridgeOperation::YoxPrepare, "yox-prepare-1");
  auto clock = std::make_shared<kiv::orchestrator::FakeClock>();
  // Uses the id of the request, so that it watches the same log, previews folder and result file
  // as the run. The total of 2 matches the two imports in the scenario.
  BridgeRunObserver observer = bridge_run_paths(dir_.path(), request.command_id, 2, clock);
  using S = UnityStage;
  // Eight steps, one for each file from seen-1 to seen-8. Importing appears twice with counts 1
  // and 2, on either side of Compiling.
  const std::vector<std::tuple<S, std::optional<std::uint32_t>>> expected = {
      {S::License, std::nullopt}, {S::Packages, std::nullopt}, {S::Importing, 1u}, {S::Compiling, std::nullopt},
      {S::Importing, 2u},        {S::Bridge, std::nullopt},   {S::Previews, std::nullopt},
      {S::Finishing, std::nullopt}};
  std::size_t seen = 0;
  auto r = run(request, [&] {
    const auto p = observe_bridge_run_progress(observer);
    // The bounds test must come first: after the eighth step seen equals the size, and the probe
    // may still be called while the Editor shuts down.
    if (seen < expected.size() && p.stage == std::get<0>(expected[seen]) && p.current == std::get<1>(expected[seen])) {
      EXPECT_EQ(p.total, p.current ? std::optional<std::uint32_t>(2) : std::nullopt);
      ++seen;
      // This file releases the Editor from its wait. The counter was raised just before, so the
      // first step writes seen-1; without the wait, two steps could fall into one poll and a stage
      // would be missed.
      write_text(dir_.path() / ".fake-unity" / ("seen-" + std::to_string(seen)), "");
    }
    // The probe only observes; returning true would stop the run.
    return false;
  });
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->schema_version, 5);
  // Fewer than eight would mean that the run ended before each stage had been seen in order.
  EXPECT_EQ(seen, expected.size());
  EXPECT_EQ(observe_bridge_run_progress(observer).stage, UnityStage::Finishing);

  const auto argv = invocation()["argv"];
  EXPECT_EQ(argv[5], "Kiv.Editor.Bridge.YoxProductionEntryPoint.Run");
  // The log arguments follow the ten that a batch run already has, which puts them at indexes 10
  // and 11.
  EXPECT_EQ(argv[10], "-logFile");
  EXPECT_EQ(argv[11], (dir_.path() / ".kiv/logs/yox-prepare-1.log").string());
}

}  // namespace bridge_run_test
