// The licence environment of this machine: licence files, Unity Hub and
// the licensing client, and the editor a check may run.
#include "provider-host/unity_license/license_environment.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "provider-host/unity_license/license_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace license_environment_test {

using namespace kiv::provider_host;
using kiv::test::FakeEditorVerifier;
using kiv::test::LicenseTempDir;
using kiv::test::write_bytes;
namespace fs = std::filesystem;

// A failed ASSERT in this helper leaves only the helper. The calling test is marked failed but
// goes on with its next line.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
  ASSERT_TRUE(kiv::test_support::set_file_times(path, seconds, nanos)) << path;
}

TEST(LicenseFileObservation, PresenceSizeAndTimeFromOwnMetadata) {
  LicenseTempDir tmp;
  write_bytes(tmp / "empty.xml", "");
  write_bytes(tmp / "one.xml", "x");
  // 1612325106 seconds since 1970 is 2021-02-03T04:05:06Z. The 789'654'321 nanoseconds must come
  // out as ".789", so the time is cut to milliseconds; rounding would give ".790".
  set_mtime(tmp / "one.xml", 1612325106, 789'654'321);
  fs::create_directory(tmp / "folder.xml");
  const bool linked = kiv::test_support::make_symlink(tmp / "one.xml", tmp / "link.xml");

  // A default observation has no value for presence, meaning undetermined. The missing file on the
  // next line must differ from it by stating presence as false, since the snapshot treats "absent"
  // and "unknown" differently.
  EXPECT_EQ(observe_license_file(std::nullopt), LicenseFileObservation{});
  EXPECT_EQ(observe_license_file(tmp / "missing.xml"), (LicenseFileObservation{false, std::nullopt, false}));
  const auto empty = observe_license_file(tmp / "empty.xml");
  // An empty file counts as present and keeps its time; emptiness shows solely in non_empty.
  EXPECT_EQ(empty.present, true);
  EXPECT_TRUE(empty.modified_at.has_value());
  EXPECT_FALSE(empty.non_empty);
  EXPECT_EQ(observe_license_file(tmp / "one.xml"),
            (LicenseFileObservation{true, "2021-02-03T04:05:06.789Z", true}));
  // A folder, a link, or a path that cannot be inspected is undetermined.
  EXPECT_EQ(observe_license_file(tmp / "folder.xml"), LicenseFileObservation{});
  // The target is the same non-empty one.xml that was accepted above, so the undetermined result
  // can come only from the link itself.
  if (linked) { EXPECT_EQ(observe_license_file(tmp / "link.xml"), LicenseFileObservation{}); }
  // A path below a regular file: POSIX cannot inspect it; Windows reports it
  // as not found, like a missing file.
  EXPECT_EQ(observe_license_file(tmp / "one.xml" / "inner"),
            kiv::test_support::kNotADirectoryBelowFiles ? LicenseFileObservation{}
                                                        : (LicenseFileObservation{false, std::nullopt, false}));
}

// Builds what a Hub lookup returns. The id and zone stay fixed, so a test varies just the presence
// and the facts, such as "exe" and "via".
kiv::orchestrator::EnvironmentCheckItemV1 hub_item(kiv::orchestrator::CheckPresence presence,
                                                   kiv::json::Value facts) {
  kiv::orchestrator::EnvironmentCheckItemV1 item;
  item.check_id = "unity_hub";
  item.zone = kiv::orchestrator::CheckZone::Create;
  item.presence = presence;
  item.facts = std::move(facts);
  return item;
}

// The lambdas made in roots() capture this fixture, so the returned roots must not be used after
// it is gone. Changes to hub and processes are seen by roots that already exist, while a replaced
// verifier reaches only roots built afterwards, because its pointer is handed over at build time.
struct RootsFixture {
  LicenseTempDir tmp;
  std::map<std::string, std::string> variables;
  kiv::orchestrator::EnvironmentCheckItemV1 hub =
      hub_item(kiv::orchestrator::CheckPresence::NotDetected, kiv::json::Value::object());
  int hub_lookups = 0;
  std::optional<std::vector<std::string>> processes = std::vector<std::string>{};
  std::shared_ptr<FakeEditorVerifier> verifier = std::make_shared<FakeEditorVerifier>();

