#include "project-manager/projects/snapshots.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/projects/project_files.hpp"
#include "project-manager/projects/project_identity.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

namespace {

// The manifest of a snapshot holds one entry per file; a large project has
// many. Anything beyond this is not a manifest the system wrote.
constexpr std::uint64_t kManifestLimit = 256ull * 1024 * 1024;

bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_identifier_char(c)) return false;
  }
  return true;
}

IoError invalid_data(const char* message) { return io_error(IoErrorKind::InvalidData, message); }
IoError invalid_input(const char* message) { return io_error(IoErrorKind::InvalidInput, message); }

// The work of creation after the snapshot folder was chosen (steps that leave
// the folder behind on failure; the caller removes it).
Result<ProjectSnapshot, IoError> fill_snapshot(const fs::path& root, const fs::path& folder,
                                               std::string_view snapshot_id,
                                               const std::vector<std::string>& scopes) {
  KIV_TRY_VOID(create_folders(folder));
  ProjectSnapshot snapshot{std::string(snapshot_id), folder, {}, {}};
  for (const auto& scope : scopes) {
    snapshot.scopes.push_back(scope);
    const fs::path source = root / common::path_from_utf8(scope);
    auto st = stat_path(source);
    if (!st) continue;
    const fs::path target = folder / common::path_from_utf8(scope);
    if (is_directory(*st)) {
      KIV_TRY_VOID(copy_directory_tree(source, target));
    } else if (is_regular_file(*st)) {
      KIV_TRY_VOID(create_folders(target.parent_path()));
      KIV_TRY_VOID(copy_file_with_attributes(source, target));
    }
  }
  KIV_TRY_VOID(list_snapshot_files(folder, folder, snapshot.entries));
  for (const auto& entry : snapshot.entries) {
    auto st = lstat_path(folder / common::path_from_utf8(entry.path));
    if (!st) return Err(with_message(st.error(), "snapshot verification failed"));
    if (is_directory(*st) || is_link(*st) || st->size != entry.size) {
      return Err(invalid_data("snapshot verification failed"));
    }
  }
  auto identity = compute_project_identity(root);
  if (!identity) return Err(identity_error_to_io_error(identity.error()));
  const SnapshotManifestV1 manifest{2, std::string(snapshot_id), *identity, snapshot.scopes,
                                    snapshot.entries, true};
  KIV_TRY_VOID(write_snapshot_manifest(folder / "manifest.json", manifest));
  return snapshot;
}

// The checks of a restore, which only read.
Result<SnapshotManifestV1, IoError> check_snapshot(const fs::path& root, std::string_view snapshot_id,
                                                   const fs::path& folder) {
  auto parts = path_components(folder);
  auto folder_st = stat_path(folder);
  const bool inside = !parts.empty() && folder_st && is_directory(*folder_st) &&
                      std::vector<std::string>(parts.begin(), parts.end() - 1) ==
                          path_components(root / ".kiv" / "snapshots");
  if (!inside) return Err(invalid_input("snapshot is outside this project"));
  if (snapshot_id.empty() || parts.back() != snapshot_id) {
    return Err(invalid_input("snapshot id does not match its directory"));
  }

  auto bytes = common::read_file_bounded(folder / "manifest.json", kManifestLimit);
  if (!bytes) return Err(with_message(from_fs_error(bytes.error()), "snapshot manifest is missing"));
  auto parsed = orchestrator::parse_snapshot_manifest(*bytes);
  if (!parsed) return Err(io_error(IoErrorKind::InvalidData, parsed.error()));
  SnapshotManifestV1 manifest = std::move(parsed).value();
  if (manifest.schema_version != 2) return Err(invalid_data("unknown snapshot manifest version"));
  if (!manifest.verified) return Err(invalid_data("snapshot was never verified"));
  auto identity = compute_project_identity(root);
  if (!identity) return Err(identity_error_to_io_error(identity.error()));
  if (*identity != manifest.project_identity) {
    return Err(invalid_data("snapshot belongs to another project"));
  }
  if (manifest.snapshot_id != snapshot_id) {
    return Err(invalid_data("snapshot manifest belongs to another snapshot"));
  }
  if (manifest.scopes.empty()) return Err(invalid_data("snapshot manifest has no scopes"));
  for (const auto& scope : manifest.scopes) KIV_TRY_VOID(validate_snapshot_scope(scope));
  for (const auto& entry : manifest.entries) KIV_TRY_VOID(validate_snapshot_scope(entry.path));
  for (const auto& entry : manifest.entries) {
    auto st = lstat_path(folder / common::path_from_utf8(entry.path));
    if (!st || is_directory(*st) || is_link(*st) ||
        st->size != entry.size) {
      return Err(invalid_data("snapshot does not match its manifest"));
    }
  }
  return manifest;
}

