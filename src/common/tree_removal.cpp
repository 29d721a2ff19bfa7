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

// The direct attempt: a link goes as the link, a folder with everything in
// it (the standard library's walk neither follows links below the folder
// nor leaves it).
Result<void, FsError> remove_tree_once(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(removal_error("cannot examine", path, errno));
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Err(removal_error("cannot remove", path, errno));
    return ok;
  }
  if (!S_ISDIR(st.st_mode)) return Err(removal_error("cannot remove", path, ENOTDIR));
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Err(removal_error("cannot remove", path, ec.value()));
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
