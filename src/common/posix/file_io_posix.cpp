// The file layer on POSIX systems.
#include "common/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/path_text.hpp"
#include "common/set_aside_name.hpp"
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
// birth time comes along where the file system keeps one. `from_the_file_system`:
// the facts as the file system holds them now, not the attributes the kernel
// keeps of a FUSE or network file (AT_STATX_FORCE_SYNC; a local file system
// has no others). The kernel keeps a FUSE file's attributes from the last
// answer that carried them: a file given its name by a hard link and the
// unlink of its old name (the no-replace rename of a FUSE file system that
// has none) keeps the change time the link answered, older than the one the
// unlink gave it, until its attributes are asked again (reading it is enough:
// its access time then goes stale), so two looks at one unchanged file would
// answer two change times.
Result<FileInfo, std::error_code> info_at(int folder, const char* name, bool follow_links,
                                          bool from_the_file_system = false) {
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (*name == '\0') flags |= AT_EMPTY_PATH;
  if (from_the_file_system) flags |= AT_STATX_FORCE_SYNC;
  struct statx sx {};
  if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return Err(last_error());
  FileInfo info;
  info.kind = kind_of_mode(sx.stx_mode);
  info.size = sx.stx_size;
  info.modified_ns = ns_of(sx.stx_mtime);
  info.accessed_ns = ns_of(sx.stx_atime);
  if ((sx.stx_mask & STATX_BTIME) != 0) info.created_ns = ns_of(sx.stx_btime);
  if ((sx.stx_mask & STATX_CTIME) != 0) info.changed_ns = ns_of(sx.stx_ctime);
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

// An open file's facts are those of the file system: its change time is
// what a removal compares (`ExpectedFile`) with the entry's as the file
// system gives it then.
Result<FileInfo, std::error_code> File::info() const { return d_fio::info_at(handle_, "", false, true); }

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

Result<EntryIdentity, std::error_code> entry_identity(const fs::path& path) {
  if (path.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(d_fio::last_error());
  return EntryIdentity{
      d_fio::kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)},
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

namespace detail_file_io_posix {

// File systems that make an entry's inode number from its place in its
// folder and keep times of a coarse grain: a file put back in the same
// place may get the old number and the old birth time (vfat, msdos, exfat).
bool ids_from_places(const char* path) {
  constexpr long kMsdosMagic = 0x4d44;
  constexpr long kExfatMagic = 0x2011BAB0;
  struct statfs facts {};
  if (::statfs(path, &facts) != 0) return true;
  const long type = static_cast<long>(facts.f_type);
  return type == kMsdosMagic || type == kExfatMagic;
}

}  // namespace detail_file_io_posix

Result<EntryFacts, std::error_code> entry_facts(const fs::path& path) {
  if (path.empty()) return Err(std::make_error_code(std::errc::no_such_file_or_directory));
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Err(d_fio::last_error());
  }
  EntryFacts facts;
  facts.kind = d_fio::kind_of_mode(sx.stx_mode);
  facts.size = sx.stx_size;
  facts.origin.identity =
      FileIdentity{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), 0, sx.stx_ino};
  if ((sx.stx_mask & STATX_BTIME) != 0 && !d_fio::ids_from_places(path.c_str())) {
    facts.origin.born_ns = d_fio::ns_of(sx.stx_btime);
  }
  facts.modified_ns = d_fio::ns_of(sx.stx_mtime);
  if ((sx.stx_mask & STATX_CTIME) != 0) facts.changed_ns = d_fio::ns_of(sx.stx_ctime);
  return facts;
}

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

// The mount id that /proc records for the open descriptor `fd` (its
// "mnt_id:" line in /proc/self/fdinfo, the same id statx gives); none where
// /proc says nothing.
std::optional<std::uint64_t> recorded_mount_id(int fd) {
  const std::string name = "/proc/self/fdinfo/" + std::to_string(fd);
  const int info = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return std::nullopt;
  File owned(info);
  char buffer[4096];
  std::size_t used = 0;
  while (used < sizeof buffer) {
    auto got = owned.read(buffer + used, sizeof buffer - used);
    if (!got || *got == 0) break;
    used += *got;
  }
  const std::string_view text(buffer, used);
  constexpr std::string_view kKey = "mnt_id:";
  std::size_t at = text.starts_with(kKey) ? 0 : text.find("\n" + std::string(kKey));
  if (at == std::string_view::npos) return std::nullopt;
  at = text.find(':', at) + 1;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint64_t id = 0;
  if (std::from_chars(text.data() + at, text.data() + text.size(), id).ec != std::errc()) return std::nullopt;
  return id;
}

