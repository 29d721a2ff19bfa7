#include "project-manager/vpm_backend/package_removal.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "project-manager/vpm/installer.hpp"
#include "project-manager/vpm_backend/change_set.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

struct ResolvedRemoval {
  vpm::UnityProject project;
  vpm::PendingChanges changes;
  ChangeLists lists;
};

Result<ResolvedRemoval, AppErrorV1> resolve(const fs::path& project_folder,
                                            const std::vector<std::string>& package_ids, VpmStage stage) {
  auto project = vpm::load_unity_project(project_folder);
  if (!project) return Err(project_load_failed_error(project.error().missing, project.error().message));
  const vpm::VpmProjectManifest& manifest = project->manifest;
  for (const std::string& id : package_ids) {
    if (!manifest.dependencies.count(id) && !manifest.locked.count(id)) {
      return Err(package_not_installed_error(id, stage));
    }
  }
  ResolvedRemoval out{std::move(project).value(), {}, {}};
  out.changes = resolve_remove_packages(out.project, package_ids);
  out.lists = collect_change_lists(out.changes);
  return out;
}

}  // namespace

vpm::PendingChanges resolve_remove_packages(const vpm::UnityProject& project,
                                            const std::vector<std::string>& package_ids) {
  const vpm::VpmProjectManifest& manifest = project.manifest;
  const std::set<std::string> removed(package_ids.begin(), package_ids.end());

  // What the remaining top-level packages still reach through the locks.
  std::set<std::string> reachable;
  std::vector<std::string> stack;
  for (const auto& [id, dependency] : manifest.dependencies) {
    if (!removed.count(id)) stack.push_back(id);
  }
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (removed.count(id) || !reachable.insert(id).second) continue;
    if (auto locked = manifest.locked.find(id); locked != manifest.locked.end()) {
      for (const auto& [dep, range] : locked->second.dependencies) stack.push_back(dep);
    }
  }

  vpm::PendingChanges out;
  for (const std::string& id : removed) out.changes.emplace(id, vpm::RemoveChange{vpm::RemoveReason::Requested});
  for (const auto& [id, locked] : manifest.locked) {
    if (!reachable.count(id) && !removed.count(id)) {
      out.changes.emplace(id, vpm::RemoveChange{vpm::RemoveReason::Unused});
    }
  }
  // A package that stays and needs a removed one: the removal breaks it.
  std::map<std::string, std::set<std::string>> conflicts;
  for (const auto& [id, locked] : manifest.locked) {
    if (!reachable.count(id)) continue;
    for (const auto& [dep, range] : locked.dependencies) {
      if (removed.count(dep)) conflicts[dep].insert(id);
    }
  }
  for (const auto& [id, by] : conflicts) out.conflicts.emplace(id, std::vector<std::string>(by.begin(), by.end()));
  return out;
}

Result<ChangePreviewV1, AppErrorV1> preview_package_removal(const fs::path& project,
                                                            const std::vector<std::string>& package_ids) {
  KIV_TRY(ResolvedRemoval resolved, resolve(project, package_ids, VpmStage::Preview));
  return change_preview_from_lists(std::move(resolved.lists));
}

Result<json::Value, AppErrorV1> apply_package_removal(const VpmBackend& backend, const fs::path& project,
                                                      const std::vector<std::string>& package_ids,
                                                      std::string_view confirmed_digest) {
  KIV_TRY(ResolvedRemoval resolved, resolve(project, package_ids, VpmStage::Apply));
  if (!change_set_digests_equal(change_set_digest(resolved.lists), confirmed_digest)) {
    return Err(preview_drift_error());
  }
  if (!backend.client) fatal("VPM backend without an HTTP client");
  auto applied = vpm::apply_pending_changes(resolved.changes, resolved.project, *backend.client);
  if (!applied) return Err(apply_failed_error(std::move(applied).error()));
  json::Value out = json::Value::object();
  out["removed"] = serialize_change_items_to_json_array(resolved.lists.items);
  return out;
}

}  // namespace kiv::project_manager
