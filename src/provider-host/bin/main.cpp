// Process entry of kiv-orchestrator-provider.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/environment.hpp"
#include "provider-host/entry/process_entry.hpp"

namespace {

int run_and_exit(const std::vector<std::string>& args) {
  int code = kiv::provider_host::run_process_entry(args);
  std::fflush(nullptr);
  // Detached threads (the observer's stdin watcher, later the task threads)
  // may still run: end without running static destructors under them.
  std::_Exit(code);
}

}  // namespace

#ifdef _WIN32
// Windows passes the arguments as UTF-16 to wmain (linked with -municode).
int wmain(int argc, wchar_t** argv) { return run_and_exit(kiv::common::arguments_from_wide(argc, argv)); }
#else
int main(int argc, char** argv) {
  // A closed pipe on standard output is an error to report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return run_and_exit(std::vector<std::string>(argv, argv + argc));
}
#endif