// The facts of the open entry `fd` (an O_PATH descriptor as well; a link is
// described, not followed), with its mount id where the system gives one.
Result<struct statx, std::error_code> placement_of(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID, &sx) !=
      0) {
    return Err(last_error());
  }
  return sx;
}

MountFacts mount_facts_of(int fd, const struct statx& sx) {
  MountFacts facts;
  facts.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  if ((sx.stx_mask & STATX_MNT_ID) != 0) {
    facts.mount_id = sx.stx_mnt_id;
  } else {
    facts.mount_id = recorded_mount_id(fd);
  }
  return facts;
}

Result<MountFacts, std::error_code> mount_facts_of(int fd) {
  KIV_TRY(const struct statx sx, placement_of(fd));
  return mount_facts_of(fd, sx);
}

std::error_code mount_point_error() { return {EXDEV, std::system_category()}; }

// Whether the folder `path`, open as `fd`, is a mount point: the root of
// another mount than the folder that holds it (its parent as the path names
// it; for a path that ends in "." or "..", the folder above the one it
// leads to), or the root of the whole tree. Answers the folder's own mount.
Result<std::optional<MountFacts>, std::error_code> mount_unless_mount_point(const fs::path& path, int fd) {
  KIV_TRY(const struct statx own, placement_of(fd));
  const MountFacts mount = mount_facts_of(fd, own);
  fs::path named = path;
  while (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  const fs::path name = named.filename();
  int holder_fd;
  if (name.empty() || name == "." || name == "..") {
    holder_fd = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    const fs::path parent = named.parent_path();
    holder_fd = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (holder_fd < 0) return Err(last_error());
  File holder(holder_fd);
  KIV_TRY(const struct statx above, placement_of(holder_fd));
  const bool root = above.stx_ino == own.stx_ino && above.stx_dev_major == own.stx_dev_major &&
                    above.stx_dev_minor == own.stx_dev_minor;
  if (root || on_another_mount(mount_facts_of(holder_fd, above), mount)) return std::optional<MountFacts>();
  return std::optional<MountFacts>(mount);
}

// Whether the entry `name` of the folder `folder`, on the mount `mount`, is
// the root of another mount (a file can be one too).
bool entry_on_another_mount(int folder, const char* name, const MountFacts& mount) {
  const int entry = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) return false;
  File owned(entry);
  auto facts = mount_facts_of(entry);
  return facts && on_another_mount(mount, *facts);
}

// Removes everything below the folder `fd` refers to (closed by this call),
// which lies on the mount `mount`, depth first, each entry by its name
// relative to its folder: a link is unlinked as the link, a folder is opened
// without following a link, and a folder on another mount is neither entered
// nor removed. The first failure stops the removal; `failed` then names the
// entry.
std::error_code remove_folder_contents_at(int fd, const MountFacts& mount, const fs::path& folder, fs::path& failed) {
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
        const std::error_code error = last_error();
        failed = folder / entry.name;
        // A file mounted over the entry cannot be unlinked ("busy").
        if (error.value() == EBUSY && entry_on_another_mount(fd, name, mount)) return mount_point_error();
        return error;
      }
    }
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      failed = folder / entry.name;
      return last_error();
    }
    // The open folder itself is checked: what is entered is what was checked.
    auto child_mount = mount_facts_of(child);
    if (!child_mount || on_another_mount(mount, *child_mount)) {
      ::close(child);
      failed = folder / entry.name;
      return child_mount ? mount_point_error() : child_mount.error();
    }
    if (std::error_code error = remove_folder_contents_at(child, *child_mount, folder / entry.name, failed)) {
      return error;
    }
    if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      failed = folder / entry.name;
      return last_error();
    }
  }
  return {};
}

