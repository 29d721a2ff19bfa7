// The capability table: its fixed order and, for each way the host's
// services can be present, which entries read "available".
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "acquisition/terms_refresh.hpp"
#include "provider-host/host/capability_table.hpp"
#include "support/fake_host_services.hpp"
#include "support/fake_packages_backend.hpp"

namespace capability_table_test {

using kiv::json::Value;
using kiv::provider_host::HostState;
namespace ph = kiv::provider_host;

// A package backend whose capability probes all answer no.
std::shared_ptr<kiv::test::FakePackagesBackend> backend_answering_no() {
  auto backend = std::make_shared<kiv::test::FakePackagesBackend>();
  backend->project_caps = {};
  backend->set_caps = {};
  backend->lifecycle_caps = {};
  backend->queries = backend->registering = backend->repo_catalog_offered = backend->templates = false;
  return backend;
}

std::set<std::string> available_ids(const Value& operations) {
  std::set<std::string> ids;
  for (const Value& entry : operations) {
    if (entry["availability"] == "available") ids.insert(entry["operationId"].get<std::string>());
  }
  return ids;
}

const std::set<std::string> kAlways = {
    "task.list", "environment.getSnapshot", "environment.observeGameWindow", "environment.verifyEditor",
    "demo.task", "environment.listPlaySetups", "environment.getScenarioSop"};

std::set<std::string> with(std::set<std::string> ids, const std::vector<std::string>& more) {
  ids.insert(more.begin(), more.end());
  return ids;
}

const std::vector<std::string> kAcquisitionAlone = {
    "catalog.ingestLibraryPage", "catalog.ingestOrdersPage", "catalog.beginLibrarySync",
    "catalog.finishLibrarySync", "catalog.librarySyncStatus", "library.downloadStatus", "library.list",
    "catalog.searchProducts", "catalog.enrichmentQueue", "catalog.beginEnrichment", "catalog.observeProduct",
    "library.importFolders", "library.entryMetadata", "library.updateEntryMetadata",
    "library.removeLocalEntries", "library.removalPreview", "library.removeFiles", "library.removalStatus",
    "library.pendingRemovals", "library.resolveRemoval", "recipeDraft.selectionStatus",
    "recipeDraft.materialsForLine", "library.productFiles", "recipeDraft.list", "recipeDraft.get",
    "recipeDraft.save", "recipeDraft.addSelection", "library.importPaths", "library.removeCards"};
const std::vector<std::string> kTerms = {"terms.getProduct", "terms.checkUse", "terms.refreshProduct",
                                         "terms.refreshLibrary"};

std::shared_ptr<ph::ProductionRecordsService> orchestration() {
  auto service = std::make_shared<ph::ProductionRecordsService>();
  service->stores = std::make_shared<kiv::test::FakeProductionRecordStores>();
  return service;
}

TEST(CapabilityTable, WithoutServicesOnlyTheFixedEntriesAreAvailable) {
  HostState state;
  const Value operations = ph::build_capability_operations(state);
  ASSERT_EQ(operations.size(), ph::kCapabilityCount);
  EXPECT_EQ(available_ids(operations), kAlways);

  std::set<std::string> ids;
  const Value reason = Value::parse(
      R"({"contractVersion":"0.1","code":"kiv.deployment.unavailable","category":"unavailable",)"
      R"("messageKey":"errors.deployment.failed","recoverable":true,"retryable":false,)"
      R"("correlationId":"corr-capability-deployment"})");
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Value& entry = operations[i];
    const std::string id = entry["operationId"];
    ids.insert(id);
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    if (i == 13 || i == 14 || i == 70) {
      EXPECT_EQ(keys, (std::vector<std::string>{"operationId", "availability", "reason"})) << id;
      EXPECT_EQ(kiv::json::write_compact(entry["reason"]), kiv::json::write_compact(reason)) << id;
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"operationId", "availability"})) << id;
    }
  }
  EXPECT_EQ(ids.size(), ph::kCapabilityCount) << "an identifier is listed twice";
  EXPECT_EQ(operations[0]["operationId"], "task.list");
  EXPECT_EQ(operations[13]["operationId"], "environment.planDeployment");
  EXPECT_EQ(operations[70]["operationId"], "environment.checkScenarioEnvironment");
  EXPECT_EQ(operations[79]["operationId"], "environment.checkUnityLicense");
}

