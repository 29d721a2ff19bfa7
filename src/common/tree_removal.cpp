#include "common/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kiv::common {

namespace fs = std::filesystem;

namespace detail_tree_removal {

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

// Gives the owner write and search permission on every folder of the tree
// and write permission on every file, without following links. Entries that
// cannot be examined are left alone: the second attempt reports them.
void make_tree_removable(const fs::path& top) {
  struct stat st {};
  if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & 0700) != 0700) (void)::chmod(top.c_str(), (st.st_mode & 07777) | 0700);
  std::vector<fs::path> folders{top};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat child {};
      if (::fstatat(fd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(child.st_mode)) continue;
      if (S_ISDIR(child.st_mode)) {
        if ((child.st_mode & 0700) != 0700) (void)::fchmodat(fd, entry->d_name, (child.st_mode & 07777) | 0700, 0);
        folders.push_back(folder / entry->d_name);
      } else if ((child.st_mode & S_IWUSR) == 0) {
        (void)::fchmodat(fd, entry->d_name, (child.st_mode & 07777) | S_IWUSR, 0);
      }
    }
    ::closedir(dir);
  }
}

}  // namespace detail_tree_removal

Result<void, FsError> remove_directory_tree_robust(const fs::path& path) {
  using namespace detail_tree_removal;
  auto first = remove_tree_once(path);
  if (first) return ok;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok;
    return first;
  }
  // A file, or a link that could not be unlinked: nothing to make removable.
  if (!S_ISDIR(st.st_mode)) return first;
  make_tree_removable(path);
  return remove_tree_once(path);
}

}  // namespace kiv::common
