// The process's environment on POSIX: the C library's, whose text is the
// bytes as they were set.
#include "common/environment.hpp"

#include <cstdlib>

extern char** environ;

namespace kiv::common {

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace kiv::common
