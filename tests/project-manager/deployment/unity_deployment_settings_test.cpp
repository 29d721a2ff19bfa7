// The shipped release values: pinned where public sources give them, empty
// (fail closed) where they do not.
#include "project-manager/deployment/unity_deployment_settings.hpp"

#include <gtest/gtest.h>

#include "project-manager/deployment/unity_editor_install.hpp"
#include "project-manager/deployment/unity_install.hpp"

namespace unity_deployment_settings_test {

namespace pm = kiv::project_manager;
using kiv::orchestrator::EditorEdition;

// The download check trusts a global installer exactly when its MD5 is the
// pinned one; no China installer is trusted while its MD5 is unknown, and
// the dry run's checksum is the pinned MD5's.
TEST(ShippedUnityDeploymentSettings, TheEditorCheckComparesAgainstThePinnedMd5) {
  const pm::UnityDeploymentSettings shipped = pm::shipped_unity_deployment_settings();
  const std::string pinned = "4b5bcea63f3de8377e69d127d3ce4c1d";
  EXPECT_EQ(shipped.editor.global_md5, pinned);
  EXPECT_EQ(pm::match_editor_installer_md5(pinned, EditorEdition::Global, shipped.editor), EditorEdition::Global);
  EXPECT_EQ(pm::match_editor_installer_md5("4b5bcea63f3de8377e69d127d3ce4c1e", EditorEdition::Global, shipped.editor),
            std::nullopt);
  EXPECT_EQ(pm::match_editor_installer_md5(pinned, EditorEdition::China, shipped.editor), std::nullopt);
  EXPECT_EQ(shipped.editor.china_md5, "");
  EXPECT_EQ(pm::expected_editor_checksum(shipped.editor.global_md5), "md5-NGI1YmNlYTYzZjNkZTgzNzdlNjlkMTI3ZDNjZTRjMWQ=");

  // The installer addresses are the official path on each host, and the
  // China host is under the China download domain.
  const std::string path = "/download_unity/887be4894c44/Windows64EditorInstaller/UnitySetup64-2022.3.22f1.exe";
  EXPECT_TRUE(shipped.editor.global_installer_url.ends_with(path));
  EXPECT_TRUE(shipped.editor.china_installer_url.ends_with(path));
  EXPECT_TRUE(pm::is_china_download_host(shipped.editor.china_installer_url, shipped.editor));
  EXPECT_FALSE(pm::is_china_download_host(shipped.editor.global_installer_url, shipped.editor));
  EXPECT_TRUE(shipped.region_trace_url.ends_with("/cdn-cgi/trace"));

  // The command-line tool's size and digest are not published where they
  // could be read: its download stays refused.
  EXPECT_EQ(shipped.cli.expected_size, std::nullopt);
  EXPECT_EQ(shipped.cli.expected_sha256, "");
}

}  // namespace unity_deployment_settings_test
