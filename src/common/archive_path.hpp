// Opening a libarchive reader on a file named by a path, on every system
// (the wide name on Windows). For sources that already use libarchive.
#pragma once

#include <archive.h>

#include <cstddef>
#include <filesystem>

namespace kiv::common {

namespace detail_archive_path {

// The path's native text picks the call: bytes on POSIX, UTF-16 on Windows
// (libarchive's narrow call there reads the ANSI code page).
inline int open_named(archive* reader, const char* name, std::size_t block_size) {
  return archive_read_open_filename(reader, name, block_size);
}
inline int open_named(archive* reader, const wchar_t* name, std::size_t block_size) {
  return archive_read_open_filename_w(reader, name, block_size);
}

}  // namespace detail_archive_path

inline int archive_read_open_path(archive* reader, const std::filesystem::path& path, std::size_t block_size) {
  return detail_archive_path::open_named(reader, path.c_str(), block_size);
}

}  // namespace kiv::common
