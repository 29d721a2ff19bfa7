/*
 * Checks the items that report the Unity editors, the VPM command line and the Creator Companion
 * settings. Each test takes a Machine, calls one observe function on its defaults and compares the
 * result with literal JSON, so key order and null fields are part of what is checked. Process runs
 * and settings reads are replaced by fakes that return preset outcomes, except in one test that
 * uses the system runner.
 */
#include "orchestrator/environment/creator_tools.hpp"

#include <gtest/gtest.h>

#include "machine_fixture.hpp"
#include "orchestrator/process/fake_process_runner.hpp"
#include "support/missing_file_text.hpp"

namespace kiv::orchestrator {
namespace creator_tools_test {

using testing::compact;
using testing::json_text;
using testing::Machine;

// Returns a preset answer and records what it was asked, so observe_vcc can be checked without
// settings files on disk.
class FakeVccSettingsReader final : public VccSettingsReader {
 public:
  // Left at its defaults, this stands for settings that were not found; the first check of the VCC
  // test relies on that.
  VccCapability answer;
  std::vector<ManagerDiagnostic> appended;
  // Mutable because read_vcc_settings is const. It holds the candidates of the latest call only.
  mutable std::vector<std::filesystem::path> asked;

  VccCapability read_vcc_settings(const std::vector<std::filesystem::path>& candidates,
                                  std::vector<ManagerDiagnostic>& diagnostics) const override {
    // The preset diagnostics are added to the caller's list, which is not cleared first.
    asked = candidates;
    for (const auto& d : appended) diagnostics.push_back(d);
    return answer;
  }
};

TEST(UnityEditorsCheck, MissingBrokenAndFoundRoots) {
  Machine m;
  // Already quoted and escaped as JSON, so it can be spliced into the expected texts even when the
  // path has backslashes.
  const std::string root = json_text(m.at("Editors"));
  EXPECT_EQ(compact(observe_unity_editors(m.defaults)),
            R"({"schemaVersion":1,"checkId":"unity_editors","zone":"create","presence":"not_detected",)"
            R"("errorCode":null,"facts":{"root":)" + root + "}}");

  // A file in the place of the root makes the listing fail. That is detection_failed with an error
  // code, while the missing root above is not_detected without one.
  m.tree.file("Editors");
  // The reason is spliced in between quotes as it is, so the helper's text must hold nothing that
  // JSON would escape.
  EXPECT_EQ(compact(observe_unity_editors(m.defaults)),
            R"({"schemaVersion":1,"checkId":"unity_editors","zone":"create","presence":"detection_failed",)"
            R"("errorCode":"kiv.env.read_failed","facts":{"root":)" + root + R"(,"reason":")" +
                test_support::not_a_folder_text() + R"("}})");

  // The file has to go first, as a folder cannot be made under the same name.
  std::filesystem::remove(m.tree / "Editors");
  m.tree.dir("Editors/2021.3.1f1/Editor");
  // An off-target editor is enough for "detected". The production target is named in the facts
  // although only 2021.3.1f1 is installed, so readers must look at each editor's classification.
  EXPECT_EQ(compact(observe_unity_editors(m.defaults)),
            R"({"schemaVersion":1,"checkId":"unity_editors","zone":"create","presence":"detected","errorCode":null,)"
            R"("facts":{"root":)" + root + R"(,"productionTarget":"2022.3.22f1","editors":[{"version":"2021.3.1f1",)"
            R"("path":)" + json_text(m.at("Editors/2021.3.1f1")) +
                R"(,"classification":"other_unity_version","guidanceCode":"kiv.env_managers.editor_off_target"}]}})");
}

