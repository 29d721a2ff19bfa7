#include "project-manager/vpm/resolver.hpp"

#include <deque>
#include <map>
#include <set>

#include "common/path_text.hpp"
#include "project-manager/vpm/newest_version.hpp"
#include "project-manager/vpm/version_range.hpp"

namespace kiv::project_manager::vpm {

namespace fs = std::filesystem;

std::string not_locked_cannot_upgrade_text(std::string_view id) {
  return "Package " + std::string(id) + " is not locked, so it cannot be upgraded";
}
std::string not_locked_cannot_downgrade_text(std::string_view id) {
  return "Package " + std::string(id) + " is not locked, so it cannot be downgraded";
}
std::string locked_cannot_downgrade_text(std::string_view id) {
  return "Package " + std::string(id) + " is locked, so it cannot be downgraded";
}

namespace {

struct Resolution {
  const UnityProject& project;
  const PackageCollection& collection;
  bool allow_prerelease;

  std::map<std::string, const PackageManifest*> installs;  // id -> chosen version
  std::map<std::string, std::string> to_dependencies;      // requested id -> version text
  std::set<std::string> add_only;                          // requested at the locked version
  std::map<std::string, RemoveReason> removals;
  std::map<std::string, std::set<std::string>> conflicts;
  std::vector<std::string> missing;
  std::deque<const PackageManifest*> queue;

  std::optional<Version> locked_version(const std::string& id) const {
    auto it = project.manifest.locked.find(id);
    if (it == project.manifest.locked.end()) return std::nullopt;
    return parse_version(it->second.version);
  }

  void request(const PackageManifest* p) {
    auto locked = locked_version(p->name);
    auto wanted = parse_version(p->version);
    if (locked && wanted && *locked == *wanted) {
      auto dep = project.manifest.dependencies.find(p->name);
      if (dep == project.manifest.dependencies.end() || dep->second.version != p->version) {
        add_only.insert(p->name);
        to_dependencies[p->name] = p->version;
      }
      return;
    }
    installs[p->name] = p;
    to_dependencies[p->name] = p->version;
    queue.push_back(p);
  }

  void resolve_dependencies(const PackageManifest& p) {
    for (const auto& [dep_id, range_text] : p.vpm_dependencies) {
      auto range = parse_version_range(range_text);
      if (!range) {
        note_missing(dep_id, range_text);
        continue;
      }
      if (auto it = installs.find(dep_id); it != installs.end()) {
        auto v = parse_version(it->second->version);
        if (!v || !range->matches(*v, true)) conflicts[dep_id].insert(p.name);
        continue;
      }
      if (auto locked = locked_version(dep_id); locked && range->matches(*locked, true)) continue;
      const auto* versions = collection.versions_of(dep_id);
      const PackageManifest* chosen = versions ? newest_version_in_range(*versions, *range, allow_prerelease) : nullptr;
      if (!chosen) {
        note_missing(dep_id, range_text);
        continue;
      }
      installs[dep_id] = chosen;
      queue.push_back(chosen);
    }
  }

  void note_missing(const std::string& id, const std::string& range) {
    std::string text = id + "@" + range;
    for (const auto& m : missing) {
      if (m == text) return;
    }
    missing.push_back(std::move(text));
  }

  // Packages that stay locked and whose ranges a new version breaks.
  void check_locked_dependents() {
    for (const auto& [id, locked] : project.manifest.locked) {
      if (installs.count(id) || removals.count(id)) continue;
      for (const auto& [dep_id, range_text] : locked.dependencies) {
        auto it = installs.find(dep_id);
        if (it == installs.end()) continue;
        auto range = parse_version_range(range_text);
        auto v = parse_version(it->second->version);
        if (!range || !v || !range->matches(*v, true)) conflicts[dep_id].insert(id);
      }
    }
  }

  bool project_has(const std::string& id) const {
    return project.manifest.locked.count(id) || project.manifest.dependencies.count(id) ||
           project.installed.count(id);
  }

