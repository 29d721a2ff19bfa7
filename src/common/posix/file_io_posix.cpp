// The file layer on POSIX systems.
#include "common/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "common/path_text.hpp"
#include "common/system_errors.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

namespace detail_file_io_posix {

std::error_code last_error() { return {errno, std::system_category()}; }

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  return FileKind::Other;
}

std::int64_t ns_of(const struct statx_timestamp& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

// The entry `name` of the folder `folder` (AT_FDCWD: the current one), or
// the open file `folder` itself when `name` is empty; statx, so that the
// birth time comes along where the file system keeps one.
Result<FileInfo, std::error_code> info_at(int folder, const char* name, bool follow_links) {
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (*name == '\0') flags |= AT_EMPTY_PATH;
  struct statx sx {};
  if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return Err(last_error());
  FileInfo info;
  info.kind = kind_of_mode(sx.stx_mode);
  info.size = sx.stx_size;
  info.modified_ns = ns_of(sx.stx_mtime);
  info.accessed_ns = ns_of(sx.stx_atime);
  if ((sx.stx_mask & STATX_BTIME) != 0) info.created_ns = ns_of(sx.stx_btime);
  info.mode = static_cast<std::uint32_t>(sx.stx_mode & 07777);
  return info;
}

// The identity of the entry `name` of `folder`, a link not followed (or of
// the open file `folder` itself when `name` is empty).
Result<FileIdentity, std::error_code> identity_at(int folder, const char* name) {
  int flags = AT_SYMLINK_NOFOLLOW;
  if (*name == '\0') flags |= AT_EMPTY_PATH;
  struct stat st {};
  if (::fstatat(folder, name, &st, flags) != 0) return Err(last_error());
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace detail_file_io_posix

namespace d_fio = detail_file_io_posix;

File::File() noexcept : handle_(-1) {}
File::File(NativeFileHandle handle) noexcept : handle_(handle) {}
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
File::~File() { reset(); }

void File::reset() noexcept {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

bool File::valid() const noexcept { return handle_ >= 0; }
NativeFileHandle File::release() noexcept { return std::exchange(handle_, -1); }

Result<File, std::error_code> File::open(const fs::path& path, const FileOpenOptions& options) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (options.access) {
    case FileAccess::Read: flags |= O_RDONLY | O_NONBLOCK; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
  }
  switch (options.creation) {
    case FileCreation::OpenExisting: break;
    case FileCreation::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileCreation::CreateOrTruncate: flags |= O_CREAT | O_TRUNC; break;
    case FileCreation::OpenOrCreate: flags |= O_CREAT; break;
  }
  if (!options.follow_links) flags |= O_NOFOLLOW;
  if (options.append) flags |= O_APPEND;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(d_fio::last_error());
  File file(fd);
  if ((flags & O_NONBLOCK) != 0) {
    // O_NONBLOCK only keeps the open from waiting for a named pipe's writer;
    // reads block as usual.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return Err(d_fio::last_error());
  }
  return file;
}

Result<std::size_t, std::error_code> File::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE) return std::size_t{0};
    return Err(d_fio::last_error());
  }
}

Result<std::size_t, std::error_code> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(handle_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return Err(d_fio::last_error());
  }
}

Result<void, std::error_code> File::read_exact_at(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    KIV_TRY(std::size_t n, read_at(offset + done, buffer + done, size - done));
    if (n == 0) return Err(std::make_error_code(std::errc::io_error));
    done += n;
  }
  return ok;
}

Result<void, std::error_code> File::write_all_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(handle_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(d_fio::last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return ok;
}

Result<void, std::error_code> File::write_all(std::string_view bytes, std::size_t* written) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(handle_, bytes.data() + put, bytes.size() - put);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = put;
      return Err(d_fio::last_error());
    }
    put += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = put;
  return ok;
}

Result<void, std::error_code> File::sync() {
  while (::fsync(handle_) != 0) {
    if (errno != EINTR) return Err(d_fio::last_error());
  }
  return ok;
}

Result<FileInfo, std::error_code> File::info() const { return d_fio::info_at(handle_, "", false); }