TEST(VpmCheck, StandaloneCommandOutcomes) {
  Machine m;
  // A bare name keeps the temporary folder's path out of the expected JSON.
  m.defaults.vpm_cli_program = "vrc-get";
  FakeProcessRunner runner;
  struct Case {
    std::function<Result<ProcessOutput, ProcessError>()> outcome;
    std::string cli;
  };
  // Captures by value, because the returned function runs after this call has ended. The error
  // text "ignored" appears in no expected result: only standard output may supply the version.
  auto exited = [](std::optional<std::int32_t> code, std::string out = {}) {
    return [=]() -> Result<ProcessOutput, ProcessError> {
      ProcessOutput o;
      o.exit_code = code;
      o.stdout_text = out;
      o.stderr_text = "ignored";
      return o;
    };
  };
  // A program that cannot be found and one that exits with a code other than 0 are both
  // not_detected, but only the second has an exitCode, which is null when the run gave none.
  // Reaching the time limit is detection_failed. On exit code 0 the version is the first output
  // line, trimmed: "  1.9.1\r\nmore lines\n" gives "1.9.1", and no output gives an empty version.
  const Case cases[] = {
      {[]() -> Result<ProcessOutput, ProcessError> {
         return Err(ProcessError::os(std::make_error_code(std::errc::no_such_file_or_directory)));
       },
       R"({"status":"not_detected","exe":"vrc-get"})"},
      {[]() -> Result<ProcessOutput, ProcessError> {
         ProcessOutput o;
         o.time_limit_reached = true;
         return o;
       },
       R"({"status":"detection_failed","exe":"vrc-get"})"},
      {exited(0, "  1.9.1\r\nmore lines\n"), R"({"status":"detected","exe":"vrc-get","version":"1.9.1"})"},
      {exited(0, "vrc-get 1.9.1"), R"({"status":"detected","exe":"vrc-get","version":"vrc-get 1.9.1"})"},
      {exited(0), R"({"status":"detected","exe":"vrc-get","version":""})"},
      {exited(1), R"({"status":"not_detected","exe":"vrc-get","exitCode":1})"},
      {exited(-1073741819), R"({"status":"not_detected","exe":"vrc-get","exitCode":-1073741819})"},
      {exited(std::nullopt), R"({"status":"not_detected","exe":"vrc-get","exitCode":null})"},
  };
  for (const auto& c : cases) {
    // The handler refers to this turn's case, so it must be replaced before the runner is used in
    // the next turn.
    runner.set_handler([&](const ChildProcessOptions&, const StopCheck&) { return c.outcome(); });
    auto item = observe_vpm(m.defaults, runner);
    // The item is detected in every case, even when the command is missing, because the embedded
    // library is reported regardless. The command's own state shows only under standaloneCli.
    EXPECT_EQ(item.presence, CheckPresence::Detected);
    EXPECT_EQ(compact(item), R"({"schemaVersion":1,"checkId":"vpm","zone":"create","presence":"detected",)"
                             R"("errorCode":null,"facts":{"embedded":{"library":"kiv-vpm","version":"0.1.0"},)"
                             R"("standaloneCli":)" + c.cli + "}}");
  }
  const auto runs = runner.runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].program, "vrc-get");
  EXPECT_EQ(runs[0].arguments, std::vector<std::string>{"--version"});
  EXPECT_EQ(runs[0].run_time_limit, std::chrono::seconds(30));
  EXPECT_EQ(runs[0].output_limit_bytes, 65536u);
  // Pins the number of variables withheld from the child, so adding or dropping one means changing
  // this count.
  EXPECT_EQ(runs[0].removed_environment.size(), 14u);
}

TEST(VpmCheck, MissingProgramThroughTheSystemRunner) {
  Machine m;
  SystemProcessRunner runner;
  // This test puts no program at that path, so a real failed start must give the same facts as the
  // first case of the table above.
  EXPECT_EQ(observe_vpm(m.defaults, runner).facts["standaloneCli"].dump(),
            R"({"status":"not_detected","exe":)" + json_text(m.at("bin/vrc-get")) + "}");
}

TEST(VccCheck, ReaderOutcomeBecomesTheItem) {
  Machine m;
  FakeVccSettingsReader reader;
  EXPECT_EQ(compact(observe_vcc(m.defaults, reader)),
            R"({"schemaVersion":1,"checkId":"vcc","zone":"create","presence":"not_detected","errorCode":null,)"
            R"("facts":{"settingsPath":null,"projectsSource":null,"registeredProjects":0,"registeredFolders":0,)"
            R"("diagnostics":[]}})");
  // The reader gets the candidates from the defaults unchanged and in the same order.
  EXPECT_EQ(reader.asked, m.defaults.vcc_settings_files);

  // Settings that are found but have an unexpected shape stay "detected" and carry an error code
  // as well, so presence alone does not mean they were usable.
  reader.answer = {SettingsPresence::Found, "/s/settings.json", std::nullopt, {}, {},
                   "kiv.env_managers.vcc_settings_schema_unexpected"};
  reader.appended = {{"kiv.env_managers.vcc_settings_schema_unexpected", DiagnosticSeverity::Warning,
                      "/s/settings.json: neither userProjects nor localProjectFolders present; keys: a"}};
  EXPECT_EQ(compact(observe_vcc(m.defaults, reader)),
            R"({"schemaVersion":1,"checkId":"vcc","zone":"create","presence":"detected",)"
            R"("errorCode":"kiv.env_managers.vcc_settings_schema_unexpected","facts":{"settingsPath":"/s/settings.json",)"
            R"("projectsSource":null,"registeredProjects":0,"registeredFolders":0,"diagnostics":[{"code":)"
            R"("kiv.env_managers.vcc_settings_schema_unexpected","severity":"warning","detail":)"
            R"("/s/settings.json: neither userProjects nor localProjectFolders present; keys: a"}]}})");

  // The facts hold counts, not paths: two projects and one folder give 2 and 1.
  reader.answer = {SettingsPresence::Found, "/s/settings.json", "userProjects", {"/p1", "/p2"}, {"/f"}, std::nullopt};
  // Without this the warning of the previous step would be added again and the diagnostics would
  // not be empty.
  reader.appended.clear();
  EXPECT_EQ(observe_vcc(m.defaults, reader).facts.dump(),
            R"({"settingsPath":"/s/settings.json","projectsSource":"userProjects","registeredProjects":2,)"
            R"("registeredFolders":1,"diagnostics":[]})");

  // Unlike the unexpected shape above, a failed read changes the presence as well as the error
  // code.
  reader.answer = {SettingsPresence::ReadFailed, "/s/settings.json", std::nullopt, {}, {},
                   "kiv.env_managers.vcc_settings_read_failed"};
  auto failed = observe_vcc(m.defaults, reader);
  EXPECT_EQ(failed.presence, CheckPresence::DetectionFailed);
  EXPECT_EQ(failed.error_code, "kiv.env_managers.vcc_settings_read_failed");
}

}  // namespace
}  // namespace kiv::orchestrator