// Sets the permission bits of the entry open as `entry` (an O_PATH
// descriptor, no link), which is `name` in the folder `folder`: through its
// descriptor's name in /proc, so that the entry examined is the one changed;
// where /proc is missing, by its name.
void set_mode_of_entry(int entry, int folder, const char* name, std::uint32_t mode) {
  const std::string own = "/proc/self/fd/" + std::to_string(entry);
  if (::chmod(own.c_str(), static_cast<mode_t>(mode)) == 0 || errno != ENOENT) return;
  (void)::fchmodat(folder, name, static_cast<mode_t>(mode), 0);
}

// Gives the owner what a removal needs below the folder `fd` (closed by this
// call), which lies on the mount `mount`: folders read, write and search
// permission, other entries write permission. Links and entries on another
// mount are neither changed nor entered; failures are passed over.
void restore_permissions_below(int fd, const MountFacts& mount) {
  File owned(fd);
  auto entries = list_folder_at(::dup(fd));
  if (!entries) return;
  for (const DirectoryEntry& listed : *entries) {
    const char* name = listed.name.c_str();
    const int entry = ::openat(fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) continue;
    File held(entry);
    auto sx = placement_of(entry);
    if (!sx || S_ISLNK(sx->stx_mode)) continue;
    const MountFacts entry_mount = mount_facts_of(entry, *sx);
    if (on_another_mount(mount, entry_mount)) continue;
    const std::uint32_t mode = sx->stx_mode & 0777;
    if (S_ISDIR(sx->stx_mode)) {
      if ((mode & 0700) != 0700) set_mode_of_entry(entry, fd, name, mode | 0700);
      const int child = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) restore_permissions_below(child, entry_mount);
    } else if ((mode & 0200) == 0) {
      set_mode_of_entry(entry, fd, name, mode | 0200);
    }
  }
}

}  // namespace detail_file_io_posix

Result<void, PathError> remove_directory_contents(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(PathError{path, d_fio::last_error()});
  auto mount = d_fio::mount_unless_mount_point(path, fd);
  if (!mount || !*mount) {
    ::close(fd);
    return Err(PathError{path, mount ? d_fio::mount_point_error() : mount.error()});
  }
  fs::path failed;
  if (std::error_code error = d_fio::remove_folder_contents_at(fd, **mount, path, failed)) {
    return Err(PathError{std::move(failed), error});
  }
  return ok;
}

void restore_owner_permissions_for_removal(const fs::path& path) {
  // Opened as a path only: a folder without read or search permission opens
  // so too.
  const int top = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return;
  File held(top);
  auto sx = d_fio::placement_of(top);
  if (!sx || !S_ISDIR(sx->stx_mode)) return;
  auto mount = d_fio::mount_unless_mount_point(path, top);
  if (!mount || !*mount) return;
  const std::uint32_t mode = sx->stx_mode & 0777;
  if ((mode & 0700) != 0700) d_fio::set_mode_of_entry(top, AT_FDCWD, path.c_str(), mode | 0700);
  const int folder = ::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) d_fio::restore_permissions_below(folder, **mount);
}

