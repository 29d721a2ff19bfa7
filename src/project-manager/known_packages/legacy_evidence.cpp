#include "project-manager/known_packages/legacy_evidence.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kiv::project_manager {

namespace {

std::string normalise_legacy_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

template <class Range>
std::vector<std::string> normalised(const Range& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::string n = normalise_legacy_path(p);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

bool in_list(std::span<const std::string_view> list, std::string_view guid) {
  return std::find(list.begin(), list.end(), guid) != list.end();
}

bool has_evidence_lists(const KnownPackage& row) {
  return !row.material_markers.empty() || !row.shader_guids.empty() || !row.versioned_shader_guids.empty();
}

}  // namespace

void collect_legacy_path_keys(const json::Value& value, std::set<std::string>& out) {
  if (value.is_array()) {
    for (const auto& e : value) {
      if (e.is_string()) out.insert(e.get<std::string>());
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) out.insert(it.key());
  }
}

std::optional<DeclaredLegacyPaths> describe_known_package_legacy_paths(const std::filesystem::path& environment,
                                                                       std::string_view repository_url,
                                                                       std::string_view package_id) {
  const auto versions = read_cached_package_versions(environment, repository_url, package_id);
  if (!versions) return std::nullopt;
  std::set<std::string> folders, files;
  for (const auto& version : *versions) {
    if (!version.is_object()) continue;
    if (auto f = version.find("legacyFolders"); f != version.end()) collect_legacy_path_keys(*f, folders);
    if (auto f = version.find("legacyFiles"); f != version.end()) collect_legacy_path_keys(*f, files);
  }
  return DeclaredLegacyPaths{{folders.begin(), folders.end()}, {files.begin(), files.end()}};
}

LegacyPathSet default_known_package_selection(const KnownPackage& row, std::size_t index,
                                              const std::optional<DeclaredLegacyPaths>& declared) {
  LegacyPathSet set;
  set.index = index;
  if (declared && !declared->folders.empty()) {
    set.folders = normalised(declared->folders);
  } else {
    set.folders = normalised(row.legacy_folders);
  }
  if (declared && !declared->files.empty()) {
    set.files = normalised(declared->files);
  } else {
    set.files = normalised(row.legacy_files);
  }
  return set;
}

std::vector<LegacyPathSet> build_known_package_legacy_path_sets(std::span<const KnownPackage> rows,
                                                                const std::filesystem::path* environment) {
  std::vector<LegacyPathSet> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const KnownPackage& row = rows[i];
    if (row.handling != PackageHandling::Automatic || !has_evidence_lists(row)) continue;
    std::optional<DeclaredLegacyPaths> declared;
    if (environment) declared = describe_known_package_legacy_paths(*environment, row.repository_url, row.package_id);
    LegacyPathSet set = default_known_package_selection(row, i, declared);
    if (set.folders.empty() && set.files.empty()) continue;
    out.push_back(std::move(set));
  }
  return out;
}

std::optional<std::size_t> match_known_package_by_legacy_path(const std::vector<LegacyPathSet>& sets,
                                                              std::string_view asset_path) {
  for (const LegacyPathSet& set : sets) {
    for (const auto& file : set.files) {
      if (asset_path == file) return set.index;
    }
    for (const auto& folder : set.folders) {
      if (asset_path == folder) return set.index;
      if (asset_path.size() > folder.size() && asset_path.substr(0, folder.size()) == folder &&
          asset_path[folder.size()] == '/') {
        return set.index;
      }
    }
  }
  return std::nullopt;
}

