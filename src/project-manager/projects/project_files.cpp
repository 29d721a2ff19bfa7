#include "project-manager/projects/project_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fs_safe.hpp"
#include "common/unicode.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

using platform::UniqueFd;

namespace {

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies the rest of `in` to `out`: copy_file_range where the file systems
// allow it, else through a 64 KiB buffer. `copied` counts the bytes written.
int copy_content(int in, int out, std::uint64_t* copied = nullptr) {
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) {
        if (copied) *copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      in_kernel = false;
      buffer.resize(64 * 1024);
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int err = write_all(out, buffer.data(), static_cast<std::size_t>(n))) return err;
    if (copied) *copied += static_cast<std::uint64_t>(n);
  }
}

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<std::vector<DirectoryEntry>, IoError> list_directory(const fs::path& dir, DirectoryListing detail) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(last_os_io_error());
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return Err(os_io_error(err));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, &::closedir);
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) return Err(last_os_io_error());
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (detail == DirectoryListing::Kinds && entry->d_type != DT_UNKNOWN) {
      st.st_mode = DTTOIF(entry->d_type);
      entries.push_back({std::string(name), st});
    } else if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entries.push_back({std::string(name), Err(last_os_io_error())});
    } else {
      entries.push_back({std::string(name), st});
    }
  }
  return entries;
}

Result<struct stat, IoError> lstat_path(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(last_os_io_error());
  return st;
}

Result<struct stat, IoError> stat_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(last_os_io_error());
  return st;
}

std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

std::optional<fs::path> relative_under(const fs::path& base, const fs::path& path) {
  const auto base_parts = path_components(base);
  const auto parts = path_components(path);
  if (parts.size() < base_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (parts[i] != base_parts[i]) return std::nullopt;
  }
  fs::path out;
  for (std::size_t i = base_parts.size(); i < parts.size(); ++i) out /= parts[i];
  return out;
}

std::string path_text(const fs::path& relative) {
  std::string text = common::to_utf8_lossy(relative.native());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string native_path_text(const fs::path& path) { return common::to_utf8_lossy(path.native()); }

Result<std::string, IoError> read_utf8_file(const fs::path& path, std::uint64_t max_bytes) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) return Err(last_os_io_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Err(last_os_io_error());
  if (S_ISDIR(st.st_mode)) return Err(os_io_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(io_error(IoErrorKind::InvalidInput, "not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Err(io_error(IoErrorKind::InvalidInput, "file is larger than " + std::to_string(max_bytes) + " bytes"));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_io_error());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) {
      return Err(io_error(IoErrorKind::InvalidInput, "file is larger than " + std::to_string(max_bytes) + " bytes"));
    }
  }
  if (!common::is_valid_utf8(text)) {
    return Err(io_error(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return text;
}

Result<std::uint64_t, IoError> copy_file_counted(const fs::path& source, const fs::path& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) return Err(last_os_io_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Err(last_os_io_error());
  if (!S_ISREG(st.st_mode)) {
    return Err(io_error(IoErrorKind::InvalidData, "the source is not a regular file"));
  }
  const mode_t mode = st.st_mode & 0777;
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!out.valid()) return Err(last_os_io_error());
  std::uint64_t copied = 0;
  if (int err = copy_content(in.get(), out.get(), &copied)) return Err(os_io_error(err));
  if (::fchmod(out.get(), mode) != 0) return Err(last_os_io_error());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return Err(last_os_io_error());
  if (::close(out.release()) != 0) return Err(last_os_io_error());
  return copied;
}

Result<void, IoError> copy_file_with_attributes(const fs::path& source, const fs::path& target) {
  KIV_TRY_VOID(copy_file_counted(source, target));
  return ok;
}

Result<void, IoError> create_folders(const fs::path& dir) {
  auto created = common::create_private_directories(dir);
  if (!created) return Err(from_fs_error(created.error()));
  return ok;
}

Result<void, IoError> create_folders_tracked(const fs::path& dir, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Err(os_io_error(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return Err(last_os_io_error());
    missing.push_back(p);
    if (!p.has_relative_path() || p.parent_path() == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return Err(last_os_io_error());
    }
    created.push_back(*it);
  }
  return ok;
}

void remove_empty_folders(const std::vector<fs::path>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) (void)::rmdir(it->c_str());
}

Result<void, IoError> create_kiv_folder(const fs::path& project_root) {
  return create_folders(project_root / ".kiv");
}

Result<void, IoError> write_kiv_file(const fs::path& target, std::string_view bytes) {
  auto written = common::write_file_atomic(target, bytes, {.temp_suffix = ".tmp"});
  if (!written) return Err(from_fs_error(written.error()));
  return ok;
}

Result<void, IoError> write_file_through(const fs::path& temp, const fs::path& target,
                                         std::string_view bytes) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Err(last_os_io_error());
  auto fail = [&](int err) -> Result<void, IoError> {
    fd.reset();
    ::unlink(temp.c_str());
    return Err(os_io_error(err));
  };
  if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return fail(err);
  if (int err = fsync_retry(fd.get())) return fail(err);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return ok;
}

}  // namespace kiv::project_manager
