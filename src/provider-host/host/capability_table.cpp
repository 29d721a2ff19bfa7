#include "provider-host/host/capability_table.hpp"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "acquisition/download_service.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/unity_license/license_service.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"

namespace kiv::provider_host {

namespace {

// The service that answers the methods an entry stands for. An entry is
// available exactly when its service is there: each check in
// `evaluate_services` reads the handles that the service's handler reads
// before it answers its family's "unavailable" error, so a service that the
// start-up builds makes its entries available without a change here.
enum class CapabilityService : std::uint8_t {
  Host,                   // the host's own methods, the game window and the tasks: always there
  NetworkProbe,           // "environment.checkNetwork", "environment.testWebsites"
  ManagerApps,            // "environment.inspectManagerApps"
  PlaySessions,           // "environment.observePlay", "environment.startPlay", "environment.stopPlay"
  ToolSessions,           // the "tools." methods
  Deployment,             // "environment.planDeployment", "environment.executeDeployment"
  ScenarioGuides,         // "environment.listPlaySetups", "environment.getScenarioSop"
  ScenarioPlanner,        // "environment.checkScenarioEnvironment"
  ProductionRecords,      // "overlay.getSnapshot"
  Inspections,            // "inspection.list", "inspection.get"
  InspectionRuns,         // "inspection.requestRun"
  ProductionJobs,         // the "production." methods
  RecipeDocuments,        // "recipe.get", "recipe.list", "recipe.save"
  ProjectDraftExport,     // "recipe.exportProjectDraft"
  DependencyQueries,      // the "dependencies." methods
  Catalog,                // the page ingests, library syncs and search of "catalog."
  CatalogEnrichment,      // "catalog.enrichmentQueue", "catalog.beginEnrichment", "catalog.observeProduct"
  LibraryDownloads,       // "library.beginDownload", "library.observeDownload"
  LibraryDownloadStatus,  // "library.downloadStatus"
  LibraryViews,           // "library.list", "library.productFiles"
  LibraryRecords,         // "library.removeCards", the entry metadata and local entry removal
  LibraryImports,         // "library.importFolders", "library.importPaths", "library.importGroups"
  LibraryRemoval,         // "library.removalPreview", ".removeFiles", ".removalStatus", ...
  RecipeDrafts,           // the "recipeDraft." store and selection methods
  LegacyRecipeDocuments,  // "recipeDraft.legacyCensus", "recipeDraft.migrateLegacy"
  Projects,               // the "project." methods
  Packages,               // the "packages." methods, each group behind its backend probe:
  PackagesQueries,
  PackagesRemove,
  PackagesInstall,
  PackagesCreate,
  PackagesRegister,
  PackagesRepoOps,
  PackagesRepoCatalog,
  PackagesTemplates,
  PackagesRepoLifecycle,
  YoxProduction,          // the "yox.production." methods
  Terms,                  // the "terms." methods
  UnityLicense,           // "environment.unityLicense"
  UnityLicenseCheck,      // "environment.checkUnityLicense"
  Count,
};

struct Capability {
  std::string_view operation_id;
  CapabilityService service;
};

// The table, in the order the front end receives it.
constexpr std::array<Capability, kCapabilityCount> kCapabilities = {{
    {"task.list", CapabilityService::Host},
    {"environment.getSnapshot", CapabilityService::Host},
    {"environment.checkNetwork", CapabilityService::NetworkProbe},
    {"environment.testWebsites", CapabilityService::NetworkProbe},
    {"environment.observeGameWindow", CapabilityService::Host},
    {"environment.inspectManagerApps", CapabilityService::ManagerApps},
    {"environment.observePlay", CapabilityService::PlaySessions},
    {"tools.observeConnection", CapabilityService::ToolSessions},
    {"tools.actConnection", CapabilityService::ToolSessions},
    {"tools.observeInstaller", CapabilityService::ToolSessions},
    {"tools.actInstaller", CapabilityService::ToolSessions},
    {"environment.startPlay", CapabilityService::PlaySessions},
    {"environment.stopPlay", CapabilityService::PlaySessions},
    {"environment.planDeployment", CapabilityService::Deployment},
    {"environment.executeDeployment", CapabilityService::Deployment},
    {"environment.verifyEditor", CapabilityService::Host},
    {"demo.task", CapabilityService::Host},
    {"overlay.snapshot", CapabilityService::ProductionRecords},
    {"inspection.queries", CapabilityService::Inspections},
    {"inspection.requestRun", CapabilityService::InspectionRuns},
    {"production.useCase", CapabilityService::ProductionJobs},
    {"production.recipes", CapabilityService::RecipeDocuments},
    {"recipe.exportProjectDraft", CapabilityService::ProjectDraftExport},
    {"dependencies.queries", CapabilityService::DependencyQueries},
    {"catalog.ingestLibraryPage", CapabilityService::Catalog},
    {"catalog.ingestOrdersPage", CapabilityService::Catalog},
    {"catalog.beginLibrarySync", CapabilityService::Catalog},
    {"catalog.finishLibrarySync", CapabilityService::Catalog},
    {"catalog.librarySyncStatus", CapabilityService::Catalog},
    {"library.beginDownload", CapabilityService::LibraryDownloads},
    {"library.observeDownload", CapabilityService::LibraryDownloads},
    {"library.downloadStatus", CapabilityService::LibraryDownloadStatus},
    {"library.list", CapabilityService::LibraryViews},
    {"catalog.searchProducts", CapabilityService::Catalog},
    {"catalog.enrichmentQueue", CapabilityService::CatalogEnrichment},
    {"catalog.beginEnrichment", CapabilityService::CatalogEnrichment},
    {"catalog.observeProduct", CapabilityService::CatalogEnrichment},
    {"library.importFolders", CapabilityService::LibraryImports},
    {"library.entryMetadata", CapabilityService::LibraryRecords},
    {"library.updateEntryMetadata", CapabilityService::LibraryRecords},
    {"library.removeLocalEntries", CapabilityService::LibraryRecords},
    {"library.removalPreview", CapabilityService::LibraryRemoval},
    {"library.removeFiles", CapabilityService::LibraryRemoval},
    {"library.removalStatus", CapabilityService::LibraryRemoval},
    {"library.pendingRemovals", CapabilityService::LibraryRemoval},
    {"library.resolveRemoval", CapabilityService::LibraryRemoval},
    {"recipeDraft.selectionStatus", CapabilityService::RecipeDrafts},
    {"recipeDraft.materialsForLine", CapabilityService::RecipeDrafts},
    {"recipeDraft.legacyCensus", CapabilityService::LegacyRecipeDocuments},
    {"recipeDraft.migrateLegacy", CapabilityService::LegacyRecipeDocuments},
    {"library.productFiles", CapabilityService::LibraryViews},
    {"recipeDraft.list", CapabilityService::RecipeDrafts},
    {"recipeDraft.get", CapabilityService::RecipeDrafts},
    {"recipeDraft.save", CapabilityService::RecipeDrafts},
    {"recipeDraft.addSelection", CapabilityService::RecipeDrafts},
    {"project.import-copy", CapabilityService::Projects},
    {"project.setNote", CapabilityService::Projects},
    {"packages.query", CapabilityService::Packages},
    {"packages.listRepos", CapabilityService::PackagesQueries},
    {"packages.packageCatalog", CapabilityService::PackagesQueries},
    {"packages.removeOps", CapabilityService::PackagesRemove},
    {"packages.installOps", CapabilityService::PackagesInstall},
    {"packages.registerOps", CapabilityService::PackagesRegister},
    {"packages.repoOps", CapabilityService::PackagesRepoOps},
    {"packages.createOps", CapabilityService::PackagesCreate},
    {"packages.repoCatalogOps", CapabilityService::PackagesRepoCatalog},
    {"packages.templatesOps", CapabilityService::PackagesTemplates},
    {"packages.repoLifecycleOps", CapabilityService::PackagesRepoLifecycle},
    {"environment.listPlaySetups", CapabilityService::ScenarioGuides},
    {"environment.getScenarioSop", CapabilityService::ScenarioGuides},
    {"environment.checkScenarioEnvironment", CapabilityService::ScenarioPlanner},
    {"library.importPaths", CapabilityService::LibraryImports},
    {"library.removeCards", CapabilityService::LibraryRecords},
    {"yox.production", CapabilityService::YoxProduction},
    {"terms.getProduct", CapabilityService::Terms},
    {"terms.checkUse", CapabilityService::Terms},
    {"terms.refreshProduct", CapabilityService::Terms},
    {"terms.refreshLibrary", CapabilityService::Terms},
    {"environment.unityLicense", CapabilityService::UnityLicense},
    {"environment.checkUnityLicense", CapabilityService::UnityLicenseCheck},
}};

using CapabilityServicePresence = std::array<bool, static_cast<std::size_t>(CapabilityService::Count)>;

// Whether each service is there, each query asked once; a service's queries
// only when it and its owner are present.
CapabilityServicePresence evaluate_services(const HostState& state) {
  using S = CapabilityService;
  CapabilityServicePresence present{};
  auto set = [&present](S service, bool value) { present[static_cast<std::size_t>(service)] = value; };
  const EnvironmentService* environment = state.environment.get();
  const ProductionRecordsService* records = state.production_records.get();
  const PlanService* plans = records != nullptr ? records->plans.get() : nullptr;
  const AcquisitionService* acquisition = state.acquisition.get();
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
  if (state.packages_backend != nullptr && state.packages_context != nullptr) {
    const project_manager::PackagesBackend& packages = *state.packages_backend;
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
  return present;
}

json::Value entry(std::string_view operation_id, bool available) {
  json::Value value = json::Value::object();
  value["operationId"] = std::string(operation_id);
  value["availability"] = available ? "available" : "unavailable";
  return value;
}

}  // namespace

json::Value deployment_capability_entry(bool available, std::string_view operation_id) {
  json::Value value = entry(operation_id, available);
  if (!available) {
    json::Value envelope = build_error_response_envelope(
        "capability", "corr-capability-deployment", "kiv.deployment.unavailable",
        "errors.deployment.failed", "unavailable", {});
    value["reason"] = std::move(envelope["error"]);
  }
  return value;
}

json::Value build_capability_operations(const HostState& state) {
  const CapabilityServicePresence present = evaluate_services(state);
  json::Value operations = json::Value::array();
  for (const Capability& capability : kCapabilities) {
    const bool available = present[static_cast<std::size_t>(capability.service)];
    if (capability.service == CapabilityService::Deployment ||
        capability.service == CapabilityService::ScenarioPlanner) {
      operations.push_back(deployment_capability_entry(available, capability.operation_id));
    } else {
      operations.push_back(entry(capability.operation_id, available));
    }
  }
  return operations;
}

}  // namespace kiv::provider_host
