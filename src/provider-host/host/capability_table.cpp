#include "provider-host/host/capability_table.hpp"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "project-manager/packages_backend/packages_backend.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

// When an entry is available.
enum class Rule : std::uint8_t {
  Always,
  Environment,
  Deployment,  // Environment, with "reason" when unavailable
  Orchestration,
  OrchestrationWithAcquisitionRuntime,
  ProjectDraftExport,
  ProductionUseCase,
  Acquisition,
  Terms,
  AcquisitionAndDownloads,
  AcquisitionAndOrchestration,
  DependencyQueries,
  Projects,
  Packages,
  PackagesQueries,
  PackagesRemove,
  PackagesInstall,
  PackagesCreate,
  PackagesRegister,
  PackagesRepoOps,
  PackagesRepoCatalog,
  PackagesTemplates,
  PackagesRepoLifecycle,
  YoxProduction,
  UnityLicense,
  Count,
};

struct Capability {
  std::string_view operation_id;
  Rule rule;
};

// The table, in the order the front end receives it.
constexpr std::array<Capability, kCapabilityCount> kCapabilities = {{
    {"task.list", Rule::Always},
    {"environment.getSnapshot", Rule::Always},
    {"environment.checkNetwork", Rule::Environment},
    {"environment.testWebsites", Rule::Environment},
    {"environment.observeGameWindow", Rule::Always},
    {"environment.inspectManagerApps", Rule::Environment},
    {"environment.observePlay", Rule::Environment},
    {"tools.observeConnection", Rule::Environment},
    {"tools.actConnection", Rule::Environment},
    {"tools.observeInstaller", Rule::Environment},
    {"tools.actInstaller", Rule::Environment},
    {"environment.startPlay", Rule::Environment},
    {"environment.stopPlay", Rule::Environment},
    {"environment.planDeployment", Rule::Deployment},
    {"environment.executeDeployment", Rule::Deployment},
    {"environment.verifyEditor", Rule::Always},
    {"demo.task", Rule::Always},
    {"overlay.snapshot", Rule::Orchestration},
    {"inspection.queries", Rule::Orchestration},
    {"inspection.requestRun", Rule::OrchestrationWithAcquisitionRuntime},
    {"production.useCase", Rule::ProductionUseCase},
    {"production.recipes", Rule::Orchestration},
    {"recipe.exportProjectDraft", Rule::ProjectDraftExport},
    {"dependencies.queries", Rule::DependencyQueries},
    {"catalog.ingestLibraryPage", Rule::Acquisition},
    {"catalog.ingestOrdersPage", Rule::Acquisition},
    {"catalog.beginLibrarySync", Rule::Acquisition},
    {"catalog.finishLibrarySync", Rule::Acquisition},
    {"catalog.librarySyncStatus", Rule::Acquisition},
    {"library.beginDownload", Rule::AcquisitionAndDownloads},
    {"library.observeDownload", Rule::AcquisitionAndDownloads},
    {"library.downloadStatus", Rule::Acquisition},
    {"library.list", Rule::Acquisition},
    {"catalog.searchProducts", Rule::Acquisition},
    {"catalog.enrichmentQueue", Rule::Acquisition},
    {"catalog.beginEnrichment", Rule::Acquisition},
    {"catalog.observeProduct", Rule::Acquisition},
    {"library.importFolders", Rule::Acquisition},
    {"library.entryMetadata", Rule::Acquisition},
    {"library.updateEntryMetadata", Rule::Acquisition},
    {"library.removeLocalEntries", Rule::Acquisition},
    {"library.removalPreview", Rule::Acquisition},
    {"library.removeFiles", Rule::Acquisition},
    {"library.removalStatus", Rule::Acquisition},
    {"library.pendingRemovals", Rule::Acquisition},
    {"library.resolveRemoval", Rule::Acquisition},
    {"recipeDraft.selectionStatus", Rule::Acquisition},
    {"recipeDraft.materialsForLine", Rule::Acquisition},
    {"recipeDraft.legacyCensus", Rule::AcquisitionAndOrchestration},
    {"recipeDraft.migrateLegacy", Rule::AcquisitionAndOrchestration},
    {"library.productFiles", Rule::Acquisition},
    {"recipeDraft.list", Rule::Acquisition},
    {"recipeDraft.get", Rule::Acquisition},
    {"recipeDraft.save", Rule::Acquisition},
    {"recipeDraft.addSelection", Rule::Acquisition},
    {"project.import-copy", Rule::Projects},
    {"project.setNote", Rule::Projects},
    {"packages.query", Rule::Packages},
    {"packages.listRepos", Rule::PackagesQueries},
    {"packages.packageCatalog", Rule::PackagesQueries},
    {"packages.removeOps", Rule::PackagesRemove},
    {"packages.installOps", Rule::PackagesInstall},
    {"packages.registerOps", Rule::PackagesRegister},
    {"packages.repoOps", Rule::PackagesRepoOps},
    {"packages.createOps", Rule::PackagesCreate},
    {"packages.repoCatalogOps", Rule::PackagesRepoCatalog},
    {"packages.templatesOps", Rule::PackagesTemplates},
    {"packages.repoLifecycleOps", Rule::PackagesRepoLifecycle},
    {"environment.listPlaySetups", Rule::Always},
    {"environment.getScenarioSop", Rule::Always},
    {"environment.checkScenarioEnvironment", Rule::Deployment},
    {"library.importPaths", Rule::Acquisition},
    {"library.removeCards", Rule::Acquisition},
    {"yox.production", Rule::YoxProduction},
    {"terms.getProduct", Rule::Terms},
    {"terms.checkUse", Rule::Terms},
    {"terms.refreshProduct", Rule::Terms},
    {"terms.refreshLibrary", Rule::Terms},
    {"environment.unityLicense", Rule::UnityLicense},
    {"environment.checkUnityLicense", Rule::YoxProduction},
}};