  UnityLicenseRoots roots() {
    auto env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = variables.find(std::string(name));
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    auto r = resolve_unity_license_roots(std::make_shared<kiv::platform::EmptyRegistrySource>(), verifier,
                                         nullptr, env);
    // Replaces the resolved Hub lookup, so a Hub installed on the test machine has no influence,
    // and counts the calls for tests that expect none.
    r.hub_locator = [this] {
      ++hub_lookups;
      return hub;
    };
    r.process_list = [this] { return processes; };
    return r;
  }
};

TEST(UnityLicenseRoots, FoldersFromTheEnvironment) {
  RootsFixture f;
  auto roots = f.roots();
  // With no variables set, the legacy file falls back to C:/ProgramData, but the per-user files
  // have no fallback and therefore no path.
  EXPECT_EQ(roots.local_app_data, std::nullopt);
  EXPECT_EQ(roots.license_file_path(LicenseFileKind::LegacyUlf), fs::path("C:/ProgramData/Unity/Unity_lic.ulf"));
  EXPECT_EQ(roots.license_file_path(LicenseFileKind::ClassicEntitlement), std::nullopt);

  f.variables = {{"LOCALAPPDATA", "/home/u/AppData/Local"}, {"ProgramData", "/pd"}};
  // The roots are built again so that the new variables are looked up.
  roots = f.roots();
  EXPECT_EQ(roots.license_file_path(LicenseFileKind::ClassicEntitlement),
            fs::path("/home/u/AppData/Local/Unity/licenses/UnityEntitlementLicense.xml"));
  // The packaged Hub's file has the same Unity/licenses tail as the classic one, but below the
  // package's own LocalCache/Local folder.
  EXPECT_EQ(roots.license_file_path(LicenseFileKind::MsixEntitlement),
            fs::path("/home/u/AppData/Local/Packages/UnityTechnologies.UnityHub_2vrhnee42bhxm/LocalCache/"
                     "Local/Unity/licenses/UnityEntitlementLicense.xml"));
  EXPECT_EQ(roots.hub_cli_path(), fs::path("/home/u/AppData/Local/Unity/bin/unity.exe"));
  EXPECT_EQ(roots.license_file_path(LicenseFileKind::LegacyUlf), fs::path("/pd/Unity/Unity_lic.ulf"));
}

TEST(UnityLicenseRoots, HubLookupSearchesTheSameUserFolders) {
  LicenseTempDir tmp;
  // Both user folders point into the temporary folder, which holds no Hub at first.
  const std::map<std::string, std::string> variables = {{"LOCALAPPDATA", (tmp / "local").string()},
                                                        {"HOME", (tmp / "home").string()}};
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  // These roots keep their own Hub lookup, unlike those from RootsFixture, so the search through
  // env is what gets tested.
  auto roots = resolve_unity_license_roots(std::make_shared<kiv::platform::EmptyRegistrySource>(), nullptr,
                                           nullptr, env);
  EXPECT_EQ(roots.observe().hub_type, UnityHubType::None);
  write_bytes(tmp / "local" / "Programs" / "Unity Hub" / "Unity Hub.exe", "hub");
  // The same roots object now finds the Hub, so observe() must look again on every call and not
  // keep the earlier None.
  EXPECT_EQ(roots.observe().hub_type, UnityHubType::Classic);
}

