#include "common/fs_safe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/winpath.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

FsErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT: return FsErrorKind::NotFound;
    case ELOOP: return FsErrorKind::SymbolicLink;
    case ENOTDIR: return FsErrorKind::NotDirectory;
    case EEXIST: return FsErrorKind::AlreadyExists;
    default: return FsErrorKind::Io;
  }
}

FsError os_error(std::string_view what, const fs::path& path, int err) {
  return FsError{kind_of_errno(err), err, fmt::format("{} {}: {}", what, path.string(), errno_text(err))};
}

FsError plain_error(FsErrorKind kind, std::string message) {
  return FsError{kind, 0, std::move(message)};
}

// Owns a file descriptor; closes it on destruction.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the result of close() (which can carry a deferred
  // write error).
  int close_checked() {
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The directory that holds `path` ("." for a bare file name).
fs::path directory_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

Result<void, FsError> fsync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Err(os_error("cannot open directory", dir, errno));
  if (int err = fsync_retry(fd.get())) return Err(os_error("cannot flush directory", dir, err));
  return ok;
}

// Opens a regular file for reading without following a symbolic link in its
// last component, and checks its size against the limit. O_NONBLOCK keeps
// the open from hanging on a named pipe; it is refused right after.
Result<Fd, FsError> open_bounded(const fs::path& path, std::uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ELOOP) {
      return Err(FsError{FsErrorKind::SymbolicLink, err,
                         fmt::format("refusing to read {}: it is a symbolic link", path.string())});
    }
    return Err(os_error("cannot open", path, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(os_error("cannot examine", path, errno));
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
    return Err(plain_error(FsErrorKind::NotRegularFile,
                           fmt::format("refusing to read {}: it is {}", path.string(), what)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Err(plain_error(FsErrorKind::TooLarge,
                           fmt::format("refusing to read {}: its {} bytes exceed the limit of {} bytes",
                                       path.string(), st.st_size, max_bytes)));
  }
  return fd;
}

FsError grew_too_large(const fs::path& path, std::uint64_t max_bytes) {
  return plain_error(FsErrorKind::TooLarge,
                     fmt::format("refusing to read {}: it grew beyond the limit of {} bytes",
                                 path.string(), max_bytes));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

fs::path temp_sibling_path(const fs::path& target, std::string_view temp_suffix) {
  fs::path tmp = target;
  tmp += std::string(temp_suffix);
  return tmp;
}

fs::path temp_sibling_path(const fs::path& target, const AtomicWriteOptions& options) {
  if (!options.temp_replaces_extension) return temp_sibling_path(target, options.temp_suffix);
  fs::path tmp = target;
  tmp.replace_extension(std::string(options.temp_suffix));
  return tmp;
}

namespace {

// The fixed temporary name with ".<pid>-<n>" put before its suffix; `n`
// counts the names this process made.
fs::path unique_temp_sibling_path(const fs::path& target, const AtomicWriteOptions& options) {
  static std::atomic<std::uint64_t> next_token{0};
  const std::string token = fmt::format(".{}-{}", static_cast<long long>(::getpid()),
                                        next_token.fetch_add(1, std::memory_order_relaxed));
  fs::path base = target;
  if (options.temp_replaces_extension) base.replace_extension();
  return fs::path(base.string() + token + std::string(options.temp_suffix));
}

}  // namespace

Result<void, FsError> create_private_directories(const fs::path& dir) {
  if (dir.empty()) return ok;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok;
    return Err(FsError{FsErrorKind::NotDirectory, ENOTDIR,
                       fmt::format("cannot create directory {}: {}", dir.string(), errno_text(ENOTDIR))});
  }
  if (errno != ENOENT) return Err(os_error("cannot examine", dir, errno));
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) KIV_TRY_VOID(create_private_directories(parent));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err(os_error("cannot create directory", dir, errno));
  }
  return ok;
}