using RuleValues = std::array<bool, static_cast<std::size_t>(Rule::Count)>;


// Every rule's value, each query asked once; a service's queries only when
// it and its owner are present.
RuleValues evaluate_rules(const HostState& state) {
  RuleValues holds{};
  auto set = [&holds](Rule rule, bool value) { holds[static_cast<std::size_t>(rule)] = value; };
  const bool environment = state.environment != nullptr;
  const ProductionRecordsService* orchestration = state.production_records.get();
  const AcquisitionService* acquisition = state.acquisition.get();
  set(Rule::Always, true);
  set(Rule::Environment, environment);
  set(Rule::Deployment, environment);
  set(Rule::Orchestration, orchestration != nullptr);
  set(Rule::OrchestrationWithAcquisitionRuntime,
      orchestration != nullptr && orchestration->acquisition_runtime != nullptr);
  set(Rule::ProjectDraftExport, orchestration != nullptr &&
                                    orchestration->project_draft_exporter != nullptr &&
                                    orchestration->project_draft_exporter->is_available());
  set(Rule::ProductionUseCase, state.production_jobs != nullptr);
  set(Rule::Acquisition, acquisition != nullptr);
  set(Rule::Terms, acquisition != nullptr && acquisition->terms != nullptr);
  set(Rule::AcquisitionAndDownloads, acquisition != nullptr && state.downloads != nullptr);
  set(Rule::AcquisitionAndOrchestration, acquisition != nullptr && orchestration != nullptr);
  set(Rule::DependencyQueries, acquisition != nullptr && acquisition->dependency_queries != nullptr &&
                                   acquisition->dependency_queries->is_available());
  set(Rule::Projects, state.projects != nullptr);
  if (const project_manager::PackagesBackend* packages = state.packages_backend.get()) {
    const project_manager::ProjectCapabilities project = packages->project_capabilities();
    set(Rule::Packages, true);
    set(Rule::PackagesQueries, packages->supports_queries());
    set(Rule::PackagesCreate, project.create_project);
    set(Rule::PackagesInstall, project.install);
    set(Rule::PackagesRemove, project.remove);
    set(Rule::PackagesRegister, packages->supports_register());
    set(Rule::PackagesRepoOps, packages->repository_set_capabilities().any());
    set(Rule::PackagesRepoCatalog, packages->supports_repo_catalog());
    set(Rule::PackagesTemplates, packages->supports_templates());
    set(Rule::PackagesRepoLifecycle, packages->repository_lifecycle_capabilities().any());
  }
  set(Rule::YoxProduction, state.yox_production != nullptr);
  set(Rule::UnityLicense, state.unity_license != nullptr);
  return holds;
}

json::Value entry(std::string_view operation_id, bool available) {
  json::Value value = json::Value::object();
  value["operationId"] = std::string(operation_id);
  value["availability"] = available ? "available" : "unavailable";
  return value;
}

}  // namespace

json::Value deployment_capability_entry(const EnvironmentService* environment,
                                        std::string_view operation_id) {
  json::Value value = entry(operation_id, environment != nullptr);
  if (environment == nullptr) {
    json::Value envelope = build_error_response_envelope(
        "capability", "corr-capability-deployment", "kiv.deployment.unavailable",
        "errors.deployment.failed", "unavailable", {});
    value["reason"] = std::move(envelope["error"]);
  }
  return value;
}

json::Value build_capability_operations(const HostState& state) {
  const RuleValues holds = evaluate_rules(state);
  json::Value operations = json::Value::array();
  for (const Capability& capability : kCapabilities) {
    if (capability.rule == Rule::Deployment) {
      operations.push_back(deployment_capability_entry(state.environment.get(), capability.operation_id));
    } else {
      operations.push_back(entry(capability.operation_id, holds[static_cast<std::size_t>(capability.rule)]));
    }
  }
  return operations;
}

}  // namespace kiv::provider_host
