#include "project-manager/projects/snapshots.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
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

// What the restore's own copy made at one project-relative path: a folder
// by its identity, a file by its identity and by the size and change time
// it had once written, so that the roll-back tells it apart from anything
// put in its place or written into it since.
struct MadeEntry {
  bool folder = false;
  common::ExpectedFile expected;
};

// One scope of a restore, with what was done to the project so far.
struct ScopeRestore {
  std::string scope;
  fs::path current;      // the scope in the project
  fs::path quarantined;  // where the project's own content went
  bool moved = false;    // the project's content is in the quarantine
  std::vector<fs::path> created;  // folders made for the quarantine or the copy
};

// The restore's copy of the snapshot into the project and, when the restore
// fails, its roll-back. The copy only creates names (a name taken meanwhile
// fails it, nothing is overwritten) and reaches every entry it makes
// relative to the folder it made just before, never through a link.
class ScopeRestorer {
 public:
  ScopeRestorer(const fs::path& root, std::string_view snapshot_id, const RestoreStepProbe& probe)
      : root_(root), snapshot_id_(snapshot_id), probe_(probe) {}

  // Moves the scope's content into the quarantine, then copies the stored
  // scope to its place.
  Result<void, IoError> restore(ScopeRestore& step, const fs::path& stored) {
    if (stat_path(step.current)) {
      if (lstat_path(step.quarantined)) {
        return Err(io_error(IoErrorKind::AlreadyExists, "recovery quarantine exists"));
      }
      KIV_TRY_VOID(create_folders_tracked(step.quarantined.parent_path(), step.created));
      if (auto moved = common::publish_no_replace(step.current, step.quarantined); !moved) {
        if (moved.error() == std::errc::file_exists) {
          return Err(io_error(IoErrorKind::AlreadyExists, "recovery quarantine exists"));
        }
        return Err(os_io_error(moved.error()));
      }
      step.moved = true;
      KIV_TRY_VOID(report("quarantined", step.scope));
    }
    auto st = lstat_path(stored);
    if (!st || !(is_directory(*st) || is_regular_file(*st))) return ok;
    KIV_TRY_VOID(create_folders_tracked(step.current.parent_path(), step.created));
    auto parent = common::Directory::open(step.current.parent_path(), /*follow_link=*/true);
    if (!parent) return Err(os_io_error(parent.error()));
    const std::string name = common::path_to_utf8(step.current.filename());
    if (is_regular_file(*st)) return copy_file(stored, *parent, name, step.scope);
    KIV_TRY(const common::Directory folder, make_folder(*parent, name, st->mode & 0777, step.scope));
    return copy_folder(stored, folder, step.scope);
  }

  // Undoes the scopes in reverse order (see restore_project_snapshot) and
  // returns `failure` with what the roll-back kept or could not undo.
  IoError roll_back(std::vector<ScopeRestore>& done, const IoError& failure) {
    std::vector<const ScopeRestore*> undone;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const ScopeRestore& step = *it;
      const bool occupied = static_cast<bool>(lstat_path(step.current));
      if (occupied && (step.moved || made_.count(step.scope) != 0)) {
        if (!set_aside(step)) continue;
      }
      if (step.moved) {
        if (auto back = common::publish_no_replace(step.quarantined, step.current); !back) {
          notes_.push_back(fmt::format("the project's own {} stays in {}: {}", step.scope,
                                       native_path_text(step.quarantined), os_io_error(back.error()).to_string()));
          continue;
        }
        (void)report("put back", step.scope);
      }
      undone.push_back(&step);
    }
    for (const auto& scope : set_aside_) clean_set_aside(scope);