TEST(UnityLicenseRoots, WithoutLocalAppDataOnlyTheLegacyFileIsKnown) {
  RootsFixture f;
  // LOCALAPPDATA is left out on purpose: the two entitlement files and the command-line tool then
  // have no path to look at, and their presence must stay undetermined instead of turning into
  // false.
  f.variables = {{"ProgramData", (f.tmp / "pd").string()}};
  write_bytes(f.tmp / "pd" / "Unity" / "Unity_lic.ulf", "licence");
  const auto o = f.roots().observe();
  // The files come in a fixed order, classic, packaged, legacy, and an entry stays in the list
  // even when its path is unknown.
  ASSERT_EQ(o.files.size(), 3u);
  EXPECT_EQ(o.files[0].kind, LicenseFileKind::ClassicEntitlement);
  EXPECT_EQ(o.files[0].present, std::nullopt);
  EXPECT_EQ(o.files[1].present, std::nullopt);
  EXPECT_EQ(o.files[2].kind, LicenseFileKind::LegacyUlf);
  EXPECT_EQ(o.files[2].present, true);
  EXPECT_TRUE(o.legacy_ulf_non_empty);
  EXPECT_EQ(o.hub_cli_present, std::nullopt);
}

TEST(UnityLicenseRoots, HubTypeAndRunningProcesses) {
  RootsFixture f;
  f.variables = {{"LOCALAPPDATA", (f.tmp / "local").string()}, {"ProgramData", (f.tmp / "pd").string()}};
  // The tool's presence is read from this file alone, so it must stay true in every case below,
  // whatever the Hub lookup says.
  write_bytes(f.tmp / "local" / "Unity" / "bin" / "unity.exe", "cli");

  using kiv::orchestrator::CheckPresence;
  struct Case {
    CheckPresence presence;
    kiv::json::Value facts;
    UnityHubType type;
    bool complete;
  };
  // A detected Hub is Msix when "via" is "package"; another value or no "via" gives Classic. When
  // the Hub is not detected, "via" is ignored. A failed detection also gives None, and only
  // evidence_complete being false tells it apart from a Hub that is really absent.
  const Case cases[] = {
      {CheckPresence::Detected, {{"exe", "x"}, {"via", "package"}}, UnityHubType::Msix, true},
      {CheckPresence::Detected, {{"exe", "x"}, {"via", "registry"}}, UnityHubType::Classic, true},
      {CheckPresence::Detected, {{"exe", "x"}}, UnityHubType::Classic, true},
      {CheckPresence::NotDetected, {{"via", "package"}}, UnityHubType::None, true},
      {CheckPresence::DetectionFailed, kiv::json::Value::object(), UnityHubType::None, false},
  };
  for (const auto& c : cases) {
    f.hub = hub_item(c.presence, c.facts);
    const auto o = f.roots().observe();
    EXPECT_EQ(o.hub_type, c.type) << c.facts.dump();
    EXPECT_EQ(o.evidence_complete, c.complete) << c.facts.dump();
    EXPECT_EQ(o.hub_cli_present, true);
  }

  // No list means the processes could not be read, so both answers are undetermined. The empty
  // list below is a real answer and gives false for both.
  f.processes = std::nullopt;
  auto o = f.roots().observe();
  EXPECT_EQ(o.hub_running, std::nullopt);
  EXPECT_EQ(o.licensing_client_running, std::nullopt);
  f.processes = std::vector<std::string>{};
  o = f.roots().observe();
  EXPECT_EQ(o.hub_running, false);
  EXPECT_EQ(o.licensing_client_running, false);
  f.processes = std::vector<std::string>{"Unity Hub.exe"};
  o = f.roots().observe();
  EXPECT_EQ(o.hub_running, true);
  EXPECT_EQ(o.licensing_client_running, false);
  // Process names match without regard to case, and the Hub is recognised with or without the
  // space in its name.
  f.processes = std::vector<std::string>{"UNITYHUB.exe", "unity.licensing.client.EXE"};
  o = f.roots().observe();
  EXPECT_EQ(o.hub_running, true);
  EXPECT_EQ(o.licensing_client_running, true);
}

