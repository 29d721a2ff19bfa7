#include "project-manager/projects/project_inspection.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"
#include "project-manager/projects/io_error.hpp"
#include "project-manager/projects/project_files.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "project-manager/vpm/apply_journal.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVrchatPrefix = "com.vrchat.";

// The last component when it is an ordinary name, trailing separators of
// this system ignored ("/" and "\" on Windows: "X:/Projects/Avatar/" is
// "Avatar"); else the whole text.
std::string project_name(std::string_view path_text) {
  fs::path path = common::path_from_utf8(path_text);
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::string(path_text);
  return native_path_text(name);
}

// A manifest entry's version: a text, or an object whose "version" is a text.
const std::string* entry_version(const json::Value& value) {
  if (value.is_string()) return &value.get_ref<const std::string&>();
  if (value.is_object()) {
    const auto it = value.find("version");
    if (it != value.end() && it->is_string()) return &it->get_ref<const std::string&>();
  }
  return nullptr;
}

void sort_by_package_id(std::vector<ManifestPackage>& packages) {
  std::stable_sort(packages.begin(), packages.end(),
                   [](const ManifestPackage& a, const ManifestPackage& b) { return a.package_id < b.package_id; });
}

ProjectMutationStatus mutation_status_of(const fs::path& root) {
  switch (read_pending_mutation_marker(root).status) {
    case MutationMarkerState::Status::None:
      return ProjectMutationStatus::None;
    case MutationMarkerState::Status::Leftover:
      return ProjectMutationStatus::Leftover;
    case MutationMarkerState::Status::Unreadable:
      return ProjectMutationStatus::Unreadable;
  }
  return ProjectMutationStatus::Unreadable;
}

KivIdentityFinding identity_finding_of(const fs::path& root) {
  const IdentityFileState state = read_project_identity_file(root);
  KivIdentityFinding finding;
  switch (state.status) {
    case IdentityFileStatus::Absent:
      break;
    case IdentityFileStatus::Unreadable:
      finding.status = KivIdentityFinding::Status::Unreadable;
      break;
    case IdentityFileStatus::Present:
      finding.status = KivIdentityFinding::Status::Present;
      finding.marked_at = state.document->marked_at;
      finding.note = state.document->note;
      break;
  }
  return finding;
}

void inspect_version(const fs::path& root, const std::string& shown, ProjectInspectionV01& record) {
  auto text = read_utf8_file(root / "ProjectSettings" / "ProjectVersion.txt", kSettingsFileLimit);
  if (!text) {
    const IoErrorKind kind = text.error().kind;
    if (kind == IoErrorKind::NotFound || kind == IoErrorKind::NotADirectory) return;
    add_warning(record.diagnostics, kProjectMarkersIncomplete,
                shown + ": ProjectVersion.txt exists but cannot be read: " + text.error().to_string());
    return;
  }
  const std::string value = find_editor_version_value(*text);
  if (value.empty()) return;
  const auto target = orchestrator::classify_editor_version_text(value);
  if (!target) {
    add_warning(record.diagnostics, kProjectVersionUnparseable,
                shown + ": ProjectVersion.txt does not contain a complete version string: " + value);
    return;
  }
  record.unity_version = value;
  record.unity_classification = target->classification;
}