namespace detail_file_io_posix {

bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace detail_file_io_posix

Result<void, PathError> remove_child_directory_tree(const Directory& parent, std::string_view name) {
  const fs::path shown = path_from_utf8(name);
  if (!d_fio::is_single_component(name)) return Err(PathError{shown, std::make_error_code(std::errc::invalid_argument)});
  const std::string child(name);
  const int parent_fd = parent.native_handle();
  const int fd = ::openat(parent_fd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(PathError{shown, d_fio::last_error()});
  auto above = d_fio::mount_facts_of(parent_fd);
  auto own = d_fio::mount_facts_of(fd);
  if (!above || !own || on_another_mount(*above, *own)) {
    ::close(fd);
    const std::error_code error = !above ? above.error() : !own ? own.error() : d_fio::mount_point_error();
    return Err(PathError{shown, error});
  }
  fs::path failed;
  if (std::error_code error = d_fio::remove_folder_contents_at(fd, *own, shown, failed)) {
    return Err(PathError{std::move(failed), error});
  }
  if (::unlinkat(parent_fd, child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return Err(PathError{shown, d_fio::last_error()});
  }
  return ok;
}

void restore_owner_permissions_for_removal(const Directory& parent, std::string_view name) {
  if (!d_fio::is_single_component(name)) return;
  const std::string child(name);
  const int parent_fd = parent.native_handle();
  // Opened as a path only: a folder without read or search permission opens
  // so too.
  const int top = ::openat(parent_fd, child.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return;
  File held(top);
  auto sx = d_fio::placement_of(top);
  if (!sx || !S_ISDIR(sx->stx_mode)) return;
  auto above = d_fio::mount_facts_of(parent_fd);
  const MountFacts mount = d_fio::mount_facts_of(top, *sx);
  if (!above || on_another_mount(*above, mount)) return;
  const std::uint32_t mode = sx->stx_mode & 0777;
  if ((mode & 0700) != 0700) d_fio::set_mode_of_entry(top, parent_fd, child.c_str(), mode | 0700);
  const int folder = ::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) d_fio::restore_permissions_below(folder, mount);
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

namespace detail_file_io_posix {

// What a removal by identity compares of an entry (a link described, not
// followed).
struct EntryFacts {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t changed_ns = 0;
  bool folder = false;
};

// As the file system holds them now (see `info_at`): the change time
// compared with one an open file gave.
Result<EntryFacts, std::error_code> facts_at(int folder, const char* name) {
  struct statx sx {};
  if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) {
    return Err(last_error());
  }
  EntryFacts facts;
  facts.identity = FileIdentity{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), 0,
                                static_cast<std::uint64_t>(sx.stx_ino)};
  facts.size = static_cast<std::uint64_t>(sx.stx_size);
  facts.changed_ns = ns_of(sx.stx_ctime);
  facts.folder = S_ISDIR(sx.stx_mode);
  return facts;
}

// Whether `found` is the `expected` file in every fact given; its change
// time only `with_change_time` (a rename changes it).
bool is_expected(const EntryFacts& found, const ExpectedFile& expected, bool with_change_time) {
  if (found.identity != expected.identity) return false;
  if (expected.size && found.size != *expected.size) return false;
  return !with_change_time || !expected.changed_ns || found.changed_ns == *expected.changed_ns;
}

// Unlinks the entry `name` of `folder`: a file, or a link as the link; a
// folder is refused (`is_a_directory`).
Result<void, std::error_code> unlink_entry(int folder, const char* name) {
  // unlinkat without AT_REMOVEDIR removes a link itself and refuses a
  // folder (EISDIR on Linux, EPERM elsewhere).
  if (::unlinkat(folder, name, 0) == 0) return ok;
  const std::error_code error = last_error();
  if (error == std::errc::operation_not_permitted) {
    auto info = info_at(folder, name, false);
    if (info && info->kind == FileKind::Directory) return Err(std::make_error_code(std::errc::is_a_directory));
  }
  return Err(error);
}

// Whether a rename failed because the system or the file system has no
// no-replace rename.
bool lacks_no_replace_rename(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Renames the entry `from` of `folder` to `to` only while `to` is free
// (`file_exists`). Where the system or the file system has no no-replace
// rename, a hard link takes the new name (which refuses an existing one in
// the same step), then the old name goes, only while it still names the
// linked file: another file put there meanwhile keeps it. A folder cannot
// be linked: there the link's refusal is the answer.
Result<void, std::error_code> rename_no_replace_at(int folder, const char* from, const char* to) {
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return ok;
  if (!lacks_no_replace_rename(errno)) return Err(last_error());
  if (::linkat(folder, from, folder, to, 0) != 0) return Err(last_error());
  auto linked = facts_at(folder, to);
  auto source = facts_at(folder, from);
  if (linked && source && linked->identity == source->identity && ::unlinkat(folder, from, 0) != 0) {
    const std::error_code error = last_error();
    (void)::unlinkat(folder, to, 0);
    return Err(error);
  }
  return ok;
}

// Whether an entry cannot be set aside under a private name in its folder
// at all: the file system has neither a no-replace rename nor hard links,
// or the private name is longer than its names may be.
bool cannot_set_aside_here(int error) {
  return lacks_no_replace_rename(error) || error == EPERM || error == EMLINK || error == ENAMETOOLONG;
}

}  // namespace detail_file_io_posix

Result<FileIdentity, std::error_code> Directory::identity() const {
  return d_fio::identity_at(folder_.native_handle(), "");
}

Result<bool, std::error_code> Directory::is_at(const fs::path&) const { return true; }

Result<bool, std::error_code> File::is_at(const fs::path&) const { return true; }

Result<std::optional<SetAsideChild>, std::error_code> Directory::set_aside_child(std::string_view name,
                                                                                const ExpectedFile& expected) const {
  if (!d_fio::is_single_component(name)) return Err(std::make_error_code(std::errc::invalid_argument));
  const int folder = folder_.native_handle();
  SetAsideChild child{std::string(name), std::string(name), File()};
  // The change time is compared here, before the move: the rename changes
  // it (ext4, tmpfs), so afterwards it can no longer tell a write in place
  // from the move. What this leaves open: a write in place between this look
  // and the move that keeps the file's size goes unseen (identity and size
  // are compared again after the move, which catches any other file put
  // under the name meanwhile).
  KIV_TRY(const d_fio::EntryFacts found, d_fio::facts_at(folder, child.name.c_str()));
  if (found.folder) return Err(std::make_error_code(std::errc::is_a_directory));
  if (!d_fio::is_expected(found, expected, true)) return std::optional<SetAsideChild>();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string aside = detail_set_aside::fresh_set_aside_name(name);
    auto moved = d_fio::rename_no_replace_at(folder, child.name.c_str(), aside.c_str());
    if (moved) {
      child.held_under = std::move(aside);
      return std::optional<SetAsideChild>(std::move(child));
    }
    const int error = moved.error().value();
    if (error == EEXIST) continue;
    // Left under its name: the second step examines and unlinks it there.
    if (d_fio::cannot_set_aside_here(error)) return std::optional<SetAsideChild>(std::move(child));
    return Err(moved.error());
  }
  return Err(std::make_error_code(std::errc::file_exists));
}

Result<ChildRemoval, std::error_code> Directory::remove_set_aside_child(SetAsideChild child,
                                                                       const ExpectedFile& expected) const {
  const int folder = folder_.native_handle();
  if (child.held_under == child.name) {
    // Where nothing can be set aside, the entry is examined and unlinked by
    // its name: a file put in its place between the two is the window left.
    KIV_TRY(const d_fio::EntryFacts found, d_fio::facts_at(folder, child.name.c_str()));
    if (!d_fio::is_expected(found, expected, true)) return ChildRemoval{};
    KIV_TRY_VOID(d_fio::unlink_entry(folder, child.name.c_str()));
    return ChildRemoval{true, std::nullopt};
  }
  // Gone from its private name means another program moved it (an earlier
  // run's start-up settling puts such an entry back under its name): not
  // removed, and not missing either.
  const auto moved_away = [](const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory ? std::make_error_code(std::errc::device_or_resource_busy)
                                                         : error;
  };
  auto found = d_fio::facts_at(folder, child.held_under.c_str());
  if (!found) return Err(moved_away(found.error()));
  if (d_fio::is_expected(*found, expected, false)) {
    if (::unlinkat(folder, child.held_under.c_str(), 0) == 0) return ChildRemoval{true, std::nullopt};
    const std::error_code error = d_fio::last_error();
    (void)d_fio::rename_no_replace_at(folder, child.held_under.c_str(), child.name.c_str());
    return Err(moved_away(error));
  }
  // Another file, or this one changed: back under its name, or, when that
  // name was taken meanwhile, left under the private one, which the answer
  // names.
  if (d_fio::rename_no_replace_at(folder, child.held_under.c_str(), child.name.c_str())) return ChildRemoval{};
  return ChildRemoval{false, std::move(child.held_under)};
}

Result<ChildRemoval, std::error_code> Directory::remove_child_file(std::string_view name,
                                                                  const std::optional<FileIdentity>& expected) const {
  if (expected) return remove_child_file(name, ExpectedFile{*expected, std::nullopt, std::nullopt});
  if (!d_fio::is_single_component(name)) return Err(std::make_error_code(std::errc::invalid_argument));
  const std::string child(name);
  KIV_TRY_VOID(d_fio::unlink_entry(folder_.native_handle(), child.c_str()));
  return ChildRemoval{true, std::nullopt};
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
  if (!d_fio::is_single_component(from) || !d_fio::is_single_component(to)) {
    return Err(std::make_error_code(std::errc::invalid_argument));
  }
  const std::string source(from);
  const std::string target(to);
  return d_fio::rename_no_replace_at(folder, source.c_str(), target.c_str());
}

Result<MountFacts, std::error_code> Directory::mount() const { return d_fio::mount_facts_of(folder_.native_handle()); }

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
