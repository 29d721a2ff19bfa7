// What file-system fixtures can be made on this system: POSIX permission
// bits, symbolic links and named pipes exist on POSIX; Windows (and Wine)
// may lack each of them, and the tests that need one skip, saying why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#endif

#include "common/file_io.hpp"

namespace kiv::test_support {

// Makes `path` a file of `size` bytes that takes no disk space (sparse),
// for tests of size limits. std::filesystem::resize_file is not used: the
// mingw-w64 runtime refuses ("File too large") to extend a file past the
// volume's free space, sparse or not.
inline bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
#ifdef _WIN32
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool made = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return made;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return made;
#endif
}

// Whether files carry POSIX permission bits.
#ifdef _WIN32
inline constexpr bool kPosixFileModes = false;
#else
inline constexpr bool kPosixFileModes = true;
#endif

// Whether taking the read bits off a file keeps this process from reading
// it: not for root, and not on Windows (the bits there are a read-only flag).
inline bool modes_deny_reading() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() != 0;
#endif
}

// The permission bits of `path` itself (0 when it cannot be examined).
inline unsigned file_mode(const std::filesystem::path& path) {
  auto info = common::link_info(path);
  return info ? info->mode & 07777u : 0u;
}

// Sets the process's umask for a scope and puts the earlier one back (POSIX;
// nothing on Windows, whose files carry no such bits). A test binary runs
// one test at a time, so no other thread of it creates files meanwhile.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask) {
#ifndef _WIN32
    old_ = ::umask(static_cast<mode_t>(mask));
#else
    (void)mask;
#endif
  }
  ~ScopedUmask() {
#ifndef _WIN32
    ::umask(old_);
#endif
  }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
#ifndef _WIN32
  mode_t old_ = 022;
#endif
};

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

// Sets or clears the file's immutable flag, with which the system refuses
// to rename or delete it ("Operation not permitted"); false where it cannot
// (not Linux, a file system without the flag, no CAP_LINUX_IMMUTABLE).
inline bool set_immutable(const std::filesystem::path& path, bool immutable) {
#if defined(__linux__)
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return set;
#else
  (void)path;
  (void)immutable;
  return false;
#endif
}

// Whether this system has named pipes in the file system (make_fifo).
#ifdef _WIN32
inline constexpr bool kHasFifos = false;
#else
inline constexpr bool kHasFifos = true;
#endif

// Makes a named pipe; false where the system has none.
inline bool make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Sets the modification time of the file `path` (and its access time,
// unless `modified_only`) to `seconds` and `nanoseconds` since 1970.
inline bool set_file_times(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0,
                           bool modified_only = false) {
#ifdef _WIN32
  auto file = common::File::open(path, {.access = common::FileAccess::Write});
  if (!file) return false;
  const std::int64_t ns = seconds * 1000000000 + nanoseconds;
  return modified_only ? bool(file.value().set_modified(ns)) : bool(file.value().set_times(ns, ns));
#else
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (modified_only) times[0] = {0, UTIME_OMIT};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

// Whether make_symlink works on this system (tried once, in the temporary
// folder): for tables whose link cases drop out where it does not.
inline bool can_make_symlinks() {
  static const bool can = [] {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec) /
                     ("kiv-link-probe-" + std::to_string(std::random_device{}()));
    if (ec || !std::filesystem::create_directory(dir, ec)) return false;
    const bool made = make_symlink(dir, dir / "link");
    std::filesystem::remove_all(dir, ec);
    return made;
  }();
  return can;
}

// Whether a folder held open is still reached through its handle after it
// was renamed, to remove what it holds too (tried once, in the temporary
// folder): POSIX goes by the descriptor and Windows by the handle; Wine
// opens and lists through the handle but removes and renames by the path
// the folder was opened with.
inline bool open_folders_follow_renames() {
  static const bool follows = [] {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec) /
                     ("kiv-rename-probe-" + std::to_string(std::random_device{}()));
    if (ec || !std::filesystem::create_directories(dir / "before", ec)) return false;
    bool found = false;
    if (auto opened = kiv::common::Directory::open(dir / "before")) {
      std::filesystem::create_directory(dir / "before" / "inside", ec);
      std::filesystem::create_directory(dir / "before" / "inside" / "below", ec);
      std::filesystem::rename(dir / "before", dir / "after", ec);
      found = !ec && static_cast<bool>(kiv::common::remove_child_directory_tree(*opened, "inside")) &&
              !std::filesystem::exists(dir / "after" / "inside", ec);
    }
    std::filesystem::remove_all(dir, ec);
    return found;
  }();
  return follows;
}
inline constexpr const char* kOpenFoldersFollowNoRename =
    "this system removes below an open folder by the path it was opened with (Wine), not where it was renamed to";

// Whether a file name can hold bytes that are not UTF-8: POSIX names are
// bytes; Windows names are UTF-16.
#ifdef _WIN32
inline constexpr bool kByteNames = false;
#else
inline constexpr bool kByteNames = true;
#endif

// Whether a path below a regular file fails as "not a directory": on POSIX;
// Windows reports it as a path not found, like a missing one.
#ifdef _WIN32
inline constexpr bool kNotADirectoryBelowFiles = false;
#else
inline constexpr bool kNotADirectoryBelowFiles = true;
#endif

inline constexpr const char* kBelowFileIsNotFound = "Windows reports a path under a regular file as not found";
inline constexpr const char* kNoByteNames = "Windows paths are UTF-16: a name cannot hold bytes that are not UTF-8";

// Whether a file can bear a Windows device name ("NUL", "CON.txt"): on
// POSIX it is an ordinary name; on Windows it names the device.
#ifdef _WIN32
inline constexpr bool kDeviceNamedFiles = false;
#else
inline constexpr bool kDeviceNamedFiles = true;
#endif

inline constexpr const char* kNoSymlinks = "symbolic links cannot be made on this system";
inline constexpr const char* kNoFifos = "this system has no named pipes";
inline constexpr const char* kNoDeviceNamedFiles = "a file cannot bear a Windows device name on this system";

}  // namespace kiv::test_support
