/*
 * Checks how the bridge package gets into a work project, which Unity releases are accepted and
 * how the Editor is started for the user. The install tests call the installer again on the same
 * temporary project and follow its return value, the number of files written. The start tests put
 * a script or the fake Unity in the Editor's place; either leaves a record file, which the test
 * polls for because the started process runs on its own. A fake lock probe decides whether a
 * project counts as held.
 */
#include "provider-host/yox_production_adapter/editor_process.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "platform/editor_lock_probe.hpp"
#include "platform/process_job.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"
#include "support/build_paths.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace editor_process_test {

namespace fs = std::filesystem;
using kiv::unity_bridge::BridgePackageFile;

// Paths are relative to Packages/com.tu-m.kiv in the project. The two tables hold 2 + 1 files,
// which is where the count of 3 in the install tests comes from.
constexpr BridgePackageFile kCoreFiles[] = {{"package.json", "{}"}, {"Editor/A.cs", "class A {}"}};
constexpr BridgePackageFile kProductionFiles[] = {{"Editor/Yox/B.cs", "class B {}"}};
const std::span<const BridgePackageFile> kTables[] = {kCoreFiles, kProductionFiles};

// Works only for errors that carry a "detail" parameter holding a text; for a missing key or
// another type, at or std::get throws and the test fails.
std::string detail_of(const kiv::orchestrator::AppErrorV1& error) {
  return std::get<std::string>(error.params->at("detail"));
}

TEST(BridgePackageInstall, AllThenNothingThenTheChangedFile) {
  kiv::test_support::TempDir dir;
  auto first = kiv::provider_host::install_bridge_package(dir.path(), kTables);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 3u);
  EXPECT_EQ(kiv::test_support::read_text(dir.path() / "Packages/com.tu-m.kiv/Editor/Yox/B.cs"), "class B {}");

  auto again = kiv::provider_host::install_bridge_package(dir.path(), kTables);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);

  const fs::path changed = dir.path() / "Packages/com.tu-m.kiv/Editor/A.cs";
  // The added space makes 11 characters out of 10. So small a difference has to be noticed, and
  // only this file rewritten, hence the count of 1.
  kiv::test_support::write_text(changed, "class A {} ");
  auto fixed = kiv::provider_host::install_bridge_package(dir.path(), kTables);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, 1u);
  EXPECT_EQ(kiv::test_support::read_text(changed), "class A {}");
}

TEST(BridgePackageInstall, MissingPackageFolderGetsEveryFile) {
  const auto tables = kiv::provider_host::default_bridge_package_tables();
  ASSERT_EQ(tables.size(), 2u);
  // Comparing the data pointers shows that the defaults are the built-in tables themselves, core
  // first and production second, not copies with equal content.
  EXPECT_EQ(tables[0].data(), kiv::unity_bridge::core_bridge_package_files().data());
  EXPECT_EQ(tables[1].data(), kiv::unity_bridge::production_bridge_package_files().data());
  kiv::test_support::TempDir dir;
  auto written = kiv::provider_host::install_bridge_package(dir.path(), tables);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, tables[0].size() + tables[1].size());
  const fs::path package = dir.path() / "Packages/com.tu-m.kiv";
  // The index ties this check to the table's order: YoxProductionEntryPoint.cs has to stay the
  // second entry of the production table, or the comparison is made with another file's content.
  EXPECT_EQ(kiv::test_support::read_text(package / "Editor/Yox/YoxProductionEntryPoint.cs"), tables[1][1].content);
  EXPECT_TRUE(fs::is_regular_file(package / "Editor/Bridge/BridgeEntryPoint.cs"));
  auto again = kiv::provider_host::install_bridge_package(dir.path(), tables);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// A project holding an earlier version of the package loses the files that
