// HostState: what the serving host works on. The start-up builds it once; the
// frame loop, the dispatcher and every method handler share it. Nothing in it
// is replaced after start-up; each optional service is present only when the
// host was started with it, and a method family whose service is absent
// answers with its own "unavailable" error.
//
// Tests build a HostState by hand with whatever services they need and run
// the real frame loop over it (see tests/support/in_process_host.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/host/event_holds.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/host/host_tasks.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"
#include "zov-store/download_events.hpp"

namespace kiv::project_manager {
class ScenarioGuides;
class ScenarioInstallationPlanner;
}  // namespace kiv::project_manager

namespace kiv::project_manager {
class PackagesBackend;
}

namespace kiv::project_manager {
struct ProjectService;
}  // namespace kiv::project_manager

namespace kiv::project_manager {
class PlaySessionService;
}

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::provider_host {

struct ToolSessionTables;
struct UnityLicenseService;
class RequestWorkers;
class LibraryRequestLanes;
struct NetworkProbeService;
struct PackagesContext;
struct LibraryViewService;
struct YoxProductionRoutes;

// Task events that services report on their own (runtime forwarders, jobs
// and routes that update stored tasks), in arrival order, until the frame
// loop takes them on its next turn. Its lock is taken alone, only for one
// append or one swap.
class RuntimeEvents {
 public:
  void push(orchestrator::TaskEvent event);
  // Removes and returns every queued event, leaving the list empty.
  std::vector<orchestrator::TaskEvent> take();

 private:
  std::mutex mutex_;  // "runtime events"
  std::vector<orchestrator::TaskEvent> events_;
};

// Appends `event` when one is given; nothing happens for none.
void enqueue_runtime_event(RuntimeEvents& events, std::optional<orchestrator::TaskEvent> event);

// A stop asked for from outside the process (a signal, a console event),
// as the process entry hears of it: the frame loop, while it serves, is
// woken to end as at the end of input, and a shutdown wait stops waiting.
// Its lock ("stop notice") is taken alone; the wake-up runs under it.
class StopNotice {
 public:
  // Records the request and wakes the attached loop; later calls do
  // nothing. Any thread.
  void request();
  bool requested() const;
  // Calls `wake` once a request comes: at once when one came already.
  void attach(std::function<void()> wake);
  // Forgets the wake-up (the loop has ended).
  void detach();

 private:
  mutable std::mutex mutex_;  // "stop notice"
  bool requested_ = false;
  std::function<void()> wake_;
};

// The locks below are named in comments; they are taken through
// common::CheckedLock with the message "<name> poisoned".

// The download service of the "download." methods: the library database
// with the download event histories, and the download-intent messages to
// the front end about downloads it runs in its browser ("retry", "resume",
// "abandon"). The handshake's "downloadIngest" is true exactly when the
// host has one. The two locks are never held together.
struct DownloadIntentService {
  // The library database holding the download event histories, and the
  // folds of the histories ingested so far.
  std::shared_ptr<zov_store::ZovStore> library;
  zov_store::DownloadFoldCache folds;
  std::mutex sequences_mutex;  // "download intents"
  std::unordered_map<std::string, std::uint64_t> intent_sequences;
  std::mutex pending_mutex;  // "pending intents"
  std::vector<json::Value> pending_intents;
};

// Queues {"kind":"download.intent","downloadId","intent","intentSeq"} for the
// frame loop and returns its sequence number: 1 for the first intent of a
// download id, then 2, 3, ... for as long as the process runs. Any thread.
std::uint64_t enqueue_download_intent_event(DownloadIntentService& service,
                                            std::string_view download_id, std::string_view intent);

class MaterialChangePipeline;

// The production jobs' shared state that the frame loop and the shutdown
// read: the running task ids and the completed task events not yet written.
// It also serves the "production." family: the folder of the material-intake
// build records and the pipeline the material changes run through.
struct ProductionJobsService {
  std::filesystem::path build_records_folder;
  std::shared_ptr<MaterialChangePipeline> pipeline;

  std::mutex running_mutex;  // "running"
  std::unordered_set<std::string> running;
  // The running executions that watch a cancellation flag, by task id;
  // under the "running" lock. A flag once raised is never lowered.
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> cancellation_flags;
  std::mutex completed_mutex;  // "completed events"
  std::vector<orchestrator::TaskEvent> completed_events;
};

struct HostState {
  // "provider-{pid}-{nanos}": the handshake's instance id and the owner of
  // this process's project mutation leases.
  std::string provider_instance_id;
  orchestrator::TaskStorePtr task_store;
  // The tasks that were live when the host started; their snapshots report
  // "inspect_required" for the life of the process.
  std::unordered_set<std::string> unfinished_at_start;
  std::shared_ptr<RuntimeEvents> runtime_events = std::make_shared<RuntimeEvents>();
  // The events held back until the answers that name their tasks are
  // written (event_holds.hpp); the frame loop's.
  std::shared_ptr<EventHolds> event_holds = std::make_shared<EventHolds>();
  // The clock that host-level handlers and the demo steps stamp changes with.
  std::shared_ptr<orchestrator::Clock> clock = orchestrator::make_system_clock();
  // Where a stop asked for from outside the process is heard; absent for a
  // host that no signal or console event reaches (an in-process test host).
  std::shared_ptr<StopNotice> stop_notice;

  // The Unity licence service: always built by the start-up; a test host
  // may go without. Serves "environment.unityLicense" and
  // "environment.checkUnityLicense".
  std::shared_ptr<const UnityLicenseService> unity_license;

  // Optional services.
  std::shared_ptr<ProductionJobsService> production_jobs;
  std::shared_ptr<DownloadIntentService> downloads;
  // Set together with the production service: starts the workers that
  // answer production read queries and share-image methods off the main
  // thread.
  std::function<std::unique_ptr<RequestWorkers>()> spawn_yox_read_workers;
  // Set together with the recipe drafts: starts the worker that answers the
  // draft methods which check stored copies by their digests.
  std::function<std::unique_ptr<RequestWorkers>()> spawn_recipe_draft_workers;
  // Set with the library services: starts the lanes that answer the
  // library's reads and the commands that may wait long
  // (library_read_workers.hpp).
  std::function<std::unique_ptr<LibraryRequestLanes>()> spawn_library_request_lanes;

  // Built by the start-up from the environment defaults; its task runtime is
  // one of the places the shutdown looks for blocking tasks.
  std::shared_ptr<EnvironmentService> environment;

  // Network and scenario services of the environment methods; each absent
  // one makes its methods answer their "unavailable" error once the request
  // itself has passed its checks.
  // The network probe and its clock: "environment.checkNetwork" and
  // "environment.testWebsites".
  std::shared_ptr<const NetworkProbeService> network_probe;
  // The play setup catalogue, guides and software check scenarios:
  // "environment.listPlaySetups" and "environment.getScenarioSop".
  std::shared_ptr<const project_manager::ScenarioGuides> scenario_guides;
  // The installation check of the deployment service:
  // "environment.checkScenarioEnvironment".
  std::shared_ptr<const project_manager::ScenarioInstallationPlanner> scenario_planner;

  // Services of the application, environment, overlay and release routes
  // and of the capability table.
  // Verifies the Unity Editor a user chose; without one every path is
  // refused as unreadable.
  std::shared_ptr<const EditorVerifier> editor_verifier;
  // Plans, build records and release hand-off.
  std::shared_ptr<const ProductionRecordsService> production_records;
  // The library services of the "catalog.", "dependencies." and
  // "downloads." methods (built with the library configuration); without
  // them those families answer "unavailable".
  std::shared_ptr<const AcquisitionService> acquisition;
  // The library download service, built when the library configuration is
  // present (the batch methods come with their family).
  std::shared_ptr<acquisition::library_download::LibraryDownloadService> library_downloads;
  // The cancellation hook over that service ("task.requestCancellation").
  std::shared_ptr<LibraryDownloadBatches> library_download_batches;
  std::shared_ptr<const YoxProductionService> yox_production;
  // The production routes' state (the service above, the Unity work lane
  // and the Unity-work operations): built with the production service and
  // absent with it; the "yox.production." family answers "unavailable"
  // without it.
  std::shared_ptr<const YoxProductionRoutes> yox_production_routes;
  // The "packages." family. The process entry starts the host without a
  // package backend, and every method of the family then answers
  // "kiv.packages.unavailable". The context gives the package commands
  // their task runtime and the routes the registered projects.
  std::shared_ptr<project_manager::PackagesBackend> packages_backend;
  std::shared_ptr<const PackagesContext> packages_context;

  // The project service: serves the "project." methods and runs their
  // tasks; without it every "project." method answers "unavailable".
  std::shared_ptr<const project_manager::ProjectService> projects;

  // The play-session service: "environment.observePlay", "environment.startPlay"
  // and "environment.stopPlay"; without it every valid request of the three
  // answers "kiv.play_session.unavailable".
  std::shared_ptr<project_manager::PlaySessionService> play_sessions;

  // The companion-tool sessions of the "tools." methods, one per catalogue
  // row; without them every valid request answers "unavailable".
  std::shared_ptr<const ToolSessionTables> tool_sessions;

  // The library views of "library.list" and "library.productFiles"; built
  // with the library download service. Without it the family answers
  // "unavailable".
  std::shared_ptr<const LibraryViewService> library_views;
};

// Removes and returns every event of the host's runtime-events list.
std::vector<orchestrator::TaskEvent> take_runtime_events(HostState& state);

}  // namespace kiv::provider_host
