/*
 * Checks how the Unity Hub installation is located, running against a made-up machine with its own
 * folder tree and registry. The search goes through fixed candidate paths first, then the
 * uninstall entries of the registry, then the package repository, and stops at the first regular
 * file it meets. Two helpers are also checked directly, the one that cleans a DisplayIcon value
 * and the one that filters package names. Tests add files and registry values step by step, so a
 * later expectation depends on what was set up before it in the same test.
 */
#include "orchestrator/environment/unity_hub_location.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_fixture.hpp"

namespace kiv::orchestrator {
namespace {

using testing::compact;
using testing::json_text;
using testing::json_texts;
using testing::Machine;
constexpr auto HKLM = platform::RegistryHive::LocalMachine;
constexpr auto HKCU = platform::RegistryHive::CurrentUser;
constexpr const char* kUninstall = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Unity Technologies - Hub)";
constexpr const char* kUninstall32 =
    R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Unity Technologies - Hub)";

TEST(UnityHubLocation, DisplayIconCleaning) {
  struct Case {
    const char* icon;
    const char* path;
  };
  // A trailing comma is cut only when nothing but digits follows it, and none at all will do: ",0"
  // and "," go, while ",-1" and ", Inc\Unity Hub.exe" stay part of the path. An opening quote ends
  // the path at the closing quote, or at the end of the text when there is none. Blank input gives
  // an empty path.
  const Case cases[] = {
      {R"("C:\Program Files\Unity Hub\Unity Hub.exe",0)", R"(C:\Program Files\Unity Hub\Unity Hub.exe)"},
      {R"(C:\Program Files\Unity Hub\Unity Hub.exe,0)", R"(C:\Program Files\Unity Hub\Unity Hub.exe)"},
      {R"(C:\Tools, Inc\Unity Hub.exe)", R"(C:\Tools, Inc\Unity Hub.exe)"},
      {R"(C:\Hub\Unity Hub.exe,-1)", R"(C:\Hub\Unity Hub.exe,-1)"},
      {R"(C:\Hub\Unity Hub.exe,)", R"(C:\Hub\Unity Hub.exe)"},
      {R"(  "C:\Hub\Unity Hub.exe" ,12 )", R"(C:\Hub\Unity Hub.exe)"},
      {R"("C:\Hub\Unity Hub.exe)", R"(C:\Hub\Unity Hub.exe)"},
      {" C:\\Hub\\Unity Hub.exe ,0\t", R"(C:\Hub\Unity Hub.exe)"},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_icon(c.icon), c.path) << c.icon;
}

TEST(UnityHubLocation, PackageNamesKeepTheExactPrefix) {
  // The prefix is compared with case and includes the underscore, so "UnityTechnologies.UnityHub"
  // goes. A name equal to the prefix stays, and the kept names hold their order.
  std::vector<std::string> names = {"UnityTechnologies.UnityHub_", "unitytechnologies.unityhub_x",
                                    "UnityTechnologies.UnityHub", "Other.App_1", "UnityTechnologies.UnityHub_3.8_x64"};
  retain_unity_hub_package_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"UnityTechnologies.UnityHub_", "UnityTechnologies.UnityHub_3.8_x64"}));
}

TEST(UnityHubLocation, NothingInstalledListsEveryPlaceSearched) {
  Machine m;
  EXPECT_EQ(compact(locate_unity_hub_installation(m.defaults)),
            R"({"schemaVersion":1,"checkId":"unity_hub","zone":"create","presence":"not_detected","errorCode":null,)"
            R"("facts":{"candidates":)" +
                json_texts({m.at("local/Programs/Unity Hub/Unity Hub.exe"), m.at("machine/Unity Hub/Unity Hub.exe")}) +
                R"(,"registryKeys":[)" + json_text(std::string("HKCU\\") + kUninstall) + "," +
                json_text(std::string("HKLM\\") + kUninstall) + "," + json_text(std::string("HKLM\\") + kUninstall32) +
                "]}}");
}

TEST(UnityHubLocation, CandidateThenUninstallEntryThenPackage) {
  Machine m;
  const auto hub = m.tree.file("Hub/Unity Hub.exe");
  m.tree.dir("HubFolder");
  // The blank icon and the folder must both be passed over without ending the search, so the third
  // entry, quoted and with an icon index, gives the result.
  m.registry->set_string(HKCU, kUninstall, "DisplayIcon", "   ");
  m.registry->set_string(HKLM, kUninstall, "DisplayIcon", m.at("HubFolder"));
  m.registry->set_string(HKLM, kUninstall32, "DisplayIcon", "\"" + hub.string() + "\",0");
  EXPECT_EQ(compact(locate_unity_hub_installation(m.defaults)),
            R"({"schemaVersion":1,"checkId":"unity_hub","zone":"create","presence":"detected","errorCode":null,)"
            R"("facts":{"exe":)" + json_text(hub.string()) + R"(,"via":"registry","registryKey":)" +
                json_text(std::string("HKLM\\") + kUninstall32) + "}}");

  // A candidate executable wins over the uninstall entry.
  m.tree.file("machine/Unity Hub/Unity Hub.exe");
  EXPECT_EQ(locate_unity_hub_installation(m.defaults).facts.dump(),
            R"({"exe":)" + json_text(m.at("machine/Unity Hub/Unity Hub.exe")) + R"(,"via":"path"})");
}

TEST(UnityHubLocation, PackagesTriedInDescendingByteOrder) {
  Machine m;
  const std::string repository = std::string(kPackageRepositoryKey);
  const std::string v37 = "UnityTechnologies.UnityHub_3.7.0.0_x64__b4yjj4y4q8jr6";
  const std::string v310 = "UnityTechnologies.UnityHub_3.10.0.0_x64__b4yjj4y4q8jr6";
  m.registry->set_string(HKCU, repository + "\\" + v310, "PackageRootFolder", m.at("pkg310"));
  // In descending byte order the lower-case "u" would put this name ahead of both others, and its
  // executable exists. It must be filtered out before the order matters.
  m.registry->set_string(HKCU, repository + "\\unitytechnologies.UnityHub_9.0", "PackageRootFolder", m.at("pkg9"));
  m.registry->set_string(HKCU, repository + "\\" + v37, "PackageRootFolder", m.at("pkg37"));
  m.tree.file("pkg310/app/Unity Hub.exe");
  m.tree.file("pkg9/app/Unity Hub.exe");
  m.tree.dir("pkg37/app/Unity Hub.exe");  // a folder: skipped
  EXPECT_EQ(locate_unity_hub_installation(m.defaults).facts.dump(),
            R"({"exe":)" + json_text(m.at("pkg310/app/Unity Hub.exe")) + R"(,"via":"package","package":)" +
                json_text(v310) + "}");
  // "3.7" sorts after "3.10" byte for byte, so it is tried first.
  m.tree.file("pkg37b/app/Unity Hub.exe");
  // The executable of 3.10 is still in place, so this result comes from the order and not from a
  // lack of other choices.
  m.registry->set_string(HKCU, repository + "\\" + v37, "PackageRootFolder", m.at("pkg37b"));
  EXPECT_EQ(locate_unity_hub_installation(m.defaults).facts["package"], v37);
}

}  // namespace
}  // namespace kiv::orchestrator
