#include "common/folder_removal.hpp"

#include <string>
#include <system_error>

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

// The refusal of a removal that met the mount point `mount_point`: the
// door's own refusal, not a failure of the system (whose text would say
// only "Invalid cross-device link").
FsError mount_point_refusal(const fs::path& path, const fs::path& mount_point) {
  const std::string where = mount_point == path ? std::string("it") : path_to_utf8(mount_point);
  return FsError{FsErrorKind::MountPoint, 0,
                 fmt::format("cannot remove {}: {} is a mount point (another file system or folder is mounted "
                             "there); nothing below it was removed",
                             path_to_utf8(path), where),
                 {}};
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
    if (contents.error().error == std::errc::cross_device_link) {
      return Err(mount_point_refusal(path, contents.error().path));
    }
    return Err(removal_error("cannot remove", contents.error().path, contents.error().error));
  }
  if (auto removed = remove_empty_directory(path); !removed) {
    return Err(removal_error("cannot remove", path, removed.error()));
  }
  return ok;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The direct attempt at the entry `name` of `parent`, shown as `shown`.
Result<void, FsError> remove_child_once(const Directory& parent, std::string_view name, const fs::path& parent_path,
                                        const fs::path& shown) {
  auto info = parent.child_info(name);
  if (!info) return Err(removal_error("cannot examine", shown, info.error()));
  if (info->kind == FileKind::SymbolicLink) {
    if (auto removed = parent.remove_child_file(name); !removed) {
      return Err(removal_error("cannot remove", shown, removed.error()));
    }
    return ok;
  }
  if (info->kind != FileKind::Directory) {
    return Err(removal_error("cannot remove", shown, std::make_error_code(std::errc::not_a_directory)));
  }
  if (auto removed = remove_child_directory_tree(parent, name); !removed) {
    const fs::path where = parent_path / removed.error().path;
    if (removed.error().error == std::errc::cross_device_link) return Err(mount_point_refusal(shown, where));
    return Err(removal_error("cannot remove", where, removed.error().error));
  }
  return ok;
}

}  // namespace detail_folder_removal

Result<void, FsError> remove_directory_tree_robust(const fs::path& path) {
  namespace d = detail_folder_removal;
  auto first = d::remove_tree_once(path);
  if (first) return ok;
  // No permission opens a mount point: it stays refused.
  if (first.error().kind == FsErrorKind::MountPoint) return first;
  auto top = link_info(path);
  if (!top) {
    if (top.error() == std::errc::no_such_file_or_directory) return ok;
    return Err(d::removal_error("cannot examine", path, top.error()));
  }
  if (top->kind != FileKind::Directory) return first;
  // What stops a removal is a folder without write or search permission (on
  // POSIX) or a read-only entry (on Windows), so folders and read-only
  // entries both get their owner's permissions back; nothing on another
  // mount is changed.
  restore_owner_permissions_for_removal(path);
  return d::remove_tree_once(path);
}

Result<void, FsError> remove_child_tree_robust(const Directory& parent, std::string_view name,
                                               const fs::path& parent_path) {
  namespace d = detail_folder_removal;
  const fs::path shown = parent_path / path_from_utf8(name);
  if (!d::is_plain_name(name)) {
    return Err(FsError{FsErrorKind::InvalidPath, 0,
                       fmt::format("cannot remove {}: not a single name", path_to_utf8(shown)), {}});
  }
  auto first = d::remove_child_once(parent, name, parent_path, shown);
  if (first) return ok;
  if (first.error().kind == FsErrorKind::MountPoint) return first;
  auto top = parent.child_info(name);
  if (!top) {
    if (top.error() == std::errc::no_such_file_or_directory) return ok;
    return Err(d::removal_error("cannot examine", shown, top.error()));
  }
  if (top->kind != FileKind::Directory) return first;
  restore_owner_permissions_for_removal(parent, name);
  return d::remove_child_once(parent, name, parent_path, shown);
}

}  // namespace kiv::common
