#include "project-manager/projects/managed_folders.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

namespace {

// Creates the missing parents of `dir` privately and `dir` itself with the
// permission bits `mode`; an existing folder is kept.
Result<void, IoError> make_folder(const fs::path& dir, std::uint32_t mode) {
  if (dir.has_parent_path()) KIV_TRY_VOID(create_folders(dir.parent_path()));
  auto made = common::make_directory(dir, mode);
  if (made) return ok;
  if (made.error() == std::errc::file_exists) {
    auto st = stat_path(dir);
    if (st && is_directory(*st)) return ok;
  }
  return Err(os_io_error(made.error()));
}

}  // namespace

Result<std::string, IoError> serialize_project_marker(const ManagedProject& project) {
  if (!common::path_is_valid_utf8(project.root)) {
    return Err(io_error(IoErrorKind::Other, "path contains invalid UTF-8 characters"));
  }
  json::Value marker = json::Value::object();
  marker["id"] = project.id;
  marker["root"] = common::path_to_utf8(project.root);
  return json::write_pretty(marker);
}

Result<void, IoError> initialize_managed_project_folders(const ManagedProject& project) {
  const auto version_file = project.root / "ProjectSettings" / "ProjectVersion.txt";
  auto version = stat_path(version_file);
  if (!version || !is_regular_file(*version)) {
    return Err(io_error(IoErrorKind::InvalidInput, "not a Unity project"));
  }
  const fs::path kiv = project.root / ".kiv";
  KIV_TRY_VOID(create_folders(kiv / "bridge"));
  KIV_TRY_VOID(create_folders(kiv / "snapshots"));
  KIV_TRY(const std::string text, serialize_project_marker(project));
  return write_kiv_file(kiv / "project.json", text);
}

Result<void, IoError> validate_snapshot_scope(std::string_view scope) {
  const bool valid = !scope.empty() && scope.front() != '/' && scope.front() != '\\' &&
                     scope.find('\\') == std::string_view::npos &&
                     scope.find("..") == std::string_view::npos &&
                     scope.find(':') == std::string_view::npos && scope.back() != '/';
  if (!valid) return Err(io_error(IoErrorKind::InvalidInput, "invalid snapshot scope"));
  return ok;
}

Result<void, IoError> list_snapshot_files(const fs::path& base, const fs::path& folder,
                                          std::vector<SnapshotFileEntry>& entries) {
  KIV_TRY(const auto listing, list_directory(folder));
  for (const auto& entry : listing) {
    if (!entry.metadata) return Err(entry.metadata.error());
    const common::FileInfo& st = *entry.metadata;
    const fs::path path = folder / common::path_from_utf8(entry.name);
    if (is_link(st)) continue;
    if (is_directory(st)) {
      KIV_TRY_VOID(list_snapshot_files(base, path, entries));
      continue;
    }
    if (entry.name == "manifest.json") continue;
    auto relative = relative_under(base, path);
    if (!relative) return Err(io_error(IoErrorKind::InvalidInput, "path outside snapshot"));
    KIV_TRY(const common::FileInfo target, stat_path(path));
    entries.push_back({path_text(*relative), target.size});
  }
  return ok;
}

Result<void, IoError> copy_directory_tree(const fs::path& source, const fs::path& target) {
  KIV_TRY(const common::FileInfo source_st, stat_path(source));
  KIV_TRY_VOID(make_folder(target, source_st.mode & 0777));
  KIV_TRY(const auto listing, list_directory(source));
  for (const auto& entry : listing) {
    if (!entry.metadata) return Err(entry.metadata.error());
    const common::FileInfo& st = *entry.metadata;
    const fs::path from = source / common::path_from_utf8(entry.name);
    const fs::path to = target / common::path_from_utf8(entry.name);
    if (is_link(st)) continue;
    if (is_directory(st)) {
      KIV_TRY_VOID(copy_directory_tree(from, to));
    } else {
      KIV_TRY_VOID(copy_file_with_attributes(from, to));
    }
  }
  return ok;
}

Result<void, IoError> remove_directory_tree_robust(const fs::path& path) {
  auto removed = common::remove_directory_tree_robust(path);
  if (removed) return ok;
  const common::FsError& error = removed.error();
  if (error.os_error != 0) return Err(os_io_error(error.system_error()));
  return Err(io_error(IoErrorKind::Other, error.message));
}

}  // namespace kiv::project_manager
