// The fixed table of known VPM packages (shaders, the VRChat SDK, Modular
// Avatar and its framework, the avatar optimizer, face-tracking templates,
// VRCFury) and the small lookups around it: which known package a material
// uses, guidance for materials whose shader package is missing, and version
// texts from a cached repository listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/records/diagnostic.hpp"

namespace kiv::project_manager {

enum class PackageHandling {
  Automatic,  // takes part in the automatic steps (guidance suppression, evidence, repositories)
  Manual,     // the user must obtain it: always guidance, never evidence
  Included,   // comes with another package: no guidance, no evidence
};

// Shader GUIDs of one "major.minor" line, or of one exact release.
struct VersionedGuids {
  std::string_view version;
  std::span<const std::string_view> guids;
};

struct KnownPackage {
  std::string_view package_id;
  std::string_view display_name;
  std::string_view repository_url;
  std::string_view homepage;
  std::string_view license_name;
  std::string_view license_url;
  std::string_view reviewed_on;
  std::span<const std::string_view> material_markers;
  std::span<const std::string_view> shader_guids;
  std::span<const VersionedGuids> versioned_shader_guids;  // oldest first
  std::span<const VersionedGuids> release_guid_sets;
  std::span<const std::string_view> legacy_folders;  // as stored, "\" separators
  std::span<const std::string_view> legacy_files;
  PackageHandling handling = PackageHandling::Manual;
  bool guid_evidence = true;
};

inline constexpr const char* kAvatarOptimizerPackageId = "com.belvor9.avatar-optimizer";
inline constexpr const char* kPackageGuideCode = "yox.package.guide";

// The twelve rows, in table order (a row is named by its index).
std::span<const KnownPackage> known_package_rows();
// The row at `index`; an index above 11 is fatal.
const KnownPackage& known_package_at(std::size_t index);

struct KnownPackageMatch {
  std::optional<std::string> shader_guid;  // 32 lower-case hex digits
  std::size_t index = 0;
  bool operator==(const KnownPackageMatch&) const = default;
};

// Which known package the material file `material` uses: a material marker
// anywhere in the text first (rows in order), else the shader GUID of the
// first "m_Shader:" line found in a row's GUID lists.
std::optional<KnownPackageMatch> scan_meta_guids_for_known_packages(std::span<const KnownPackage> rows,
                                                                    std::string_view material);

// Guidance ("yox.package.guide" warnings) for the materials whose known
// package is missing or of another version line. `installed` maps package
// id to installed version text; nullptr means nothing is known installed.
std::vector<orchestrator::Diagnostic> collect_known_package_guid_matches(
    std::span<const KnownPackage> rows, const std::vector<std::string>& materials,
    const std::map<std::string, std::string>* installed);

// True when the row is automatic, has evidence lists (or is the avatar
// optimizer), and its id is in `required`.
bool is_avatar_optimizer_dependency(const KnownPackage& row, const std::set<std::string>& required);

// The "repo" member of the cached listing of repository `repository_url`
// in `environment` ("Repos/<fnv1a64 of the address>.json"), the whole
// document when it has no "repo"; nothing when unreadable or not JSON.
std::optional<json::Value> read_cached_repository_listing(const std::filesystem::path& environment,
                                                          std::string_view repository_url);

// The "versions" object of `package_id` in the cached listing of
// `repository_url`; none when the cache, the package or its versions are
// missing or not objects.
std::optional<json::Value> read_cached_package_versions(const std::filesystem::path& environment,
                                                        std::string_view repository_url,
                                                        std::string_view package_id);

// The newest stable version text of `package_id` on line `major_minor`
// from the cached listing (keys with "-" skipped; dot parts compared as
// numbers, a later equal key wins).
std::optional<std::string> list_cached_repo_package_versions(const std::filesystem::path& environment,
                                                             std::string_view repository_url,
                                                             std::string_view package_id,
                                                             std::string_view major_minor);

// "1.2.3" -> "1.2"; "1.2" -> "1.2"; a text without "." -> nothing.
std::optional<std::string> major_minor_of_version(std::string_view version);

// (major, minor, patch) of a release version; build metadata ignored, a
// pre-release or any other shape gives nothing.
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_release_version_without_prerelease(
    std::string_view version);

}  // namespace kiv::project_manager
