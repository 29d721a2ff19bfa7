/*
 * Turns the host's service handles into the availability list the front end receives. A fixed
 * order of operation ids is joined once per process with the method rows, which gives each id the
 * service behind it; the handles in the host state are read anew for each list into one flag per
 * service. The builder then walks the joined table and looks up the flags, so entries that share a
 * service agree within one list. The join reads no host state, so a new operation on an existing
 * service needs no new presence test.
 */
#include "provider-host/host/capability_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/download_service.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"
#include "provider-host/host/method_table.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/unity_license/license_service.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"

namespace kiv::provider_host {

namespace {

// The entries in the order the front end receives them. Each stands behind
// the methods whose rows name it (method_table.hpp); it is available exactly
// when the service those rows need is there.
constexpr std::array<std::string_view, kCapabilityCount> kCapabilityOrder = {
    "task.list",
    "environment.getSnapshot",
    "environment.checkNetwork",
    "environment.testWebsites",
    "environment.observeGameWindow",
    "environment.inspectManagerApps",
    "environment.observePlay",
    "tools.observeConnection",
    "tools.actConnection",
    "tools.observeInstaller",
    "tools.actInstaller",
    "environment.startPlay",
    "environment.stopPlay",
    "environment.planDeployment",
    "environment.executeDeployment",
    "environment.verifyEditor",
    "demo.task",
    "overlay.snapshot",
    "inspection.queries",
    "inspection.requestRun",
    "production.useCase",
    "production.recipes",
    "recipe.exportProjectDraft",
    "dependencies.queries",
    "catalog.ingestLibraryPage",
    "catalog.ingestOrdersPage",
    "catalog.beginLibrarySync",
    "catalog.finishLibrarySync",
    "catalog.librarySyncStatus",
    "library.beginDownload",
    "library.observeDownload",
    "library.downloadStatus",
    "library.list",
    "catalog.searchProducts",
    "catalog.enrichmentQueue",
    "catalog.beginEnrichment",
    "catalog.observeProduct",
    "library.importFolders",
    "library.entryMetadata",
    "library.updateEntryMetadata",
    "library.removeLocalEntries",
    "library.removalPreview",
    "library.removeFiles",
    "library.removalStatus",
    "library.pendingRemovals",
    "library.resolveRemoval",
    "recipeDraft.selectionStatus",
    "recipeDraft.materialsForLine",
    "recipeDraft.legacyCensus",
    "recipeDraft.migrateLegacy",
    "library.productFiles",
    "recipeDraft.list",
    "recipeDraft.get",
    "recipeDraft.save",
    "recipeDraft.addSelection",
    "project.import-copy",
    "project.setNote",
    "packages.query",
    "packages.listRepos",
    "packages.packageCatalog",
    "packages.removeOps",
    "packages.installOps",
    "packages.registerOps",
    "packages.repoOps",
    "packages.createOps",
    "packages.repoCatalogOps",
    "packages.templatesOps",
    "packages.repoLifecycleOps",
    "environment.listPlaySetups",
    "environment.getScenarioSop",
    "environment.checkScenarioEnvironment",
    "library.importPaths",
    "library.removeCards",
    "yox.production",
    "terms.getProduct",
    "terms.checkUse",
    "terms.refreshProduct",
    "terms.refreshLibrary",
    "environment.unityLicense",
    "environment.checkUnityLicense",
};

// One joined row. The id is a view of a string literal in the order table, so it stays valid for
// the whole run; the service is the index into the presence flags.
struct Capability {
  std::string_view operation_id;
  HostService service;
};

// Each entry with the service of the first method row that names it. An
// entry no row names is a fault of the tables (the capability table's tests
// check every entry).
const std::array<Capability, kCapabilityCount>& capabilities() {
  // Built on the first call and shared by later ones; the language runs this initialisation once
  // even when threads race for it. It reads the order table and the method rows but not the host
  // state, so it need not be rebuilt when a service comes or goes.
  static const std::array<Capability, kCapabilityCount> kCapabilities = [] {
    std::array<Capability, kCapabilityCount> table{};
    const std::span<const MethodDescription> rows = method_descriptions();
    // Going by position keeps the fixed order: "task.list" at index 0 lands in table[0] wherever
    // its row stands among the methods.
    for (std::size_t i = 0; i < kCapabilityCount; ++i) {
      // The first matching row decides the service. If several rows name one operation, a later
      // row with a different service has no effect here.
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const MethodDescription& described) {
        return described.operation == kCapabilityOrder[i];
      });
      // Has to come before the row is read, because the end iterator has no service to
      // dereference. An id misspelt in the order table ends here when the first list is built,
      // instead of passing as an unavailable entry.
      if (row == rows.end()) fatal("a capability entry stands behind no method");
      table[i] = {kCapabilityOrder[i], row->service};
    }
    return table;
  }();
  return kCapabilities;
}

