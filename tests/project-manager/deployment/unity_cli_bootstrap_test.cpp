// The managed Unity command-line tool: where it is looked for, when a
// bootstrap is planned, and the download that is checked and put in place
// by a hard link without ever leaving a partial file behind.
#include "project-manager/deployment/unity_cli_bootstrap.hpp"

#include <map>

#include "common/hash.hpp"
#include "project-manager/installers/installer_fixture.hpp"

namespace unity_cli_bootstrap_test {

using namespace installer_fixture;
namespace fs = std::filesystem;

const std::string kPath = "/hub/prod/cli/1.0.0-beta.11/unity-windows-x64.exe";

// The map is captured by value, so the returned reader does not depend on the caller's temporary.
// A name that is not in the map reads as unset, not as an empty string.
kiv::orchestrator::EnvironmentReader reader(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UnityCliLocation, DataRootAndCandidates) {
  // KIV_PROVIDER_DATA wins and is used as it stands, while LOCALAPPDATA gets a KIV folder
  // appended.
  EXPECT_EQ(pm::provider_data_root(reader({{"KIV_PROVIDER_DATA", "/d"}, {"LOCALAPPDATA", "/l"}})), fs::path("/d"));
  EXPECT_EQ(pm::provider_data_root(reader({{"LOCALAPPDATA", "/l"}})), fs::path("/l/KIV"));
  EXPECT_EQ(pm::provider_data_root(reader({})), fs::path());
  EXPECT_EQ(pm::managed_unity_cli_path("/d"), fs::path("/d/environment/unity-cli/1.0.0-beta.11/bin/unity.exe"));

  // The order matters: the managed tool comes first, then UNITY_CLI_HOME, then LOCALAPPDATA. An
  // unset variable drops its entry, which is why the bare list below has one path.
  EXPECT_EQ(pm::list_unity_cli_candidate_paths("/d", reader({{"UNITY_CLI_HOME", "/h"}, {"LOCALAPPDATA", "/l"}})),
            (std::vector<fs::path>{"/d/environment/unity-cli/1.0.0-beta.11/bin/unity.exe", "/h/bin/unity.exe",
                                   "/l/Unity/bin/unity.exe"}));
  // Without any variable the managed path is relative and cannot be planned.
  const auto bare = pm::list_unity_cli_candidate_paths(pm::provider_data_root(reader({})), reader({}));
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_FALSE(bare[0].is_absolute());
  // Size and digest are filled in here, so missing pins cannot be the reason for the refusal.
  pm::UnityCliDownloadSettings pinned{"https://assets.test" + kPath, "", 10, std::string(64, 'a')};
  EXPECT_FALSE(pm::plan_unity_cli_bootstrap(fs::path(), "D:\\U", pinned));
}

class UnityCliBootstrap : public InstallerTest {
 protected:
  // Size and digest come from the given body, not from what the server sends, so a test can pin
  // one body and serve another. It has to run before plan(), which reads settings_ when called.
  void pin(const std::string& body) {
    settings_.download_url = "https://assets.test" + kPath;
    settings_.china_url = "https://objects.test" + kPath;
    settings_.expected_size = body.size();
    settings_.expected_sha256 = kiv::common::sha256_hex(body);
  }
  std::optional<orch::DeploymentInstaller> plan() { return pm::plan_unity_cli_bootstrap(root(), "D:\\U", settings_); }
  kiv::Result<void, pm::DeploymentCode> bootstrap(const orch::DeploymentInstaller& installer) {
    return pm::bootstrap_unity_cli(root(), installer, settings_, services_);
  }
  fs::path folder() const { return pm::managed_unity_cli_path(root()).parent_path(); }
  pm::UnityCliDownloadSettings settings_;
};

TEST_F(UnityCliBootstrap, DownloadsChecksAndLinksTheManagedTool) {
  const std::string body = ts::signed_installer("Unity Technologies SF", 3000);
  pin(body);
  // The first host answers with a redirect to the same path on the second, and the body comes from
  // there. The download therefore has to accept the china_url host as a redirect target.
  serve([&](const ts::TlsRequest& r) {
    if (r.host == "assets.test") return ts::TlsReply{302, {{"Location", "https://objects.test" + kPath}}, ""};
    if (r.target == kPath) return ts::TlsReply{200, {}, body};
    return ts::TlsReply{404, {}, ""};
  });
  auto planned = plan();
  ASSERT_TRUE(planned);
  EXPECT_EQ(*planned, (orch::DeploymentInstaller{orch::InstallerKind::UnityCliBootstrap,
                                                 pm::managed_unity_cli_path(root()).string(), "1.0.0-beta.11",
                                                 settings_.expected_sha256, "D:\\U"}));
  ASSERT_TRUE(bootstrap(*planned));
  EXPECT_EQ(ts::read_text(pm::managed_unity_cli_path(root())), body);
  // A single name in the folder shows that the partial file is gone once the tool is in place.
  EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"unity.exe"});
  // The tool exists now: no plan, and the old plan has changed.
  EXPECT_FALSE(plan());
  EXPECT_EQ(bootstrap(*planned).error(), pm::kPlanChanged);
}