// version had and this one does not; the other files of the folder stay.
TEST(BridgePackageInstall, RetiredFilesAreRemoved) {
  kiv::test_support::TempDir dir;
  const fs::path package = dir.path() / "Packages/com.tu-m.kiv";
  const auto retired = kiv::unity_bridge::retired_bridge_package_paths();
  // An empty list would let both loops over the retired paths pass without checking anything.
  ASSERT_FALSE(retired.empty());
  for (const std::string_view path : retired) kiv::test_support::write_text(package / std::string(path), "old");
  kiv::test_support::write_text(package / "Editor/Mine.cs", "kept");
  auto installed = kiv::provider_host::install_bridge_package(dir.path(), kTables);
  ASSERT_TRUE(installed);
  // Removed files are not counted: the 3 are the files written from kTables, however many retired
  // ones were deleted.
  EXPECT_EQ(*installed, 3u);
  for (const std::string_view path : retired) EXPECT_FALSE(fs::exists(package / std::string(path))) << path;
  EXPECT_EQ(kiv::test_support::read_text(package / "Editor/Mine.cs"), "kept");
  auto again = kiv::provider_host::install_bridge_package(dir.path(), kTables);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST(BridgePackageInstall, ALinkedPackageFolderIsRefused) {
  kiv::test_support::TempDir dir;
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "project/Packages");
  // The link leads to an existing, empty folder, so an installer that followed it would succeed
  // and leave its files in "elsewhere". The last check shows that nothing was written there before
  // the refusal.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "project/Packages/com.tu-m.kiv");
  auto r = kiv::provider_host::install_bridge_package(dir.path() / "project", kTables);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.yox_production.project_failed");
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// Answers with a version chosen by the test and never looks at the disk, so the paths given to it
// need not exist. An empty version stands for an editor that fails verification; otherwise the
// path is handed back unchanged, which lets the test check that it passes through.
class VersionVerifier final : public kiv::provider_host::EditorVerifier {
 public:
  explicit VersionVerifier(std::string version) : version_(std::move(version)) {}
  kiv::Result<kiv::provider_host::VerifiedUnityEditor, kiv::provider_host::EditorVerifyFailure> verify_unity_editor(
      const fs::path& path) const override {
    if (version_.empty()) return kiv::Err(kiv::provider_host::EditorVerifyFailure{"kiv.editor_verify.x", "no", {}});
    return kiv::provider_host::VerifiedUnityEditor{path.string(), version_, "/editor"};
  }

 private:
  std::string version_;
};

TEST(ProductionEditor, OnlyTheTwoReleasesAreAccepted) {
  struct Case {
    const char* version;
    bool accepted;
  };
  // The match is exact and sensitive to case: 2022.3.22F1 fails on one letter, and a neighbouring
  // patch or build number is not enough. The empty version takes the verifier's own failure path,
  // whose code must come out as editor_unavailable too.
  const Case cases[] = {{"2022.3.22f1", true},  {"2022.3.22f1c1", true}, {"2022.3.22f2", false},
                        {"2022.3.22F1", false}, {"2022.3.21f1", false},  {"", false}};
  for (const Case& c : cases) {
    VersionVerifier verifier(c.version);
    auto r = kiv::provider_host::require_verified_production_editor(verifier, "/u/Unity");
    ASSERT_EQ(static_cast<bool>(r), c.accepted) << c.version;
    if (r) {
      EXPECT_EQ(r->path, "/u/Unity");
      EXPECT_EQ(r->version, c.version);
    } else {
      EXPECT_EQ(r.error().code, "kiv.yox_production.editor_unavailable");
      EXPECT_EQ(detail_of(r.error()), kiv::provider_host::kEditorUnavailableText);
    }
  }
}

// A stand-in editor that records its arguments, whether a credential
// variable reached it, its standard input and whether it leads its session.
fs::path write_recording_editor(const fs::path& dir) {
  const fs::path script = dir / "editor.sh";
  // The record is written under a temporary name and then moved, so a test that sees the file can
  // read it whole. ${GITHUB_TOKEN-unset} prints "unset" only if the variable is absent; an empty
  // one would print nothing. The sixth field of /proc/PID/stat is the session id, and cutting at
  // spaces works because the script's name has none.
  kiv::test_support::write_text(script,
                                "#!/bin/sh\n"
                                "out=\"" + (dir / "record").string() + "\"\n"
                                "{ echo \"args:$*\"; echo \"token:${GITHUB_TOKEN-unset}\";\n"
                                "  echo \"stdin:$(readlink /proc/$$/fd/0)\";\n"
                                "  echo \"session:$(cut -d' ' -f6 /proc/$$/stat) pid:$$\"; } > \"$out.tmp\"\n"
                                "mv \"$out.tmp\" \"$out\"\n");
  // Without the execute permission the script could not be started as a program.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(OpenInEditor, StartsDetachedWithoutCredentials) {
  kiv::test_support::TempDir dir;
  const fs::path editor = write_recording_editor(dir.path());
  kiv::platform::FakeEditorLockProbe probe;
  ::setenv("GITHUB_TOKEN", "secret", 1);
  auto r = kiv::provider_host::open_work_project_in_editor(probe, editor.string(), "/work project");
  ::unsetenv("GITHUB_TOKEN");
  ASSERT_TRUE(r);
  const fs::path record = dir.path() / "record";
  // The start returns without waiting for the editor, so the record is polled for, 500 times 10 ms
  // or about 5 s at most.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string text = kiv::test_support::read_text(record);
  EXPECT_NE(text.find("args:-projectPath /work project\n"), std::string::npos) << text;
  EXPECT_NE(text.find("token:unset\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdin:/dev/null\n"), std::string::npos) << text;
  // The editor leads a session of its own: its session id is its pid.
  auto session = text.find("session:");
  auto pid = text.find(" pid:");
  ASSERT_NE(pid, std::string::npos);
  // The 8 and the 5 are the lengths of "session:" and " pid:". In "session:41 pid:41" the second
  // label begins 10 characters after the first, so 10 - 8 = 2 characters are taken, "41", and
  // compared with the text from the pid to the end of the line.
  EXPECT_EQ(text.substr(session + 8, pid - session - 8), text.substr(pid + 5, text.find('\n', pid) - pid - 5)) << text;
}

TEST(OpenInEditor, HeldProjectStartsNothingAndBadProgramFails) {
  kiv::test_support::TempDir dir;
  const fs::path editor = write_recording_editor(dir.path());
  kiv::platform::FakeEditorLockProbe probe;
  // The probe is asked about the lock file Temp/UnityLockfile inside the project, so the path here
  // has to be built the same way.
  probe.set_held(fs::path("/p") / "Temp/UnityLockfile", true);
  ASSERT_TRUE(kiv::provider_host::open_work_project_in_editor(probe, editor.string(), "/p"));
  // A script started by mistake gets 50 ms to leave its record; checking at once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(dir.path() / "record"));

  // Project /q is not held, so this call does reach the start, and fails there because the program
  // does not exist.
  auto missing = kiv::provider_host::open_work_project_in_editor(probe, (dir.path() / "none").string(), "/q");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.open_failed");
}

// The Editor started for the user outlives this process: a process that has
// joined the kill-on-close job starts the fake Unity and is then ended by a
// signal, which ends every child in the job; the Editor keeps running.
TEST(OpenInEditor, TheEditorOutlivesTheProcessThatStartedIt) {
  kiv::test_support::TempDir dir;
  const fs::path project = dir.path() / "project";
  // The fake Unity stays in this step until the file "release" appears, so it cannot end by itself
  // before the test has looked at it.
  kiv::test_support::write_text(project / ".fake-unity/scenario.json", R"({"steps":[{"waitForFile":"release"}]})");
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ::close(report[0]);
    auto job = kiv::platform::join_kill_on_close_job();
    kiv::platform::FakeEditorLockProbe probe;
    // _exit leaves the forked copy at once, without running the test program's exit handlers or
    // flushing its copied buffers a second time.
    if (!job || !kiv::provider_host::open_work_project_in_editor(probe, KIV_FAKE_UNITY, project.string())) ::_exit(3);
    (void)::write(report[1], "started\n", 8);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char buffer[16] = {};
  // "started" and its newline are 8 bytes. The parent has closed its own write end, so if the
  // child exits early the read returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(report[0], buffer, sizeof buffer), 8);
  ::close(report[0]);

  // The editor's own record names its pid.
  pid_t editor = 0;
  for (int i = 0; i < 1000 && editor == 0; ++i) {
    std::error_code ec;
    if (fs::exists(project / ".fake-unity/invocation.json", ec)) {
      // The file may be seen while it is still being written; text that does not parse, or has no
      // pid, leaves editor at 0 and the loop tries again, for about 10 s.
      auto parsed = kiv::json::parse(kiv::test_support::read_text(project / ".fake-unity/invocation.json"));
      if (parsed && parsed->contains("pid")) editor = static_cast<pid_t>((*parsed)["pid"].get<long long>());
    }
    if (editor == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(editor, 0);

  ASSERT_EQ(::kill(host, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  // Tells the intended end by signal from the child's own exit with 3.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // Leaves time for an Editor wrongly kept in the job to be ended before it is looked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(kiv::test::process_is_running(editor));
  // Lets the fake Unity finish, so that the test leaves no process behind.
  kiv::test_support::write_text(project / ".fake-unity/release", "");
  EXPECT_TRUE(kiv::test::wait_until_ended(editor, std::chrono::seconds(10)));
}

}  // namespace editor_process_test
