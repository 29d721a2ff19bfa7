// The services of later subsystems as the application routes, the task
// methods and the capability table see them: only the side-effect-free
// queries and the few operations those handlers call. The subsystems that
// own a service implement these interfaces; tests give fakes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "acquisition/acquisition_settings.hpp"
#include "common/result.hpp"
#include "provider-host/params/dependency_params.hpp"
#include "provider-host/protocol/dispatch_outcome.hpp"
#include "provider-host/records/dependency_records.hpp"
#include "provider-host/records/project_draft_records.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::acquisition::recipe_draft {
class RecipeDraftStore;
}

namespace kiv::orchestrator {
class TaskRuntime;
class ProductionService;
class Clock;
}
namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}
namespace kiv::acquisition::warehouse {
class VpmGenerationService;
}

namespace kiv::zov_store {
class ZovStore;
}
namespace kiv::acquisition::description_dependencies {
class TermsLinkFinder;
}
namespace kiv::acquisition::terms_refresh {
struct TermsRefreshService;
}

namespace kiv::provider_host {

// The production line engine's service (orchestrator/yox_production).
using YoxProductionService = orchestrator::ProductionService;
// Services whose presence is all the handlers here read; their members come
// with their own subsystems.
// The plan, job and record families' stores and runners (plan_routes).
struct PlanService;

// A refusal of the dependency query service: the route answers with exactly
// this code, message key and category.
struct DependencyQueryRefusal {
  std::string code;
  std::string message_key;
  std::string category;
};

// Reading the dependency observations of the library database for the
// "dependencies." methods. Shared with the dispatcher's thread: an
// implementation guards its own data.
class DependencyQueryService {
 public:
  virtual ~DependencyQueryService() = default;
  // Whether lookups can be served now. No side effects.
  virtual bool is_available() const = 0;
  // The observations of one product ("booth:" and digits), none when the
  // product is unknown, or a refusal.
  virtual Result<std::optional<DependenciesListByProductResultV05>, DependencyQueryRefusal>
  list_by_product(std::string_view product_id) const = 0;
  // One page of the observations that match the parameters, or a refusal.
  virtual Result<DependenciesLookupResultV05, DependencyQueryRefusal> lookup(
      const DependenciesLookupParams& params) const = 0;
};

// The handler of the product-enrichment methods ("catalog.enrichmentQueue",
// "catalog.beginEnrichment", "catalog.observeProduct"): answers one complete
// response envelope of its own.
class CatalogEnrichmentHandler {
 public:
  virtual ~CatalogEnrichmentHandler() = default;
  virtual json::Value handle_catalog_enrichment_request(std::string_view method, const json::Value& payload,
                                                        std::string_view request_id,
                                                        std::string_view correlation_id) const = 0;
};

// The library download batches of the acquisition services.
class LibraryDownloadBatches {
 public:
  virtual ~LibraryDownloadBatches() = default;
  // Cancels the batch task `task_id` (a "library-download-" id): its files
  // still queued or under way are marked cancelled. Failures are not
  // reported.
  virtual void cancel_library_download_batch(std::string_view task_id) = 0;
};

// The library acquisition services: the library database and what the
// catalog, dependencies, library, warehouse and downloads routes reach
// through it. Built at start-up from the library configuration, or absent
// for the life of the process.
struct AcquisitionService {
  // The library data root.
  std::filesystem::path data_root;
  // The marketplace hosts submitted pages are checked against.
  acquisition::AcquisitionSettings settings;
  std::shared_ptr<zov_store::ZovStore> library;
  // The configured default artifact mode, used when the library database
  // stores no global default: set "generate_vpm", clear
  // "use_original_unitypackage".
  bool default_artifact_mode_generate_vpm = false;
  std::shared_ptr<const DependencyQueryService> dependency_queries;  // optional
  std::shared_ptr<LibraryDownloadBatches> library_downloads;          // optional
  // The copy-writes lock and the kept listing of the stored copies, under
  // which the deletion of originals checks and deletes each file (optional).
  std::shared_ptr<acquisition::library_download::LibraryDownloadService> stored_copies;
  // Finds licence-terms links in descriptions (optional).
  std::shared_ptr<const acquisition::description_dependencies::TermsLinkFinder> terms_links;
  // The product-enrichment methods (optional: without it they answer
  // "kiv.catalog.unavailable").
  std::shared_ptr<const CatalogEnrichmentHandler> catalog_enrichment;
  // Starts the reconciliation of stored library copies after a successful
  // library sync, keyed "sync:" and the run id (optional). A failure answers
  // the catalog store failure instead of the finish.
  std::function<Result<void, std::string>(std::string_view key)> reconcile_sources;
  // The runtime of the warehouse tasks (imports, generation, deletion of
  // originals, adoption of downloads) and the clock that stamps their
  // records. Without a runtime the warehouse family and the library imports
  // answer "unavailable".
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<const orchestrator::Clock> clock;
  // Builds VPM packages from imported unity packages (optional: without it
  // "autoGenerate" and "warehouse.generateVpm" answer "unavailable").
  std::shared_ptr<acquisition::warehouse::VpmGenerationService> vpm_generation;
  // The recipe drafts of the "recipeDraft." methods, in
  // "recipe-selection-drafts" beside the data root; the data root is the
  // managed storage root their library checks run against.
  std::shared_ptr<acquisition::recipe_draft::RecipeDraftStore> recipe_drafts;
  // The licence-terms service of the "terms." methods: refresh tasks on the
  // runtime above, terms reads and use checks on the library (optional:
  // without it those methods answer "kiv.terms.unavailable").
  std::shared_ptr<const acquisition::terms_refresh::TermsRefreshService> terms;
};

// The project-draft exporter of the production records service.
class ProjectDraftExporter {
 public:
  virtual ~ProjectDraftExporter() = default;
  // Whether a project draft can be exported now. No side effects.
  virtual bool is_available() const = 0;
  // The draft of the project folder at `project_path` (as given), or the
  // error the route answers with its code, message key and category.
  virtual Result<ProjectDraftDocumentV01, orchestrator::AppErrorV1> export_project_draft(
      std::string_view project_path) const = 0;
};

// The approved-plan store and the build-record store, read from disk.
class ProductionRecordStores {
 public:
  virtual ~ProductionRecordStores() = default;
  // Every stored approved plan as a JSON document, in ascending plan id;
  // a store folder that does not exist is an empty list.
  virtual Result<std::vector<json::Value>, std::string> list_approved_plan_documents() const = 0;
  // Every stored build record as a JSON document, in ascending build id;
  // a store folder that does not exist is an empty list.
  virtual Result<std::vector<json::Value>, std::string> list_build_record_documents() const = 0;
};

// Opening the Unity Editor on a finished build, for its release or for an
// inspection.
enum class ReleaseHandoffMode { Handoff, Inspection };

// What a checked hand-off request found: the build, its record, its project
// and the Editor that opens it.
struct ReleaseHandoffContext {
  std::string build_id;
  json::Value record;
  std::string project_path;
  std::string editor_path;
  // The record's project, the chosen Editor's version and flag.
  std::string project_id;
  std::string editor_version;
  std::uint8_t editor_flag = 0;
};

class ReleaseHandoff {
 public:
  virtual ~ReleaseHandoff() = default;
  // Loads the build record of `build_id`, checks in hand-off mode that its
  // state allows a release and resolves the Editor: the context, or the
  // finished error envelope.
  virtual std::variant<ReleaseHandoffContext, json::Value> resolve_release_handoff(
      std::string_view build_id, ReleaseHandoffMode mode, std::string_view request_id,
      std::string_view correlation_id) const = 0;
  // Accepts the task that opens the Editor on the build with the mode's
  // hand-off document; answers its receipt {"schemaVersion":"0.2",
  // "operation","taskId","correlationId"} (possibly followed by its event)
  // or the refusal.
  virtual DispatchOutcome start_release_handoff_task(ReleaseHandoffContext context,
                                                     std::string_view request_id,
                                                     std::string_view correlation_id,
                                                     std::string_view operation,
                                                     ReleaseHandoffMode mode) = 0;
};

// The production plan and build-record service.
struct ProductionRecordsService {
  std::shared_ptr<const ProductionRecordStores> stores;
  std::shared_ptr<ReleaseHandoff> release_handoff;
  std::shared_ptr<const ProjectDraftExporter> project_draft_exporter;  // optional
  // The acquisition services' task runtime: present exactly when this
  // service was built while the acquisition services existed.
  std::shared_ptr<orchestrator::TaskRuntime> acquisition_runtime;
  // The stores and runners of "plan.", "job." and "record."; without it
  // those families answer "unavailable".
  std::shared_ptr<const PlanService> plans;
};

}  // namespace kiv::provider_host
