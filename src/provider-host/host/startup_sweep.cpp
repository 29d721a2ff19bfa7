#include "provider-host/host/startup_sweep.hpp"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "acquisition/warehouse/leftover_sweep.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/plan_stores/record_files.hpp"
#include "project-manager/projects/project_inspection.hpp"

namespace kiv::provider_host {

namespace detail_startup_sweep {

void log_line(const std::string& text) {
  (void)common::write_standard_stream(common::StandardStream::Error, "KIV provider: " + text + "\n");
}

void sweep_in_background(const StartupSweep& sweep) {
  if (sweep.library) {
    const auto report =
        acquisition::warehouse::sweep_warehouse_leftovers(*sweep.library, sweep.warehouse_root, sweep.started_ns);
    for (const auto& path : report.removed) log_line("removed the leftover of interrupted work " + path);
    for (const auto& move : report.restored) log_line("restored an expansion set aside by interrupted work: " + move);
    for (const auto& kept : report.kept) log_line("kept the leftover of interrupted work " + kept);
  }
  if (sweep.projects) {
    for (const auto& line : project_manager::settle_interrupted_package_applies(sweep.vcc_settings_candidates,
                                                                                sweep.alcom_settings_candidates)) {
      log_line(line);
    }
  }
}

}  // namespace detail_startup_sweep

void start_startup_sweep(StartupSweep sweep) {
  for (const auto& folder : sweep.record_folders) {
    for (const auto& path : orchestrator::remove_stale_record_temps(folder)) {
      detail_startup_sweep::log_line("removed the leftover of an interrupted save " + common::path_to_utf8_lossy(path));
    }
  }
  if (!sweep.library && !sweep.projects) return;
  try {
    std::thread([sweep = std::move(sweep)] { detail_startup_sweep::sweep_in_background(sweep); }).detach();
  } catch (const std::exception&) {
    // No thread: the leftovers wait for a later start.
  }
}

}  // namespace kiv::provider_host
