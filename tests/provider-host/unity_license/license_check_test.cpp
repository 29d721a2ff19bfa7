// The licence check job: the check project, the Unity run and its verdict,
// the log classifier, the stored last check, and the command's acceptance.
#include "provider-host/unity_license/license_check.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "orchestrator/process/fake_process_runner.hpp"
#include "provider-host/unity_license/license_fixture.hpp"
#include "provider-host/unity_license/license_snapshot.hpp"
#include "support/file_size_limit.hpp"

namespace license_check_test {

using namespace kiv::provider_host;
using kiv::orchestrator::AppErrorV1;
using kiv::test::FakeUnityEditor;
using kiv::test::is_licence_error;
using kiv::test::LicenseTempDir;
using kiv::test::read_bytes;
using kiv::test::RecordingTaskContext;
using kiv::test::RecordingUnityLanes;
using kiv::test::ScriptedLicenseEnvironment;
using kiv::test::write_bytes;
namespace fs = std::filesystem;

// Tests the licence check from the job down to its parts: the check project, the log classifier,
// the stored last check and the acceptance of the command. The job tests call
// run_unity_license_check directly through CheckFixture, whose recording context keeps progress
// and warnings and decides when to cancel. The job resolves the editor, looks for the licensing
// client, resolves the editor again, runs it on the check project, reads the log and stores a
// verdict. AcceptFixture adds a recording lane that takes submissions without running them, so
// acceptance can be seen apart from the job.
constexpr const char* kUserPath = "C:/Program Files/Unity/Hub/Editor/2022.3.22f1/Editor/Unity.exe";

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

struct CheckFixture {
  LicenseTempDir tmp;
  FakeUnityEditor unity{tmp.path()};
  std::shared_ptr<ScriptedLicenseEnvironment> environment = std::make_shared<ScriptedLicenseEnvironment>();
  std::shared_ptr<kiv::orchestrator::ProcessRunner> runner =
      std::make_shared<kiv::orchestrator::SystemProcessRunner>();
  std::shared_ptr<kiv::orchestrator::FakeClock> clock = std::make_shared<kiv::orchestrator::FakeClock>(
      kiv::orchestrator::SystemTime(std::chrono::milliseconds(1700000000123)));
  RecordingTaskContext context;
  // Nothing creates this folder in advance; some tests rely on its absence to show that the job
  // made nothing.
  fs::path state = tmp / "unity-license";
  fs::path project = state / "project";

  CheckFixture() { environment->editors = {ResolvedEditor{unity.program.string(), "2022.3.22f1"}}; }