TEST(CapabilityTable, AvailabilityFollowsThePresentServicesAndTheirQueries) {
  struct Case {
    const char* name;
    std::function<void(HostState&)> setup;
    std::set<std::string> available;
  };
  const std::vector<Case> cases = {
      {"environment",
       [](HostState& s) { s.environment = std::make_shared<ph::EnvironmentService>(); },
       with(kAlways, {"environment.checkNetwork", "environment.testWebsites", "environment.inspectManagerApps",
                      "environment.observePlay", "tools.observeConnection", "tools.actConnection",
                      "tools.observeInstaller", "tools.actInstaller", "environment.startPlay",
                      "environment.stopPlay", "environment.planDeployment", "environment.executeDeployment",
                      "environment.checkScenarioEnvironment"})},
      {"packages backend answering no",
       [](HostState& s) { s.packages_backend = backend_answering_no(); },
       with(kAlways, {"packages.query"})},
      {"packages backend: one flag of each set, the third project flag",
       [](HostState& s) {
         auto probes = backend_answering_no();
         probes->project_caps = {false, true, true, false};
         probes->set_caps = {false, false, true};
         probes->lifecycle_caps = {false, true, false};
         s.packages_backend = probes;
       },
       with(kAlways, {"packages.query", "packages.installOps", "packages.repoOps", "packages.repoLifecycleOps"})},
      {"packages backend answering yes",
       [](HostState& s) {
         auto probes = backend_answering_no();
         probes->project_caps = {true, false, false, true};
         probes->queries = probes->registering = probes->repo_catalog_offered = probes->templates = true;
         s.packages_backend = probes;
       },
       with(kAlways, {"packages.query", "packages.listRepos", "packages.packageCatalog", "packages.removeOps",
                      "packages.registerOps", "packages.createOps", "packages.repoCatalogOps",
                      "packages.templatesOps"})},
      {"acquisition without downloads, orchestration or dependency source",
       [](HostState& s) { s.acquisition = std::make_shared<ph::AcquisitionService>(); },
       with(kAlways, kAcquisitionAlone)},
      {"acquisition with its licence-terms service",
       [](HostState& s) {
         auto acquisition = std::make_shared<ph::AcquisitionService>();
         acquisition->terms = std::make_shared<kiv::acquisition::terms_refresh::TermsRefreshService>();
         s.acquisition = acquisition;
       },
       with(with(kAlways, kAcquisitionAlone), kTerms)},
      {"acquisition with downloads, orchestration and an enabled dependency source",
       [](HostState& s) {
         auto acquisition = std::make_shared<ph::AcquisitionService>();
         acquisition->dependency_queries = std::make_shared<kiv::test::FakeDependencyQueries>(true);
         s.acquisition = acquisition;
         s.downloads = std::make_shared<ph::DownloadIntentService>();
         s.production_records = orchestration();
       },
       with(with(kAlways, kAcquisitionAlone),
            {"library.beginDownload", "library.observeDownload", "recipeDraft.legacyCensus",
             "recipeDraft.migrateLegacy", "dependencies.queries", "overlay.snapshot", "inspection.queries",
             "production.recipes"})},
      {"acquisition with a disabled dependency source",
       [](HostState& s) {
         auto acquisition = std::make_shared<ph::AcquisitionService>();
         acquisition->dependency_queries = std::make_shared<kiv::test::FakeDependencyQueries>(false);
         s.acquisition = acquisition;
       },
       with(kAlways, kAcquisitionAlone)},
      {"orchestration without acquisition runtime, exporter answering no",
       [](HostState& s) {
         auto service = orchestration();
         service->project_draft_exporter = std::make_shared<kiv::test::FakeProjectDraftExporter>(false);
         s.production_records = service;
       },
       with(kAlways, {"overlay.snapshot", "inspection.queries", "production.recipes"})},
      {"orchestration with acquisition runtime, exporter answering yes",
       [](HostState& s) {
         auto service = orchestration();
         service->project_draft_exporter = std::make_shared<kiv::test::FakeProjectDraftExporter>(true);
         service->acquisition_runtime = kiv::test::present_service<kiv::orchestrator::TaskRuntime>();
         s.production_records = service;
       },
       with(kAlways, {"overlay.snapshot", "inspection.queries", "production.recipes", "inspection.requestRun",
                      "recipe.exportProjectDraft"})},
      {"downloads alone",
       [](HostState& s) { s.downloads = std::make_shared<ph::DownloadIntentService>(); },
       kAlways},
      {"production use case, projects",
       [](HostState& s) {
         s.production_jobs = std::make_shared<ph::ProductionJobsService>();
         s.projects = kiv::test::present_service<kiv::project_manager::ProjectService>();
       },
       with(kAlways, {"production.useCase", "project.import-copy", "project.setNote"})},
      {"unity licence without yox production",
       [](HostState& s) { s.unity_license = kiv::test::present_service<ph::UnityLicenseService>(); },
       with(kAlways, {"environment.unityLicense"})},
      {"yox production without unity licence",
       [](HostState& s) { s.yox_production = kiv::test::present_service<ph::YoxProductionService>(); },
       with(kAlways, {"yox.production", "environment.checkUnityLicense"})},
  };
  for (const Case& c : cases) {
    HostState state;
    c.setup(state);
    const Value operations = ph::build_capability_operations(state);
    EXPECT_EQ(operations.size(), ph::kCapabilityCount) << c.name;
    EXPECT_EQ(available_ids(operations), c.available) << c.name;
  }
}

// Each query once per table, and none of an absent owner's members.
TEST(CapabilityTable, QueriesAreAskedOncePerTable) {
  auto source = std::make_shared<kiv::test::FakeDependencyQueries>(true);
  auto acquisition = std::make_shared<ph::AcquisitionService>();
  acquisition->dependency_queries = source;
  HostState state;
  state.acquisition = acquisition;
  (void)ph::build_capability_operations(state);
  EXPECT_EQ(source->availability_checks, 1);
}

}  // namespace
