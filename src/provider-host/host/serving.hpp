// The serving host as the process entry runs it, from start-up to the end of
// the frame loop.
//
// `run_host` takes the store lock (one serving process per task database),
// opens and migrates the task database, runs the legacy import when asked,
// gives the process its instance id, closes the tasks an earlier process
// left unfinished (see interrupted_tasks.hpp), marks the project leases of earlier
// processes as needing recovery, builds the services its configuration asks
// for, starts one event forwarder per background task runtime, and runs the
// frame loop on the calling thread. The lock is held until it returns.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "platform/http_client.hpp"
#include "platform/store_lock.hpp"
#include "provider-host/host/host_error.hpp"
#include "provider-host/host/interrupted_tasks.hpp"
#include "provider-host/protocol/frame_codec.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"

namespace kiv::project_manager {
class PackagesBackend;
class NetworkProbe;
}
namespace kiv::zov_store {
class ZovStore;
}
namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::provider_host {

// Inputs of services whose subsystems define them; this host has no builder
// for them yet, so their method families answer "unavailable".
struct ProductionJobsConfig;
struct DownloadStoreConfig;
struct AcquisitionConfig;
struct ProductionRecordsConfig;
class RuntimeEvents;
class StopNotice;

// The project service's inputs: where the two environment managers' settings
// files may lie (first match wins in each list) and the Unity editors roots.
struct ProjectConfig {
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  std::vector<std::filesystem::path> editor_roots;
};

// The library configuration: the library data root and the store over the
// library database, already opened (the host never opens, creates or migrates
// that database). Absent: no library service exists.
struct LibraryConfig {
  std::filesystem::path data_root;
  std::shared_ptr<zov_store::ZovStore> store;
};

// The marketplace hosts the catalog methods check submitted pages against.
// Served only together with the library configuration.
struct CatalogConfig {
  std::string marketplace_host;
  std::string accounts_host;
};

// The production service's inputs: its data folder ("yox-production" beside
// the data root) and where Unity Editors are installed. Built only together
// with the acquisition services, whose library it reads.
struct YoxProductionConfig {
  std::filesystem::path data_folder;
  std::vector<std::filesystem::path> editors_roots;
  // The production editor override ("KIV_UNITY_EDITOR"): listed first among
  // the production editors when it verifies; an empty path never does.
  std::optional<std::filesystem::path> editor_override;
};

// What `run_host` serves with. Every service member is optional: a service is
// built only when its input is present.
struct StartupConfig {
  StdinReader input;
  common::NativeFileHandle output_fd = common::kNoFileHandle;  // standard output; not closed by the host
  std::filesystem::path database;
  std::shared_ptr<const ProductionJobsConfig> production_jobs;
  std::shared_ptr<const DownloadStoreConfig> download_store;
  std::shared_ptr<const AcquisitionConfig> acquisition;
  std::shared_ptr<const ProductionRecordsConfig> production_records;
  std::shared_ptr<const ProjectConfig> project;
  std::optional<orchestrator::EnvironmentDefaults> environment;
  std::shared_ptr<const EditorVerifier> editor_verifier;
  std::shared_ptr<project_manager::PackagesBackend> packages;
  // The network probe of "environment.checkNetwork" and "environment.testWebsites".
  std::shared_ptr<const project_manager::NetworkProbe> network_probe;
  std::shared_ptr<const LibraryConfig> library;
  std::shared_ptr<const CatalogConfig> catalog;
  std::shared_ptr<const YoxProductionConfig> yox_production;
  // Tests only: routes the terms document downloads to loopback servers
  // (from the network fixture); absent, they go to the public hosts.
  std::shared_ptr<const platform::HttpLoopbackRoutes> terms_download_loopback;
  // A legacy combined task database whose host tasks are imported once.
  std::optional<std::filesystem::path> legacy_import;
  // The data root the library, catalog, production and production-records
  // services keep their files in, when one is configured. The host locks it
  // for its whole life; held by another live process, those services are
  // left out.
  std::optional<std::filesystem::path> data_root;
  // The start-up line on the families the configuration left out ("KIV
  // provider: ..."), when there is one. Start-up writes it once the data
  // root's lock is tried, with what that lock adds, so that the user reads
  // one line.
  std::optional<std::string> families_off_notice;
  // Where the process entry records a stop asked for from outside the
  // process (a signal, a console event); the frame loop then ends as at the
  // end of input. Absent, nothing outside reaches the host.
  std::shared_ptr<StopNotice> stop_notice;
};

// The lock file of the task database at `database`: its path text with
// ".provider.lock" appended.
std::filesystem::path store_lock_path(const std::filesystem::path& database);

// Creates the database's folder (with its ancestors) and takes the store lock
// without waiting. Another holder is `AlreadyRunning`; anything else is `Io`.
Result<std::unique_ptr<platform::StoreLockHandle>, HostError> acquire_store_lock(
    const std::filesystem::path& database, platform::StoreLocker& locker);

// The lock file of the data root, inside it: a second spelling of the same
// folder leads to the same file, and nothing else of the provider is named
// so (the start-up sweep never removes it).
inline constexpr std::string_view kDataRootLockFile = ".kiv-provider.lock";
std::filesystem::path data_root_lock_path(const std::filesystem::path& data_root);

// Takes the data root's lock without waiting, or, when another live process
// holds it, leaves every service that keeps files in the data root out of
// `config` and sets `refusal` to the start-up line that says so (naming the
// lock file, and the holder's process id when the lock file tells it). A
// lock that cannot be tried at all keeps the services and says that the
// data root is not swept. Nothing to do without a data root.
std::unique_ptr<platform::StoreLockHandle> acquire_data_root_lock(StartupConfig& config, std::string& refusal);

// "provider-{pid}-{nanos}": the process id and the nanoseconds since the Unix
// epoch (0 for a clock before it), both in decimal, read once.
std::string make_provider_instance_id();

// The ids of the live tasks (queued, preparing, running, waiting for input,
// paused) of `tasks`.
std::unordered_set<std::string> collect_unfinished_task_ids(std::vector<orchestrator::StoredTask> tasks);

// Starts a detached worker thread that moves every event `runtime` announces
// into `events` until the runtime is gone, and lets the library download
// service (while it lives) follow each event up.
void start_runtime_event_forwarder(
    orchestrator::TaskRuntime& runtime, std::shared_ptr<RuntimeEvents> events,
    std::weak_ptr<acquisition::library_download::LibraryDownloadService> library = {});

// Start-up, then the frame loop until the end of input or an accepted
// shutdown. Returns the loop's result, or the start-up failure.
Result<void, HostError> run_host(StartupConfig config);

}  // namespace kiv::provider_host
