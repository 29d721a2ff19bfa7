// The capability table: its fixed order and, for each way the host's
// services can be present, which entries read "available".
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "acquisition/library_download/download_service.hpp"
#include "acquisition/terms/terms_refresh.hpp"
#include "provider-host/host/capability_table.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/network_routes/network_routes.hpp"
#include "provider-host/packages_routes/packages_context.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/tool_routes/tool_routes.hpp"
#include "provider-host/unity_license/license_service.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"
#include "support/fake_host_services.hpp"
#include "support/fake_packages_backend.hpp"

namespace capability_table_test {

using kiv::json::Value;
using kiv::provider_host::HostState;
namespace ph = kiv::provider_host;

// A package backend whose capability probes all answer no.
std::shared_ptr<kiv::test::FakePackagesBackend> backend_answering_no() {
  auto backend = std::make_shared<kiv::test::FakePackagesBackend>();
  // The flag sets and the single probes are all overwritten, so a case built on this backend has
  // on just what it then turns on itself, whatever the fake starts with.
  backend->project_caps = {};
  backend->set_caps = {};
  backend->lifecycle_caps = {};
  backend->queries = backend->registering = backend->repo_catalog_offered = backend->templates = false;
  return backend;
}

// Collecting into a set drops the order and any repeats, so a comparison with it checks
// availability alone. The order of the table and the uniqueness of its ids are checked by the
// first test.
std::set<std::string> available_ids(const Value& operations) {
  std::set<std::string> ids;
  for (const Value& entry : operations) {
    if (entry["availability"] == "available") ids.insert(entry["operationId"].get<std::string>());
  }
  return ids;
}

// The host's own methods need no service.
const std::set<std::string> kAlways = {"task.list", "environment.getSnapshot", "environment.observeGameWindow",
                                       "environment.verifyEditor", "demo.task"};

// The set is taken by value, so kAlways and the other constants stay unchanged. Calls can be
// nested to add several groups, and an id named twice does no harm.
std::set<std::string> with(std::set<std::string> ids, const std::vector<std::string>& more) {
  ids.insert(more.begin(), more.end());
  return ids;
}

// These entries need nothing but the acquisition service's library, as the case that sets the
// library alone shows.
const std::vector<std::string> kCatalogAndRecords = {
    "catalog.ingestLibraryPage", "catalog.ingestOrdersPage", "catalog.beginLibrarySync",
    "catalog.finishLibrarySync", "catalog.librarySyncStatus", "catalog.searchProducts", "library.entryMetadata",
    "library.updateEntryMetadata", "library.removeLocalEntries", "library.removeCards"};
// These join when the acquisition service also has its recipe draft store. The two legacy entries
// of the same family are not in the group, because the draft store is not enough for them.
const std::vector<std::string> kRecipeDrafts = {"recipeDraft.selectionStatus", "recipeDraft.materialsForLine",
                                                "recipeDraft.list", "recipeDraft.get", "recipeDraft.save",
                                                "recipeDraft.addSelection"};
const std::vector<std::string> kTerms = {"terms.getProduct", "terms.checkUse", "terms.refreshProduct",
                                         "terms.refreshLibrary"};
// Removal is expected in one case below, where the library views, the downloads with their store
// and the acquisition library are all present. The acquisition library alone does not make these
// entries available.
const std::vector<std::string> kRemoval = {"library.removalPreview", "library.removeFiles",
                                           "library.removalStatus", "library.pendingRemovals",
                                           "library.resolveRemoval"};

// Everything but the library is left unset, so each case adds the parts it is about and the
// difference from kCatalogAndRecords is due to them.
std::shared_ptr<ph::AcquisitionService> acquisition_with_library() {
  auto acquisition = std::make_shared<ph::AcquisitionService>();
  acquisition->library = kiv::test::present_service<kiv::zov_store::ZovStore>();
  return acquisition;
}

// With its stores alone, this service makes "overlay.snapshot" available and nothing else; plans
// and the exporter are added by the cases that need them.
std::shared_ptr<ph::ProductionRecordsService> orchestration() {
  auto service = std::make_shared<ph::ProductionRecordsService>();
  service->stores = std::make_shared<kiv::test::FakeProductionRecordStores>();
  return service;
}

// The production-records service with its plan service, whose task runtime
// and recipe document store are there or not.
std::shared_ptr<ph::ProductionRecordsService> orchestration_with_plans(bool runtime, bool recipes) {
  // The two switches show up in separate entries: the runtime is needed for
  // "inspection.requestRun", the recipe store for "production.recipes". "inspection.queries" is
  // available with neither, as soon as the plan service is attached.
  auto service = orchestration();
  auto plans = std::make_shared<ph::PlanService>();
  if (runtime) plans->task_runtime = kiv::test::present_service<kiv::orchestrator::TaskRuntime>();
  if (recipes) plans->recipes = kiv::test::present_service<const kiv::orchestrator::StoredRecipeStore>();
  service->plans = plans;
  return service;
}

TEST(CapabilityTable, WithoutServicesOnlyTheHostsOwnEntriesAreAvailable) {
  HostState state;
  const Value operations = ph::build_capability_operations(state);
  // This has to stop the test when it fails, because the checks below read fixed positions up to
  // 79.
  ASSERT_EQ(operations.size(), ph::kCapabilityCount);
  EXPECT_EQ(available_ids(operations), kAlways);

  std::set<std::string> ids;
  // The reason is compared as compact text, so its key order is part of what is checked.
  const Value reason = Value::parse(
      R"({"contractVersion":"0.1","code":"kiv.deployment.unavailable","category":"unavailable",)"
      R"("messageKey":"errors.deployment.failed","recoverable":true,"retryable":false,)"
      R"("correlationId":"corr-capability-deployment"})");
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Value& entry = operations[i];
    const std::string id = entry["operationId"];
    ids.insert(id);
    // The keys are gathered in the order they are written, so the comparison fails on a missing
    // key, an extra one or a changed order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    // At these three positions an unavailable entry must say why. All other entries carry no
    // reason, including the many that are unavailable here too, so a reader of the table cannot
    // count on finding one.
    if (i == 13 || i == 14 || i == 70) {
      EXPECT_EQ(keys, (std::vector<std::string>{"operationId", "availability", "reason"})) << id;
      EXPECT_EQ(kiv::json::write_compact(entry["reason"]), kiv::json::write_compact(reason)) << id;
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"operationId", "availability"})) << id;
    }
  }
  EXPECT_EQ(ids.size(), ph::kCapabilityCount) << "an identifier is listed twice";
  // The first, the last and two positions in between are pinned. An entry put in the middle would
  // shift those after it and fail here, even if the expected count had been raised.
  EXPECT_EQ(operations[0]["operationId"], "task.list");
  EXPECT_EQ(operations[13]["operationId"], "environment.planDeployment");
  EXPECT_EQ(operations[70]["operationId"], "environment.checkScenarioEnvironment");
  EXPECT_EQ(operations[79]["operationId"], "environment.checkUnityLicense");
}