    std::string message = failure.to_string();
    if (!kept_.empty()) {
      std::sort(kept_.begin(), kept_.end());
      constexpr std::size_t kNamed = 10;
      std::string named;
      for (std::size_t i = 0; i < kept_.size() && i < kNamed; ++i) named += (i == 0 ? "" : ", ") + kept_[i];
      if (kept_.size() > kNamed) named += fmt::format(" and {} more", kept_.size() - kNamed);
      message += fmt::format("; what was written into the project during the restore was set aside in {}: {}",
                             native_path_text(*aside_), named);
    } else {
      remove_empty_folders(aside_created_);
    }
    // The folders made for the quarantine and the copy go once empty, the
    // set-aside folder's parent ".kiv/recovery" among them when the restore
    // made it.
    for (const ScopeRestore* step : undone) remove_empty_folders(step->created);
    for (const auto& note : notes_) message += "; " + note;
    if (message == failure.to_string()) return failure;
    return with_message(failure, std::move(message));
  }

 private:
  Result<void, IoError> report(std::string_view step, std::string_view path) const {
    if (!probe_) return ok;
    return probe_(fmt::format("{} {}", step, path));
  }

  // Creates the folder `name` in `parent` and opens it, recorded as made.
  Result<common::Directory, IoError> make_folder(const common::Directory& parent, const std::string& name,
                                                 std::uint32_t mode, const std::string& relative) {
    if (auto made = parent.make_child(name, mode); !made) return Err(creation_error(made.error(), relative));
    auto opened = parent.open_child(name);
    if (!opened) return Err(os_io_error(opened.error()));
    auto identity = opened->identity();
    if (!identity) return Err(os_io_error(identity.error()));
    made_[relative] = {true, {*identity, std::nullopt, std::nullopt}};
    KIV_TRY_VOID(report("copied", relative));
    return std::move(opened).value();
  }

  Result<void, IoError> copy_folder(const fs::path& source, const common::Directory& target,
                                    const std::string& relative) {
    KIV_TRY(const auto listing, list_directory(source));
    for (const auto& entry : listing) {
      if (!entry.metadata) return Err(entry.metadata.error());
      const common::FileInfo& st = *entry.metadata;
      if (is_link(st)) continue;
      const fs::path from = source / common::path_from_utf8(entry.name);
      const std::string path = relative + "/" + entry.name;
      if (is_directory(st)) {
        KIV_TRY(const common::Directory folder, make_folder(target, entry.name, st.mode & 0777, path));
        KIV_TRY_VOID(copy_folder(from, folder, path));
      } else {
        KIV_TRY_VOID(copy_file(from, target, entry.name, path));
      }
    }
    return ok;
  }

  // Copies the file `source` to the new file `name` of `parent`, keeping its
  // permission bits and times, recorded as made with the facts it has once
  // written (also when a step after its creation fails).
  Result<void, IoError> copy_file(const fs::path& source, const common::Directory& parent, const std::string& name,
                                  const std::string& relative) {
    auto in = common::File::open(source, {.follow_links = true});
    if (!in) return Err(os_io_error(in.error()));
    auto st = in->info();
    if (!st) return Err(os_io_error(st.error()));
    if (!is_regular_file(*st)) return Err(io_error(IoErrorKind::InvalidData, "the source is not a regular file"));
    const std::uint32_t mode = st->mode & 0777;
    auto out = parent.create_child_file(name, mode);
    if (!out) return Err(creation_error(out.error(), relative));
    auto identity = common::handle_identity(out->native_handle());
    if (!identity) return Err(os_io_error(identity.error()));
    MadeEntry& made = made_[relative];
    made.expected.identity = *identity;
    auto take_facts = [&](const common::File& file) {
      auto facts = file.info();
      auto now = common::handle_identity(file.native_handle());
      if (!facts || !now || *now != *identity) return;
      made.expected.size = facts->size;
      made.expected.changed_ns = facts->changed_ns;
    };
    auto written = [&]() -> Result<void, std::error_code> {
      KIV_TRY_VOID(common::copy_file_data(*in, *out));
      KIV_TRY_VOID(out->set_mode(mode));
      KIV_TRY_VOID(out->set_times(st->accessed_ns, st->modified_ns));
      take_facts(*out);
      return out->close();
    }();
    if (!written) take_facts(*out);
    *out = common::File();
    // The facts are read again from a handle opened after the close: on
    // Windows the close of a written handle may still move the change time.
    if (auto reopened = parent.open_child_file(name); reopened) take_facts(*reopened);
    if (!written) return Err(os_io_error(written.error()));
    return report("copied", relative);
  }

  static IoError creation_error(const std::error_code& error, const std::string& relative) {
    if (error == std::errc::file_exists) {
      return io_error(IoErrorKind::AlreadyExists,
                      fmt::format("{} exists in the project; the restore copies nothing over it", relative));
    }
    return os_io_error(error);
  }

  // Renames what stands at the scope's place into the set-aside folder;
  // false (with a note) when it stays.
  bool set_aside(const ScopeRestore& step) {
    auto fail = [&](const IoError& error) {
      notes_.push_back(fmt::format("{} could not be set aside and stays as the restore left it: {}{}", step.scope,
                                   error.to_string(),
                                   step.moved ? fmt::format("; the project's own {} stays in {}", step.scope,
                                                            native_path_text(step.quarantined))
                                              : std::string()));
      return false;
    };
    if (!aside_) {
      const fs::path recovery = root_ / ".kiv" / "recovery";
      if (auto made = create_folders_tracked(recovery, aside_created_); !made) return fail(made.error());
      auto folder = common::make_unique_directory(recovery, snapshot_id_ + ".rolled-back-");
      if (!folder) return fail(os_io_error(folder.error()));
      aside_created_.push_back(*folder);
      aside_ = *folder;
    }
    const fs::path target = *aside_ / common::path_from_utf8(step.scope);
    if (auto made = create_folders_tracked(target.parent_path(), aside_created_); !made) return fail(made.error());
    if (auto moved = common::publish_no_replace(step.current, target); !moved) return fail(os_io_error(moved.error()));
    set_aside_.push_back(step.scope);
    (void)report("set aside", step.scope);
    return true;
  }

  // Removes, below the set-aside scope, what the copy made and is still as
  // it made it; everything else is kept and named.
  void clean_set_aside(const std::string& scope) {
    const fs::path at = *aside_ / common::path_from_utf8(scope);
    auto parent = common::Directory::open(at.parent_path());
    if (!parent) {
      kept_.push_back(fmt::format("{} ({})", scope, os_io_error(parent.error()).to_string()));
      return;
    }
    (void)clean_entry(*parent, at, common::path_to_utf8(at.filename()), scope);
  }

  // True when the entry `name` of `parent` (at `path`, project-relative
  // `relative`) is gone.
  bool clean_entry(const common::Directory& parent, const fs::path& path, const std::string& name,
                   const std::string& relative) {
    auto keep = [&](std::string why) {
      kept_.push_back(why.empty() ? relative : fmt::format("{} ({})", relative, why));
      return false;
    };
    auto info = parent.child_info(name);
    if (!info) {
      if (info.error() == std::errc::no_such_file_or_directory) return true;
      return keep(os_io_error(info.error()).to_string());
    }
    auto made = made_.find(relative);
    if (made == made_.end() || made->second.folder != is_directory(*info) || is_link(*info)) return keep("");
    if (!made->second.folder) {
      auto removed = parent.remove_child_file(name, made->second.expected);
      if (!removed) return keep(os_io_error(removed.error()).to_string());
      if (!*removed) return keep("changed during the restore");
      (void)report("removed", relative);
      return true;
    }
    bool emptied = true;
    {
      auto folder = parent.open_child(name);
      if (!folder) return keep(os_io_error(folder.error()).to_string());
      auto identity = folder->identity();
      if (!identity || *identity != made->second.expected.identity) return keep("");
      auto listing = folder->list(std::numeric_limits<std::size_t>::max());
      if (!listing) return keep(os_io_error(listing.error()).to_string());
      for (const auto& entry : *listing) {
        emptied = clean_entry(*folder, path / common::path_from_utf8(entry.name), entry.name,
                              relative + "/" + entry.name) &&
                  emptied;
      }
    }
    if (!emptied) return false;
    // The folder is closed first: Windows removes no folder a handle holds.
    // Only an empty folder can go, so this removal by path takes nothing
    // with it.
    if (auto removed = common::remove_empty_directory(path); !removed) {
      return keep(os_io_error(removed.error()).to_string());
    }
    (void)report("removed", relative);
    return true;
  }

  const fs::path& root_;
  std::string snapshot_id_;
  const RestoreStepProbe& probe_;
  std::map<std::string, MadeEntry> made_;
  std::optional<fs::path> aside_;
  std::vector<fs::path> aside_created_;  // ".kiv/recovery" when made, the set-aside folder and its folders
  std::vector<std::string> set_aside_;   // the scopes renamed into it
  std::vector<std::string> kept_;        // what stays there, by project path
  std::vector<std::string> notes_;       // roll-back steps that failed
};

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
                                               const fs::path& snapshot_folder,
                                               const RestoreStepProbe& probe) {
  const fs::path& root = project.root;
  KIV_TRY(const SnapshotManifestV1 manifest, check_snapshot(root, snapshot_id, snapshot_folder));

  const fs::path quarantine = root / ".kiv" / "recovery" / std::string(snapshot_id);
  ScopeRestorer restorer(root, snapshot_id, probe);
  std::vector<ScopeRestore> done;
  for (const auto& scope : manifest.scopes) {
    done.push_back(
        {scope, root / common::path_from_utf8(scope), quarantine / common::path_from_utf8(scope), false, {}});
    auto restored = restorer.restore(done.back(), snapshot_folder / common::path_from_utf8(scope));
    if (!restored) return Err(restorer.roll_back(done, restored.error()));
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
