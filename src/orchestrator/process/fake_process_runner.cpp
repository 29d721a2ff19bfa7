#include "orchestrator/process/fake_process_runner.hpp"

namespace kiv::orchestrator {

Result<ProcessOutput, ProcessError> FakeProcessRunner::run_process_with_stop_check(
    const ChildProcessOptions& options, const StopCheck& stop) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    runs_.push_back(options);
    handler = handler_;
  }
  if (handler) return handler(options, stop);
  ProcessOutput out;
  out.exit_code = 0;
  out.job_drained = true;
  return out;
}

void FakeProcessRunner::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<ChildProcessOptions> FakeProcessRunner::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

}  // namespace kiv::orchestrator
