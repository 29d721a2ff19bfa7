#include "provider-host/host/serving.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "acquisition/acquisition_settings.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_download/source_reconcile.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "acquisition/terms/terms_baseline.hpp"
#include "acquisition/terms/terms_links.hpp"
#include "acquisition/terms/terms_refresh.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/leases.hpp"
#include "orchestrator/sqlite_task_store/legacy_import.hpp"
#include "orchestrator/time/task_id.hpp"
#include "project-manager/play_session/play_session_service.hpp"
#include "project-manager/scenario/scenario_services.hpp"
#include "provider-host/catalog_routes/catalog_enrichment_routes.hpp"
#include "provider-host/catalog_routes/library_dependency_queries.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/host/family_routes.hpp"
#include "provider-host/host/frame_loop.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/host/interrupted_tasks.hpp"
#include "provider-host/host/library_read_workers.hpp"
#include "provider-host/host/library_download_host.hpp"
#include "provider-host/host/startup_sweep.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/network_routes/network_routes.hpp"
#include "provider-host/packages_routes/packages_context_builder.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/production_routes/production_jobs_config.hpp"
#include "provider-host/project_routes/project_routes.hpp"
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"
#include "provider-host/unity_license/license_service.hpp"
#include "provider-host/unity_license/system_editor_verifier.hpp"
#include "provider-host/yox_production_adapter/production_work_project_host.hpp"
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "provider-host/yox_production_routes/read_worker_pool.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace {

using orchestrator::TaskState;

bool is_live(TaskState state) { return !orchestrator::is_terminal(state); }

HostError store_error(const orchestrator::TaskStoreError& error) {
  return HostError::store(error.to_string());
}


// The one start-up line on what is off: `notice` (the configuration's line,
// if any) and the data root's lock refusal (if any) joined by "; " under the
// "KIV provider: " prefix. Empty when both are.
std::string startup_notice_line(const std::optional<std::string>& notice, const std::string& data_root_refusal) {
  std::string line = notice.value_or("");
  if (!data_root_refusal.empty()) line += (line.empty() ? "KIV provider: " : "; ") + data_root_refusal;
  return line;
}

// The services this host has no builder for yet must not be asked for.
Result<void, HostError> refuse_unbuilt_services(const StartupConfig& config) {
  const std::pair<bool, const char*> unbuilt[] = {
      {config.download_store != nullptr, "download intent"},
      {config.acquisition != nullptr, "acquisition"},
  };
  for (const auto& [present, name] : unbuilt) {
    if (present) return Err(HostError::io(std::string("the ") + name + " service cannot be built by this host"));
  }
  return ok;
}

}  // namespace

void start_runtime_event_forwarder(
    orchestrator::TaskRuntime& runtime, std::shared_ptr<RuntimeEvents> events,
    std::weak_ptr<acquisition::library_download::LibraryDownloadService> library) {
  auto subscription = orchestrator::subscribe_task_events(runtime);
  try {
    std::thread([subscription = std::move(subscription), events = std::move(events),
                 library = std::move(library)]() mutable {
      run_library_runtime_worker(std::move(subscription), std::move(events), std::move(library));
    }).detach();
  } catch (const std::exception&) {
    fatal("failed to spawn thread");
  }
}

std::filesystem::path store_lock_path(const std::filesystem::path& database) {
  std::filesystem::path lock = database;
  lock += ".provider.lock";
  return lock;
}

Result<std::unique_ptr<platform::StoreLockHandle>, HostError> acquire_store_lock(
    const std::filesystem::path& database, platform::StoreLocker& locker) {
  if (database.has_parent_path()) {
    auto folders = common::create_private_directories(database.parent_path());
    if (!folders) return Err(HostError::io(folders.error().message));
  }
  const std::filesystem::path lock_file = store_lock_path(database);
  auto lock = locker.try_lock(lock_file);
  if (!lock) {
    const std::string lock_text = common::path_to_utf8_lossy(lock_file);
    if (lock.error().kind == platform::StoreLockError::Kind::AlreadyLocked) {
      return Err(HostError::already_running(lock_text));
    }
    return Err(HostError::io("cannot lock " + lock_text + ": " + common::error_text(lock.error().error)));
  }
  return std::move(lock).value();
}

std::filesystem::path data_root_lock_path(const std::filesystem::path& data_root) {
  return data_root / kDataRootLockFile;
}

