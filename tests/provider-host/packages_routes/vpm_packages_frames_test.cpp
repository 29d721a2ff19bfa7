// The "packages." family through the real frame loop, served by the VPM
// package backend on a temporary home folder, with the packages context
// built over the project service as start-up builds it.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "project-manager/vpm_backend/vpm_packages_backend.hpp"
#include "provider-host/packages_routes/packages_context_builder.hpp"
#include "provider-host/project_routes/project_routes.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"
#include "support/json_path.hpp"

namespace vpm_packages_frames_test {
namespace vpm_packages_frames_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::InProcessHost;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;

// Lays out a project, a manager settings file and a package home on disk, then builds the real
// services over them. `tmp` is declared first because the later members take their paths from it,
// and it is destroyed last, so the folder outlives the state that uses it.
struct VpmHost {
  TempDir tmp;
  fs::path project = tmp.path() / "Projects" / "Avatar";
  fs::path home = tmp.path() / "vpm";
  std::shared_ptr<kiv::provider_host::HostState> state = kiv::test::make_test_host_state(tmp.path() / "tasks.db");

  VpmHost() {
    write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(project / "Packages" / "manifest.json", R"({"dependencies":{}})");
    // The project has 1.0.0 both requested and locked, while the cached listing below also offers
    // 1.1.0. That difference is what makes the listing report "latestVersion":"1.1.0" and
    // "updateAvailable":true.
    write_text(project / "Packages" / "vpm-manifest.json",
               R"({"dependencies":{"com.example.lib":{"version":"1.0.0"}},)"
               R"("locked":{"com.example.lib":{"version":"1.0.0","dependencies":{}}}})");
    // `json_path` supplies the quotes and the escaping, so none are written around it; a raw
    // Windows path would break the JSON.
    write_text(tmp.path() / "vcc.json", R"({"userProjects":[)" + kiv::test_support::json_path(project) + "]}");
    const fs::path cache = home / "Repos" / "example.json";
    write_text(cache, R"({"repo":{"name":"Example","id":"com.example.repo","url":"https://vpm.example.com/index.json",)"
                      R"("packages":{"com.example.lib":{"versions":{)"
                      R"("1.0.0":{"name":"com.example.lib","version":"1.0.0"},)"
                      R"("1.1.0":{"name":"com.example.lib","version":"1.1.0","displayName":"Lib"}}}}}})");
    // Points to the cache file just written. Its id is the one the test later passes to
    // disableRepo.
    write_text(home / "settings.json",
               R"({"userRepos":[{"localPath":)" + kiv::test_support::json_path(cache) +
                   R"(,"url":"https://vpm.example.com/index.json","name":"Example","id":"com.example.repo"}]})");

    kiv::provider_host::ProjectServiceSettings settings;
    settings.vcc_settings_candidates = {tmp.path() / "vcc.json"};
    auto service = kiv::provider_host::make_project_service(std::move(settings), state->task_store,
                                                            state->runtime_events, kiv::orchestrator::make_system_clock());
    if (!service) kiv::fatal("cannot build the project service");
    // Must come before the next line: the context is built from the service object, and the move
    // then leaves `service` without it. The state keeps the service alive from there on.
    state->packages_context = kiv::provider_host::make_packages_context(**service);
    state->projects = std::move(service).value();
    auto backend = kiv::project_manager::build_vpm_packages_backend(home);
    if (!backend) kiv::fatal("cannot build the package backend");
    state->packages_backend = std::move(backend).value();
  }
};

// Wraps the members under "params", the shape in which the routes expect them.
Value params(Value p) { return Value{{"params", std::move(p)}}; }

// Runs three queries and one command against the real backend, ending with a query that must see
// what the command changed.
TEST(VpmPackagesFrames, QueriesAndACommandOfARegisteredProject) {
  VpmHost f;
  // Declared after the fixture, so it is destroyed first and the state is still there while it
  // shuts down.
  InProcessHost host(f.state);

  Value payload = host.response_to("i", "packages.listInstalled", params({{"projectPath", f.project.string()}}));
  // ASSERT and not EXPECT, because the checks after it read "value", which an error answer does
  // not provide.
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_EQ(kiv::json::write_compact(payload["value"]),
            R"({"schemaVersion":"0.1","operation":"packages.listInstalled","result":{"packages":[)"
            R"({"packageId":"com.example.lib","version":"1.0.0","dependencies":[],"latestVersion":"1.1.0",)"
            R"("updateAvailable":true}],"cacheSourced":true,"projectPath":)" +
                kiv::test_support::json_path(f.project) + R"(,"schemaVersion":"kiv.packages-installed/v0.2"}})");

  payload = host.response_to("c", "packages.packageCatalog",
                             params({{"projectPath", f.project.string()}, {"packageId", "com.example.lib"}}));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_EQ(payload["value"]["result"]["displayName"], "Lib");
  // Both cached versions are listed, not just the installed one. The display name "Lib" appears
  // only in the 1.1.0 entry.
  EXPECT_EQ(payload["value"]["result"]["versions"].size(), 2u);

  // Only the projects of the managers' settings are served.
  payload = host.response_to("n", "packages.listInstalled", params({{"projectPath", (f.tmp.path() / "Other").string()}}));
  // The path lies in the same temporary folder but is not named in vcc.json, so it is refused.
  EXPECT_EQ(payload["error"]["code"], "kiv.project.project_not_found");

  // A command runs on the context's task runtime and reports through its events.
  payload = host.response_to("d", "packages.disableRepo", params({{"repoId", "com.example.repo"}}));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  // The response carries only the task's id. The result must be fetched before the repositories
  // are listed again, or the listing could run ahead of the change.
  const Value result = host.task_result(payload["value"]["taskId"].get<std::string>());
  EXPECT_EQ(result["result"]["kind"], "disabled");
  payload = host.response_to("l", "packages.listRepos", params(Value::object()));
  // The repository stays in the list and is marked as disabled, not removed.
  EXPECT_EQ(payload["value"]["result"]["repos"][0]["enabled"], false);
}

}  // namespace
}  // namespace vpm_packages_frames_test
