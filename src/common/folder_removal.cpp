#include "common/folder_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kiv::common {
namespace fs = std::filesystem;

namespace detail_folder_removal {

FsError removal_error(std::string_view what, const fs::path& path, int err) {
  FsErrorKind kind = FsErrorKind::Io;
  if (err == ENOENT) kind = FsErrorKind::NotFound;
  if (err == ENOTDIR) kind = FsErrorKind::NotDirectory;
  return FsError{kind, err, fmt::format("{} {}: {}", what, path.string(), std::generic_category().message(err))};
}

// The entries of the open folder `fd` (closed by this call): names and
// whether each is a folder, links counting as files. The whole listing is
// read before anything is removed, so removals never disturb it.
Result<std::vector<std::pair<std::string, bool>>, int> list_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return Err(err);
  }
  std::vector<std::pair<std::string, bool>> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), folder);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Err(err);
  return entries;
}

// Removes everything below the folder `fd` refers to (closed by this call),
// depth first, each entry by its name relative to its folder: a link is
// unlinked as the link, a folder is opened without following a link. The
// first failure stops the removal; `failed` then names the entry.
int remove_folder_contents(int fd, const fs::path& folder, fs::path& failed) {
  auto entries = list_folder(::dup(fd));
  if (!entries) {
    ::close(fd);
    failed = folder;
    return entries.error();
  }
  int err = 0;
  for (const auto& [name, is_folder] : *entries) {
    if (!is_folder) {
      if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) {
        err = errno;
        failed = folder / name;
        break;
      }
    }
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      err = errno;
      failed = folder / name;
      break;
    }
    err = remove_folder_contents(child, folder / name, failed);
    if (err != 0) break;
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      err = errno;
      failed = folder / name;
      break;
    }
  }
  ::close(fd);
  return err;
}

// The direct attempt: a link goes as the link, a folder with everything in
// it.
Result<void, FsError> remove_tree_once(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(removal_error("cannot examine", path, errno));
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Err(removal_error("cannot remove", path, errno));
    return ok;
  }
  if (!S_ISDIR(st.st_mode)) return Err(removal_error("cannot remove", path, ENOTDIR));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(removal_error("cannot open", path, errno));
  fs::path failed;
  if (const int err = remove_folder_contents(fd, path, failed); err != 0) {
    return Err(removal_error("cannot remove", failed, err));
  }
  if (::rmdir(path.c_str()) != 0) return Err(removal_error("cannot remove", path, errno));
  return ok;
}

// Gives the owner read, write and search permission on every folder of the
// tree and write permission on every read-only file; links are not touched
// nor followed. Entries that cannot be examined are passed over.
void give_back_write_permission(const fs::path& top) {
  std::vector<fs::path> folders{top};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const fs::path child = folder / entry->d_name;
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        if ((st.st_mode & 0700) != 0700) (void)::chmod(child.c_str(), (st.st_mode & 0777) | 0700);
        folders.push_back(child);
      } else if ((st.st_mode & S_IWUSR) == 0) {
        (void)::chmod(child.c_str(), (st.st_mode & 0777) | S_IWUSR);
      }
    }
    ::closedir(dir);
  }
}

}  // namespace detail_folder_removal

Result<void, FsError> remove_directory_tree_robust(const fs::path& path) {
  namespace d = detail_folder_removal;
  auto first = d::remove_tree_once(path);
  if (first) return ok;
  struct stat top {};
  if (::lstat(path.c_str(), &top) != 0) {
    if (errno == ENOENT) return ok;
    return Err(d::removal_error("cannot examine", path, errno));
  }
  if (!S_ISDIR(top.st_mode)) return first;
  // On POSIX systems what stops a removal is a folder without write or
  // search permission, so folders and read-only files both get their
  // owner's permissions back.
  if ((top.st_mode & 0700) != 0700) (void)::chmod(path.c_str(), (top.st_mode & 0777) | 0700);
  d::give_back_write_permission(path);
  return d::remove_tree_once(path);
}

}  // namespace kiv::common