// Removes whatever stands at `path` (a tree, a file or a link).
void remove_any(const fs::path& path) {
  auto st = lstat_path(path);
  if (!st) return;
  if (is_directory(*st)) {
    (void)remove_directory_tree_robust(path);
  } else {
    (void)common::remove_file(path);
  }
}

// One scope of a restore, with what was done to the project so far.
struct ScopeRestore {
  fs::path current;      // the scope in the project
  fs::path quarantined;  // where the project's own content went
  bool moved = false;    // the project's content is in the quarantine
  bool copying = false;  // content from the snapshot may stand at `current`
  std::vector<fs::path> created;  // folders made for the quarantine or the copy
};

// Undoes the scopes in reverse order: the copied content goes, the project's
// own content comes back from the quarantine.
void roll_back(std::vector<ScopeRestore>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (it->copying) remove_any(it->current);
    if (it->moved) (void)common::replace_file(it->quarantined, it->current);
    remove_empty_folders(it->created);
  }
}

Result<void, IoError> restore_scope(ScopeRestore& step, const fs::path& stored) {
  if (stat_path(step.current)) {
    if (lstat_path(step.quarantined)) {
      return Err(io_error(IoErrorKind::AlreadyExists, "recovery quarantine exists"));
    }
    KIV_TRY_VOID(create_folders_tracked(step.quarantined.parent_path(), step.created));
    if (auto moved = common::replace_file(step.current, step.quarantined); !moved) return Err(os_io_error(moved.error()));
    step.moved = true;
  }
  auto st = lstat_path(stored);
  if (!st) return ok;
  // Only what this restore puts at the scope's place is taken away again on
  // roll-back; a dangling link standing there stays the project's own.
  const bool place_free = !lstat_path(step.current);
  if (is_directory(*st)) {
    step.copying = place_free;
    return copy_directory_tree(stored, step.current);
  }
  if (is_regular_file(*st)) {
    KIV_TRY_VOID(create_folders_tracked(step.current.parent_path(), step.created));
    step.copying = place_free;
    return copy_file_with_attributes(stored, step.current);
  }
  return ok;
}

// The folder `name` of `parent` for the prune, opened without following a
// link: none when it is missing (nothing to prune), else the report that
// ends the prune when it is a link, not a folder or cannot be opened.
// `shown` is its project-relative path.
Result<std::optional<common::Directory>, std::string> open_prune_folder(const common::Directory& parent,
                                                                       std::string_view name,
                                                                       std::string_view shown) {
  auto opened = parent.open_child(name);
  if (opened) return std::optional<common::Directory>(std::move(opened).value());
  auto info = parent.child_info(name);
  if (!info && info.error() == std::errc::no_such_file_or_directory) return std::optional<common::Directory>();
  if (info && info->kind == common::FileKind::SymbolicLink) {
    return Err(fmt::format("snapshot directory not pruned: {} is a link or junction, which is never followed", shown));
  }
  if (info && info->kind != common::FileKind::Directory) {
    return Err(fmt::format("snapshot directory not pruned: {} is not a folder", shown));
  }
  return Err(fmt::format("snapshot directory unreadable: {}", os_io_error(opened.error()).to_string()));
}

}  // namespace

Result<void, IoError> validate_identifier_text(std::string_view text) {
  if (!is_identifier(text)) return Err(invalid_input("invalid identifier"));
  return ok;
}

Result<void, IoError> write_snapshot_manifest(const fs::path& manifest_path,
                                              const SnapshotManifestV1& manifest) {
  return write_kiv_file(manifest_path, json::to_pretty(manifest));
}

