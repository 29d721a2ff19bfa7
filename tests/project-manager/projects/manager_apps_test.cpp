// Manager-application detection from install folders and a fake registry.
#include "project-manager/projects/manager_apps.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/registry_source.hpp"
#include "project_fixture.hpp"

namespace kiv::project_manager {
namespace manager_apps_test {

using namespace testing;
using orchestrator::ManagerApp;
using orchestrator::ManagerAppPresence;
using platform::RegistryHive;


// Stands in for a computer: a temporary folder for installs, an in-memory registry and a map of
// environment variables. A test fills in what should be installed and then calls detect().
struct Machine {
  TempDir dir;
  std::shared_ptr<platform::InMemoryRegistrySource> registry = std::make_shared<platform::InMemoryRegistrySource>();
  std::map<std::string, std::string> variables;

  orchestrator::ManagerApps detect() {
    orchestrator::EnvironmentDefaults defaults;
    defaults.registry = registry;
    orchestrator::FakeClock clock;
    // Variables come from the map and not from the process environment, so the result does not
    // depend on the computer running the test. An unset name gives nullopt and not an empty
    // string.
    return detect_manager_apps(defaults, clock, [this](std::string_view name) -> std::optional<std::string> {
      auto it = variables.find(std::string(name));
      if (it == variables.end()) return std::nullopt;
      return it->second;
    });
  }
};

TEST(ManagerApps, NothingInstalled) {
  Machine machine;
  const auto apps = machine.detect();
  EXPECT_EQ(apps.schema_version, "kiv.manager-apps/v0.1");
  // The result has one entry for each of the three applications, found or not, in the fixed order
  // unity_hub, vcc, alcom. The other tests rely on that order when they index it.
  ASSERT_EQ(apps.apps.size(), 3u);
  EXPECT_EQ(apps.apps[0].component, "unity_hub");
  EXPECT_EQ(apps.apps[0].presence, ManagerAppPresence::NotFound);
  EXPECT_EQ(apps.apps[1], (ManagerApp{"vcc", ManagerAppPresence::NotFound, std::nullopt}));
  EXPECT_EQ(apps.apps[2], (ManagerApp{"alcom", ManagerAppPresence::NotFound, std::nullopt}));
}

TEST(ManagerApps, FoundThroughFoldersAndRegistry) {
  Machine machine;
  const fs::path local = machine.dir / "Local";
  const fs::path vcc = local / "Programs" / "VRChat Creator Companion" / "CreatorCompanion.exe";
  write_file(vcc, "exe");
  // The VCC executable lies at a fixed place below this folder, so this variable is enough to find
  // it without any registry entry.
  machine.variables["LOCALAPPDATA"] = local.string();
  // ALCOM: the uninstall entry's folder holds only the old executable name;
  // the App Paths value for ALCOM.exe names a folder, which does not count.
  const fs::path alcom_dir = machine.dir / "ALCOM install";
  write_file(alcom_dir / "vrc-get-gui.exe", "exe");
  fs::create_directories(machine.dir / "folder.exe");
  // The quotes around the path must be stripped before it is checked. The path then turns out to
  // be a folder, so the search has to go on to the next source instead of stopping here.
  machine.registry->set_string(RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ALCOM.exe", "",
                               "\"" + (machine.dir / "folder.exe").string() + "\"");
  // This value names the install folder, so the known executable names are tried inside it.
  machine.registry->set_string(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ALCOM_is1", "InstallLocation",
                               "\"" + alcom_dir.string() + "\"");

  const auto apps = machine.detect();
  EXPECT_EQ(apps.apps[1], (ManagerApp{"vcc", ManagerAppPresence::Found, vcc.string()}));
  EXPECT_EQ(apps.apps[2], (ManagerApp{"alcom", ManagerAppPresence::Found, (alcom_dir / "vrc-get-gui.exe").string()}));
}

TEST(ManagerApps, QuotedAppPathAndUnityHubFromItsUninstallEntry) {
  Machine machine;
  const fs::path exe = machine.dir / "Tools" / "CreatorCompanion.exe";
  write_file(exe, "exe");
  machine.registry->set_string(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CreatorCompanion.exe", "",
                               "\"" + exe.string() + "\"");
  // This folder is never created, so VCC can be found only through the App Paths entry.
  machine.variables["ProgramFiles"] = (machine.dir / "Program Files").string();
  const fs::path hub = machine.dir / "Unity Hub" / "Unity Hub.exe";
  write_file(hub, "exe");
  orchestrator::EnvironmentDefaults defaults;
  defaults.registry = machine.registry;
  // Unity Hub is found through the list of executables in the defaults. Machine::detect() does not
  // set that list, which is why this test calls the detection itself.
  defaults.unity_hub_executables = {hub};
  orchestrator::FakeClock clock;
  const auto apps = detect_manager_apps(defaults, clock, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "ProgramFiles") return machine.variables["ProgramFiles"];
    return std::nullopt;
  });
  EXPECT_EQ(apps.apps[0], (ManagerApp{"unity_hub", ManagerAppPresence::Found, hub.string()}));
  EXPECT_EQ(apps.apps[1], (ManagerApp{"vcc", ManagerAppPresence::Found, exe.string()}));
  EXPECT_EQ(apps.apps[2].presence, ManagerAppPresence::NotFound);
}

TEST(ManagerApps, UnreadableCandidateIsUnknown) {
  // A candidate below a regular file cannot be queried for another reason
  // than not existing (not a directory).
  if (!test_support::kNotADirectoryBelowFiles) GTEST_SKIP() << test_support::kBelowFileIsNotFound;
  Machine machine;
  // With a regular file in the place of the folder, a query below it fails with "not a directory"
  // and not with "not found".
  write_file(machine.dir / "Local", "a file where a folder should be");
  machine.variables["LOCALAPPDATA"] = (machine.dir / "Local").string();
  const auto apps = machine.detect();
  // A candidate that could not be checked must not be reported as NotFound, since the application
  // might be there. The entry says Unknown and carries no path.
  EXPECT_EQ(apps.apps[1], (ManagerApp{"vcc", ManagerAppPresence::Unknown, std::nullopt}));
}

}  // namespace
}  // namespace kiv::project_manager
