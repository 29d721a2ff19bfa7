#include "project-manager/vpm_backend/package_changes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "common/json.hpp"
#include "common/path_text.hpp"
#include "project-manager/vpm/installer.hpp"
#include "project-manager/vpm/package_collection.hpp"
#include "project-manager/vpm/resolver.hpp"
#include "project-manager/vpm/unity_project.hpp"
#include "project-manager/vpm_backend/change_set.hpp"
#include "project-manager/vpm_backend/repo_state.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

// What a preview and an apply both compute before the change is carried out.
struct Resolved {
  vpm::UnityProject project;
  vpm::PendingChanges changes;
  ChangeLists lists;
  std::string digest;
};

enum class CollectionMode { PreviewWithFallback, ApplyStrict };

Result<vpm::PackageCollection, AppErrorV1> load_collection(const VpmBackend& backend, const vpm::VpmSettings& settings,
                                                           CollectionMode mode) {
  if (!backend.offline && !backend.isolated && backend.client) {
    auto online = vpm::load_package_collection_online(settings, backend.home, *backend.client);
    if (online) return std::move(online).value();
    // A preview drops the failure and reads the caches; an apply stops.
    if (mode == CollectionMode::ApplyStrict) return Err(preview_failed_io_error("loading package collection", online.error()));
  }
  auto cached = vpm::load_package_collection_from_cache(settings, backend.home);
  if (!cached) return Err(preview_failed_io_error("loading package cache", cached.error()));
  return std::move(cached).value();
}

// Tells the operator which legacy entry of which package the change leaves
// alone, and why: the preview's lists hold only what will be deleted. Said
// once per apply, by the apply whose change set was confirmed: the previews
// before it (the front end's, the apply task's own) resolve the same change. The entry is quoted
// as JSON text, so that a line break in it cannot start a line of its own.
void note_left_out_legacy_paths(const VpmBackend& backend, const fs::path& project_folder,
                                const vpm::PendingChanges& changes) {
  if (!backend.notice) return;
  for (const vpm::LeftOutLegacyPath& left : changes.left_out_legacy) {
    backend.notice(fmt::format("left out the legacy {} {} of {} {} for the project {}: {}",
                               left.folder ? "folder" : "file", json::write_compact(json::Value(left.entry)),
                               left.package_id, left.version,
                               common::path_to_utf8_lossy(project_folder), vpm::legacy_path_fault_text(left.fault)));
  }
}

Result<Resolved, AppErrorV1> resolve(const VpmBackend& backend, const fs::path& project_folder,
                                     const std::vector<PackageRequestV1>& requests, VpmStage stage) {
  auto settings = vpm::load_vpm_settings(backend.home);
  if (!settings) return Err(preview_failed_io_error("loading VPM settings", settings.error()));
  auto enabled = load_enabled_vpm_settings(backend.home, *settings);
  if (!enabled) return Err(repo_state_unavailable_error(std::move(enabled).error()));
  KIV_TRY(const vpm::PackageCollection collection,
          load_collection(backend, *enabled,
                          stage == VpmStage::Apply ? CollectionMode::ApplyStrict : CollectionMode::PreviewWithFallback));
  auto project = vpm::load_unity_project(project_folder);
  if (!project) return Err(project_load_failed_error(project.error().missing, project.error().message));

  // Every version text is read before any lookup, so a bad text is
  // reported even when an earlier package does not exist.
  std::vector<vpm::VersionSelector> selectors;
  selectors.reserve(requests.size());
  for (const PackageRequestV1& request : requests) {
    vpm::VersionSelector selector;
    if (request.version) {
      selector.exact = vpm::parse_version(*request.version);
      if (!selector.exact) return Err(version_invalid_error(*request.version, stage));
    }
    selectors.push_back(std::move(selector));
  }
  std::vector<const vpm::PackageManifest*> found;
  found.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto* package = vpm::find_package(collection, requests[i].package_id, selectors[i]);
    if (!package) return Err(no_matching_package_error(requests[i].package_id, stage));
    found.push_back(package);
  }

  auto changes = vpm::resolve_add_packages(*project, collection, found, /*allow_prerelease=*/false);
  if (!changes) {
    return Err(stage == VpmStage::Apply ? apply_failed_error(std::move(changes).error())
                                        : preview_resolution_failed_error(std::move(changes).error()));
  }
  Resolved out{std::move(project).value(), std::move(changes).value(), {}, {}};
  out.lists = collect_change_lists(out.changes);
  out.digest = change_set_digest(out.lists);
  return out;
}

}  // namespace

Result<ChangePreviewV1, AppErrorV1> preview_package_changes(const VpmBackend& backend, const fs::path& project,
                                                            const std::vector<PackageRequestV1>& requests) {
  KIV_TRY(Resolved resolved, resolve(backend, project, requests, VpmStage::Preview));
  return change_preview_from_lists(std::move(resolved.lists));
}

Result<ChangePreviewV1, AppErrorV1> preview_vpm_changes(const VpmBackend& backend, const fs::path& project,
                                                        const std::vector<PackageRequestV1>& requests) {
  return preview_package_changes(backend, project, requests);
}

Result<json::Value, AppErrorV1> apply_package_changes(const VpmBackend& backend, const fs::path& project,
                                                      const std::vector<PackageRequestV1>& requests,
                                                      std::string_view confirmed_digest) {
  KIV_TRY(Resolved resolved, resolve(backend, project, requests, VpmStage::Apply));
  if (!change_set_digests_equal(resolved.digest, confirmed_digest)) return Err(preview_drift_error());
  note_left_out_legacy_paths(backend, project, resolved.changes);
  if (!backend.client) fatal("VPM backend without an HTTP client");
  auto applied = vpm::apply_pending_changes(resolved.changes, resolved.project, *backend.client);
  if (!applied) return Err(apply_failed_error(std::move(applied).error()));
  json::Value out = json::Value::object();
  out["applied"] = serialize_change_items_to_json_array(resolved.lists.items);
  return out;
}

Result<json::Value, AppErrorV1> apply_vpm_changes_if_preview_unchanged(const VpmBackend& backend,
                                                                       const fs::path& project,
                                                                       const std::vector<PackageRequestV1>& requests,
                                                                       std::string_view confirmed_digest) {
  KIV_TRY(const ChangePreviewV1 preview, preview_vpm_changes(backend, project, requests));
  if (!change_set_digests_equal(preview.digest, confirmed_digest)) return Err(preview_drift_error());
  return apply_package_changes(backend, project, requests, confirmed_digest);
}

}  // namespace kiv::project_manager
