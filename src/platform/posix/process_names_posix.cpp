#include "platform/process_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.hpp"

namespace kiv::platform {

namespace {

bool is_pid_name(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The first command-line argument of process `pid`: nothing when the process
// has gone or has no command line.
std::optional<std::string> first_argument(const char* pid) {
  std::string path = std::string("/proc/") + pid + "/cmdline";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // The first argument is all that is needed; a few kilobytes hold any path.
  char buffer[4096];
  std::size_t used = 0;
  while (used < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + used, sizeof buffer - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (std::memchr(buffer, '\0', used) != nullptr) break;
  }
  if (used == 0) return std::nullopt;
  const void* nul = std::memchr(buffer, '\0', used);
  const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : used;
  return std::string(buffer, length);
}

}  // namespace

std::optional<std::vector<std::string>> list_running_process_names() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    if (!is_pid_name(entry->d_name)) continue;
    auto argument = first_argument(entry->d_name);
    if (!argument || argument->empty()) continue;
    names.push_back(executable_name_from_argument(*argument));
  }
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

}  // namespace kiv::platform
