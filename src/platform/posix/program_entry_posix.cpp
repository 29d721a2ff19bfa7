// The program entry on POSIX.
#include <csignal>
#include <string>
#include <vector>

#include "platform/program_entry.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return kiv::platform::program_main(std::vector<std::string>(argv, argv + argc));
}