// Rules, for an automatic row whose package is neither installed nor
// declared (otherwise there is no evidence):
// - recognised by a marker (no GUID evidence): present when the materials
//   miss shaders or the sources lie under the legacy paths (carried then);
// - with versioned GUID lists, sources outside the legacy paths: the one
//   version line the missing shaders want, when the sources offer no other;
// - with versioned lists, sources under the legacy paths: the first release
//   whose GUID set holds every carried and material GUID and every source
//   GUID that any release lists (needs valid metas and carried GUIDs);
// - with plain GUID lists: present when shaders are missing (outside the
//   legacy paths), or carried when every carried and material GUID is the
//   row's (under them, with valid metas).
std::optional<LegacyEvidence> check_material_import_entry(std::span<const KnownPackage> rows, std::size_t index,
                                                          const std::set<std::string>& material_guids,
                                                          const CarriedCopyEvidence& carried_copy,
                                                          const std::map<std::string, std::string>& source_assets,
                                                          const std::optional<std::string>& installed_version,
                                                          bool declared) {
  if (index >= rows.size()) fatal("known package index out of range");
  const KnownPackage& row = rows[index];
  if (row.handling != PackageHandling::Automatic) return std::nullopt;
  std::set<std::string> missing;
  for (const auto& g : material_guids) {
    if (!source_assets.count(g)) missing.insert(g);
  }
  if (installed_version || declared) return std::nullopt;
  const bool under_legacy = carried_copy.has_legacy_path;

  if (!row.guid_evidence) {
    if (!missing.empty() || under_legacy) return LegacyEvidence{LegacyEvidenceKind::Present, std::nullopt, under_legacy};
    return std::nullopt;
  }

  const auto& versioned = row.versioned_shader_guids;
  if (!versioned.empty() && !under_legacy) {
    std::set<std::string_view> wanted, offered;
    for (const auto& g : missing) {
      for (auto it = versioned.rbegin(); it != versioned.rend(); ++it) {
        if (in_list(it->guids, g)) {
          wanted.insert(it->version);
          break;
        }
      }
    }
    for (const auto& v : versioned) {
      for (const auto& [guid, path] : source_assets) {
        if (in_list(v.guids, guid)) {
          offered.insert(v.version);
          break;
        }
      }
    }
    if (wanted.size() == 1 &&
        std::all_of(offered.begin(), offered.end(), [&](std::string_view v) { return v == *wanted.begin(); })) {
      return LegacyEvidence{LegacyEvidenceKind::Version, std::string(*wanted.begin()), false};
    }
    return std::nullopt;
  }

  if (!versioned.empty()) {
    if (carried_copy.meta_invalid || carried_copy.shader_guids.empty() || row.release_guid_sets.empty()) {
      return std::nullopt;
    }
    auto in_any_release = [&](std::string_view guid) {
      return std::any_of(row.release_guid_sets.begin(), row.release_guid_sets.end(),
                         [&](const VersionedGuids& r) { return in_list(r.guids, guid); });
    };
    for (const VersionedGuids& release : row.release_guid_sets) {
      auto in_release = [&](std::string_view g) { return in_list(release.guids, g); };
      bool fits = std::all_of(carried_copy.shader_guids.begin(), carried_copy.shader_guids.end(), in_release) &&
                  std::all_of(material_guids.begin(), material_guids.end(), in_release);
      for (auto it = source_assets.begin(); fits && it != source_assets.end(); ++it) {
        if (in_any_release(it->first) && !in_release(it->first)) fits = false;
      }
      if (fits) return LegacyEvidence{LegacyEvidenceKind::Release, std::string(release.version), true};
    }
    return std::nullopt;
  }

  if (!under_legacy) {
    if (!missing.empty()) return LegacyEvidence{LegacyEvidenceKind::Present, std::nullopt, false};
    return std::nullopt;
  }
  auto is_rows = [&](std::string_view g) {
    return in_list(row.shader_guids, g) ||
           std::any_of(versioned.begin(), versioned.end(), [&](const VersionedGuids& v) { return in_list(v.guids, g); });
  };
  if (!carried_copy.meta_invalid && !carried_copy.shader_guids.empty() &&
      std::all_of(carried_copy.shader_guids.begin(), carried_copy.shader_guids.end(), is_rows) &&
      std::all_of(material_guids.begin(), material_guids.end(), is_rows)) {
    return LegacyEvidence{LegacyEvidenceKind::Present, std::nullopt, true};
  }
  return std::nullopt;
}

}  // namespace kiv::project_manager
