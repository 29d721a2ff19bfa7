// Evidence of known packages installed the old way (without the package
// manager) among imported sources: the legacy path sets of the known
// packages (from the cached repository listing, else the table's own), the
// matching of an asset path against them, and the evaluation of the
// collected evidence into one result per known package.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "project-manager/known_packages/known_packages.hpp"

namespace kiv::project_manager {

// The legacy paths of one known package, normalised: "\" becomes "/",
// trailing "/" removed, empty entries dropped, ASCII letters lower case.
struct LegacyPathSet {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::size_t index = 0;  // the row
  bool operator==(const LegacyPathSet&) const = default;
};

// The legacy folders and files a cached listing declares (sorted, unique).
struct DeclaredLegacyPaths {
  std::vector<std::string> folders;
  std::vector<std::string> files;
};

struct CarriedCopyEvidence {
  std::set<std::string> shader_guids;  // GUIDs of the shader metas under the legacy paths
  bool has_legacy_path = false;        // some source asset lies under the legacy paths
  bool meta_invalid = false;           // such a shader meta was unreadable or had no GUID
};

enum class LegacyEvidenceKind { Present, Version, Release };

struct LegacyEvidence {
  LegacyEvidenceKind kind = LegacyEvidenceKind::Present;
  std::optional<std::string> version;  // a "major.minor" line (Version) or a release name (Release)
  bool carried = false;
  bool operator==(const LegacyEvidence&) const = default;
};

// Adds every text element of an array, or every key of an object.
void collect_legacy_path_keys(const json::Value& value, std::set<std::string>& out);

// The "legacyFolders" and "legacyFiles" over all versions of `package_id`
// in the cached listing of `repository_url`; nothing when the listing, the
// package or its "versions" object is missing.
std::optional<DeclaredLegacyPaths> describe_known_package_legacy_paths(const std::filesystem::path& environment,
                                                                       std::string_view repository_url,
                                                                       std::string_view package_id);

// The path set of row `index`: the declared paths, a side left empty (or
// everything when nothing was declared) taken from the row, normalised.
LegacyPathSet default_known_package_selection(const KnownPackage& row, std::size_t index,
                                              const std::optional<DeclaredLegacyPaths>& declared);

// The path sets of the automatic rows with evidence lists, in row order,
// leaving out sets with no path. Without an environment folder no cached
// listing is read.
std::vector<LegacyPathSet> build_known_package_legacy_path_sets(std::span<const KnownPackage> rows,
                                                                const std::filesystem::path* environment);

// The row of the first set that claims `asset_path` (lower case, "/"
// separators): equal to one of its files or folders, or under a folder.
std::optional<std::size_t> match_known_package_by_legacy_path(const std::vector<LegacyPathSet>& sets,
                                                              std::string_view asset_path);

// The evidence for row `index` (see the rules in the source).
std::optional<LegacyEvidence> check_material_import_entry(std::span<const KnownPackage> rows, std::size_t index,
                                                          const std::set<std::string>& material_guids,
                                                          const CarriedCopyEvidence& carried_copy,
                                                          const std::map<std::string, std::string>& source_assets,
                                                          const std::optional<std::string>& installed_version,
                                                          bool declared);

}  // namespace kiv::project_manager