std::unique_ptr<platform::StoreLockHandle> acquire_data_root_lock(StartupConfig& config, std::string& refusal) {
  refusal.clear();
  if (!config.data_root) return nullptr;
  const std::filesystem::path lock_file = data_root_lock_path(*config.data_root);
  const std::string lock_text = common::path_to_utf8_lossy(lock_file);
  auto lock = [&]() -> Result<std::unique_ptr<platform::StoreLockHandle>, platform::StoreLockError> {
    // The lock file lives in the folder itself, so that every spelling of
    // it (a link, a junction, a subst drive, a share, a short name) meets
    // the same file.
    if (auto folders = common::create_private_directories(*config.data_root); !folders) {
      return Err(platform::StoreLockError{platform::StoreLockError::Kind::Io, folders.error().system_error()});
    }
    return platform::try_lock_naming_holder(lock_file);
  }();
  if (lock) return std::move(lock).value();
  const std::string root_text = common::path_to_utf8_lossy(*config.data_root);
  if (lock.error().kind != platform::StoreLockError::Kind::AlreadyLocked) {
    // The families stay, and fail in their own terms where the data root
    // cannot be used; only the sweep, which could take live work for a
    // leftover, is given up.
    refusal = "the data root \"" + root_text + "\" cannot be locked (\"" + lock_text +
              "\": " + common::error_text(lock.error().error) + "); nothing in it is swept";
    return nullptr;
  }
  refusal = "the data root \"" + root_text + "\" is in use by another provider (";
  if (lock.error().holder_pid) refusal += "process " + std::to_string(*lock.error().holder_pid) + " ";
  refusal += "holds its lock file \"" + lock_text +
             "\"); the families that keep their files there are off and nothing in it is swept; the other "
             "families serve";
  // Nothing of this process may touch the data root.
  config.library.reset();
  config.catalog.reset();
  config.production_records.reset();
  config.production_jobs.reset();
  config.yox_production.reset();
  config.download_store.reset();
  config.acquisition.reset();
  return nullptr;
}

std::string make_provider_instance_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "provider-" + std::to_string(common::current_process_id()) + "-" + std::to_string(nanos < 0 ? 0 : nanos);
}

std::unordered_set<std::string> collect_unfinished_task_ids(std::vector<orchestrator::StoredTask> tasks) {
  std::unordered_set<std::string> ids;
  for (auto& task : tasks) {
    if (is_live(task.state)) ids.insert(std::move(task.task_id));
  }
  return ids;
}

namespace detail_serving {

// What the start-up sweep looks through, from the configuration.
StartupSweep startup_sweep_of(const StartupConfig& config, const HostState& state, std::uint64_t started_ns) {
  StartupSweep sweep;
  sweep.started_ns = started_ns;
  if (const auto& records = config.production_records) {
    sweep.record_folders = {records->approved_plans_folder, records->build_records_folder,
                            records->inspection_evidence_folder, records->recipe_documents_folder,
                            records->production_evidence_folder};
  }
  if (config.production_jobs) sweep.record_folders.push_back(config.production_jobs->build_records_folder);
  if (config.library) {
    sweep.record_folders.push_back(acquisition::recipe_draft::draft_store_folder_for(config.library->data_root));
    sweep.library = config.library->store;
    sweep.warehouse_root = config.library->data_root;
    sweep.downloads = state.library_downloads;
    sweep.tasks = state.task_store;
    // The imports among them: tasks whose worker ended with that process.
    for (const std::string& task_id : state.unfinished_at_start) {
      if (is_closed_at_start(task_id)) sweep.unfinished_at_start.insert(task_id);
    }
  }
  if (config.project && state.projects) {
    sweep.projects = true;
    sweep.vcc_settings_candidates = config.project->vcc_settings_candidates;
    sweep.alcom_settings_candidates = config.project->alcom_settings_candidates;
  }
  return sweep;
}

std::uint64_t nanos_since_epoch_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

}  // namespace detail_serving

