#include "project-manager/projects/snapshots.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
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
  auto listing = list_directory(project_root / ".kiv" / "snapshots");
  if (!listing) {
    if (listing.error().kind == IoErrorKind::NotFound) return {};
    return {fmt::format("snapshot directory unreadable: {}", listing.error().to_string())};
  }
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
    if (!entry.metadata) {
      reports.push_back(fmt::format("snapshot entry {} could not be inspected; left in place", name));
      continue;
    }
    if (is_directory(*entry.metadata)) {
      auto removed = remove_directory_tree_robust(project_root / ".kiv" / "snapshots" / name);
      if (removed) {
        reports.push_back(fmt::format("snapshot {} pruned", name));
      } else {
        reports.push_back(
            fmt::format("snapshot {} could not be pruned: {}", name, removed.error().to_string()));
      }
      continue;
    }
    reports.push_back(fmt::format("snapshot entry {} is not a plain directory; left in place", name));
  }
  return reports;
}

}  // namespace kiv::project_manager
