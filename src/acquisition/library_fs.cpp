#include "acquisition/library_fs.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::library_fs {

bool is_not_found_error(int os_error) { return os_error == ENOENT || os_error == ENOTDIR; }

Result<EntryStatus, StatusFailure> status_no_follow(const std::filesystem::path& path) {
  return status_no_follow(path.c_str());
}

Result<EntryStatus, StatusFailure> status_no_follow(const char* path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    const int error = errno;
    return Err(StatusFailure{is_not_found_error(error), error});
  }
  EntryStatus status;
  const auto mode = sx.stx_mode;
  if (S_ISREG(mode)) {
    status.kind = EntryKind::File;
  } else if (S_ISDIR(mode)) {
    status.kind = EntryKind::Directory;
  } else if (S_ISLNK(mode)) {
    status.kind = EntryKind::Link;
  }
  status.size = sx.stx_size;
  status.modified = FsTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  if ((sx.stx_mask & STATX_BTIME) != 0) status.created = FsTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return status;
}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return OpenFolder(fd);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<EntryKind, StatusFailure> OpenFolder::kind_no_follow(const char* name) const {
  struct stat st {};
  if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    return Err(StatusFailure{is_not_found_error(error), error});
  }
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

std::optional<std::vector<OpenFolder::ListedEntry>> OpenFolder::list_entries(std::size_t max_entries) const {
  // Listing needs read permission, examining an entry search permission:
  // "." is only found with the latter.
  struct stat self {};
  if (::fstatat(fd_, ".", &self, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (entries.size() == max_entries) {
      complete = false;
      break;
    }
    std::optional<EntryKind> kind;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::File; break;
      case DT_DIR: kind = EntryKind::Directory; break;
      case DT_LNK: kind = EntryKind::Link; break;
      case DT_UNKNOWN: break;
      default: kind = EntryKind::Other; break;
    }
    entries.push_back(ListedEntry{std::string(name), kind});
  }
  ::closedir(dir);
  if (!complete) return std::nullopt;
  return entries;
}

std::optional<std::filesystem::path> resolve_final(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& root) {
  auto in = inner.begin();
  for (auto it = root.begin(); it != root.end(); ++it) {
    // A trailing separator shows up as an empty last component.
    if (it->empty() && std::next(it) == root.end()) break;
    if (in == inner.end() || *in != *it) return false;
    ++in;
  }
  return true;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;  // empty, or a root alone
  auto parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<std::string_view> plain_parent_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || path[slash - 1] == '/') return std::nullopt;
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return path.substr(0, slash);
}

std::string path_text_lossy(const std::filesystem::path& path) { return common::path_to_utf8_lossy(path); }

std::optional<SystemTime> to_system_time(const FsTime& time) {
  if (time.secs < 0) return std::nullopt;
  return SystemTime{static_cast<std::uint64_t>(time.secs), time.nanos};
}

}  // namespace kiv::acquisition::library_fs