TEST_F(UnityCliBootstrap, RefusedDownloadsLeaveNothing) {
  struct Case {
    const char* name;
    std::string served;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string_view want;
    // A chunked reply carries no Content-Length, so the surplus byte shows up in the received data
    // instead of in the header.
    bool chunked = false;
  };
  const std::string good = ts::signed_installer("Unity Technologies ApS", 3000);
  // The same body, good plus one byte, appears twice. With a declared length it fails as an
  // acquisition error, because the length differs from the pinned size; without one it gets as far
  // as the integrity check.
  const std::vector<Case> cases = {
      {"another signer", ts::signed_installer("Unity Technologies Aps", 3000), {}, 200, pm::kCliIntegrityFailed},
      {"one byte more, no length", good + "x", {}, 200, pm::kCliIntegrityFailed, true},
      {"declared length differs", good + "x", {}, 200, pm::kCliAcquisitionFailed},
      {"redirect elsewhere", "", {{"Location", "https://evil.test" + kPath}}, 302, pm::kCliAcquisitionFailed},
      {"not 200", good, {}, 203, pm::kCliAcquisitionFailed},
  };
  for (const Case& c : cases) {
    settings_ = {};
    // The wrongly signed body is pinned to its own size and digest, so both match and the signer
    // is what fails. The name differs from an accepted one just in the case of its last letter, so
    // the comparison is exact.
    pin(c.name == std::string("another signer") ? c.served : good);
    serve([&](const ts::TlsRequest&) {
      ts::TlsReply reply{c.status, c.headers, c.served};
      reply.chunked = c.chunked;
      return reply;
    });
    auto planned = plan();
    ASSERT_TRUE(planned) << c.name;
    EXPECT_EQ(bootstrap(*planned).error(), c.want) << c.name;
    // Leftovers would also break the next round, since an existing tool or partial file makes
    // plan() return nothing.
    EXPECT_TRUE(folder_names(folder()).empty()) << c.name;
  }
}

TEST_F(UnityCliBootstrap, AStalePartialBlocksPlansUntilRemoved) {
  // Everything is pinned first, so the partial file is the one thing that holds the plan back.
  pin("x");
  ts::write_text(pm::unity_cli_partial_path(root()), "half");
  EXPECT_FALSE(plan());
  pm::remove_stale_unity_cli_partial(root());
  EXPECT_TRUE(plan());
  // Unpinned settings never plan.
  settings_.expected_sha256.clear();
  // The same settings planned a moment ago, so the cleared digest alone causes this refusal.
  EXPECT_FALSE(plan());
}

}  // namespace unity_cli_bootstrap_test