  // Built from the members at each call, so a test may swap the runner or script the environment
  // at any time before run(). The lanes are null because the job is called directly here.
  UnityLicenseService service() const { return UnityLicenseService{state, environment, runner, clock, nullptr}; }
  UnityLaneTaskOutcome run() { return run_unity_license_check(context, service(), kUserPath); }
  std::optional<CheckedLicense> stored() const {
    // Reads the file itself and not through read_last_check. A missing file and an undecodable one
    // both give nullopt.
    if (!fs::exists(state / "last-check.json")) return std::nullopt;
    auto record = deserialize_checked_license(read_bytes(state / "last-check.json"));
    if (!record) return std::nullopt;
    return *record;
  }
};

// ---------------------------------------------------------------- outcomes

TEST(UnityLicenseCheck, OutcomeOfTheUnityRun) {
  struct Case {
    const char* name;
    std::string log;
    int exit_code;
    bool write_log;
    std::optional<bool> client_after;  // a fresh observation after the run
    CheckedLicenseState state;
    // Null stands for an expected JSON null in the result.
    const char* reason;
  };
  // A licence failure in the log outweighs the exit code, and the look at the client then picks
  // the state: down is NeedsHubClient, up is NotActivated, unobservable is Unknown. Without a
  // failure line, exit 0 is Active and exit 3 is Unknown. A log that cannot be read is Unknown
  // even with exit 0.
  const Case cases[] = {
      {"clean exit", "Loading\nBatchmode quit successfully invoked\n", 0, true, true, CheckedLicenseState::Active,
       nullptr},
      {"log wins over exit 0, client down", "a\n[Licensing] License is not active\r\nz\n", 0, true, false,
       CheckedLicenseState::NeedsHubClient, nullptr},
      {"licence failure, client up", "No ULF license found.", 1, true, true, CheckedLicenseState::NotActivated,
       nullptr},
      {"licence failure, client unobservable", "x No valid Unity Editor license found y\n", 0, true, std::nullopt,
       CheckedLicenseState::Unknown, kReasonClientUnobservable.data()},
      {"other letter case is no failure", "no valid unity editor license found\n", 0, true, false,
       CheckedLicenseState::Active, nullptr},
      {"failed exit without licence failure", "Crash!\n", 3, true, true, CheckedLicenseState::Unknown,
       kReasonIncomplete.data()},
      {"no log", "", 0, false, true, CheckedLicenseState::Unknown, kReasonLogUnreadable.data()},
      {"invalid UTF-8 before the failure", "bad \xff\nLicense is not active\n", 0, true, false,
       CheckedLicenseState::Unknown, kReasonLogUnreadable.data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture, since the stored record, progress and warnings would carry
    // over.
    CheckFixture f;
    f.unity.write(c.log, c.exit_code, c.write_log);
    // The first answer is for the look before the run, the second for the one after it.
    f.environment->client_running = {true, c.client_after};
    const auto outcome = f.run();
    ASSERT_TRUE(outcome) << outcome.error().code;
    // The outcome has two layers: an error ends the job, while a success without a value means it
    // was cancelled.
    ASSERT_TRUE(outcome->has_value());
    const auto& value = **outcome;
    EXPECT_EQ(kiv::json::write_compact(value),
              std::string(R"({"state":")") + std::string(to_string(c.state)) +
                  R"(","editorVersion":"2022.3.22f1","checkedAt":"2023-11-14T22:13:20.123Z","schemaVersion":"0.1","reason":)" +
                  (c.reason ? "\"" + std::string(c.reason) + "\"" : std::string("null")) + "}");
    // The stored record has state, version and time; the reason appears in the task result only.
    EXPECT_EQ(f.stored(), (CheckedLicense{c.state, "2022.3.22f1", "2023-11-14T22:13:20.123Z"}));
    EXPECT_EQ(f.context.warnings, c.state != CheckedLicenseState::Active);
    ASSERT_EQ(f.context.progress.size(), 2u);
    EXPECT_EQ(kiv::json::write_compact(f.context.progress[0]),
              R"({"operation":"environment.checkUnityLicense","stage":"licensing_client"})");
    EXPECT_EQ(f.context.progress[1]["stage"], "editor");
    // The licensing client ran already, so Unity Hub was not asked for.
    EXPECT_EQ(f.environment->ensures(), 0u);
  }
}

TEST(UnityLicenseCheck, RunsTheResolvedEditorInBatchModeOnTheCheckProject) {
  CheckFixture f;
  f.unity.write("ok\n", 0);
  ASSERT_TRUE(f.run());
  const auto args = f.unity.arguments();
  ASSERT_EQ(args.size(), 7u);
  // The first five arguments are fixed; the log path is checked apart because its name differs
  // from run to run.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-batchmode", "-nographics", "-quit", "-projectPath", f.project.string()}));
  EXPECT_EQ(args[5], "-logFile");
  const fs::path log(args[6]);
  EXPECT_EQ(log.parent_path(), f.project / ".kiv");
  // rfind with position 0 tests for a prefix: it finds the text at the start or not at all.
  EXPECT_EQ(log.filename().string().rfind("check-", 0), 0u);
  EXPECT_EQ(log.extension(), ".log");
  EXPECT_EQ(read_bytes(f.unity.cwd_file), f.project.string() + "\n");
  // The path is resolved twice, and both times it is the one the user gave, not the program found
  // the first time.
  EXPECT_EQ(f.environment->resolved_paths(), (std::vector<std::string>{kUserPath, kUserPath}));

  // Every check writes a log of its own; none is deleted.
  ASSERT_TRUE(f.run());
  EXPECT_EQ(entries_of(f.project / ".kiv").size(), 2u);
}

TEST(UnityLicenseCheck, StartFailureAndTimeOutAreVerdicts) {
  CheckFixture missing;
  // The editor resolves well, but no program exists at that place, so it is the process start that
  // fails.
  missing.environment->editors = {ResolvedEditor{(missing.tmp / "no-such-unity").string(), "2022.3.22f1"}};
  auto outcome = missing.run();
  // A run that never started is still a verdict with a value, not an error of the job.
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ((**outcome)["reason"], kReasonNotStarted);
  EXPECT_EQ(missing.stored()->state, CheckedLicenseState::Unknown);

  CheckFixture slow;
  auto fake = std::make_shared<kiv::orchestrator::FakeProcessRunner>();
  fake->set_handler([](const auto&, const auto&) {
    kiv::orchestrator::ProcessOutput out;
    // The fake reports the time limit at once, so the test does not wait for the real 300 seconds.
    out.time_limit_reached = true;
    return out;
  });
  slow.runner = fake;
  outcome = slow.run();
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ((**outcome)["reason"], kReasonTimedOut);
  EXPECT_TRUE(slow.context.warnings);
  const auto runs = fake->runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& options = runs[0];
  // The resolved program is started and not the path the user gave.
  EXPECT_EQ(options.program, fs::path(slow.unity.program));
  EXPECT_EQ(options.run_time_limit, std::chrono::seconds(300));
  EXPECT_EQ(options.working_dir, slow.project);
  // Only the count is compared; it shows that the list of credential variables is taken out of the
  // environment of the editor.
  EXPECT_EQ(options.removed_environment.size(), kiv::orchestrator::kCredentialVariables.size());
}

TEST(UnityLicenseCheck, CancelDuringTheRunStopsUnityAndStoresUnknown) {
  CheckFixture f;
  f.unity.write("ok\n", 0, true, 30);
  // The first three questions are answered with no, which lets the job reach the Unity run; from
  // the fourth on the answer is yes.
  f.context.cancel_when = [](int asks) { return asks > 3; };
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = f.run();
  // Measured in real time, because the fake clock says nothing about whether the process was
  // stopped early or waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->has_value());
  // A cancelled check still records the version and the time, with Unknown as its state.
  EXPECT_EQ(f.stored(), (CheckedLicense{CheckedLicenseState::Unknown, "2022.3.22f1", "2023-11-14T22:13:20.123Z"}));
  EXPECT_FALSE(f.context.warnings);
}

TEST(UnityLicenseCheck, CancelWhileWaitingForTheLicensingClientSkipsUnity) {
  CheckFixture f;
  f.unity.write("ok\n", 0);
  // The client is not running at the first look, which is what makes the job ask for Unity Hub.
  f.environment->client_running = {false};
  bool cancelled = false;
  f.context.cancel_when = [&](int) { return cancelled; };
  f.environment->on_ensure = [&](const ShouldStop& stop) {
    cancelled = true;
    // The stop function handed to the hook has to see the cancellation made just before; it then
    // answers true and the hook reports that no client came up.
    return !stop();
  };
  const auto outcome = f.run();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(f.environment->ensures(), 1u);
  // The fake editor leaves its arguments in this file when it runs, so its absence proves that
  // Unity was not started.
  EXPECT_FALSE(fs::exists(f.unity.argv_file));
  EXPECT_EQ(f.stored()->state, CheckedLicenseState::Unknown);
  // The "licensing_client" stage was reported; the "editor" stage was never reached.
  EXPECT_EQ(f.context.progress.size(), 1u);
}

TEST(UnityLicenseCheck, EditorErrorsEndTheJobAndStoreNothing) {
  // The first resolution fails: its error is passed on before anything is made.
  CheckFixture refused;
  AppErrorV1 own = unity_license_error(kUnityLicenseEditorUnavailable);
  // The added field path makes this error differ from a freshly made one, so the comparison below
  // shows that it is passed on unchanged.
  own.field_path = "editorPath";
  refused.environment->editors = {kiv::Err(own)};
  auto outcome = refused.run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), own);
  EXPECT_FALSE(fs::exists(refused.state));

  // The editor changes between the two resolutions.
  CheckFixture changed;
  changed.unity.write("ok\n", 0);
  // The entries are used in turn, one for each resolution. The program is the same and only the
  // version differs, which is enough to refuse the run.
  changed.environment->editors = {ResolvedEditor{changed.unity.program.string(), "2022.3.22f1"},
                                  ResolvedEditor{changed.unity.program.string(), "2022.3.22f1c1"}};
  outcome = changed.run();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(is_licence_error(outcome.error(), kUnityLicenseEditorUnavailable));
  EXPECT_FALSE(fs::exists(changed.unity.argv_file));
  // An earlier verdict would stay as well: the error ends the job before the store is touched.
  EXPECT_FALSE(changed.stored());
}

