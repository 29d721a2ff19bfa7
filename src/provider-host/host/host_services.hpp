// The services of later subsystems as the application routes, the task
// methods and the capability table see them: only the side-effect-free
// queries and the few operations those handlers call. The subsystems that
// own a service implement these interfaces; tests give fakes.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "provider-host/protocol/dispatch_outcome.hpp"

namespace kiv::orchestrator {
class TaskRuntime;
class ProductionService;
}

namespace kiv::provider_host {

// The production line engine's service (orchestrator/yox_production).
using YoxProductionService = orchestrator::ProductionService;
// Services whose presence is all the handlers here read; their members come
// with their own subsystems.
// The plan, job and record families' stores and runners (plan_routes).
struct PlanService;

// The dependency-observation source of the acquisition services.
class DependencySource {
 public:
  virtual ~DependencySource() = default;
  // Whether dependency lookups can be served now. No side effects.
  virtual bool is_enabled() const = 0;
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

// The library acquisition services.
struct AcquisitionService {
  std::shared_ptr<const DependencySource> dependency_source;  // optional
  std::shared_ptr<LibraryDownloadBatches> library_downloads;
};

// The project-draft exporter of the production records service.
class ProjectDraftExporter {
 public:
  virtual ~ProjectDraftExporter() = default;
  // Whether a project draft can be exported now. No side effects.
  virtual bool is_available() const = 0;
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
