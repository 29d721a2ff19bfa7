// What file-system fixtures can be made on this system: POSIX permission
// bits, symbolic links and named pipes exist on POSIX; Windows (and Wine)
// may lack each of them, and the tests that need one skip, saying why.
#pragma once

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "common/file_io.hpp"

namespace kiv::test_support {

// Whether files carry POSIX permission bits.
#ifdef _WIN32
inline constexpr bool kPosixFileModes = false;
#else
inline constexpr bool kPosixFileModes = true;
#endif

// The permission bits of `path` itself (0 when it cannot be examined).
inline unsigned file_mode(const std::filesystem::path& path) {
  auto info = common::link_info(path);
  return info ? info->mode & 07777u : 0u;
}

// Makes the symbolic link `link` to `target`; false when this system cannot
// (Windows without the privilege, Wine).
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  const DWORD flags = (std::filesystem::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  if (ec) return false;
#endif
  auto info = common::link_info(link);
  return info && info->kind == common::FileKind::SymbolicLink;
}

// Makes a named pipe; false where the system has none.
inline bool make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

inline constexpr const char* kNoSymlinks = "symbolic links cannot be made on this system";
inline constexpr const char* kNoFifos = "this system has no named pipes";

}  // namespace kiv::test_support
