// HostState: what the serving host works on. The start-up builds it once; the
// frame loop, the dispatcher and every method handler share it. Nothing in it
// is replaced after start-up; each optional service is present only when the
// host was started with it, and a method family whose service is absent
// answers with its own "unavailable" error.
//
// Tests build a HostState by hand with whatever services they need and run
// the real frame loop over it (see tests/support/in_process_host.hpp).
#pragma once

#include <cstdint>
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

namespace kiv::project_manager {
struct ProjectService;
}  // namespace kiv::project_manager

namespace kiv::provider_host {

struct UnityLicenseService;
class YoxReadWorkers;
struct UnityLicenseService;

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

// The locks below are named in comments; they are taken through
// common::CheckedLock with the message "<name> poisoned".

// The download-intent service: messages to the front end about downloads it
// runs in its browser ("retry", "resume", "abandon"). The two locks are never
// held together.
struct DownloadIntentService {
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

// The production jobs' shared state that the frame loop and the shutdown
// read: the running task ids and the completed task events not yet written.
struct ProductionJobsService {
  std::mutex running_mutex;  // "running"
  std::unordered_set<std::string> running;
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
  // The clock that host-level handlers and the demo steps stamp changes with.
  std::shared_ptr<orchestrator::Clock> clock = orchestrator::make_system_clock();

  // Optional services.
  // Serves "environment.unityLicense" and "environment.checkUnityLicense".
  std::shared_ptr<const UnityLicenseService> unity_license;
  std::shared_ptr<ProductionJobsService> production_jobs;
  std::shared_ptr<DownloadIntentService> downloads;
  // Set together with the production service: starts the workers that
  // answer production read queries off the main thread.
  std::function<std::unique_ptr<YoxReadWorkers>()> spawn_yox_read_workers;

  // The project service: serves the "project." methods and runs their
  // tasks; without it every "project." method answers "unavailable".
  std::shared_ptr<const project_manager::ProjectService> projects;
};

// Removes and returns every event of the host's runtime-events list.
std::vector<orchestrator::TaskEvent> take_runtime_events(HostState& state);

}  // namespace kiv::provider_host
