#include <system_error>

#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "platform/program_location.hpp"

namespace kiv::platform {

std::optional<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !path.is_absolute()) return std::nullopt;
  return path;
}

std::string program_file_name(std::string_view name) { return std::string(name); }

std::vector<std::filesystem::path> search_path_folders() {
  std::vector<std::filesystem::path> folders;
  const std::optional<std::string> path = common::environment_variable("PATH");
  if (!path) return folders;
  std::string_view rest = *path;
  for (;;) {
    const std::size_t end = rest.find(':');
    const std::string_view entry = rest.substr(0, end);
    if (!entry.empty()) folders.push_back(common::path_from_utf8(entry));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return folders;
}

}  // namespace kiv::platform