namespace detail_serving {

// Opens the task store (and imports a legacy task database into it).
Result<orchestrator::TaskStorePtr, HostError> open_host_task_store(const StartupConfig& config) {
  auto opened = orchestrator::open_task_store(config.database);
  if (!opened) {
    return Err(HostError::store("cannot open " + common::path_to_utf8_lossy(config.database) + ": " +
                                opened.error().to_string()));
  }
  orchestrator::TaskStorePtr store = std::move(opened).value();
  if (config.legacy_import) {
    auto imported = orchestrator::import_legacy_task_database(*store, *config.legacy_import);
    if (!imported) return Err(store_error(imported.error()));
  }
  return store;
}

// Takes the tasks a previous provider left: notes the unfinished ones,
// marks foreign leases for recovery and closes the interrupted tasks.
Result<void, HostError> recover_left_tasks(const orchestrator::TaskStorePtr& store, HostState& state) {
  state.provider_instance_id = make_provider_instance_id();
  state.task_store = store;
  {
    // Only the live tasks are read: a finished one's outcome can be large
    // and is not needed here.
    auto listed = orchestrator::list_live_stored_tasks(*store);
    if (!listed) return Err(store_error(listed.error()));
    state.unfinished_at_start = collect_unfinished_task_ids(std::move(listed).value());
  }
  auto marked = orchestrator::mark_foreign_leases_recovery_required(
      *store, state.provider_instance_id, state.clock->format_now_rfc3339_millis());
  if (!marked) return Err(store_error(marked.error()));
  auto closed = close_interrupted_tasks(*store, *state.clock, state.unfinished_at_start);
  if (!closed) return Err(store_error(closed.error()));
  return ok;
}

// The project, packages, environment, play-session and scenario services
// and the editor verifier.
Result<void, HostError> add_project_services(const StartupConfig& config, const orchestrator::TaskStorePtr& store,
                                             HostState& state) {
  if (config.project) {
    ProjectServiceSettings settings{config.project->vcc_settings_candidates,
                                    config.project->alcom_settings_candidates, config.project->editor_roots};
    auto projects = make_project_service(std::move(settings), store, state.runtime_events, state.clock);
    if (!projects) return Err(store_error(projects.error()));
    state.projects = std::move(projects).value();
  }
  if (config.packages) {
    // Package commands run on the project service's task runtime and check
    // their project against the projects it lists.
    if (!state.projects) return Err(HostError::io("the packages service needs the project service"));
    state.packages_backend = config.packages;
    state.packages_context = make_packages_context(*state.projects);
  }
  if (config.environment) {
    auto environment = build_environment_service(store, *config.environment);
    if (!environment) return Err(HostError::store(environment.error()));
    state.environment = std::move(environment).value();
    state.tool_sessions = build_tool_session_tables(*state.environment, state.clock);
  }
  // The play sessions look at the machine through the same environment defaults.
  if (config.environment) {
    state.play_sessions = project_manager::new_play_session_service(*config.environment, state.clock);
  }
  // The scenario guides need only constant data; the installation check
  // observes through the deployment backend, when there is one.
  state.scenario_guides = project_manager::new_scenario_guides();
  if (state.environment && state.environment->deployment_backend) {
    state.scenario_planner =
        project_manager::new_scenario_installation_planner(state.environment->deployment_backend);
  }
  // The configured editor verifier, else the system's, serves
  // "environment.verifyEditor" and the licence feature alike.
  state.editor_verifier = config.editor_verifier ? config.editor_verifier : make_system_editor_verifier();
  return ok;
}

// The library's download and view services, the production records and the
// production jobs.
Result<void, HostError> add_library_services(const StartupConfig& config, const orchestrator::TaskStorePtr& store,
                                             HostState& state) {
  if (config.library) {
    auto downloads = build_library_download_service(*config.library, store, state.clock, state.runtime_events);
    if (!downloads) return Err(HostError::store(downloads.error()));
    state.library_downloads = std::move(downloads).value();
    // The download service records the browser's download events in the
    // same library database.
    auto intents = std::make_shared<DownloadIntentService>();
    intents->library = config.library->store;
    state.downloads = std::move(intents);
    if (config.catalog) state.library_downloads->marketplace_host = config.catalog->marketplace_host;
    state.library_download_batches =
        std::make_shared<HostLibraryDownloadBatches>(state.library_downloads, state.runtime_events);
    auto views = std::make_shared<LibraryViewService>();
    views->downloads = state.library_downloads;
    views->managed_root = config.library->data_root;
    // Started without catalog settings, links are read as the public marketplace's.
    views->marketplace_host = config.catalog ? config.catalog->marketplace_host : std::string("booth.pm");
    state.library_views = std::move(views);
  }

  if (config.production_records) {
    // Plan executions belong on the acquisition services' runtime; this host
    // builds no acquisition services, so the plan service gets a runtime of
    // its own (plain tasks, no lanes), whose events reach the frame loop.
    auto runtime = orchestrator::open_task_runtime_with_store(store, state.clock, orchestrator::make_task_id_source());
    if (!runtime) return Err(store_error(runtime.error()));
    start_runtime_event_forwarder(**runtime, state.runtime_events, state.library_downloads);
    state.production_records =
        build_production_records_service(*config.production_records, std::move(runtime).value(), state.clock,
                                         state.provider_instance_id, state.editor_verifier);
  }

  if (config.production_jobs) {
    // The "production." family and the material changes it starts.
    auto jobs = std::make_shared<ProductionJobsService>();
    jobs->build_records_folder = config.production_jobs->build_records_folder;
    jobs->pipeline = config.production_jobs->pipeline;
    state.production_jobs = std::move(jobs);
  }
  return ok;
}

// The acquisition service over the library and the marketplace, with its
// licence-terms service.
Result<void, HostError> add_acquisition_service(const StartupConfig& config, HostState& state) {
  auto settings = acquisition::make_acquisition_settings(config.catalog->marketplace_host,
                                                         config.catalog->accounts_host);
  if (!settings) return Err(HostError::io("the marketplace hosts are not host names"));
  auto acquisition = std::make_shared<AcquisitionService>();
  acquisition->data_root = config.library->data_root;
  acquisition->settings = std::move(settings).value();
  acquisition->library = config.library->store;
  acquisition->library_downloads = state.library_download_batches;
  acquisition->stored_copies = state.library_downloads;
  acquisition->dependency_queries = std::make_shared<const LibraryDependencyQueries>(config.library->store);
  // The warehouse tasks run on the library's task runtime, whose events
  // reach the front end and start the reconciliation an import makes due.
  acquisition->runtime = state.library_downloads->runtime;
  acquisition->clock = state.clock;
  if (config.production_jobs) acquisition->vpm_generation = config.production_jobs->vpm_generation;
  acquisition->terms_links = std::make_shared<const acquisition::terms_links::DescriptionTermsLinkFinder>();
  acquisition->catalog_enrichment = std::make_shared<const LibraryCatalogEnrichment>(
      config.library->store, acquisition->settings.marketplace_host, state.clock, acquisition->terms_links);
  // A finished library sync proves the source copies it may have brought.
  std::weak_ptr<acquisition::library_download::LibraryDownloadService> downloads = state.library_downloads;
  acquisition->reconcile_sources = [downloads](std::string_view key) -> Result<void, std::string> {
    auto service = downloads.lock();
    if (!service) return ok;
    auto started = acquisition::library_download::handle_reconcile_sources(*service, key);
    if (!started) return Err(std::move(started).error());
    return ok;
  };
  acquisition->recipe_drafts = std::make_shared<acquisition::recipe_draft::RecipeDraftStore>(
      acquisition::recipe_draft::draft_store_folder_for(config.library->data_root), state.clock);
  // The licence-terms service keeps its documents in "terms" beside the
  // data root and runs its refreshes on the library's task runtime.
  auto terms = std::make_shared<acquisition::terms_refresh::TermsRefreshService>();
  const auto base = acquisition::library_fs::parent_folder(config.library->data_root);
  terms->terms_folder = acquisition::join_terms_dir(base ? *base : config.library->data_root);
  terms->store = config.library->store;
  terms->runtime = acquisition->runtime;
  auto download_settings = acquisition::terms_download::make_default_terms_download_settings();
  if (config.terms_download_loopback) download_settings.loopback = config.terms_download_loopback;
  terms->downloader =
      std::make_shared<acquisition::terms_download::HttpTermsDocumentDownloader>(std::move(download_settings));
  terms->clock = state.clock;
  acquisition->terms = std::move(terms);
  state.acquisition = std::move(acquisition);
  state.spawn_recipe_draft_workers = [acquisition = state.acquisition, records = state.production_records] {
    return spawn_recipe_draft_workers(acquisition, records);
  };
  return ok;
}

// The production service and its Unity work lane, the licence service on
// that lane, the network probe and the environment's event forwarding.
Result<void, HostError> add_production_services(const StartupConfig& config, const orchestrator::TaskStorePtr& store,
                                                HostState& state) {
  // The production service and its Unity work lane come with the
  // acquisition services, whose library gives the production sources.
  std::shared_ptr<UnityWorkLanes> unity_lanes;
  if (config.yox_production && state.acquisition) {
    auto runtime = orchestrator::open_task_runtime_with_store(store, state.clock, orchestrator::make_task_id_source());
    if (!runtime) return Err(store_error(runtime.error()));
    start_runtime_event_forwarder(**runtime, state.runtime_events, state.library_downloads);
    YoxProductionHostInputs inputs{config.yox_production->data_folder, config.yox_production->editors_roots,
                                   state.editor_verifier, config.library->store, state.clock,
                                   std::move(runtime).value(), config.yox_production->editor_override};
    auto routes = build_host_yox_production_routes(std::move(inputs));
    if (!routes) return Err(HostError::io(routes.error()));
    std::shared_ptr<const YoxProductionRoutes> built = std::move(routes).value();
    state.yox_production = built->service;
    state.yox_production_routes = built;
    state.spawn_yox_read_workers = [built] { return spawn_yox_read_workers(built); };
    unity_lanes = built->lanes;
  }
  // The licence check runs on the production service's Unity work lane, on
  // the production editors that service lists; without it the licence
  // snapshot is served and the check is refused as unavailable.
  KnownEditorsSource license_editors = no_known_editors();
  if (state.yox_production_routes) {
    license_editors = production_editors_source(state.yox_production_routes->service->adapter_handle());
  }
  auto unity_license =
      make_host_unity_license_service(config.database, state.editor_verifier, unity_lanes, std::move(license_editors));
  if (!unity_license) return Err(HostError::io(unity_license.error()));
  state.unity_license = std::move(unity_license).value();

  if (config.network_probe) {
    state.network_probe = std::make_shared<const NetworkProbeService>(NetworkProbeService{config.network_probe, state.clock});
  }

  if (state.environment) {
    start_runtime_event_forwarder(*state.environment->deployment_runtime, state.runtime_events,
                                  state.library_downloads);
  }
  return ok;
}

// The lanes of the library's requests that may take long, over the
// services built by now.
void add_library_request_lanes(HostState& state) {
  if (!state.acquisition && !state.library_views) return;
  state.spawn_library_request_lanes = [answer = library_request_answer(state)] {
    return spawn_library_request_lanes(answer);
  };
}

}  // namespace detail_serving

