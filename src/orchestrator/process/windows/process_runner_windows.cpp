// The system process runner on Windows. Child processes are not started on
// Windows yet (platform::spawn_child answers function_not_supported), so a
// run fails with that error after its request has been checked; elevated
// installer runs go to the elevated launcher as on every system.
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/process/process_spawn.hpp"

namespace kiv::orchestrator {

Result<ProcessOutput, ProcessError> SystemProcessRunner::run_process_with_stop_check(
    const ChildProcessOptions& options, const StopCheck&) {
  if (options.elevated) return run_elevated_installer(options);
  KIV_TRY(platform::SpawnRequest request, detail_process_runner::prepare_spawn(options));
  auto spawned = platform::spawn_child(request, job_);
  if (!spawned) {
    if (options.nsis_install_dir && platform::start_requires_elevation(spawned.error())) {
      return run_elevated_installer(options);
    }
    return Err(ProcessError::os(spawned.error()));
  }
  // A started child could not be watched here yet: it is ended at once.
  spawned->kill_group();
  return Err(ProcessError::os(std::make_error_code(std::errc::function_not_supported)));
}

}  // namespace kiv::orchestrator