Result<void, FsError> write_file_atomic(const fs::path& target, std::string_view bytes,
                                        const AtomicWriteOptions& options) {
  std::string_view suffix = options.temp_suffix;
  if (suffix.size() < 2 || suffix.front() != '.' || suffix.find('/') != std::string_view::npos ||
      suffix.find('\0') != std::string_view::npos) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("invalid temporary suffix \"{}\" for {}", suffix, target.string())));
  }
  if (!target.has_filename()) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("cannot write {}: the path names no file", target.string())));
  }
  const fs::path dir = directory_of(target);
  if (options.create_parent_directories) KIV_TRY_VOID(create_private_directories(dir));

  fs::path tmp = temp_sibling_path(target, options);
  if (tmp == target) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("cannot write {}: its temporary name is the target itself",
                                       target.string())));
  }
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  Fd fd;
  if (options.unique_temp_name) {
    // A name nobody else uses: on the rare clash (a name left by an earlier
    // process with the same id) the next token is tried; nothing is removed.
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
      tmp = unique_temp_sibling_path(target, options);
      fd = Fd(::open(tmp.c_str(), flags, 0600));
      if (fd.get() < 0 && errno != EEXIST) break;
    }
  } else {
    fd = Fd(::open(tmp.c_str(), flags, 0600));
  }
  if (!options.unique_temp_name && fd.get() < 0 && errno == EEXIST) {
    // A temporary left behind by an interrupted earlier write (or a link
    // planted in its place): remove the name itself and create it afresh.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
      return Err(os_error("cannot remove stale temporary file", tmp, errno));
    }
    fd = Fd(::open(tmp.c_str(), flags, 0600));
  }
  if (fd.get() < 0) return Err(os_error("cannot create", tmp, errno));

  auto fail = [&](FsError error) -> Result<void, FsError> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Err(std::move(error));
  };
  if (int err = write_all(fd.get(), bytes)) return fail(os_error("cannot write", tmp, err));
  if (int err = fsync_retry(fd.get())) return fail(os_error("cannot flush", tmp, err));
  if (int err = fd.close_checked()) return fail(os_error("cannot close", tmp, err));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(FsError{kind_of_errno(err), err,
                        fmt::format("cannot rename {} to {}: {}", tmp.string(), target.string(),
                                    errno_text(err))});
  }
  return fsync_directory(dir);
}

Result<void, FsError> write_file_once(const fs::path& target, const fs::path& temp,
                                      std::string_view bytes, bool create_parent_directories) {
  if (!target.has_filename() || !temp.has_filename() || temp == target ||
      directory_of(temp) != directory_of(target)) {
    return Err(plain_error(FsErrorKind::InvalidPath,
                           fmt::format("cannot write {} through {}: not a sibling file name",
                                       target.string(), temp.string())));
  }
  const fs::path dir = directory_of(target);
  if (create_parent_directories) KIV_TRY_VOID(create_private_directories(dir));

  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  Fd fd(::open(temp.c_str(), flags, 0600));
  if (fd.get() < 0 && errno == EEXIST) {
    // Left by a write that was cut short: the name is ours, the file is not a
    // record of anything, so it is removed (the name only, never a link's
    // target) and created afresh.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
      return Err(os_error("cannot remove stale temporary file", temp, errno));
    }
    fd = Fd(::open(temp.c_str(), flags, 0600));
  }
  if (fd.get() < 0) return Err(os_error("cannot create", temp, errno));

  auto fail = [&](FsError error) -> Result<void, FsError> {
    fd.reset();
    ::unlink(temp.c_str());
    return Err(std::move(error));
  };
  if (int err = write_all(fd.get(), bytes)) return fail(os_error("cannot write", temp, err));
  if (int err = fsync_retry(fd.get())) return fail(os_error("cannot flush", temp, err));
  if (int err = fd.close_checked()) return fail(os_error("cannot close", temp, err));
  if (::link(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(FsError{kind_of_errno(err), err,
                        fmt::format("cannot link {} to {}: {}", temp.string(), target.string(),
                                    errno_text(err))});
  }
  if (::unlink(temp.c_str()) != 0) {
    // The target is complete; only the extra name is left behind, and the
    // next write of this name removes it as stale.
    return Err(os_error("cannot remove temporary file", temp, errno));
  }
  return fsync_directory(dir);
}

