// Unity Hub launch targets and the start-up of the licensing client.
#include "provider-host/unity_hub/unity_hub.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "support/env_var.hpp"
#include "support/helper_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace unity_hub_test {

using namespace kiv::provider_host;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kiv::test_support::TempDir;

// Checks how a launch target is derived from the JSON facts of a Hub item, how the start-up waits
// for the licensing client, and how the real launcher starts a program. The start-up tests run
// UnityHubStartup on a scripted process list, a recording launcher and a clock whose sleeps merely
// move its own time, so a wait of ninety seconds costs no real time. StartupFixture owns these
// three, and the tests read them again after the call. The last test starts a real child process
// and polls for the file it writes.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A full package name has five parts split by underscores, the fourth of them empty here. The
// expected targets keep the first and the last part only: UnityTechnologies.UnityHub and
// 2vrhnee42bhxm.
constexpr const char* kPackage = "UnityTechnologies.UnityHub_3.7.0.0_x64__2vrhnee42bhxm";

TEST(UnityHubLaunchTarget, FromTheFactsOfTheHubItem) {
  TempDir tmp;
  const fs::path exe = tmp.path() / "UnityHub" / "app" / "Unity Hub.exe";
  // The manifest lies one level above the folder of the executable, so it has to be found from the
  // "exe" fact.
  const fs::path manifest = tmp.path() / "UnityHub" / "AppxManifest.xml";
  auto packaged = [&](const char* package) {
    return kiv::json::Value{{"exe", exe.string()}, {"via", "package"}, {"package", package}};
  };

  EXPECT_EQ(resolve_unity_hub_launch_target(kiv::json::Value::object()), UnityHubLaunchTarget::none());
  // A value of the wrong JSON type gives no target, the same as a missing one, and does not throw.
  EXPECT_EQ(resolve_unity_hub_launch_target({{"exe", 1}}), UnityHubLaunchTarget::none());
  EXPECT_EQ(resolve_unity_hub_launch_target({{"exe", "/opt/hub/Unity Hub.exe"}, {"via", "registry"}}),
            UnityHubLaunchTarget::executable("/opt/hub/Unity Hub.exe"));
  EXPECT_EQ(resolve_unity_hub_launch_target({{"exe", "/opt/hub/Unity Hub.exe"}}),
            UnityHubLaunchTarget::executable("/opt/hub/Unity Hub.exe"));

  // No manifest: the default application id.
  EXPECT_EQ(resolve_unity_hub_launch_target(packaged(kPackage)),
            UnityHubLaunchTarget::packaged("UnityTechnologies.UnityHub_2vrhnee42bhxm!UnityHub"));
  // The elements are never closed, so this passes only if the manifest is searched as text and not
  // parsed as strict XML.
  write_file(manifest, R"(<Package><Applications><Application Id="Hub" Executable="app\Unity Hub.exe">)");
  EXPECT_EQ(resolve_unity_hub_launch_target(packaged(kPackage)),
            UnityHubLaunchTarget::packaged("UnityTechnologies.UnityHub_2vrhnee42bhxm!Hub"));
  // The byte 0xff never occurs in UTF-8. A manifest that is not valid text counts as having no id,
  // so the default after the "!" comes back.
  write_file(manifest, "<Application Id=\"Hub\xff\">");
  EXPECT_EQ(resolve_unity_hub_launch_target(packaged(kPackage)).text,
            "UnityTechnologies.UnityHub_2vrhnee42bhxm!UnityHub");
  // "<Applications" begins with the same letters as "<Application"; its Id must not be taken for
  // an application id.
  write_file(manifest, R"(<Applications Id="Nope"></Applications>)");
  EXPECT_EQ(resolve_unity_hub_launch_target(packaged(kPackage)).text,
            "UnityTechnologies.UnityHub_2vrhnee42bhxm!UnityHub");

  // One underscore before the publisher leaves four parts instead of five, and the name is refused
  // rather than half used.
  EXPECT_EQ(resolve_unity_hub_launch_target(packaged("UnityTechnologies.UnityHub_3.7.0.0_x64_pub")),
            UnityHubLaunchTarget::none());
  EXPECT_EQ(resolve_unity_hub_launch_target({{"exe", exe.string()}, {"via", "package"}}),
            UnityHubLaunchTarget::none());
  // A bare file name has no folder above it in which a manifest could lie, so even a good package
  // name gives no target.
  EXPECT_EQ(resolve_unity_hub_launch_target({{"exe", "Unity Hub.exe"}, {"via", "package"}, {"package", kPackage}}),
            UnityHubLaunchTarget::none());
}