// Each entry follows the service that answers its methods, read through the
// same members its handler reads: an owner without that member leaves the
// entry unavailable.
TEST(CapabilityTable, AvailabilityFollowsTheAnsweringServices) {
  // The set is the full list expected for the case, not just what the setup adds. An entry that
  // wrongly becomes available is therefore caught as well as one that is missing.
  struct Case {
    const char* name;
    std::function<void(HostState&)> setup;
    std::set<std::string> available;
  };
  // Many cases come in pairs: the owning service without the member its handler needs, then the
  // same service with it. The first of such a pair guards against a table that looks at the owner
  // alone and offers a method that cannot answer.
  const std::vector<Case> cases = {
      {"environment without its clock or deployment service",
       [](HostState& s) { s.environment = std::make_shared<ph::EnvironmentService>(); }, kAlways},
      {"environment services, play sessions, tools and scenario services",
       [](HostState& s) {
         // The case before had an environment service with neither of these two members, and it
         // added nothing to the host's own entries.
         auto environment = std::make_shared<ph::EnvironmentService>();
         environment->clock = kiv::orchestrator::make_system_clock();
         environment->deployment_service = kiv::test::present_service<kiv::project_manager::DeploymentService>();
         s.environment = environment;
         s.play_sessions = kiv::test::present_service<kiv::project_manager::PlaySessionService>();
         // The tables are built empty and stay so: what counts is that they exist, not that a
         // session is open.
         s.tool_sessions = std::make_shared<ph::ToolSessionTables>();
         s.scenario_guides = kiv::test::present_service<const kiv::project_manager::ScenarioGuides>();
         s.scenario_planner = kiv::test::present_service<const kiv::project_manager::ScenarioInstallationPlanner>();
       },
       with(kAlways, {"environment.inspectManagerApps", "environment.observePlay", "tools.observeConnection",
                      "tools.actConnection", "tools.observeInstaller", "tools.actInstaller", "environment.startPlay",
                      "environment.stopPlay", "environment.planDeployment", "environment.executeDeployment",
                      "environment.listPlaySetups", "environment.getScenarioSop",
                      "environment.checkScenarioEnvironment"})},
      {"network probe",
       [](HostState& s) { s.network_probe = kiv::test::present_service<const ph::NetworkProbeService>(); },
       with(kAlways, {"environment.checkNetwork", "environment.testWebsites"})},
      {"packages backend without its context",
       [](HostState& s) { s.packages_backend = std::make_shared<kiv::test::FakePackagesBackend>(); }, kAlways},
      {"packages backend answering no",
       [](HostState& s) {
         // "packages.query" is available although each probe answers no: it needs the backend and
         // its context together, and the case before shows that the backend without the context
         // gives nothing.
         s.packages_backend = backend_answering_no();
         s.packages_context = kiv::test::present_service<const ph::PackagesContext>();
       },
       with(kAlways, {"packages.query"})},
      {"packages backend: one flag of each set, the third project flag",
       [](HostState& s) {
         // The set and lifecycle groups have a single flag on each, and that is enough for
         // "packages.repoOps" and "packages.repoLifecycleOps" to be available.
         auto probes = backend_answering_no();
         probes->project_caps = {false, true, true, false};
         probes->set_caps = {false, false, true};
         probes->lifecycle_caps = {false, true, false};
         s.packages_backend = probes;
         s.packages_context = kiv::test::present_service<const ph::PackagesContext>();
       },
       with(kAlways, {"packages.query", "packages.installOps", "packages.repoOps", "packages.repoLifecycleOps"})},
      {"packages backend answering yes",
       [](HostState& s) {
         auto probes = backend_answering_no();
         // These project flags are the exact opposite of the case before. There {false, true,
         // true, false} gave "packages.installOps" without "packages.removeOps"; here the result
         // is the other way round. The set and lifecycle flags stay off, so their entries stay
         // unavailable.
         probes->project_caps = {true, false, false, true};
         probes->queries = probes->registering = probes->repo_catalog_offered = probes->templates = true;
         s.packages_backend = probes;
         s.packages_context = kiv::test::present_service<const ph::PackagesContext>();
       },
       with(kAlways, {"packages.query", "packages.listRepos", "packages.packageCatalog", "packages.removeOps",
                      "packages.registerOps", "packages.createOps", "packages.repoCatalogOps",
                      "packages.templatesOps"})},
      {"acquisition without its library", [](HostState& s) { s.acquisition = std::make_shared<ph::AcquisitionService>(); },
       kAlways},
      {"acquisition with its library alone", [](HostState& s) { s.acquisition = acquisition_with_library(); },
       with(kAlways, kCatalogAndRecords)},
      {"acquisition with runtime, drafts, enrichment, terms and an enabled dependency source",
       [](HostState& s) {
         auto acquisition = acquisition_with_library();
         acquisition->runtime = kiv::test::present_service<kiv::orchestrator::TaskRuntime>();
         acquisition->recipe_drafts = kiv::test::present_service<kiv::acquisition::recipe_draft::RecipeDraftStore>();
         acquisition->catalog_enrichment = kiv::test::present_service<const ph::CatalogEnrichmentHandler>();
         acquisition->terms = std::make_shared<kiv::acquisition::terms_refresh::TermsRefreshService>();
         // The fake is told to report itself as enabled. The next case passes false, and
         // "dependencies.queries" drops out although the source is still set, so this entry
         // follows an answer and not mere presence.
         acquisition->dependency_queries = std::make_shared<kiv::test::FakeDependencyQueries>(true);
         s.acquisition = acquisition;
       },
       with(with(with(with(kAlways, kCatalogAndRecords), kRecipeDrafts), kTerms),
            {"library.importFolders", "library.importPaths", "catalog.enrichmentQueue", "catalog.beginEnrichment",
             "catalog.observeProduct", "dependencies.queries"})},
      {"acquisition with a disabled dependency source",
       [](HostState& s) {
         auto acquisition = acquisition_with_library();
         acquisition->dependency_queries = std::make_shared<kiv::test::FakeDependencyQueries>(false);
         s.acquisition = acquisition;
       },
       with(kAlways, kCatalogAndRecords)},
      {"library downloads without the download intents",
       [](HostState& s) {
         // Without the intents a download can be neither begun nor observed, yet its status can
         // still be asked for.
         s.library_downloads = std::make_shared<kiv::acquisition::library_download::LibraryDownloadService>();
       },
       with(kAlways, {"library.downloadStatus"})},
      {"library downloads, intents and views over the library store, with the acquisition library",
       [](HostState& s) {
         auto downloads = std::make_shared<kiv::acquisition::library_download::LibraryDownloadService>();
         downloads->library_store = kiv::test::present_service<kiv::zov_store::ZovStore>();
         s.library_downloads = downloads;
         s.downloads = std::make_shared<ph::DownloadIntentService>();
         auto views = std::make_shared<ph::LibraryViewService>();
         // The views are given the same download service that the state holds, so both ways lead
         // to the one library store set above.
         views->downloads = downloads;
         s.library_views = views;
         s.acquisition = acquisition_with_library();
       },
       with(with(with(kAlways, kCatalogAndRecords), kRemoval),
            {"library.beginDownload", "library.observeDownload", "library.downloadStatus", "library.list",
             "library.productFiles"})},
      {"production records without plans",
       [](HostState& s) { s.production_records = orchestration(); }, with(kAlways, {"overlay.snapshot"})},
      {"plans without runtime or recipes, exporter answering yes, no projects",
       [](HostState& s) {
         // The exporter says yes here, but "recipe.exportProjectDraft" stays unavailable, since
         // there are neither recipes nor projects for it to work with.
         auto service = orchestration_with_plans(false, false);
         service->project_draft_exporter = std::make_shared<kiv::test::FakeProjectDraftExporter>(true);
         s.production_records = service;
       },
       with(kAlways, {"overlay.snapshot", "inspection.queries"})},
      {"plans with runtime and recipes, exporter answering no, projects",
       [](HostState& s) {
         // Now recipes and projects are there but the exporter says no, and the export entry is
         // still off. Together with the cases on either side this shows that the answer and the
         // services are both needed.
         auto service = orchestration_with_plans(true, true);
         service->project_draft_exporter = std::make_shared<kiv::test::FakeProjectDraftExporter>(false);
         s.production_records = service;
         s.projects = kiv::test::present_service<kiv::project_manager::ProjectService>();
       },
       with(kAlways, {"overlay.snapshot", "inspection.queries", "inspection.requestRun", "production.recipes",
                      "project.import-copy", "project.setNote"})},
      {"plans with recipes, exporter answering yes, projects, the acquisition drafts",
       [](HostState& s) {
         auto service = orchestration_with_plans(false, true);
         service->project_draft_exporter = std::make_shared<kiv::test::FakeProjectDraftExporter>(true);
         s.production_records = service;
         s.projects = kiv::test::present_service<kiv::project_manager::ProjectService>();
         // The two legacy draft entries need both sides. The recipe store without the acquisition
         // drafts did not give them in the case before, nor did the drafts without the recipe
         // store in the earlier acquisition case.
         auto acquisition = acquisition_with_library();
         acquisition->recipe_drafts = kiv::test::present_service<kiv::acquisition::recipe_draft::RecipeDraftStore>();
         s.acquisition = acquisition;
       },
       with(with(with(kAlways, kCatalogAndRecords), kRecipeDrafts),
            {"overlay.snapshot", "inspection.queries", "production.recipes", "recipe.exportProjectDraft",
             "project.import-copy", "project.setNote", "recipeDraft.legacyCensus", "recipeDraft.migrateLegacy"})},
      {"production jobs", [](HostState& s) { s.production_jobs = std::make_shared<ph::ProductionJobsService>(); },
       with(kAlways, {"production.useCase"})},
      {"unity licence without the Unity work lanes",
       [](HostState& s) { s.unity_license = std::make_shared<ph::UnityLicenseService>(); },
       with(kAlways, {"environment.unityLicense"})},
      {"unity licence with the Unity work lanes",
       [](HostState& s) {
         // The licence can be looked up with the service alone, but checking it also needs the
         // Unity work lanes, so the two entries are separate.
         auto license = std::make_shared<ph::UnityLicenseService>();
         license->unity_lanes = kiv::test::present_service<ph::UnityWorkLanes>();
         s.unity_license = license;
       },
       with(kAlways, {"environment.unityLicense", "environment.checkUnityLicense"})},
      {"production routes without their service",
       [](HostState& s) { s.yox_production_routes = std::make_shared<ph::YoxProductionRoutes>(); }, kAlways},
      {"production routes over the production service",
       [](HostState& s) {
         auto routes = std::make_shared<ph::YoxProductionRoutes>();
         routes->service = kiv::test::present_service<const ph::YoxProductionService>();
         s.yox_production_routes = routes;
       },
       with(kAlways, {"yox.production"})},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty state, so no service is carried over from the one before. The
    // expectations do not stop the loop, so one run reports all the cases that fail, each by its
    // name.
    HostState state;
    c.setup(state);
    const Value operations = ph::build_capability_operations(state);
    // Services change what an entry says, not whether it is listed: the table has the same size in
    // each case.
    EXPECT_EQ(operations.size(), ph::kCapabilityCount) << c.name;
    EXPECT_EQ(available_ids(operations), c.available) << c.name;
  }
}

// Each query once per table, and none of an absent owner's members.
TEST(CapabilityTable, QueriesAreAskedOncePerTable) {
  // The source is the one service set here, and it sits in an acquisition service without a
  // library. Building the table must still ask it, and must get past the packages backend and the
  // other owners that are absent.
  auto source = std::make_shared<kiv::test::FakeDependencyQueries>(true);
  auto acquisition = std::make_shared<ph::AcquisitionService>();
  acquisition->dependency_queries = source;
  HostState state;
  state.acquisition = acquisition;
  (void)ph::build_capability_operations(state);
  // Exactly one question means the answer is neither skipped because the library is missing nor
  // fetched again for another entry, so one table cannot hold two different answers from the
  // source.
  EXPECT_EQ(source->availability_checks, 1);
}

}  // namespace