Result<void, FsError> write_file_in_place(const fs::path& target, std::string_view bytes) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ELOOP) {
      return Err(FsError{FsErrorKind::SymbolicLink, err,
                         fmt::format("refusing to write {}: it is a symbolic link", target.string())});
    }
    return Err(os_error("cannot open", target, err));
  }
  if (int err = write_all(fd.get(), bytes)) return Err(os_error("cannot write", target, err));
  if (int err = fd.close_checked()) return Err(os_error("cannot close", target, err));
  return ok;
}

Result<std::uint64_t, FsError> read_file_chunks(
    const fs::path& path, std::uint64_t max_bytes, std::size_t chunk_size,
    const std::function<void(std::string_view chunk)>& on_chunk) {
  if (chunk_size == 0) chunk_size = 1;
  KIV_TRY(Fd fd, open_bounded(path, max_bytes));
  std::vector<char> buffer(chunk_size);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error("cannot read", path, errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) return Err(grew_too_large(path, max_bytes));
    on_chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return total;
}

int sync_written_tree(int folder_fd, const std::vector<std::string>& files, const std::vector<std::string>& folders) {
#if defined(__linux__)
  (void)files;
  (void)folders;
  while (::syncfs(folder_fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
#else
  // Flushes the file or folder `relative` below the folder; 0 or the errno.
  auto fsync_below = [folder_fd](const std::string& relative, int kind_flags) {
    Fd fd(::openat(folder_fd, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind_flags));
    if (fd.get() < 0) return errno;
    return fsync_retry(fd.get());
  };
  for (const std::string& file : files) {
    if (int err = fsync_below(file, 0)) return err;
  }
  for (const std::string& folder : folders) {
    if (int err = fsync_below(folder, O_DIRECTORY)) return err;
  }
  return fsync_retry(folder_fd);
#endif
}

Result<std::string, FsError> read_file_bounded(const fs::path& path, std::uint64_t max_bytes) {
  KIV_TRY(Fd fd, open_bounded(path, max_bytes));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(os_error("cannot examine", path, errno));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error("cannot read", path, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::uint64_t>(n) > max_bytes) return Err(grew_too_large(path, max_bytes));
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<fs::path, FsError> confine(const fs::path& root, std::string_view relative) {
  auto refuse = [&](FsErrorKind kind, std::string_view why) {
    return Err(plain_error(kind, fmt::format("refusing path \"{}\": {}", relative, why)));
  };
  if (relative.empty()) return refuse(FsErrorKind::InvalidPath, "it is empty");
  if (relative.find('\0') != std::string_view::npos) {
    return refuse(FsErrorKind::InvalidPath, "it contains a NUL byte");
  }
  if (is_separator(relative.front()) || winpath::parse_prefix(relative).has_value()) {
    return refuse(FsErrorKind::InvalidPath, "it is not a relative path");
  }

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    std::string_view part = relative.substr(start, end - start);
    if (part == "..") return refuse(FsErrorKind::OutsideRoot, "it leaves its root");
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }

  fs::path result = root;
  bool exists = true;  // whether every component so far exists
  for (std::size_t i = 0; i < parts.size(); ++i) {
    result /= fs::path(std::string(parts[i]));
    if (!exists) continue;
    struct stat st {};
    if (::lstat(result.c_str(), &st) != 0) {
      int err = errno;
      if (err == ENOENT) {
        exists = false;
        continue;
      }
      return Err(os_error("cannot examine", result, err));
    }
    if (S_ISLNK(st.st_mode)) {
      return Err(plain_error(FsErrorKind::SymbolicLink,
                             fmt::format("refusing path \"{}\": {} is a symbolic link", relative,
                                         result.string())));
    }
    if (i + 1 < parts.size() && !S_ISDIR(st.st_mode)) {
      return Err(plain_error(FsErrorKind::NotDirectory,
                             fmt::format("refusing path \"{}\": {} is not a directory", relative,
                                         result.string())));
    }
  }
  return result;
}

}  // namespace kiv::common