void inspect_manifest(const fs::path& root, ProjectInspectionV01& record) {
  const fs::path manifest_path = root / "Packages" / "vpm-manifest.json";
  auto st = stat_path(manifest_path);
  if (!st || !is_regular_file(*st)) return;
  record.manifest_present = true;
  const std::string shown = native_path_text(manifest_path);
  auto text = read_utf8_file(manifest_path, kSettingsFileLimit);
  if (!text) {
    add_warning(record.diagnostics, kManifestUnreadable, shown + ": " + text.error().to_string());
    return;
  }
  auto manifest = json::parse(*text);
  if (!manifest) {
    add_warning(record.diagnostics, kManifestSchemaUnexpected,
                shown + ": manifest is not valid JSON: " + manifest.error().to_string());
    return;
  }
  if (!manifest->is_object()) {
    add_warning(record.diagnostics, kManifestSchemaUnexpected, shown + ": manifest is valid JSON but not an object");
    return;
  }
  record.manifest_schema_ok = true;
  record.dependencies = read_manifest_packages(*manifest, "dependencies", shown, record.diagnostics);
  record.locked = read_manifest_packages(*manifest, "locked", shown, record.diagnostics);
  for (const auto& package : record.locked) {
    if (package.package_id.starts_with(kVrchatPrefix)) {
      record.vrchat_sdks.push_back({package.package_id, "locked", package.version});
    }
  }
  for (const auto& package : record.dependencies) {
    if (!package.package_id.starts_with(kVrchatPrefix)) continue;
    const bool listed = std::any_of(record.vrchat_sdks.begin(), record.vrchat_sdks.end(),
                                    [&](const VrchatSdkFinding& sdk) { return sdk.package_id == package.package_id; });
    if (!listed) record.vrchat_sdks.push_back({package.package_id, "dependencies", package.version});
  }
  std::stable_sort(record.vrchat_sdks.begin(), record.vrchat_sdks.end(),
                   [](const VrchatSdkFinding& a, const VrchatSdkFinding& b) { return a.package_id < b.package_id; });
}

// A recovery's failure as a line about the project: a change cut short that
// could not be completed, or a "Packages" folder that could not be looked
// into (its message names it).
std::string recovery_failure_text(const std::string& project, const vpm::ApplyRecoveryError& error) {
  if (!error.staging_seen) return project + ": " + error.message;
  return project + ": an interrupted package change could not be completed: " + error.message;
}

}  // namespace

void add_project_registration(std::string_view path, ProjectAssociation association,
                              ProjectRegistrationMap& registrations) {
  add_association(registrations[std::string(path)], association);
}

std::vector<ManifestPackage> read_manifest_packages(const json::Value& manifest, std::string_view field,
                                                    std::string_view manifest_path,
                                                    Diagnostics& diagnostics) {
  std::vector<ManifestPackage> packages;
  const auto it = manifest.find(std::string(field));
  if (it == manifest.end() || it->is_null()) return packages;
  if (!it->is_object()) {
    add_warning(diagnostics, kManifestSchemaUnexpected,
                std::string(manifest_path) + ": manifest field " + std::string(field) +
                    " is present but not an object; reported as empty");
    return packages;
  }
  std::vector<std::string> skipped;
  for (const auto& [key, value] : it->items()) {
    if (const std::string* version = entry_version(value)) {
      packages.push_back({key, *version});
    } else {
      skipped.push_back(key);
    }
  }
  if (!skipped.empty()) {
    std::sort(skipped.begin(), skipped.end());
    std::string keys;
    for (std::size_t i = 0; i < skipped.size(); ++i) keys += (i > 0 ? ", " : "") + skipped[i];
    add_warning(diagnostics, kManifestSchemaUnexpected,
                std::string(manifest_path) + ": manifest " + std::string(field) +
                    " carries non-string version values; skipped: " + keys);
  }
  sort_by_package_id(packages);
  return packages;
}

