#include "provider-host/entry/process_entry.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/environment.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/sqlite/sqlite.hpp"
#include "platform/drive_lister.hpp"
#include "platform/process_heap.hpp"
#include "platform/process_job.hpp"
#include "platform/registry_fixture.hpp"
#include "platform/stop_requests.hpp"
#include "project-manager/network/network_fixture.hpp"
#include "project-manager/system_resources/system_resource_sampler.hpp"
#include "provider-host/entry/command_line.hpp"
#include "provider-host/entry/drive_list_mode.hpp"
#include "provider-host/entry/observer_mode.hpp"
#include "provider-host/host/startup_sweep.hpp"
#include "provider-host/entry/service_configuration.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/host/serving.hpp"

namespace kiv::provider_host {
namespace {

// How long the stop waits for worker threads still using a store before it
// leaves that store to the end of the process (its log then stays).
constexpr std::chrono::milliseconds kStoreClosePatience{5000};
// The same wait in a stop asked for from outside the process, which must
// end within the time a closing console gives (about five seconds, the
// frame loop's own wait for its workers included).
constexpr std::chrono::milliseconds kRequestedStopStorePatience{3000};
// How long a stop waits for the start-up sweep still running.
constexpr std::chrono::milliseconds kStartupSweepPatience{1000};

int finish(const Result<void, std::string>& result) {
  return result ? 0 : report_entry_failure(result.error());
}

// The environment defaults of this machine, with the editors root the
// environment may override.
Result<orchestrator::EnvironmentDefaults, std::string> environment_defaults() {
  auto registry = platform::registry_source_from_environment();
  if (!registry) return Err("registry source: " + registry.error());
  auto defaults = orchestrator::build_environment_defaults(std::move(registry).value());
  KIV_TRY_VOID(orchestrator::apply_unity_editors_root_override(defaults));
  return defaults;
}

// Serves frames on the standard streams (`input` is taken over) over the
// task database, with the environment service, the services of the data root
// when "KIV_DATA_ROOT" is set and, when "KIV_LEGACY_TASK_DB" is set, the
// legacy import.
Result<void, std::string> serve_store(const std::filesystem::path& database, common::NativeFileHandle input,
                                      std::shared_ptr<StopNotice> stop_notice) {
  StartupConfig config{StdinReader(input), common::standard_handle(common::StandardStream::Output), database};
  config.stop_notice = std::move(stop_notice);
  KIV_TRY(config.environment, environment_defaults());
  // The network probe belongs to the environment service, whatever the data
  // root: over the shipped endpoints, or the fixture "KIV_NETWORK_FIXTURE"
  // names (one that cannot be loaded ends start-up).
  KIV_TRY(config.network_probe, project_manager::network_probe_from_environment(orchestrator::process_environment()));
  KIV_TRY(auto legacy, orchestrator::read_path_setting(orchestrator::process_environment(), kLegacyTaskDatabaseVariable));
  if (legacy) config.legacy_import = std::move(*legacy);
  // Served families that are off are said once, by start-up, in one line
  // with what the data root's lock adds; the process starts anyway.
  KIV_TRY(config.families_off_notice, configure_services(config, orchestrator::process_environment()));
  auto served = run_host(std::move(config));
  if (!served) return Err(served.error().to_string());
  return ok;
}

}  // namespace

int report_entry_failure(std::string_view text) {
  std::string line(kFailurePrefix);
  line += text;
  line += '\n';
  (void)common::write_standard_stream(common::StandardStream::Error, line);
  return 1;
}

int run_serving_mode(const std::vector<std::string>& args) {
  auto database = parse_database_argument(args);
  if (!database) return report_entry_failure(database.error());
  auto job = platform::join_kill_on_close_job();
  if (!job) return report_entry_failure(common::error_text(job.error()));
  const common::NativeFileHandle input = common::standard_handle(common::StandardStream::Input);
  if (input == common::kNoFileHandle) {
    (void)common::write_standard_stream(common::StandardStream::Error, kNoStdinLine);
    return 1;
  }
  // A signal or console event stops the host as the end of its input does;
  // the process then ends as that request asked, once the stores are closed.
  auto stop_notice = std::make_shared<StopNotice>();
  if (auto caught = platform::catch_stop_requests([stop_notice] { stop_notice->request(); }); !caught) {
    (void)common::write_standard_stream(
        common::StandardStream::Error,
        "KIV provider: stop requests cannot be caught (" + common::error_text(caught.error()) +
            "); a signal or console event ends the provider without closing its stores\n");
  }
  int code = finish(serve_store(*database, input, stop_notice));
  // A repair of the start-up sweep is told on standard error once it is
  // done: a stop soon after the start lets the sweep end first, briefly.
  (void)wait_for_startup_sweep(kStartupSweepPatience);
  // Worker threads may still hold a store (they are not joined): each store
  // is closed here all the same, so that SQLite checkpoints and removes its
  // log, and the database file alone holds every commit after the stop.
  (void)orchestrator::sqlite::close_stores_at_stop(platform::stop_requested() ? kRequestedStopStorePatience
                                                                               : kStoreClosePatience);
  job->close();
  if (platform::stop_requested()) platform::end_process_for_stop_request();
  return code;
}

int run_process_entry(const std::vector<std::string>& args) {
  // Settings only: without them the process runs the same, slower. SQLite's
  // must come before the first connection opens.
  (void)platform::configure_process_heap();
  (void)orchestrator::sqlite::configure_sqlite_for_process();
  switch (select_entry_mode(args)) {
    case EntryMode::ListDrives: {
      auto drives = platform::system_drive_lister();
      return finish(run_drive_list_mode(*drives, common::standard_handle(common::StandardStream::Output)));
    }
    case EntryMode::ObserveSystemResources: {
      auto sampler = project_manager::open_system_resource_sampler();
      return finish(run_observer_mode(common::standard_handle(common::StandardStream::Input),
                                      common::standard_handle(common::StandardStream::Output), *sampler));
    }
    case EntryMode::Serve:
      break;
  }
  return run_serving_mode(args);
}

}  // namespace kiv::provider_host
