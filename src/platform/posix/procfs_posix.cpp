#include "platform/procfs.hpp"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kiv::platform {

int for_each_process_folder(const std::filesystem::path& proc_root,
                            const std::function<void(std::uint32_t pid, const char* name, int root_fd)>& visit) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (dir == nullptr) return errno;
  const int root_fd = ::dirfd(dir);
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const char* name = entry->d_name;
    const std::size_t length = std::strlen(name);
    if (length == 0 || std::strspn(name, "0123456789") != length) continue;
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(name, name + length, pid);
    if (ec != std::errc() || end != name + length || pid == 0) continue;
    visit(pid, name, root_fd);
  }
  ::closedir(dir);
  return failure;
}

}  // namespace kiv::platform