TEST(UnityHubLaunchTarget, ApplicationIdOfManifestText) {
  EXPECT_EQ(application_id_from_manifest(R"(<Application  Executable="x" Id="A1" />)"), "A1");
  // Without a closing quote the value runs to the end of the text.
  EXPECT_EQ(application_id_from_manifest(R"(<Application Id="Unclosed)"), "Unclosed");
  // An empty or unquoted id is no id, which lets the caller fall back to its default.
  EXPECT_EQ(application_id_from_manifest(R"(<Application Id="")"), std::nullopt);
  EXPECT_EQ(application_id_from_manifest(R"(<Application Id=A>)"), std::nullopt);
  EXPECT_EQ(application_id_from_manifest(R"(<Applications><Application Id="B">)"), "B");
}

TEST(UnityHubLaunchTarget, LicensingClientNameIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(is_unity_licensing_client_name("unity.licensing.client.EXE"));
  EXPECT_FALSE(is_unity_licensing_client_name("Unity.Licensing.Client"));
  EXPECT_FALSE(is_unity_licensing_client_name("Unity.Licensing.Client.exe "));
  // A process list that cannot be read counts as "not running".
  EXPECT_FALSE(is_unity_licensing_client_running([] { return std::nullopt; }));
}

class FakeWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  // Sleeping returns at once and moves the time on by exactly the requested span, so elapsed() is
  // the sum of all sleeps.
  void sleep_for(std::chrono::steady_clock::duration d) const override { now_ += d; }
  std::chrono::steady_clock::duration elapsed() const { return now_ - start_; }

 private:
  std::chrono::steady_clock::time_point start_{};
  // Mutable because the interface declares sleep_for const, yet the fake has to advance its time
  // there.
  mutable std::chrono::steady_clock::time_point now_{};
};

class FakeLauncher final : public UnityHubLauncher {
 public:
  kiv::Result<void, std::error_code> launch_unity_hub(const UnityHubLaunchTarget& target) override {
    // Recorded before the failure is decided, so a refused launch still shows up in the list.
    launched.push_back(target);
    if (fail) return kiv::Err(std::make_error_code(std::errc::permission_denied));
    return kiv::ok;
  }
  std::vector<UnityHubLaunchTarget> launched;
  bool fail = false;
};

// The licensing client shows up at the `appears_at`-th look at the process
// list (0: never).
struct StartupFixture {
  explicit StartupFixture(int appears_at) {
    // The lambda keeps a pointer to this fixture, so the fixture has to stay where it was built
    // while the source is in use.
    processes = [this, appears_at]() -> std::optional<std::vector<std::string>> {
      ++looks;
      // With appears_at 4, looks 1 to 3 see only the Hub, and look 4 and later ones see the
      // client.
      if (appears_at != 0 && looks >= appears_at) return std::vector<std::string>{"Unity.Licensing.Client.exe"};
      return std::vector<std::string>{"Unity Hub.exe"};
    };
  }
  // The launcher and the clock are shared pointers, so what the start-up does to them stays
  // visible in the fixture.
  UnityHubStartup startup() { return UnityHubStartup(processes, launcher, clock); }

  int looks = 0;
  ProcessNameSource processes;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<FakeWaitClock> clock = std::make_shared<FakeWaitClock>();
};

const auto kHub = UnityHubLaunchTarget::executable("/opt/hub/Unity Hub.exe");

TEST(UnityHubStartup, ClientAlreadyRunningStartsNothing) {
  StartupFixture f(1);
  EXPECT_TRUE(f.startup().start_unity_hub_for_licensing_client(kHub));
  EXPECT_TRUE(f.launcher->launched.empty());
  EXPECT_EQ(f.clock->elapsed(), 0s);
}

TEST(UnityHubStartup, NoTargetOrFailedLaunchAnswersFalseAtOnce) {
  StartupFixture none(0);
  EXPECT_FALSE(none.startup().start_unity_hub_for_licensing_client(UnityHubLaunchTarget::none()));
  EXPECT_TRUE(none.launcher->launched.empty());

  StartupFixture refused(0);
  // The launch is tried once and its error ends the call, with no sleep and no second try.
  refused.launcher->fail = true;
  EXPECT_FALSE(refused.startup().start_unity_hub_for_licensing_client(kHub));
  EXPECT_EQ(refused.launcher->launched.size(), 1u);
  EXPECT_EQ(refused.clock->elapsed(), 0s);
}