ProjectInspectionV01 inspect_project_folder(std::string_view path,
                                            std::vector<ProjectAssociation> associations) {
  ProjectInspectionV01 record;
  record.path = std::string(path);
  record.name = project_name(path);
  record.associations = std::move(associations);
  const fs::path root = common::path_from_utf8(path);
  auto st = stat_path(root);
  if (!st) {
    add_warning(record.diagnostics, kProjectPathMissing, record.path + ": registered project path does not exist");
    return record;
  }
  if (!is_directory(*st)) {
    add_warning(record.diagnostics, kProjectMarkersIncomplete,
                record.path + ": registered project path is not a directory");
    return record;
  }
  record.path_present = true;
  // A package apply that a killed process left half done is carried to its
  // end first, so that the manifest read below names exactly the package
  // folders that are there; when that fails the manifest is reported as not
  // to be trusted.
  if (auto settled = vpm::recover_interrupted_apply(root); !settled) {
    add_warning(record.diagnostics, kManifestUnreadable, recovery_failure_text(record.path, settled.error()));
  }
  inspect_version(root, record.path, record);
  inspect_manifest(root, record);
  record.mutation_status = mutation_status_of(root);
  record.kiv_identity = identity_finding_of(root);
  return record;
}

ProjectRegistrationMap collect_project_registrations(const PathList& vcc_candidates,
                                                     const PathList& alcom_candidates, Diagnostics& diagnostics) {
  ProjectRegistrationMap registrations;
  const VccCapability vcc = read_vcc_settings(vcc_candidates, diagnostics);
  const AlcomCapability alcom = read_alcom_settings(alcom_candidates, diagnostics);
  if (vcc.projects_source == "userProjects") {
    for (const auto& path : vcc.user_projects) {
      add_project_registration(path, ProjectAssociation::VccRegistered, registrations);
    }
  } else if (vcc.projects_source == "localProjectFolders") {
    for (const auto& folder : vcc.local_project_folders) {
      auto listing = list_subfolder_paths(folder);
      if (!listing) {
        add_warning(diagnostics, kProjectPathMissing, folder + ": registered project folder cannot be read");
        continue;
      }
      for (const auto& path : *listing) {
        add_project_registration(path, ProjectAssociation::VccRegistered, registrations);
      }
    }
  }
  for (const auto& path : alcom.user_projects) {
    add_project_registration(path, ProjectAssociation::AlcomRegistered, registrations);
  }
  return registrations;
}

std::vector<std::string> settle_interrupted_package_applies(const PathList& vcc_candidates,
                                                            const PathList& alcom_candidates,
                                                            const std::function<void(const std::string&)>& each_line) {
  Diagnostics ignored;
  std::vector<std::string> outcomes;
  const auto say = [&](std::string line) {
    if (each_line) each_line(line);
    outcomes.push_back(std::move(line));
  };
  for (const auto& [path, associations] : collect_project_registrations(vcc_candidates, alcom_candidates, ignored)) {
    (void)associations;
    auto settled = vpm::recover_interrupted_apply(common::path_from_utf8(path));
    if (!settled) {
      say(recovery_failure_text(path, settled.error()));
    } else if (*settled == vpm::ApplyRecovery::Completed) {
      say(path + ": completed an interrupted package change");
    } else if (*settled == vpm::ApplyRecovery::Discarded) {
      say(path + ": removed the staging folder of an interrupted package change");
    } else if (*settled == vpm::ApplyRecovery::Busy) {
      say(path + ": left the staging folder alone: a package change is under way there (its lock is held)");
    }
  }
  return outcomes;
}

ProjectInspectionSnapshotV01 inspect_unity_project(const PathList& vcc_candidates,
                                                   const PathList& alcom_candidates,
                                                   const orchestrator::Clock& clock) {
  Diagnostics diagnostics;
  ProjectRegistrationMap registrations = collect_project_registrations(vcc_candidates, alcom_candidates, diagnostics);

  ProjectInspectionSnapshotV01 snapshot;
  snapshot.production_target = std::string(orchestrator::kProductionTargetVersion);
  for (auto source : orchestrator::kMigrationSourceVersions) snapshot.migration_sources.emplace_back(source);
  for (auto& [path, associations] : registrations) {
    snapshot.projects.push_back(inspect_project_folder(path, std::move(associations)));
  }
  snapshot.diagnostics = std::move(diagnostics);
  snapshot.captured_at = clock.format_now_rfc3339_millis();
  return snapshot;
}

}  // namespace kiv::project_manager