struct EditorFixture : RootsFixture {
  fs::path known;  // the editor the host knows
  EditorFixture() {
    known = tmp / "Hub" / "Editor" / "Unity.exe";
    write_bytes(known, "editor");
  }
  // The editors are captured by value, so the source keeps answering with this list after the
  // argument is gone.
  UnityLicenseRoots roots_knowing(std::vector<KnownEditor> editors) {
    auto r = roots();
    r.known_editors = [editors]() -> kiv::Result<std::vector<KnownEditor>, std::string> { return editors; };
    return r;
  }
};

TEST(UnityLicenseRoots, ResolvesOnlyAKnownEditorOfTheCheckVersion) {
  EditorFixture f;
  f.verifier->add(f.known, "2022.3.22f1");
  // The first entry does not exist on disk and must be passed over without ending the search. The
  // text "ignored" shows that the resolved version is the verifier's answer, not the one stored
  // with the known editor.
  auto roots = f.roots_knowing({{"/nowhere/Unity.exe", "2022.3.22f1"}, {f.known.string(), "ignored"}});

  auto resolved = roots.resolve_editor(f.known.string());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, (ResolvedEditor{f.known.string(), "2022.3.22f1"}));

  // Through a link and an extra "." the same editor is found.
  if (!kiv::test_support::make_symlink(f.tmp / "Hub", f.tmp / "HubLink")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_TRUE(roots.resolve_editor((f.tmp / "HubLink" / "Editor" / "." / "Unity.exe").string()));

  // An editor the host does not know, a missing path, or a NUL byte.
  write_bytes(f.tmp / "Other" / "Unity.exe", "other");
  // The verifier would accept this editor, so its refusal below can come only from its absence
  // among the known editors.
  f.verifier->add(f.tmp / "Other" / "Unity.exe", "2022.3.22f1");
  // The length 2 keeps the NUL byte in the string. Without it the literal would end at once, and
  // the path would equal the known editor's and be accepted.
  for (const std::string& path : {(f.tmp / "Other" / "Unity.exe").string(), (f.tmp / "gone.exe").string(),
                                 f.known.string() + std::string("\0x", 2), std::string()}) {
    auto refused = roots.resolve_editor(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(kiv::test::is_licence_error(refused.error(), kUnityLicenseEditorUnavailable));
  }
  // The two asks belong to the two successful lookups. The four refused paths must be turned down
  // before the verifier is called.
  EXPECT_EQ(f.verifier->asked().size(), 2u);
}

TEST(UnityLicenseRoots, MatchIgnoringCaseRunsTheKnownEditorsOwnFile) {
  EditorFixture f;
  // On a case-sensitive file system a different file may differ only in case.
  const fs::path impostor = f.tmp / "hub" / "editor" / "unity.exe";
  // Where the file system ignores case, this write lands in the known editor's own file. The
  // expectations still hold, because the fake verifier answers by path text and not by content.
  write_bytes(impostor, "not the editor");
  // The two paths get different versions, so the resolved version reveals which of them was
  // verified.
  f.verifier->add(f.known, "2022.3.22f1c1");
  f.verifier->add(impostor, "2022.3.22f1");
  auto roots = f.roots_knowing({{f.known.string(), "2022.3.22f1c1"}});

  auto resolved = roots.resolve_editor(impostor.string());
  ASSERT_TRUE(resolved);
  // The caller's spelling serves only to find the known editor. Running the asked path instead
  // would start a file that the host does not know.
  EXPECT_EQ(resolved->executable, f.known.string());
  EXPECT_EQ(resolved->version, "2022.3.22f1c1");
  EXPECT_EQ(f.verifier->asked(), std::vector<fs::path>{f.known});
}

TEST(UnityLicenseRoots, VersionsAndSourcesThatRefuseTheEditor) {
  EditorFixture f;
  // The version must match an accepted one exactly: another patch, another final number, a
  // trailing space or the suffix "c2" is refused, although "2022.3.22f1" and "2022.3.22f1c1" pass
  // in the tests above.
  for (const char* version : {"2022.3.21f1", "2022.3.22f2", "2022.3.22f1 ", "2022.3.22f1c2"}) {
    auto verifier = std::make_shared<FakeEditorVerifier>();
    verifier->add(f.known, version);
    // The verifier has to be swapped before roots_knowing() runs, since the roots receive it when
    // they are built.
    f.verifier = verifier;
    auto refused = f.roots_knowing({{f.known.string(), "2022.3.22f1"}}).resolve_editor(f.known.string());
    EXPECT_FALSE(refused) << version;
  }
  // Verification fails.
  f.verifier = std::make_shared<FakeEditorVerifier>();
  // The new verifier has an empty table and answers with an error, so being a known editor is not
  // enough.
  EXPECT_FALSE(f.roots_knowing({{f.known.string(), "2022.3.22f1"}}).resolve_editor(f.known.string()));
  // The default source knows no editor; a failing source refuses too.
  f.verifier->add(f.known, "2022.3.22f1");
  EXPECT_FALSE(f.roots().resolve_editor(f.known.string()));
  auto roots = f.roots();
  roots.known_editors = []() -> kiv::Result<std::vector<KnownEditor>, std::string> {
    return kiv::Err(std::string("no production service"));
  };
  EXPECT_FALSE(roots.resolve_editor(f.known.string()));
}

TEST(UnityLicenseRoots, EnsureLicensingClientAsksNothingWhenAlreadyStopped) {
  RootsFixture f;
  auto roots = f.roots();
  // The stop check is true from the start, so the call must give up before it even looks for the
  // Hub.
  EXPECT_FALSE(roots.ensure_licensing_client([] { return true; }));
  EXPECT_EQ(f.hub_lookups, 0);
}

// Reports success without starting a program, so the startup goes on to wait for the client as it
// would after a real launch.
class RecordingLauncher final : public UnityHubLauncher {
 public:
  kiv::Result<void, std::error_code> launch_unity_hub(const UnityHubLaunchTarget& target) override {
    launched.push_back(target);
    return kiv::ok;
  }
  std::vector<UnityHubLaunchTarget> launched;
};

// Sleeping just moves the time forward, so a wait of any length ends at once and its time limits
// still work. The time is mutable because the interface declares both methods const.
class SteppingClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void sleep_for(std::chrono::steady_clock::duration d) const override { now_ += d; }

 private:
  mutable std::chrono::steady_clock::time_point now_{};
};

