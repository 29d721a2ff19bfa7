// The file-system facts of library_fs on POSIX systems: statx with the birth
// time, and folders held open as O_PATH descriptors.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "acquisition/library_fs.hpp"

namespace kiv::acquisition::library_fs {

// Differs from the overload below only in the path's type: the native bytes are passed on as they
// are.
Result<EntryStatus, StatusFailure> status_no_follow(const std::filesystem::path& path) {
  return status_no_follow(path.c_str());
}

// A symbolic link is reported as itself, also when its target is gone. A failure carries errno and
// whether it means that nothing exists there.
Result<EntryStatus, StatusFailure> status_no_follow(const char* path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    // Copied at once, since a later call may overwrite errno.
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
  // Where the file system records no birth time, the mask lacks this bit and the time field means
  // nothing.
  if ((sx.stx_mask & STATX_BTIME) != 0) status.created = FsTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return status;
}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
  // O_PATH needs no read permission on the folder, and later calls through the descriptor reach
  // this same folder even after a rename.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return OpenFolder(common::File(fd), path);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)) {}

OpenFolder::~OpenFolder() = default;

Result<EntryKind, StatusFailure> OpenFolder::kind_no_follow(const char* name) const {
  struct stat st {};
  if (::fstatat(folder_.native_handle(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    return Err(StatusFailure{is_not_found_error(error), error});
  }
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Answers the whole listing or none: a folder with exactly `max_entries` entries is listed, one
// more gives none.
std::optional<std::vector<OpenFolder::ListedEntry>> OpenFolder::list_entries(std::size_t max_entries) const {
  // Listing needs read permission, examining an entry search permission:
  // "." is only found with the latter.
  struct stat self {};
  if (::fstatat(folder_.native_handle(), ".", &self, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // An O_PATH descriptor cannot be read from, so the folder is opened again through it.
  const int listing = ::openat(folder_.native_handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::nullopt;
  // On success the stream owns `listing` and closedir closes it; only on failure is it closed by
  // hand.
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  bool complete = true;
  for (;;) {
    // readdir answers null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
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
    // Stays empty when the file system does not tell the type.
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

}  // namespace kiv::acquisition::library_fs
