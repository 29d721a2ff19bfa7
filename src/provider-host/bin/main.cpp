// Process entry of kiv-orchestrator-provider.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/program_entry.hpp"
#include "provider-host/entry/process_entry.hpp"

int kiv::platform::program_main(std::vector<std::string> arguments) {
  int code = kiv::provider_host::run_process_entry(arguments);
  std::fflush(nullptr);
  // Detached threads (the observer's stdin watcher, later the task threads)
  // may still run: end without running static destructors under them.
  std::_Exit(code);
}
