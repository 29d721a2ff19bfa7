// Whether a program can be started by name: an executable file of that name
// in a folder of PATH (on Windows: NAME.exe, the folders separated by ';').
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kiv::test_support {

inline bool program_on_path(const std::string& name) {
#ifdef _WIN32
  const char separator = ';';
  const std::string file = name + ".exe";
#else
  const char separator = ':';
  const std::string& file = name;
#endif
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find(separator);
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / file;
#ifdef _WIN32
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return true;
#else
    if (::access(candidate.c_str(), X_OK) == 0) return true;
#endif
    if (end == std::string::npos) break;
    rest.erase(0, end + 1);
  }
  return false;
}

}  // namespace kiv::test_support