Result<ProjectSnapshot, IoError> create_project_snapshot(const ManagedProject& project,
                                                         std::string_view snapshot_id,
                                                         const std::vector<std::string>& scopes) {
  KIV_TRY_VOID(validate_identifier_text(snapshot_id));
  if (scopes.empty()) return Err(invalid_input("snapshot needs at least one scope"));
  for (const auto& scope : scopes) KIV_TRY_VOID(validate_snapshot_scope(scope));
  // The copy goes only into the project's own folders: a link or junction
  // in place of ".kiv" or ".kiv/snapshots" would take it elsewhere.
  for (const char* own : {".kiv", ".kiv/snapshots"}) {
    auto st = lstat_path(project.root / common::path_from_utf8(own));
    if (st && !is_directory(*st)) {
      return Err(io_error(IoErrorKind::InvalidInput,
                          fmt::format("{} is not a plain folder; no snapshot is written through it", own)));
    }
  }
  const fs::path folder = project.root / ".kiv" / "snapshots" / std::string(snapshot_id);
  if (lstat_path(folder)) {
    return Err(io_error(IoErrorKind::AlreadyExists, "snapshot already exists"));
  }
  auto snapshot = fill_snapshot(project.root, folder, snapshot_id, scopes);
  if (!snapshot) (void)remove_directory_tree_robust(folder);
  return snapshot;
}

Result<void, IoError> restore_project_snapshot(const ManagedProject& project,
                                               std::string_view snapshot_id,
                                               const fs::path& snapshot_folder) {
  const fs::path& root = project.root;
  KIV_TRY(const SnapshotManifestV1 manifest, check_snapshot(root, snapshot_id, snapshot_folder));

  const fs::path quarantine = root / ".kiv" / "recovery" / std::string(snapshot_id);
  std::vector<ScopeRestore> done;
  for (const auto& scope : manifest.scopes) {
    done.push_back({root / common::path_from_utf8(scope), quarantine / common::path_from_utf8(scope)});
    auto restored = restore_scope(done.back(), snapshot_folder / common::path_from_utf8(scope));
    if (!restored) {
      roll_back(done);
      return restored;
    }
  }
  return ok;
}

Result<void, IoError> restore_project_snapshot(const ManagedProject& project,
                                               const ProjectSnapshot& snapshot) {
  return restore_project_snapshot(project, snapshot.snapshot_id, snapshot.folder);
}

std::vector<std::string> prune_work_project_snapshots(const fs::path& project_root,
                                                      const std::vector<std::string>& keep) {
  for (const auto& id : keep) {
    if (!is_identifier(id)) return {fmt::format("snapshot id {} is invalid; nothing pruned", id)};
  }
  // The project root is the caller's; below it, ".kiv" and "snapshots" are
  // opened without following a link and every entry is examined and removed
  // relative to the opened folder, so a link in their place (or one put
  // there while the prune runs) never leads the removal out of the project.
  auto root = common::Directory::open(project_root, /*follow_link=*/true);
  if (!root) {
    if (root.error() == std::errc::no_such_file_or_directory) return {};
    return {fmt::format("snapshot directory unreadable: {}", os_io_error(root.error()).to_string())};
  }
  auto kiv = open_prune_folder(*root, ".kiv", ".kiv");
  if (!kiv) return {std::move(kiv.error())};
  if (!*kiv) return {};
  auto snapshots = open_prune_folder(**kiv, "snapshots", ".kiv/snapshots");
  if (!snapshots) return {std::move(snapshots.error())};
  if (!*snapshots) return {};
  const common::Directory& folder = **snapshots;
  auto listing = folder.list(std::numeric_limits<std::size_t>::max());
  if (!listing) return {fmt::format("snapshot directory unreadable: {}", os_io_error(listing.error()).to_string())};
  const fs::path shown = project_root / ".kiv" / "snapshots";
  std::vector<std::string> reports;
  for (const auto& entry : *listing) {
    const std::string& name = entry.name;
    if (!common::is_valid_utf8(name)) {
      reports.emplace_back("a snapshot entry with a non-UTF-8 name was left in place");
      continue;
    }
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    if (!is_identifier(name)) {
      reports.push_back(fmt::format("snapshot entry {} is not a snapshot identifier; left in place", name));
      continue;
    }
    auto metadata = folder.child_info(name);
    if (!metadata) {
      reports.push_back(fmt::format("snapshot entry {} could not be inspected; left in place", name));
      continue;
    }
    if (is_directory(*metadata)) {
      auto removed = common::remove_child_tree_robust(folder, name, shown);
      if (removed) {
        reports.push_back(fmt::format("snapshot {} pruned", name));
      } else {
        reports.push_back(fmt::format("snapshot {} could not be pruned: {}", name,
                                      from_fs_error(removed.error()).to_string()));
      }
      continue;
    }
    reports.push_back(fmt::format("snapshot entry {} is not a plain directory; left in place", name));
  }
  return reports;
}

}  // namespace kiv::project_manager