TEST(UnityLicenseRoots, EnsureLicensingClientStartsTheLocatedHub) {
  RootsFixture f;
  f.hub = hub_item(kiv::orchestrator::CheckPresence::Detected, {{"exe", "/opt/hub/Unity Hub.exe"}, {"via", "path"}});
  auto launcher = std::make_shared<RecordingLauncher>();
  int looks = 0;
  auto roots = f.roots();
  roots.hub_startup = std::make_shared<UnityHubStartup>(
      [&looks]() -> std::optional<std::vector<std::string>> {
        // The first two looks show no client, so the Hub has to be launched and waited for; the
        // third look ends the wait.
        if (++looks < 3) return std::vector<std::string>{};
        return std::vector<std::string>{"Unity.Licensing.Client.exe"};
      },
      launcher, std::make_shared<SteppingClock>());
  // The stop check never asks to end the wait, so the true result has to come from the client
  // appearing in the list.
  EXPECT_TRUE(roots.ensure_licensing_client([] { return false; }));
  // Exactly one launch is expected, although the client was looked for several times, and its
  // target is the "exe" fact from the Hub lookup.
  EXPECT_EQ(launcher->launched, std::vector<UnityHubLaunchTarget>{UnityHubLaunchTarget::executable("/opt/hub/Unity Hub.exe")});
}

}  // namespace
