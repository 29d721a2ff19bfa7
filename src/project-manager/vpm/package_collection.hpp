// The package collection: every version of every package that the VPM
// environment offers, gathered from the repository caches of a home folder
// (or fetched afresh) and from the user's local package folders, and the
// lookup of one version by id and selector.
//
// Sources, in this order (the order settles ties, below):
//   1. the official repository, "Repos/vrc-official.json" (unless ignored);
//   2. the curated repository, "Repos/vrc-curated.json" (unless ignored);
//   3. the user repositories of the settings, their "localPath" cache files
//      (a relative path lies under the home folder), in stored order;
//   4. the local packages: each folder of "userPackageFolders" holding a
//      "package.json".
// A repository whose cache file does not exist is skipped (nothing ever
// writes the curated cache, and a user repository may not be refreshed
// yet); a cache file that exists but cannot be read or parsed fails the
// load, so that a broken cache is reported instead of silently hiding
// packages. A local package folder that does not exist is skipped too.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/http_client.hpp"
#include "project-manager/vpm/package_manifest.hpp"
#include "project-manager/vpm/pending_changes.hpp"
#include "project-manager/vpm/settings.hpp"
#include "project-manager/vpm/version.hpp"

namespace kiv::project_manager::vpm {

inline constexpr const char* kOfficialCacheRelative = "Repos/vrc-official.json";
inline constexpr const char* kCuratedCacheRelative = "Repos/vrc-curated.json";

struct PackageCollection {
  // Package id (byte-exact) -> its versions from every source, in source
  // order; `origins[id][i]` tells where `packages[id][i]` came from.
  std::map<std::string, std::vector<PackageManifest>> packages;
  std::map<std::string, std::vector<PackageOrigin>> origins;

  void add(PackageManifest manifest, const PackageOrigin& origin);
  // The versions of a package, or nullptr.
  const std::vector<PackageManifest>* versions_of(std::string_view id) const;
  // The origin of a version that `versions_of` answered; fatal for another pointer.
  const PackageOrigin& origin_of(const PackageManifest& version) const;
};

// Loads the collection from the repository caches of `home`. The error is
// a one-line text naming the file.
Result<PackageCollection, std::string> load_package_collection_from_cache(const VpmSettings& settings,
                                                                          const std::filesystem::path& home);

// Loads the collection with every repository fetched afresh through
// `client` (official and curated from their addresses, user repositories
// from their URLs; a user repository without URL is read from its cache).
// The caches are not rewritten. Any failed download fails the load.
Result<PackageCollection, std::string> load_package_collection_online(const VpmSettings& settings,
                                                                      const std::filesystem::path& home,
                                                                      platform::HttpClient& client);

// Picks a version of a package: an exact version, or the newest stable one.
struct VersionSelector {
  // Exact: major, minor, patch and pre-release equal (build metadata is not
  // compared; a yanked version matches). Absent: newest stable, i.e. no
  // pre-release and not yanked.
  std::optional<Version> exact;
};

// The highest version (SemVer precedence) of package `id` that `selector`
// matches; at equal precedence the earlier source wins. nullptr when none.
const PackageManifest* find_package(const PackageCollection& collection, std::string_view id,
                                    const VersionSelector& selector);

}  // namespace kiv::project_manager::vpm