TEST(UnityHubStartup, ClientSeenAtTheThirdCheckSettlesFiveSeconds) {
  StartupFixture f(4);  // one look before the launch, then three checks
  EXPECT_TRUE(f.startup().start_unity_hub_for_licensing_client(kHub));
  EXPECT_EQ(f.launcher->launched, std::vector<UnityHubLaunchTarget>{kHub});
  // The three checks fall at 0, 1 and 2 seconds after the launch; the 5 seconds of settling bring
  // the total to 7.
  EXPECT_EQ(f.clock->elapsed(), 7s);
}

TEST(UnityHubStartup, ClientNeverSeenGivesUpAfterNinetySeconds) {
  StartupFixture f(0);
  EXPECT_FALSE(f.startup().start_unity_hub_for_licensing_client(kHub));
  EXPECT_EQ(f.clock->elapsed(), 90s);
  // One look before the launch, then one for each second from 0 to 89.
  EXPECT_EQ(f.looks, 1 + 90);
}

TEST(UnityHubStartup, StopRequestEndsTheWaitAtTheNextCheck) {
  StartupFixture f(0);
  // The predicate gets its own shared pointer to the clock and thus follows the simulated time.
  auto clock = f.clock;
  EXPECT_FALSE(f.startup().start_unity_hub_for_licensing_client_cancellable(
      kHub, [clock] { return clock->elapsed() >= 3s; }));
  EXPECT_EQ(f.clock->elapsed(), 3s);
  EXPECT_EQ(f.launcher->launched.size(), 1u);
}

TEST(SystemUnityHubLauncher, RefusesProgramsNotNamedByAbsolutePath) {
  SystemUnityHubLauncher launcher;
  EXPECT_FALSE(launcher.launch_unity_hub(UnityHubLaunchTarget::none()));
  // A bare name is refused and not looked up on the search path.
  EXPECT_FALSE(launcher.launch_unity_hub(UnityHubLaunchTarget::executable("sh")));
#ifndef _WIN32
  // Without "SystemRoot" the shell program is "C:\Windows\explorer.exe",
  // which is no absolute path here (on Windows it is, and would start).
  kiv::test_support::unset_env("SystemRoot");
  EXPECT_FALSE(launcher.launch_unity_hub(UnityHubLaunchTarget::packaged("A_b!UnityHub")));
#endif
  EXPECT_EQ(shell_program_path(std::string("/win")), fs::path("/win/explorer.exe"));
}

TEST(SystemUnityHubLauncher, StartsTheHubWithoutCredentialsAndDoesNotWait) {
  TempDir tmp;
  const fs::path out = tmp.path() / "env.txt";
  fs::path hub = tmp.path() / "hub.sh";
  if (kiv::common::native_paths_are_windows()) {
    hub = tmp.path() / "hub.exe";
    kiv::test_support::make_helper_stand_in(hub, {"env " + kiv::common::path_to_utf8(out)});
  } else {
    // The script writes to a ".part" file and renames it at the end. The loop below waits for the
    // final name, so it cannot read a half-written environment.
    write_file(hub, "#!/bin/sh\nenv > '" + out.string() + ".part'\nmv '" + out.string() + ".part' '" +
                        out.string() + "'\n");
    fs::permissions(hub, fs::perms::owner_all);
  }
  kiv::test_support::set_env("GITHUB_TOKEN", "secret-token");
  kiv::test_support::set_env("KIV_HUB_MARK", "kept");
  SystemUnityHubLauncher launcher;
  const auto launched = launcher.launch_unity_hub(UnityHubLaunchTarget::executable(hub.string()));
  // Unset before the assertion, because a failing ASSERT returns at once and would leave the
  // variables to later tests.
  kiv::test_support::unset_env("GITHUB_TOKEN");
  kiv::test_support::unset_env("KIV_HUB_MARK");
  ASSERT_TRUE(launched);
  // The launch does not wait for the program; its output shows up later.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  // After 500 rounds of 10 ms the loop gives up. The file then fails to open, the text stays empty
  // and the next expectation reports it.
  std::ifstream in(out);
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Proves that the environment was passed on and read; without it, the check for the missing
  // token would also pass on empty output.
  EXPECT_NE(env.find("KIV_HUB_MARK=kept"), std::string::npos);
  EXPECT_EQ(env.find("secret-token"), std::string::npos);
}

}  // namespace
