// Opening a libarchive reader on a file named by a path, on every system
// (the wide name on Windows). For sources that already use libarchive.
#pragma once

#include <archive.h>

#include <cstddef>
#include <filesystem>

namespace kiv::common {

inline int archive_read_open_path(archive* reader, const std::filesystem::path& path, std::size_t block_size) {
#ifdef _WIN32
  return archive_read_open_filename_w(reader, path.c_str(), block_size);
#else
  return archive_read_open_filename(reader, path.c_str(), block_size);
#endif
}

}  // namespace kiv::common