  void mark_legacy_packages() {
    for (const auto& [id, p] : installs) {
      for (const std::string& legacy : p->legacy_packages) {
        if (installs.count(legacy) || add_only.count(legacy) || !project_has(legacy)) continue;
        removals[legacy] = RemoveReason::Legacy;
      }
    }
  }

  // The ids a package needs after the change.
  std::vector<std::string> needs_of(const std::string& id) const {
    std::vector<std::string> out;
    if (auto it = installs.find(id); it != installs.end()) {
      for (const auto& [dep, range] : it->second->vpm_dependencies) out.push_back(dep);
    } else if (auto locked = project.manifest.locked.find(id); locked != project.manifest.locked.end()) {
      for (const auto& [dep, range] : locked->second.dependencies) out.push_back(dep);
    }
    return out;
  }

  void mark_unused() {
    std::set<std::string> reachable;
    std::vector<std::string> stack;
    for (const auto& [id, dep] : project.manifest.dependencies) stack.push_back(id);
    for (const auto& [id, version] : to_dependencies) stack.push_back(id);
    while (!stack.empty()) {
      std::string id = std::move(stack.back());
      stack.pop_back();
      if (removals.count(id) || !reachable.insert(id).second) continue;
      for (auto& dep : needs_of(id)) stack.push_back(std::move(dep));
    }
    for (const auto& [id, locked] : project.manifest.locked) {
      if (!reachable.count(id) && !removals.count(id)) removals[id] = RemoveReason::Unused;
    }
  }

  // The legacy entries of the packages being installed that the rule lets
  // go, and those it leaves out although they may name something.
  void collect_legacy_paths(PendingChanges& out) const {
    std::set<fs::path> files, folders;
    for (const auto& [id, p] : installs) {
      for (const bool folder : {true, false}) {
        for (const auto& e : (folder ? p->legacy_folders : p->legacy_files).entries) {
          auto checked = check_legacy_path(project.root, e.path);
          if (!checked) {
            out.left_out_legacy.push_back({id, p->version, folder, e.path, checked.error()});
          } else if (*checked) {
            (folder ? folders : files).insert(common::path_from_utf8(**checked));
          }
        }
      }
    }
    out.remove_legacy_files.assign(files.begin(), files.end());
    out.remove_legacy_folders.assign(folders.begin(), folders.end());
  }
};

}  // namespace

Result<PendingChanges, std::string> resolve_add_packages(const UnityProject& project,
                                                         const PackageCollection& collection,
                                                         const std::vector<const PackageManifest*>& requested,
                                                         bool allow_prerelease) {
  Resolution r{project, collection, allow_prerelease, {}, {}, {}, {}, {}, {}, {}};
  for (const PackageManifest* p : requested) r.request(p);
  while (!r.queue.empty()) {
    const PackageManifest* p = r.queue.front();
    r.queue.pop_front();
    r.resolve_dependencies(*p);
  }
  if (!r.missing.empty()) {
    std::string text = kDependenciesNotFoundPrefix;
    for (std::size_t i = 0; i < r.missing.size(); ++i) {
      if (i) text += ", ";
      text += r.missing[i];
    }
    return Err(std::move(text));
  }
  r.mark_legacy_packages();
  r.check_locked_dependents();
  r.mark_unused();

  PendingChanges out;
  for (const auto& [id, p] : r.installs) {
    InstallChange change;
    change.package = *p;
    if (auto it = r.to_dependencies.find(id); it != r.to_dependencies.end()) change.to_dependencies = it->second;
    change.origin = collection.origin_of(*p);
    out.changes.emplace(id, std::move(change));
  }
  for (const std::string& id : r.add_only) {
    InstallChange change;
    change.to_dependencies = r.to_dependencies.at(id);
    out.changes.emplace(id, std::move(change));
  }
  for (const auto& [id, reason] : r.removals) out.changes.emplace(id, RemoveChange{reason});
  for (const auto& [id, by] : r.conflicts) out.conflicts.emplace(id, std::vector<std::string>(by.begin(), by.end()));
  r.collect_legacy_paths(out);
  return out;
}

}  // namespace kiv::project_manager::vpm