Result<void, HostError> run_host(StartupConfig config) {
  using namespace detail_serving;
  const std::uint64_t started_ns = nanos_since_epoch_now();
  platform::FileStoreLocker locker;
  KIV_TRY(std::unique_ptr<platform::StoreLockHandle> lock,
          acquire_store_lock(config.database, locker));
  // Before anything reads or sweeps the data root.
  std::string data_root_refusal;
  std::unique_ptr<platform::StoreLockHandle> data_root_lock = acquire_data_root_lock(config, data_root_refusal);
  if (const std::string notice = startup_notice_line(config.families_off_notice, data_root_refusal); !notice.empty()) {
    (void)common::write_standard_stream(common::StandardStream::Error, notice + "\n");
  }
  KIV_TRY_VOID(refuse_unbuilt_services(config));
  KIV_TRY(orchestrator::TaskStorePtr store, open_host_task_store(config));

  auto state = std::make_unique<HostState>();
  state->stop_notice = config.stop_notice;
  KIV_TRY_VOID(recover_left_tasks(store, *state));
  KIV_TRY_VOID(add_project_services(config, store, *state));
  KIV_TRY_VOID(add_library_services(config, store, *state));
  if (config.catalog && config.library) KIV_TRY_VOID(add_acquisition_service(config, *state));
  KIV_TRY_VOID(add_production_services(config, store, *state));
  add_library_request_lanes(*state);

  StartupSweep sweep = startup_sweep_of(config, *state, started_ns);
  if (config.data_root && !data_root_lock) {
    // Whatever lies in a data root this process could not lock may be
    // another process's live work.
    sweep.library = nullptr;
    sweep.record_folders.clear();
  }
  start_startup_sweep(std::move(sweep));

  FrameOutput out(config.output_fd);
  auto served = run_frame_loop(std::move(config.input), out, *state);
  state.reset();
  data_root_lock.reset();
  lock.reset();
  return served;
}

}  // namespace kiv::provider_host
