#include <windows.h>

#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "platform/program_location.hpp"

namespace kiv::platform {

std::optional<std::filesystem::path> own_executable_path() {
  // The buffer grows until the whole name fits (long paths exceed MAX_PATH).
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path path(buffer);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::string program_file_name(std::string_view name) { return std::string(name) + ".exe"; }

std::vector<std::filesystem::path> search_path_folders() {
  std::vector<std::filesystem::path> folders;
  const std::optional<std::string> path = common::environment_variable("PATH");
  if (!path) return folders;
  std::string_view rest = *path;
  for (;;) {
    const std::size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) folders.push_back(common::path_from_utf8(entry));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return folders;
}

}  // namespace kiv::platform