using CapabilityServicePresence = std::array<bool, static_cast<std::size_t>(HostService::Count)>;

// Whether each service is there, each query asked once; a service's queries
// only when it and its owner are present.
CapabilityServicePresence evaluate_services(const HostState& state) {
  using S = HostService;
  // Starts all false, so a service that gets no line below is reported as absent.
  CapabilityServicePresence present{};
  // The enum value is the index, so each service has to lie below Count, which sizes the array.
  auto set = [&present](S service, bool value) { present[static_cast<std::size_t>(service)] = value; };
  // Borrowed pointers that are good only while the state keeps its services; none of them outlives
  // this call.
  const EnvironmentService* environment = state.environment.get();
  const ProductionRecordsService* records = state.production_records.get();
  // The plan service is reached only through the production records, so without those every flag
  // that tests plans is false too.
  const PlanService* plans = records != nullptr ? records->plans.get() : nullptr;
  const AcquisitionService* acquisition = state.acquisition.get();
  // The shared first half of the catalog, import, removal and draft tests: an acquisition service
  // without its library does not count. In the tests below the order of the && terms matters,
  // since a handle is tested for null before it is followed and is_available is asked last. One
  // handle can split two services: with library_downloads set and downloads null,
  // LibraryDownloadStatus is present and LibraryDownloads is not.
  const bool library = acquisition != nullptr && acquisition->library != nullptr;
  set(S::Host, true);
  set(S::NetworkProbe, state.network_probe != nullptr);
  set(S::ManagerApps, environment != nullptr && environment->clock != nullptr);
  set(S::PlaySessions, state.play_sessions != nullptr);
  set(S::ToolSessions, state.tool_sessions != nullptr);
  set(S::Deployment, environment != nullptr && environment->deployment_service != nullptr);
  set(S::ScenarioGuides, state.scenario_guides != nullptr);
  set(S::ScenarioPlanner, state.scenario_planner != nullptr);
  set(S::ProductionRecords, records != nullptr);
  set(S::Inspections, plans != nullptr);
  set(S::InspectionRuns, plans != nullptr && plans->task_runtime != nullptr);
  set(S::ProductionJobs, state.production_jobs != nullptr);
  set(S::RecipeDocuments, plans != nullptr && plans->recipes != nullptr);
  set(S::ProjectDraftExport, records != nullptr && records->project_draft_exporter != nullptr &&
                                 state.projects != nullptr && records->project_draft_exporter->is_available());
  set(S::DependencyQueries, acquisition != nullptr && acquisition->dependency_queries != nullptr &&
                                acquisition->dependency_queries->is_available());
  set(S::Catalog, library);
  set(S::CatalogEnrichment, library && acquisition->catalog_enrichment != nullptr);
  set(S::LibraryDownloads, state.library_downloads != nullptr && state.downloads != nullptr);
  set(S::LibraryDownloadStatus, state.library_downloads != nullptr);
  set(S::LibraryViews, state.library_views != nullptr && state.library_views->downloads != nullptr &&
                           state.library_views->downloads->library_store != nullptr);
  set(S::LibraryRecords, library);
  set(S::LibraryImports, library && acquisition->runtime != nullptr);
  set(S::LibraryRemoval, library && state.library_downloads != nullptr);
  set(S::RecipeDrafts, library && acquisition->recipe_drafts != nullptr);
  set(S::LegacyRecipeDocuments,
      library && acquisition->recipe_drafts != nullptr && plans != nullptr && plans->recipes != nullptr);
  set(S::Projects, state.projects != nullptr);
  // With either handle missing, the whole packages group keeps its initial false and the backend
  // is never asked. With both, Packages is true even if the backend supports none of the
  // operations, while each narrower flag follows its own answer.
  if (state.packages_backend != nullptr && state.packages_context != nullptr) {
    const project_manager::PackagesBackend& packages = *state.packages_backend;
    // Taken once, so that the create, install and remove flags come from the same answer.
    const project_manager::ProjectCapabilities project = packages.project_capabilities();
    set(S::Packages, true);
    set(S::PackagesQueries, packages.supports_queries());
    set(S::PackagesCreate, project.create_project);
    set(S::PackagesInstall, project.install);
    set(S::PackagesRemove, project.remove);
    set(S::PackagesRegister, packages.supports_register());
    set(S::PackagesRepoOps, packages.repository_set_capabilities().any());
    set(S::PackagesRepoCatalog, packages.supports_repo_catalog());
    set(S::PackagesTemplates, packages.supports_templates());
    set(S::PackagesRepoLifecycle, packages.repository_lifecycle_capabilities().any());
  }
  set(S::YoxProduction, state.yox_production_routes != nullptr && state.yox_production_routes->service);
  set(S::Terms, acquisition != nullptr && acquisition->terms != nullptr);
  set(S::UnityLicense, state.unity_license != nullptr);
  set(S::UnityLicenseCheck, state.unity_license != nullptr && state.unity_license->unity_lanes != nullptr);
  // The services of methods without an entry.
  set(S::Downloads, state.downloads != nullptr && state.downloads->library != nullptr);
  set(S::Warehouse, library && acquisition->runtime != nullptr);
  set(S::Plans, plans != nullptr);
  set(S::ReleaseHandoff, records != nullptr && records->release_handoff != nullptr);
  return present;
}

