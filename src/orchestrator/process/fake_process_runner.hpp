// A process runner for tests of the code that runs programs: records every
// run and answers from a handler, or with an empty success.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "orchestrator/process/process_runner.hpp"

namespace kiv::orchestrator {

class FakeProcessRunner final : public ProcessRunner {
 public:
  using Handler = std::function<Result<ProcessOutput, ProcessError>(const ChildProcessOptions&,
                                                                    const StopCheck&)>;
  Result<ProcessOutput, ProcessError> run_process_with_stop_check(
      const ChildProcessOptions& options, const StopCheck& stop) override;

  // Answers every later run. Without a handler a run exits with code 0.
  void set_handler(Handler handler);
  // The options of every run so far, in call order.
  std::vector<ChildProcessOptions> runs() const;

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<ChildProcessOptions> runs_;
};

}  // namespace kiv::orchestrator
