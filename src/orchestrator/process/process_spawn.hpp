// What the process runner's system forms share: the spawn request built from
// the caller's options.
#pragma once

#include "common/result.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "platform/child_process.hpp"

namespace kiv::orchestrator::detail_process_runner {

// The request that starts `options`: the program and arguments as UTF-8
// (the NSIS folder argument appended), this process's environment with the
// options' removals and settings, and the working folder. Refuses NUL
// characters and invalid variable names.
Result<platform::SpawnRequest, ProcessError> prepare_spawn(const ChildProcessOptions& options);

}  // namespace kiv::orchestrator::detail_process_runner