// Both kinds of entry start from this one, which keeps their two common members alike.
json::Value entry(std::string_view operation_id, bool available) {
  json::Value value = json::Value::object();
  value["operationId"] = std::string(operation_id);
  value["availability"] = available ? "available" : "unavailable";
  return value;
}

}  // namespace

// An available entry has just the two plain members; an unavailable one gets a third, the reason.
// The caller decides the availability, so no host state is read here.
json::Value deployment_capability_entry(bool available, std::string_view operation_id) {
  json::Value value = entry(operation_id, available);
  if (!available) {
    // Going through the envelope builder gives the reason the form of the error in an ordinary
    // error response. The two ids are fixed text because no request is being answered.
    json::Value envelope = build_error_response_envelope(
        "capability", "corr-capability-deployment", "kiv.deployment.unavailable",
        "errors.deployment.failed", "unavailable", {});
    // Only the error object is kept; the envelope is a local that ends here, so the object can be
    // moved out instead of copied.
    value["reason"] = std::move(envelope["error"]);
  }
  return value;
}

// With every handle null only Host is present, so just the entries whose service is Host come out
// available, yet the list still has its full length. An entry is marked unavailable, never left
// out.
json::Value build_capability_operations(const HostState& state) {
  const CapabilityServicePresence present = evaluate_services(state);
  json::Value operations = json::Value::array();
  for (const Capability& capability : capabilities()) {
    const bool available = present[static_cast<std::size_t>(capability.service)];
    // The planner shares the deployment reason although its presence is tested on its own handle:
    // an absent planner is reported with the deployment code even while the deployment service is
    // there.
    if (capability.service == HostService::Deployment || capability.service == HostService::ScenarioPlanner) {
      operations.push_back(deployment_capability_entry(available, capability.operation_id));
    } else {
      operations.push_back(entry(capability.operation_id, available));
    }
  }
  return operations;
}

}  // namespace kiv::provider_host