namespace detail_file_io_posix {

struct timespec timespec_of(std::int64_t ns) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  time.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (time.tv_nsec < 0) {
    time.tv_nsec += 1'000'000'000;
    time.tv_sec -= 1;
  }
  return time;
}

}  // namespace detail_file_io_posix

Result<void, std::error_code> File::set_modified(std::int64_t modified_ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = d_fio::timespec_of(modified_ns);
  if (::futimens(handle_, times) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> File::set_times(std::int64_t accessed_ns, std::int64_t modified_ns) {
  const struct timespec times[2] = {d_fio::timespec_of(accessed_ns), d_fio::timespec_of(modified_ns)};
  if (::futimens(handle_, times) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> File::set_mode(std::uint32_t mode) {
  if (::fchmod(handle_, static_cast<mode_t>(mode & 07777)) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> File::seek_to(std::uint64_t offset) {
  if (::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0) return Err(d_fio::last_error());
  return ok;
}

void File::start_write_back(std::uint64_t offset, std::uint64_t size) noexcept {
#ifdef __linux__
  (void)::sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

void File::advise_sequential_read() noexcept { (void)::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL); }

Result<void, std::error_code> File::resize(std::uint64_t size) {
  while (::ftruncate(handle_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Err(d_fio::last_error());
  }
  return ok;
}

Result<void, std::error_code> File::close() {
  if (handle_ < 0) return ok;
  if (::close(std::exchange(handle_, -1)) != 0 && errno != EINTR) return Err(d_fio::last_error());
  return ok;
}

Result<std::uint64_t, std::error_code> copy_file_data(File& in, File& out) {
  std::uint64_t copied = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(in.native_handle(), nullptr, out.native_handle(), nullptr,
                                          std::size_t{1} << 30, 0);
      if (n > 0) {
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return copied;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return Err(d_fio::last_error());
      in_kernel = false;
      buffer.resize(64 * 1024);
    }
    KIV_TRY(std::size_t n, in.read(buffer.data(), buffer.size()));
    if (n == 0) return copied;
    KIV_TRY_VOID(out.write_all(std::string_view(buffer.data(), n)));
    copied += n;
  }
}

Result<File, std::error_code> duplicate_handle(NativeFileHandle handle) {
  const int copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Err(d_fio::last_error());
  return File(copy);
}

NativeFileHandle standard_handle(StandardStream stream) noexcept {
  const int fd = stream == StandardStream::Input ? STDIN_FILENO
                 : stream == StandardStream::Output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  return ::fcntl(fd, F_GETFD) == -1 ? kNoFileHandle : fd;
}

Result<void, std::error_code> write_standard_stream(StandardStream stream, std::string_view bytes) {
  return write_all_to(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

Result<int, std::error_code> release_to_c_descriptor(File file, bool) { return file.release(); }

void close_c_descriptor(int descriptor) noexcept { ::close(descriptor); }

Result<FileInfo, std::error_code> link_info(const fs::path& path) {
  if (path.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  return d_fio::info_at(AT_FDCWD, path.c_str(), false);
}

Result<FileInfo, std::error_code> link_info_of_text(std::string_view text) { return link_info(path_from_utf8(text)); }

Result<FileInfo, std::error_code> file_info(const fs::path& path) {
  if (path.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  return d_fio::info_at(AT_FDCWD, path.c_str(), true);
}

Result<FileIdentity, std::error_code> handle_identity(NativeFileHandle handle) {
  return d_fio::identity_at(handle, "");
}

Result<FileInfo, std::error_code> entry_attributes(const fs::path& path) { return link_info(path); }

Result<void, std::error_code> make_directory(const fs::path& path, std::uint32_t mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> remove_empty_directory(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> set_mode(const fs::path& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> publish_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Err(d_fio::last_error());
  // A file system without the no-replace rename: a hard link refuses an
  // existing name in the same single step, then the old name goes. A folder
  // cannot be linked: the name is tested, then the folder renamed (the one
  // step that is not atomic here).
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return Err(d_fio::last_error());
  if (S_ISDIR(st.st_mode)) {
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return Err(std::make_error_code(std::errc::file_exists));
    if (errno != ENOENT) return Err(d_fio::last_error());
    if (::rename(from.c_str(), to.c_str()) != 0) return Err(d_fio::last_error());
    return ok;
  }
  if (::link(from.c_str(), to.c_str()) != 0) return Err(d_fio::last_error());
  if (::unlink(from.c_str()) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> sync_directory(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(d_fio::last_error());
  File dir(fd);
  return dir.sync();
}

namespace detail_file_io_posix {

// The entries of the open folder `fd` (closed by this call), at most
// `max_entries` of them (`value_too_large` beyond).
Result<std::vector<DirectoryEntry>, std::error_code> list_open_folder(int fd, std::size_t max_entries) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const std::error_code error = last_error();
    ::close(fd);
    return Err(error);
  }
  std::vector<DirectoryEntry> entries;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entries.size() == max_entries) {
      err = EOVERFLOW;
      break;
    }
    FileKind kind = FileKind::Other;
    switch (entry->d_type) {
      case DT_REG: kind = FileKind::Regular; break;
      case DT_DIR: kind = FileKind::Directory; break;
      case DT_LNK: kind = FileKind::SymbolicLink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    entries.push_back(DirectoryEntry{std::string(name), kind});
  }
  ::closedir(dir);
  if (err != 0) return Err(std::error_code(err, std::system_category()));
  return entries;
}

}  // namespace detail_file_io_posix

Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(d_fio::last_error());
  return d_fio::list_open_folder(fd, std::numeric_limits<std::size_t>::max());
}

namespace detail_file_io_posix {

// The entries of the open folder `fd` (closed by this call): names and
// whether each is a folder, links counting as files. The whole listing is
// read before anything is removed, so removals never disturb it.
Result<std::vector<DirectoryEntry>, std::error_code> list_folder_at(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const std::error_code error = last_error();
    ::close(fd);
    return Err(error);
  }
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        folder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back(DirectoryEntry{std::string(name), folder ? FileKind::Directory : FileKind::Regular});
    }
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Err(std::error_code(err, std::system_category()));
  return entries;
}

// Removes everything below the folder `fd` refers to (closed by this call),
// depth first, each entry by its name relative to its folder: a link is
// unlinked as the link, a folder is opened without following a link. The
// first failure stops the removal; `failed` then names the entry.
std::error_code remove_folder_contents_at(int fd, const fs::path& folder, fs::path& failed) {
  File owned(fd);
  auto entries = list_folder_at(::dup(fd));
  if (!entries) {
    failed = folder;
    return entries.error();
  }
  for (const DirectoryEntry& entry : *entries) {
    const char* name = entry.name.c_str();
    if (entry.kind != FileKind::Directory) {
      if (::unlinkat(fd, name, 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) {
        failed = folder / entry.name;
        return last_error();
      }
    }
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      failed = folder / entry.name;
      return last_error();
    }
    if (std::error_code error = remove_folder_contents_at(child, folder / entry.name, failed)) return error;
    if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      failed = folder / entry.name;
      return last_error();
    }
  }
  return {};
}

}  // namespace detail_file_io_posix

Result<void, PathError> remove_directory_contents(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(PathError{path, d_fio::last_error()});
  fs::path failed;
  if (std::error_code error = d_fio::remove_folder_contents_at(fd, path, failed)) {
    return Err(PathError{std::move(failed), error});
  }
  return ok;
}

Result<Directory, std::error_code> Directory::open(const fs::path& path, bool follow_link) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return Err(d_fio::last_error());
  return Directory(File(fd));
}

Result<Directory, std::error_code> Directory::open_child(std::string_view name) const {
  const std::string child(name);
  const int fd = ::openat(folder_.native_handle(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(d_fio::last_error());
  return Directory(File(fd));
}

Result<void, std::error_code> Directory::make_child(std::string_view name, std::uint32_t mode) const {
  const std::string child(name);
  if (::mkdirat(folder_.native_handle(), child.c_str(), static_cast<mode_t>(mode)) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<Directory, std::error_code> Directory::make_or_open_child(std::string_view name, std::uint32_t mode) const {
  if (auto made = make_child(name, mode); !made && made.error() != std::errc::file_exists) return Err(made.error());
  return open_child(name);
}

Result<File, std::error_code> Directory::create_child_file(std::string_view name, std::uint32_t mode) const {
  const std::string child(name);
  const int fd = ::openat(folder_.native_handle(), child.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
  if (fd < 0) return Err(d_fio::last_error());
  return File(fd);
}

Result<void, std::error_code> Directory::sync() const { return sync_handle(folder_.native_handle()); }

Result<File, std::error_code> Directory::open_child_file(std::string_view name) const {
  const std::string child(name);
  int fd;
  do {
    fd = ::openat(folder_.native_handle(), child.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(d_fio::last_error());
  return File(fd);
}

Result<FileInfo, std::error_code> Directory::child_info(std::string_view name) const {
  if (name.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  const std::string child(name);
  return d_fio::info_at(folder_.native_handle(), child.c_str(), false);
}

Result<bool, std::error_code> Directory::remove_child_file(std::string_view name,
                                                          const std::optional<FileIdentity>& expected) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return Err(std::make_error_code(std::errc::invalid_argument));
  }
  const std::string child(name);
  if (expected) {
    KIV_TRY(const FileIdentity found, d_fio::identity_at(folder_.native_handle(), child.c_str()));
    if (found != *expected) return false;
  }
  // unlinkat without AT_REMOVEDIR removes a link itself and refuses a
  // folder (EISDIR on Linux, EPERM elsewhere).
  if (::unlinkat(folder_.native_handle(), child.c_str(), 0) != 0) {
    const std::error_code error = d_fio::last_error();
    if (error == std::errc::operation_not_permitted) {
      auto info = child_info(name);
      if (info && info->kind == FileKind::Directory) return Err(std::make_error_code(std::errc::is_a_directory));
    }
    return Err(error);
  }
  return true;
}

Result<std::vector<DirectoryEntry>, std::error_code> Directory::list(std::size_t max_entries) const {
  // A listing of its own: a duplicate descriptor would share the reading
  // position with the folder's.
  const int fd = ::openat(folder_.native_handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(d_fio::last_error());
  return d_fio::list_open_folder(fd, max_entries);
}

Result<void, std::error_code> Directory::rename_child_no_replace(std::string_view from, std::string_view to) const {
  return rename_child_no_replace_at(folder_.native_handle(), from, to);
}

Result<void, std::error_code> Directory::rename_child_no_replace_at(NativeFileHandle folder, std::string_view from,
                                                                    std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  if (::renameat2(folder, source.c_str(), folder, target.c_str(), RENAME_NOREPLACE) != 0) return Err(d_fio::last_error());
  return ok;
}

Result<void, std::error_code> sync_written_tree(const Directory& folder, const std::vector<std::string>& files,
                                                const std::vector<std::string>& folders) {
  const int folder_fd = folder.native_handle();
#if defined(__linux__)
  (void)files;
  (void)folders;
  while (::syncfs(folder_fd) != 0) {
    if (errno != EINTR) return Err(d_fio::last_error());
  }
  return ok;
#else
  // Flushes the file or folder `relative` below the folder.
  auto sync_below = [folder_fd](const std::string& relative, int kind_flags) -> Result<void, std::error_code> {
    const int fd = ::openat(folder_fd, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind_flags);
    if (fd < 0) return Err(d_fio::last_error());
    File entry(fd);
    return entry.sync();
  };
  for (const std::string& file : files) KIV_TRY_VOID(sync_below(file, 0));
  for (const std::string& below : folders) KIV_TRY_VOID(sync_below(below, O_DIRECTORY));
  return folder.sync();
#endif
}

std::string error_text(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) return errno_text(condition.value());
  return error.message();
}

std::string errno_text(int errno_value) { return std::generic_category().message(errno_value); }

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool is_disk_full_error(int native_error) noexcept { return native_error == ENOSPC || native_error == EDQUOT; }

}  // namespace kiv::common
