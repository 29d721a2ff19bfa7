// From environment facts and editor folders to deployment observations.
#include "project-manager/deployment/component_observations.hpp"

#include <gtest/gtest.h>

#include "support/json_path.hpp"
#include "support/pe_version_builder.hpp"
#include "support/temp_dir.hpp"

namespace component_observations_test {

namespace fs = std::filesystem;
namespace pm = kiv::project_manager;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using orch::DeploymentReason;

// Builds one check result as the environment check would report it; the facts are JSON text so
// that a test can also give malformed values.
orch::EnvironmentCheckItemV1 fact(std::string id, orch::CheckPresence presence, const char* facts) {
  orch::EnvironmentCheckItemV1 item;
  item.check_id = std::move(id);
  item.presence = presence;
  item.facts = kiv::json::Value::parse(facts);
  return item;
}

// Each fact becomes one observation in input order, and repeated ids are not merged: both steam
// entries come back separately. Detection alone does not make a component suitable, because its
// location is checked as well.
TEST(ComponentObservations, SoftwareFacts) {
  ts::TempDir dir;
  const std::string steam_root = (dir.path() / "Steam").string();
  fs::create_directories(steam_root);
  const std::string hub = (dir.path() / "Hub").string();
  fs::create_directories(hub);
  using P = orch::CheckPresence;
  const auto seen = pm::observe_software_component_entries({
      fact("steam", P::Detected, R"({"exe":5,"path":"/x"})"),
      fact("steam", P::Detected, (R"({"root":)" + ts::json_path(steam_root) + "}").c_str()),
      fact("vrchat", P::NotDetected, R"({"path":"/games/VRChat.exe"})"),
      fact("steamvr", P::DetectionFailed, "{}"),
      fact("unity_hub", P::Detected, (R"({"exe":)" + ts::json_path(hub) + "}").c_str()),
  });
  ASSERT_EQ(seen.size(), 5u);
  // The exe fact is a number, so no location is taken from it, nor from the path fact beside it.
  EXPECT_EQ(seen[0], (pm::DeploymentObservation{"steam", DeploymentReason::Unsuitable, std::nullopt, std::nullopt}));
  // The folder exists but holds no steam.exe yet, so the location is reported and still found
  // unsuitable.
  EXPECT_EQ(seen[1], (pm::DeploymentObservation{"steam", DeploymentReason::Unsuitable, steam_root, std::nullopt}));
  // A component that was not detected keeps the path from its facts.
  EXPECT_EQ(seen[2], (pm::DeploymentObservation{"vrchat", DeploymentReason::Missing, "/games/VRChat.exe", std::nullopt}));
  EXPECT_EQ(seen[3].presence, DeploymentReason::DetectionFailed);
  EXPECT_EQ(seen[4].presence, DeploymentReason::Unsuitable);  // a folder is not the Hub's executable

  // The same folder passes the rule once steam.exe is in it, while an unknown component id fails
  // whatever the folder holds.
  ts::write_text(fs::path(steam_root) / "steam.exe", "MZ");
  EXPECT_TRUE(pm::component_executable_rule("steam", steam_root));
  EXPECT_FALSE(pm::component_executable_rule("other", steam_root));
}

TEST(ComponentObservations, EditorFolders) {
  ts::TempDir dir;
  // The folder is named for 22f1 but the executable inside says 21f1, to show which of the two is
  // believed.
  ts::write_text(dir.path() / "2022.3.22f1" / "Editor" / "Unity.exe", ts::build_editor_executable("2022.3.21f1"));
  const auto reader = kiv::platform::system_file_version_reader();
  const auto seen = pm::observe_unity_editor_entries(dir.path(), *reader);
  ASSERT_EQ(seen.size(), 2u);
  // The version comes from the executable, and its mismatch with the folder makes the editor
  // unsuitable.
  EXPECT_EQ(seen[0], (pm::DeploymentObservation{"unity_editor", DeploymentReason::Unsuitable,
                                                (dir.path() / "2022.3.22f1").string(), "2022.3.21f1"}));
  // An absent folder still gives an entry, with the path and version that were looked for.
  EXPECT_EQ(seen[1], (pm::DeploymentObservation{"unity_editor", DeploymentReason::Missing,
                                                (dir.path() / "2022.3.22f1c1").string(), "2022.3.22f1c1"}));
  // A folder without an executable is not the same as no folder: the result changes from Missing
  // to DetectionFailed, and no version is claimed.
  fs::create_directories(dir.path() / "2022.3.22f1c1");
  EXPECT_EQ(pm::observe_unity_editor_entries(dir.path(), *reader)[1],
            (pm::DeploymentObservation{"unity_editor", DeploymentReason::DetectionFailed,
                                       (dir.path() / "2022.3.22f1c1").string(), std::nullopt}));
}

}  // namespace component_observations_test
