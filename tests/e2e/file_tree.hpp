// Facts about a folder that the end-to-end tests check after the provider
// has worked in it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace kiv::test {

// The regular files below `folder` (none when it is missing).
inline std::size_t file_count(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) ++count;
  }
  return count;
}

}  // namespace kiv::test
