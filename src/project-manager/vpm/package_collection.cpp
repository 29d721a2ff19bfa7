#include "project-manager/vpm/package_collection.hpp"

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/result.hpp"
#include "project-manager/vpm/remote.hpp"
#include "project-manager/vpm/repo_cache_file.hpp"
#include "project-manager/vpm/user_repositories.hpp"

namespace kiv::project_manager::vpm {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxPackageCollectionCacheFileBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxLocalManifestBytes = 4ull * 1024 * 1024;

void add_document(PackageCollection& collection, const RepositoryDocument& repo,
                  const std::map<std::string, std::string>& headers) {
  PackageOrigin origin{headers, std::nullopt};
  for (const auto& [id, versions] : repo.packages) {
    for (const PackageManifest& m : versions) {
      // A version filed under another package's id is not offered at all.
      if (m.name == id) collection.add(m, origin);
    }
  }
}

// Adds the packages of one cache file; a missing file adds nothing.
Result<void, std::string> add_cache_file(PackageCollection& collection, const fs::path& path,
                                         const std::map<std::string, std::string>& fallback_headers) {
  auto text = common::read_file_bounded(path, kMaxPackageCollectionCacheFileBytes);
  if (!text) {
    if (text.error().kind == common::FsErrorKind::NotFound) return ok;
    return Err(std::move(text).error().message);
  }
  auto cache = parse_repo_cache_file(*text);
  if (!cache) return Err("reading " + common::path_to_utf8(path) + ": " + cache.error());
  add_document(collection, cache->repo, cache->headers.empty() ? fallback_headers : cache->headers);
  return ok;
}

fs::path user_cache_path(const fs::path& home, const UserRepo& repo) {
  fs::path local = common::path_from_utf8(repo.local_path);
  return local.is_absolute() ? local : home / local;
}

Result<void, std::string> add_local_packages(PackageCollection& collection, const VpmSettings& settings) {
  for (const std::string& folder_text : settings.user_package_folders) {
    const fs::path folder = common::path_from_utf8(folder_text);
    auto text = common::read_file_bounded(folder / "package.json", kMaxLocalManifestBytes);
    if (!text) {
      if (text.error().kind == common::FsErrorKind::NotFound) continue;
      return Err(std::move(text).error().message);
    }
    auto manifest = json::from_text<PackageManifest>(*text);
    if (!manifest) return Err("reading " + common::path_to_utf8(folder / "package.json") + ": " + manifest.error());
    if (!parse_version(manifest->version)) {
      return Err("reading " + common::path_to_utf8(folder / "package.json") + ": version \"" + manifest->version +
                 "\" is not a semantic version");
    }
    collection.add(std::move(manifest).value(), PackageOrigin{{}, folder});
  }
  return ok;
}

bool selector_matches(const VersionSelector& selector, const PackageManifest& m, const Version& v) {
  if (!selector.exact) return v.prerelease.empty() && !m.is_yanked();
  const Version& e = *selector.exact;
  return v.major == e.major && v.minor == e.minor && v.patch == e.patch && v.prerelease == e.prerelease;
}

Result<void, std::string> add_online(PackageCollection& collection, platform::HttpClient& client, const std::string& url,
                                     const std::map<std::string, std::string>& headers) {
  auto fetched = download_repository_manifest(client, url, headers);
  if (!fetched) return Err("downloading " + url + ": " + fetched.error());
  if (*fetched) add_document(collection, **fetched, headers);
  return ok;
}

}  // namespace

void PackageCollection::add(PackageManifest manifest, const PackageOrigin& origin) {
  std::string id = manifest.name;
  packages[id].push_back(std::move(manifest));
  origins[std::move(id)].push_back(origin);
}

const std::vector<PackageManifest>* PackageCollection::versions_of(std::string_view id) const {
  auto it = packages.find(std::string(id));
  return it == packages.end() ? nullptr : &it->second;
}

const PackageOrigin& PackageCollection::origin_of(const PackageManifest& version) const {
  auto it = packages.find(version.name);
  if (it != packages.end() && !it->second.empty() && &version >= it->second.data() &&
      &version < it->second.data() + it->second.size()) {
    return origins.at(version.name)[static_cast<std::size_t>(&version - it->second.data())];
  }
  fatal("package version is not part of the collection");
}

Result<PackageCollection, std::string> load_package_collection_from_cache(const VpmSettings& settings,
                                                                          const fs::path& home) {
  PackageCollection collection;
  if (!settings.ignore_official_repository) {
    KIV_TRY_VOID(add_cache_file(collection, home / kOfficialCacheRelative, {}));
  }
  if (!settings.ignore_curated_repository) {
    KIV_TRY_VOID(add_cache_file(collection, home / kCuratedCacheRelative, {}));
  }
  for (const UserRepo& repo : settings.user_repos) {
    if (repo.local_path.empty()) continue;
    KIV_TRY_VOID(add_cache_file(collection, user_cache_path(home, repo), repo.headers));
  }
  KIV_TRY_VOID(add_local_packages(collection, settings));
  return collection;
}

Result<PackageCollection, std::string> load_package_collection_online(const VpmSettings& settings,
                                                                      const fs::path& home,
                                                                      platform::HttpClient& client) {
  PackageCollection collection;
  if (!settings.ignore_official_repository) {
    KIV_TRY_VOID(add_online(collection, client, kOfficialRepositoryUrl, {}));
  }
  if (!settings.ignore_curated_repository) {
    KIV_TRY_VOID(add_online(collection, client, kCuratedRepositoryUrl, {}));
  }
  for (const UserRepo& repo : settings.user_repos) {
    if (repo.url) {
      KIV_TRY_VOID(add_online(collection, client, *repo.url, repo.headers));
    } else if (!repo.local_path.empty()) {
      KIV_TRY_VOID(add_cache_file(collection, user_cache_path(home, repo), repo.headers));
    }
  }
  KIV_TRY_VOID(add_local_packages(collection, settings));
  return collection;
}

const PackageManifest* find_package(const PackageCollection& collection, std::string_view id,
                                    const VersionSelector& selector) {
  const auto* versions = collection.versions_of(id);
  if (!versions) return nullptr;
  const PackageManifest* best = nullptr;
  Version best_version;
  for (const PackageManifest& m : *versions) {
    auto v = parse_version(m.version);
    if (!v || !selector_matches(selector, m, *v)) continue;
    if (best && compare_versions(*v, best_version) <= 0) continue;
    best = &m;
    best_version = std::move(*v);
  }
  return best;
}

}  // namespace kiv::project_manager::vpm
