// Process entry of kiv-orchestrator-provider.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "provider-host/entry/process_entry.hpp"

int main(int argc, char** argv) {
  // A closed pipe on standard output is an error to report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  int code = kiv::provider_host::run_process_entry(args);
  std::fflush(nullptr);
  // Detached threads (the observer's stdin watcher, later the task threads)
  // may still run: end without running static destructors under them.
  std::_Exit(code);
}
