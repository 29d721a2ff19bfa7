#include "common/folder_removal.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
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

// The first attempt: a link is unlinked, a folder removed with its tree
// (the standard walk removes links as links), anything else refused.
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
