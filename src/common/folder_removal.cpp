#include "common/folder_removal.hpp"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/path_text.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

namespace detail_folder_removal {

FsError removal_error(std::string_view what, const fs::path& path, const std::error_code& error) {
  FsErrorKind kind = FsErrorKind::Io;
  if (error == std::errc::no_such_file_or_directory) kind = FsErrorKind::NotFound;
  if (error == std::errc::not_a_directory) kind = FsErrorKind::NotDirectory;
  return FsError{kind, portable_errno(error), fmt::format("{} {}: {}", what, path_to_utf8(path), error_text(error)),
                 error};
}

// The direct attempt: a link goes as the link, a folder with everything in
// it.
Result<void, FsError> remove_tree_once(const fs::path& path) {
  auto info = link_info(path);
  if (!info) return Err(removal_error("cannot examine", path, info.error()));
  if (info->kind == FileKind::SymbolicLink) {
    if (auto removed = remove_file(path); !removed) return Err(removal_error("cannot remove", path, removed.error()));
    return ok;
  }
  if (info->kind != FileKind::Directory) {
    return Err(removal_error("cannot remove", path, std::make_error_code(std::errc::not_a_directory)));
  }
  if (auto contents = remove_directory_contents(path); !contents) {
    return Err(removal_error("cannot remove", contents.error().path, contents.error().error));
  }
  if (auto removed = remove_empty_directory(path); !removed) {
    return Err(removal_error("cannot remove", path, removed.error()));
  }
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
    auto entries = list_directory(folder);
    if (!entries) continue;
    for (const DirectoryEntry& entry : *entries) {
      const fs::path child = folder / path_from_utf8(entry.name);
      auto info = link_info(child);
      if (!info || info->kind == FileKind::SymbolicLink) continue;
      if (info->kind == FileKind::Directory) {
        if ((info->mode & 0700) != 0700) (void)set_mode(child, (info->mode & 0777) | 0700);
        folders.push_back(child);
      } else if ((info->mode & 0200) == 0) {
        (void)set_mode(child, (info->mode & 0777) | 0200);
      }
    }
  }
}

}  // namespace detail_folder_removal

Result<void, FsError> remove_directory_tree_robust(const fs::path& path) {
  namespace d = detail_folder_removal;
  auto first = d::remove_tree_once(path);
  if (first) return ok;
  auto top = link_info(path);
  if (!top) {
    if (top.error() == std::errc::no_such_file_or_directory) return ok;
    return Err(d::removal_error("cannot examine", path, top.error()));
  }
  if (top->kind != FileKind::Directory) return first;
  // What stops a removal is a folder without write or search permission (on
  // POSIX) or a read-only entry (on Windows), so folders and read-only files
  // both get their owner's permissions back.
  if ((top->mode & 0700) != 0700) (void)set_mode(path, (top->mode & 0777) | 0700);
  d::give_back_write_permission(path);
  return d::remove_tree_once(path);
}

}  // namespace kiv::common