TEST(UnityLicenseCheck, LinkedLastCheckFailsAfterUnityRan) {
  CheckFixture f;
  f.unity.write("ok\n", 0);
  fs::create_directories(f.state);
  write_bytes(f.tmp / "elsewhere.json", "keep");
  // Writing through this link would overwrite the other file, whose content is checked at the end.
  fs::create_symlink(f.tmp / "elsewhere.json", f.state / "last-check.json");
  const auto outcome = f.run();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(is_licence_error(outcome.error(), kUnityLicenseProjectUnavailable));
  // The arguments file shows that Unity ran first; the link is refused when the verdict is to be
  // stored.
  EXPECT_TRUE(fs::exists(f.unity.argv_file));
  EXPECT_EQ(read_bytes(f.tmp / "elsewhere.json"), "keep");
}

// ---------------------------------------------------------------- check project

TEST(CheckProject, FirstUseCreatesTheWholeProject) {
  LicenseTempDir tmp;
  const fs::path state = tmp / "unity-license";
  fs::create_directories(state);
  auto project = prepare_check_project(state, "2022.3.22f1");
  ASSERT_TRUE(project);
  EXPECT_EQ(*project, state / "project");
  EXPECT_EQ(read_bytes(*project / ".kiv-license-check"), "KIV Unity license check v0.1\n");
  // 28 characters and one newline. The exact size matters, because the marker is compared byte for
  // byte.
  EXPECT_EQ(read_bytes(*project / ".kiv-license-check").size(), 29u);
  EXPECT_EQ(read_bytes(*project / "Packages" / "manifest.json"), "{\"dependencies\":{}}\n");
  EXPECT_EQ(read_bytes(*project / "ProjectSettings" / "ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");
  EXPECT_EQ(entries_of(*project),
            (std::vector<std::string>{".kiv", ".kiv-license-check", "Assets", "Packages", "ProjectSettings"}));
  EXPECT_TRUE(entries_of(*project / "Assets").empty());
  // No work folder from the creation is left beside the finished project.
  EXPECT_EQ(entries_of(state), std::vector<std::string>{"project"});

  // Later checks reuse it and rewrite only the version.
  ASSERT_TRUE(prepare_check_project(state, "2022.3.22f1c1"));
  EXPECT_EQ(read_bytes(*project / "ProjectSettings" / "ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1c1\n");
}

TEST(CheckProject, OnlyAnUntouchedProjectPasses) {
  struct Case {
    const char* name;
    // Receives a freshly prepared project. Its parent is the state folder, where the link cases
    // put their targets.
    std::function<void(const fs::path& project)> change;
    bool passes;
  };
  // The marker has to match exactly, so a CR fails it. The manifest is compared by meaning: other
  // spacing passes, one dependency does not, and a missing manifest is accepted. Assets must be
  // empty, Packages may hold just the manifest and the lock file, and files elsewhere do not
  // matter.
  const Case cases[] = {
      {"no marker", [](const fs::path& p) { fs::remove(p / ".kiv-license-check"); }, false},
      {"marker with CR", [](const fs::path& p) { write_bytes(p / ".kiv-license-check", "KIV Unity license check v0.1\r\n"); }, false},
      {"marker is a link",
       [](const fs::path& p) {
         // The target has the right content, so the case fails only because the marker is a link.
         write_bytes(p.parent_path() / "m", "KIV Unity license check v0.1\n");
         fs::remove(p / ".kiv-license-check");
         fs::create_symlink(p.parent_path() / "m", p / ".kiv-license-check");
       },
       false},
      {"folder in Assets", [](const fs::path& p) { fs::create_directory(p / "Assets" / "Empty"); }, false},
      {"Assets is a link",
       [](const fs::path& p) {
         // Removing works without recursion because Assets is still empty.
         fs::remove(p / "Assets");
         fs::create_directory(p.parent_path() / "a");
         fs::create_directory_symlink(p.parent_path() / "a", p / "Assets");
       },
       false},
      {"lock file in Packages", [](const fs::path& p) { write_bytes(p / "Packages" / "packages-lock.json", "{}"); }, true},
      {"other file in Packages", [](const fs::path& p) { write_bytes(p / "Packages" / "Manifest.json", "{}"); }, false},
      {"folder in Packages", [](const fs::path& p) { fs::create_directory(p / "Packages" / "com.x"); }, false},
      {"manifest with other spacing",
       [](const fs::path& p) { write_bytes(p / "Packages" / "manifest.json", "{ \"dependencies\" : { } }"); }, true},
      {"manifest missing", [](const fs::path& p) { fs::remove(p / "Packages" / "manifest.json"); }, true},
      {"manifest with a dependency",
       [](const fs::path& p) { write_bytes(p / "Packages" / "manifest.json", R"({"dependencies":{"a":"1"}})"); }, false},
      {"manifest not JSON", [](const fs::path& p) { write_bytes(p / "Packages" / "manifest.json", "{"); }, false},
      {"manifest is a link",
       [](const fs::path& p) {
         // The linked manifest would be accepted as a plain file; the link alone is the reason to
         // refuse it.
         write_bytes(p.parent_path() / "mf", R"({"dependencies":{}})");
         fs::remove(p / "Packages" / "manifest.json");
         fs::create_symlink(p.parent_path() / "mf", p / "Packages" / "manifest.json");
       },
       false},
      {"project is a link",
       [](const fs::path& p) {
         // Everything behind the link is the valid project, so only the link at the top can cause
         // the refusal.
         fs::rename(p, p.parent_path() / "real");
         fs::create_directory_symlink(p.parent_path() / "real", p);
       },
       false},
      {"unrelated files elsewhere", [](const fs::path& p) { write_bytes(p / "Library" / "x", "x"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LicenseTempDir tmp;
    const fs::path state = tmp / "unity-license";
    fs::create_directories(state);
    ASSERT_TRUE(prepare_check_project(state, "2022.3.22f1"));
    c.change(state / "project");
    // Read after the change and before the second call, so that it shows what this call alone does
    // to the file.
    const std::string version_before = read_bytes(state / "project" / "ProjectSettings" / "ProjectVersion.txt");
    // Uses another version than the first call, so an unwanted write to a refused project would
    // show up.
    auto again = prepare_check_project(state, "2022.3.22f1c1");
    EXPECT_EQ(again.has_value(), c.passes);
    if (!again) {
      EXPECT_TRUE(is_licence_error(again.error(), kUnityLicenseProjectUnavailable));
      EXPECT_EQ(read_bytes(state / "project" / "ProjectSettings" / "ProjectVersion.txt"), version_before);
    }
  }
}

TEST(CheckProject, FolderWithoutMarkerIsNeverTakenOver) {
  LicenseTempDir tmp;
  const fs::path state = tmp / "unity-license";
  // The folder has the right name but no marker, so it counts as someone else's.
  write_bytes(state / "project" / "notes.txt", "mine");
  auto prepared = prepare_check_project(state, "2022.3.22f1");
  ASSERT_FALSE(prepared);
  // Not even the marker or the subfolders were added before the refusal.
  EXPECT_EQ(entries_of(state / "project"), std::vector<std::string>{"notes.txt"});
}

using kiv::test_support::FileSizeLimit;

TEST(CheckProject, FailedMarkerWriteLeavesNothingThatBlocksLaterChecks) {
  LicenseTempDir tmp;
  const fs::path state = tmp / "unity-license";
  fs::create_directories(state);
  // Left over from a check that ended half-way.
  fs::create_directory(state / "project.creating-0190a1b2-0000-7000-8000-000000000001");
  {
    FileSizeLimit limit(10);  // the 29-byte marker cannot be written
    auto failed = prepare_check_project(state, "2022.3.22f1");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(is_licence_error(failed.error(), kUnityLicenseProjectUnavailable));
  }
  EXPECT_FALSE(fs::exists(state / "project"));
  // The one entry is the old leftover; the folder of the failed attempt itself was cleaned up.
  EXPECT_EQ(entries_of(state).size(), 1u);
  // The size limit ended with the block above, so this attempt can write all 29 bytes of the
  // marker.
  EXPECT_TRUE(prepare_check_project(state, "2022.3.22f1"));
}

// ---------------------------------------------------------------- log classifier

TEST(LicenseLog, LineClasses) {
  EXPECT_EQ(classify_license_log_line("No ULF license found"), 0);
  // Both phrases occur in the line. The lower class wins although its phrase comes second, so the
  // classes are tried in order and not by position.
  EXPECT_EQ(classify_license_log_line("[x] License is not active. No ULF license found"), 0);
  EXPECT_EQ(classify_license_log_line("pre License is not active post"), 1);
  EXPECT_EQ(classify_license_log_line("No valid Unity Editor license found."), 2);
  // The phrases are matched with their letter case, unlike the name of the licensing client
  // program.
  EXPECT_EQ(classify_license_log_line("license is not active"), std::nullopt);
  EXPECT_EQ(classify_license_log_line(""), std::nullopt);
}

TEST(LicenseLog, FirstFailureLineDecides) {
  using Kind = LicenseLogClassification::Kind;
  LicenseTempDir tmp;
  struct Case {
    const char* name;
    std::string content;
    LicenseLogClassification expected;
  };
  // Long enough to push the phrase far from the start of its line, so it must be found in a line
  // that takes several reads.
  const std::string long_line(20000, 'x');
  // The number counts only with LicenseFailure; the other kinds carry 0. Reading stops at the
  // first failure line: bad bytes after it change nothing, while a bad byte before any failure
  // makes the log unreadable. In the last case 0xc3 opens a two-byte character that the newline
  // cuts short.
  const Case cases[] = {
      {"clean", "a\r\nb\n", {Kind::NoLicenseFailure, 0}},
      {"empty", "", {Kind::NoLicenseFailure, 0}},
      {"first of two", "No valid Unity Editor license found\nNo ULF license found\n", {Kind::LicenseFailure, 2}},
      {"CRLF", "a\r\nLicense is not active\r\n", {Kind::LicenseFailure, 1}},
      {"last line without newline", "a\nNo ULF license found", {Kind::LicenseFailure, 0}},
      {"across the buffer", long_line + "License is not active\n", {Kind::LicenseFailure, 1}},
      {"invalid UTF-8 after the failure", "License is not active\n\xff\xfe\n", {Kind::LicenseFailure, 1}},
      {"invalid UTF-8 before", "ok\n\xc3\n", {Kind::Unreadable, 0}},
  };
  for (const auto& c : cases) {
    // Replaces the content from the case before; the classifier keeps nothing between calls.
    write_bytes(tmp / "check.log", c.content);
    EXPECT_EQ(classify_unity_license_log(tmp / "check.log"), c.expected) << c.name;
  }
}

TEST(LicenseLog, UnreadableLogs) {
  using Kind = LicenseLogClassification::Kind;
  LicenseTempDir tmp;
  EXPECT_EQ(classify_unity_license_log(tmp / "missing.log").kind, Kind::Unreadable);
  fs::create_directory(tmp / "folder.log");
  EXPECT_EQ(classify_unity_license_log(tmp / "folder.log").kind, Kind::Unreadable);
  // Read directly, this log would be a licence failure, so Unreadable below shows that the link is
  // not followed.
  write_bytes(tmp / "real.log", "No ULF license found\n");
  fs::create_symlink(tmp / "real.log", tmp / "link.log");
  EXPECT_EQ(classify_unity_license_log(tmp / "link.log").kind, Kind::Unreadable);

  // 8 MiB are read; one byte more is not.
  std::string big(kLicenseLogMaxBytes, 'x');
  // Overwrites the last byte instead of adding one, so the size stays exactly at the limit.
  big[big.size() - 1] = '\n';
  write_bytes(tmp / "big.log", big);
  EXPECT_EQ(classify_unity_license_log(tmp / "big.log").kind, Kind::NoLicenseFailure);
  big.push_back('x');
  write_bytes(tmp / "big.log", big);
  // A log over the limit is refused as a whole; it is not judged by its first part.
  EXPECT_EQ(classify_unity_license_log(tmp / "big.log").kind, Kind::Unreadable);
}

// ---------------------------------------------------------------- store

TEST(LastCheckStore, ReplacesTheFileWholeThroughThePendingFile) {
  LicenseTempDir tmp;
  const fs::path state = tmp / "unity-license";
  // Longer than the record to be stored, so a pending file that was not emptied first would leave
  // a tail of z in the result.
  write_bytes(state / "last-check.pending", std::string(500, 'z'));
  const CheckedLicense record{CheckedLicenseState::Active, "2022.3.22f1", "2024-01-01T00:00:00.000Z"};
  ASSERT_TRUE(store_last_check(state, record));
  EXPECT_EQ(read_bytes(state / "last-check.json"),
            R"({"state":"active","editorVersion":"2022.3.22f1","checkedAt":"2024-01-01T00:00:00.000Z"})");
  // The pending file is gone because it has become last-check.json.
  EXPECT_EQ(entries_of(state), std::vector<std::string>{"last-check.json"});
  EXPECT_EQ(read_last_check(state), record);
}

TEST(LastCheckStore, FailuresKeepThePreviousRecord) {
  LicenseTempDir tmp;
  const fs::path state = tmp / "unity-license";
  const CheckedLicense first{CheckedLicenseState::Active, "2022.3.22f1", "2024-01-01T00:00:00.000Z"};
  // Differs from the first record in state and time, so each read below tells clearly which one is
  // on the disk.
  const CheckedLicense second{CheckedLicenseState::Unknown, "2022.3.22f1", "2024-02-01T00:00:00.000Z"};
  ASSERT_TRUE(store_last_check(state, first));

  // A folder in the place of the pending file cannot be opened for writing, so the store fails
  // before any byte is written.
  fs::create_directory(state / "last-check.pending");
  auto failed = store_last_check(state, second);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(is_licence_error(failed.error(), kUnityLicenseStoreFailed));
  EXPECT_EQ(read_last_check(state), first);
  // Cleared so that the next failure comes from the size limit and not from this folder again.
  fs::remove(state / "last-check.pending");

  {
    // The record is longer than 16 bytes, so the write breaks off part of the way. The old record
    // survives because it is only replaced after a complete write.
    FileSizeLimit limit(16);
    failed = store_last_check(state, second);
  }
  ASSERT_FALSE(failed);
  EXPECT_TRUE(is_licence_error(failed.error(), kUnityLicenseStoreFailed));
  EXPECT_EQ(read_last_check(state), first);
  // The partly written pending file may stay; the next store empties it.
  fs::remove(state / "last-check.pending");

  // The target does not exist; opening the link for writing would create it, which the check on
  // "x" rules out.
  fs::create_symlink(tmp / "x", state / "last-check.pending");
  failed = store_last_check(state, second);
  ASSERT_FALSE(failed);
  // A link is reported with another code than a failed write: the folder is not as it should be,
  // and nothing was tried.
  EXPECT_TRUE(is_licence_error(failed.error(), kUnityLicenseProjectUnavailable));
  EXPECT_FALSE(fs::exists(tmp / "x"));
  EXPECT_EQ(read_last_check(state), first);
}

// ---------------------------------------------------------------- acceptance

struct AcceptFixture : CheckFixture {
  std::shared_ptr<RecordingUnityLanes> lanes = std::make_shared<RecordingUnityLanes>();
  std::shared_ptr<const UnityLicenseService> shared(bool with_lanes = true) const {
    auto s = service();
    // Leaving the lanes null gives the service a host without a Unity lane, which has to refuse
    // the command.
    if (with_lanes) s.unity_lanes = lanes;
    return std::make_shared<const UnityLicenseService>(std::move(s));
  }
};

TEST(UnityLicenseCheckCommand, AcceptsTheJobOnTheUnityLane) {
  AcceptFixture f;
  auto answer = start_unity_license_check(f.shared(), kUserPath, "corr-1", "cmd-1");
  ASSERT_TRUE(answer);
  // The task id comes from the recording lane and is passed on in the answer.
  EXPECT_EQ(kiv::json::write_compact(*answer), R"({"schemaVersion":"0.1","taskId":"task-1"})");
  ASSERT_EQ(f.lanes->accepted.size(), 1u);
  const auto& accepted = f.lanes->accepted[0];
  EXPECT_EQ(accepted.submission.correlation_id, "corr-1");
  EXPECT_EQ(accepted.command_kind, "environment.checkUnityLicense");
  EXPECT_EQ(accepted.idempotency_key, "cmd-1");
  // The fingerprint is the hash of the path as it was sent, not of the editor it resolves to.
  EXPECT_EQ(accepted.fingerprint, kiv::common::sha256_hex(kUserPath));
  // The editor path was resolved once, before the task existed; nothing else happened yet.
  EXPECT_EQ(f.environment->resolved_paths().size(), 1u);
  EXPECT_FALSE(fs::exists(f.state));
}

TEST(UnityLicenseCheckCommand, FingerprintFollowsThePathNotTheCommandId) {
  AcceptFixture f;
  ASSERT_TRUE(start_unity_license_check(f.shared(), "A/Unity.exe", "c", "cmd-1"));
  ASSERT_TRUE(start_unity_license_check(f.shared(), "A/Unity.exe", "c", "cmd-2"));
  // Only the case of one letter differs. The path is hashed as it stands, so this counts as
  // another request although the command id is used again.
  ASSERT_TRUE(start_unity_license_check(f.shared(), "a/Unity.exe", "c", "cmd-1"));
  EXPECT_EQ(f.lanes->accepted[0].fingerprint, f.lanes->accepted[1].fingerprint);
  EXPECT_NE(f.lanes->accepted[0].fingerprint, f.lanes->accepted[2].fingerprint);
  // SHA-256 gives 32 bytes, written as 64 hex digits.
  EXPECT_EQ(f.lanes->accepted[0].fingerprint.size(), 64u);
}

TEST(UnityLicenseCheckCommand, RefusalsComeBeforeAnyTask) {
  AcceptFixture f;
  auto refused = start_unity_license_check(f.shared(false), kUserPath, "c", "cmd");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_licence_error(refused.error(), kUnityLicenseUnavailable));
  // The missing lane is noticed before the editor path is looked at.
  EXPECT_TRUE(f.environment->resolved_paths().empty());

  f.environment->editors = {kiv::Err(unity_license_error(kUnityLicenseEditorUnavailable))};
  refused = start_unity_license_check(f.shared(), kUserPath, "c", "cmd");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_licence_error(refused.error(), kUnityLicenseEditorUnavailable));
  // An editor that cannot be resolved ends the command before anything is submitted.
  EXPECT_TRUE(f.lanes->accepted.empty());

  // The editor resolves again, so that the refusal below can only come from the lane.
  f.environment->editors = {ResolvedEditor{"/u", "2022.3.22f1"}};
  f.lanes->refusal = kiv::orchestrator::new_app_error("kiv.task.idempotency_conflict",
                                                      kiv::orchestrator::ErrorCategory::Conflict, "k", "c");
  refused = start_unity_license_check(f.shared(), kUserPath, "c", "cmd");
  ASSERT_FALSE(refused);
  // The error of the lane reaches the caller with its own code and is not turned into a licence
  // error.
  EXPECT_EQ(refused.error().code, "kiv.task.idempotency_conflict");
}

}  // namespace
