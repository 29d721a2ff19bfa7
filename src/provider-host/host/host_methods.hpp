// The host methods family: every request method that no other family
// claims, the empty method included. Known methods are served here; any
// other method is answered "kiv.provider.unknown_method".
#pragma once

#include <functional>

#include "orchestrator/sqlite_task_store/task_store_error.hpp"
#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/host_tasks.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::orchestrator {
struct StoredTask;
}

namespace kiv::provider_host {

struct AcquisitionService;
class LibraryDownloadBatches;
struct ProductionJobsService;
struct DownloadIntentService;
struct EnvironmentService;
class EditorVerifier;
struct ProductionRecordsService;

// What the family's handlers are given: the host's tasks, the two readings
// that look at every service of the host (a task's snapshot and the
// capability table's operations), and each service a method reaches, null
// when the host has none.
struct HostMethodServices {
  HostTasks tasks;
  std::function<json::Value(const orchestrator::StoredTask& task)> snapshot;
  std::function<json::Value()> capability_operations;
  // A cancelled task's library download batch, production job or browser
  // download.
  const AcquisitionService* acquisition = nullptr;
  LibraryDownloadBatches* library_download_batches = nullptr;
  ProductionJobsService* production_jobs = nullptr;
  DownloadIntentService* downloads = nullptr;
  // The environment snapshot, the Editor check, the overlay and the release
  // hand-off.
  const EnvironmentService* environment = nullptr;
  const EditorVerifier* editor_verifier = nullptr;
  const ProductionRecordsService* production_records = nullptr;
};

// The family's methods.
using HostMethodRow = MethodRow<const HostMethodServices, DispatchResult>;
std::span<const HostMethodRow> host_method_table();

// Serves one request of the family. A task-store failure is returned; the
// dispatcher answers it with `respond_persistence_error`.
DispatchResult handle_application_environment_overlay_task_methods(const HostMethodServices& services,
                                                                    const RequestContext& request);

// The error envelope "kiv.provider.unknown_method" ("errors.provider.unknownMethod",
// validation).
json::Value unknown_method_response(std::string_view request_id, std::string_view correlation_id);

// Answers a request whose task-store call failed: message key
// "errors.provider.persistence", no parameters, code and category by the
// store error's variant. The store error's own text is not sent.
DispatchOutcome respond_persistence_error(const RequestContext& request,
                                          const orchestrator::TaskStoreError& error);

}  // namespace kiv::provider_host
