/*
 * Serves the package interface of the project manager on one VPM home folder and the projects its
 * callers name. Operations check paths and names first, then take the locks they need, read
 * settings, caches or the project from disk and turn the result into interface records; no file
 * content is kept between calls. The home lock orders work on the home folder, a lock per project
 * keeps applies to one folder apart, and a project left by a cut-short apply is settled before it
 * is read or changed. build_vpm_packages_backend is the entry that puts the object together.
 */
#include "project-manager/vpm_backend/vpm_packages_backend.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/shared_mutex.hpp"
#include "common/unicode.hpp"
#include "project-manager/vpm/apply_journal.hpp"
#include "project-manager/vpm/installer.hpp"
#include "project-manager/vpm/package_collection.hpp"
#include "project-manager/vpm/repo_cache_file.hpp"
#include "project-manager/vpm/repository.hpp"
#include "project-manager/vpm/settings.hpp"
#include "project-manager/vpm/unity_project.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "project-manager/vpm/version.hpp"
#include "project-manager/vpm_backend/blank_project.hpp"
#include "project-manager/vpm_backend/package_changes.hpp"
#include "project-manager/vpm_backend/package_removal.hpp"
#include "project-manager/vpm_backend/repo_state.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

// Repository documents are a few MiB; package.json files a few KiB.
constexpr std::uint64_t kMaxPackagesCacheFileBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxPackageManifestBytes = 4ull * 1024 * 1024;

std::string vpm_packages_backend_path_text(const fs::path& path) { return common::path_to_utf8_lossy(path); }

// The cache file of a user repository: a relative "localPath" lies under
// the home folder, as the package collection reads it.
fs::path user_cache_path(const fs::path& home, const vpm::UserRepo& repo) {
  // A localPath of Repos/a.json becomes a.json in the Repos folder of home, while an absolute one
  // is used as it stands. Empty text would give the home folder itself, so repo_catalog tests for
  // it before calling.
  const fs::path local = common::path_from_utf8(repo.local_path);
  return local.is_absolute() ? local : home / local;
}

// Folds an unreadable and a malformed file into one nullopt. repo_catalog takes that as a
// repository without a cache and goes on, so one damaged file does not stop the catalog of the
// others.
std::optional<vpm::RepoCacheFile> read_cache_file(const fs::path& path) {
  auto text = common::read_file_bounded(path, kMaxPackagesCacheFileBytes);
  if (!text) return std::nullopt;
  auto cache = vpm::parse_repo_cache_file(*text);
  if (!cache) return std::nullopt;
  return std::move(cache).value();
}

// Asks about the directory entry itself and does not follow a link, so a link whose target is gone
// still counts as there; repo_catalog then lists that repository as not cached. A failed query
// counts as absent.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// --- versions --------------------------------------------------------------

// The newest version on offer: the highest stable version that is not
// yanked, else the highest pre-release that is not. At equal precedence the
// earlier entry wins. nullptr when every version is yanked.
const vpm::PackageManifest* newest_offered(const std::vector<const vpm::PackageManifest*>& versions) {
  // Points into the caller's manifests and is valid as long as they are. For 1.9.0, 2.0.0-beta.1
  // and a yanked 2.0.0 the result is 1.9.0: the yanked entry is skipped, and the pre-release
  // cannot displace a stable version.
  const vpm::PackageManifest* best = nullptr;
  vpm::Version best_version;
  bool best_stable = false;
  for (const vpm::PackageManifest* m : versions) {
    if (m->is_yanked()) continue;
    auto v = vpm::parse_version(m->version);
    if (!v) continue;
    const bool stable = v->prerelease.empty();
    if (best && (best_stable && !stable)) continue;
    // Ranks only within one class. When best is a pre-release and this entry is stable, neither
    // test applies and the stable one takes over, even 1.0.0 after 2.0.0-beta.1. Treating equality
    // as not better keeps the earlier entry.
    if (best && stable == best_stable && vpm::compare_versions(*v, best_version) <= 0) continue;
    best = m;
    best_version = std::move(*v);
    best_stable = stable;
  }
  return best;
}

// The result borrows from versions, so the collection or cache that owns the manifests must
// outlive it. The vector may come out empty, and callers must allow for that.
std::vector<const vpm::PackageManifest*> pointers_to(const std::vector<vpm::PackageManifest>& versions,
                                                     std::string_view id) {
  std::vector<const vpm::PackageManifest*> out;
  out.reserve(versions.size());
  for (const auto& m : versions) {
    // A version filed under another package's id is not offered (as in the collection).
    if (m.name == id) out.push_back(&m);
  }
  return out;
}

// Highest precedence first; the order of equal ones is kept.
void sort_newest_first(std::vector<const vpm::PackageManifest*>& versions) {
  std::stable_sort(versions.begin(), versions.end(), [](const auto* a, const auto* b) {
    auto va = vpm::parse_version(a->version);
    auto vb = vpm::parse_version(b->version);
    // Readable versions go before unreadable ones, and two unreadable ones count as equal.
    // std::stable_sort demands a comparison that is false for equal elements and consistent both
    // ways; without that its behaviour is undefined.
    if (!va || !vb) return static_cast<bool>(va) && !vb;
    return vpm::compare_versions(*va, *vb) > 0;
  });
}

// Whether `latest` is newer than the installed version text; unknown when
// either is missing or not a version.
std::optional<bool> newer_than(const vpm::PackageManifest* latest, std::string_view installed) {
  if (!latest) return std::nullopt;
  auto offered = vpm::parse_version(latest->version);
  auto have = vpm::parse_version(installed);
  if (!offered || !have) return std::nullopt;
  return vpm::compare_versions(*offered, *have) > 0;
}

// "2022.3" of "2022.3", "2022.3.22f1" or "2019.4.31f1".
std::optional<std::pair<std::uint64_t, std::uint64_t>> unity_major_minor(std::string_view text) {
  std::uint64_t major = 0, minor = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that is no digit. For 2022.3.22f1 the first call reads
  // 2022 and leaves p at the dot; the second starts after it, reads 3 and ignores the rest. 2022
  // alone fails for want of a dot, and a number too large for 64 bits fails through the error
  // code.
  auto [p, ec] = std::from_chars(text.data(), end, major);
  if (ec != std::errc() || p == end || *p != '.') return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, end, minor);
  if (ec2 != std::errc() || q == p + 1) return std::nullopt;
  return std::pair{major, minor};
}

// A package without a "unity" minimum fits every project; otherwise the
// project's editor must be at least that release line. Unknown when either
// text cannot be read.
std::optional<bool> unity_compatible(const vpm::PackageManifest& m, const std::optional<std::string>& project_unity) {
  if (!m.unity || m.unity->empty()) return true;
  auto needed = unity_major_minor(*m.unity);
  if (!needed || !project_unity) return std::nullopt;
  auto have = unity_major_minor(*project_unity);
  if (!have) return std::nullopt;
  // Pairs compare by major first and then minor: a project on 2022.3 meets a minimum of 2019.4,
  // since 2022 is above 2019 and the minors are not looked at.
  return *have >= *needed;
}

// --- records ---------------------------------------------------------------------

RepoInfoV01 repo_info(const VpmRepoEntry& entry) {
  RepoInfoV01 info;
  info.repo_id = entry.id;
  info.name = entry.name;
  info.url = entry.url;
  if (!entry.local_path.empty()) info.local_path = entry.local_path;
  info.cached = entry.cached;
  return info;
}

// Describes one repository for repo_catalog. Without a cache the record carries the id and name
// but no packages; an empty package_ids means no filter. A package whose versions all belong to
// another id is left out, as pointers_to gives nothing for it.
RepoCatalogRepoV01 repo_offer(std::optional<std::string> id, std::optional<std::string> name,
                              const std::optional<vpm::RepoCacheFile>& cache,
                              const std::vector<std::string>& package_ids) {
  RepoCatalogRepoV01 repo;
  repo.repo_id = std::move(id);
  repo.name = std::move(name);
  repo.cached = cache.has_value();
  if (!cache) return repo;
  for (const auto& [package_id, versions] : cache->repo.packages) {
    if (!package_ids.empty() &&
        std::find(package_ids.begin(), package_ids.end(), package_id) == package_ids.end()) {
      continue;
    }
    auto offered = pointers_to(versions, package_id);
    if (offered.empty()) continue;
    sort_newest_first(offered);
    const vpm::PackageManifest* latest = newest_offered(offered);
    // The list is not empty here, so front() exists. If a package has 1.1.0 and 1.0.0, both
    // yanked, latest is null: the texts come from 1.1.0, no latest version is given, and
    // version_count is still 2.
    const vpm::PackageManifest& shown = latest ? *latest : *offered.front();
    RepoCatalogPackageV01 package;
    package.package_id = package_id;
    package.display_name = shown.display_name;
    package.description = shown.description;
    if (latest) package.latest_version = latest->version;
    package.version_count = offered.size();
    repo.packages.push_back(std::move(package));
  }
  return repo;
}

// A repository document read from a local listing file: a plain listing
// (with a "packages" object) or a cache file of this program ({"repo": ...}).
Result<vpm::RepositoryDocument, AppErrorV1> read_local_listing(const fs::path& file) {
  auto text = common::read_file_bounded(file, kMaxPackagesCacheFileBytes);
  if (!text) return Err(repo_invalid_error_owned("reading the local repository file: " + text.error().message));
  auto parsed = json::parse(*text);
  if (!parsed) {
    return Err(repo_invalid_error_owned("reading the local repository file: " + parsed.error().to_string()));
  }
  if (!parsed->is_object()) return Err(repo_invalid_error("the local repository file does not hold an object"));
  // A document with both keys is taken as a plain listing.
  const bool cache_form = parsed->contains("repo") && !parsed->contains("packages");
  if (cache_form) {
    auto cache = vpm::parse_repo_cache_file(*text);
    if (!cache) return Err(repo_invalid_error_owned("reading the local repository file: " + cache.error()));
    return std::move(cache->repo);
  }
  const auto packages = parsed->find("packages");
  // Tested before the document is read, so that some other JSON object is refused with a text that
  // says what is missing. The iterator points into parsed and must not be used once parsed is
  // moved from below.
  if (packages == parsed->end() || !packages->is_object()) {
    return Err(repo_invalid_error("the local repository file is not a repository listing (no \"packages\" object)"));
  }
  auto document = vpm::read_repository_document(std::move(parsed).value());
  if (!document) return Err(repo_invalid_error_owned("reading the local repository file: " + document.error()));
  return std::move(document).value();
}

// Flattens a record for build_vpm_packages_backend, whose error type is plain text. A fetch record
// with the reason "no TLS" becomes "kiv.vpm.repo_fetch_failed: no TLS"; without a text reason the
// code stands alone.
std::string describe(const AppErrorV1& error) {
  std::string text = error.code;
  if (error.params) {
    if (auto it = error.params->find("reason"); it != error.params->end()) {
      if (const auto* reason = std::get_if<std::string>(&it->second)) text += ": " + *reason;
    }
  }
  return text;
}

// --- the backend -------------------------------------------------------------------

class VpmPackagesBackend final : public PackagesBackend {
 public:
  VpmPackagesBackend(VpmBackend vpm, BackendInputPolicy policy) : vpm_(std::move(vpm)), policy_(std::move(policy)) {}

  // --- probes ---
  ProjectCapabilities project_capabilities() const override {
    return ProjectCapabilities{/*create_project=*/folders_allowed(), /*install=*/true, /*list_installed=*/true,
                               /*remove=*/true};
  }
  bool supports_queries() const override { return true; }
  bool supports_register() const override { return folders_allowed(); }
  RepositorySetCapabilities repository_set_capabilities() const override {
    return RepositorySetCapabilities{/*add_remote=*/true, /*add_local=*/folders_allowed(), /*remove=*/true};
  }
  bool supports_repo_catalog() const override { return true; }
  RepositoryLifecycleCapabilities repository_lifecycle_capabilities() const override {
    return RepositoryLifecycleCapabilities{true, true, true};
  }
  bool supports_repo_listing_v2() const override { return true; }
  bool supports_catalog_v2() const override { return true; }
  bool supports_installed_v2() const override { return true; }
  // Has to agree with list_templates, which answers the not-offered error, and with
  // create_project, which refuses a template id.
  bool supports_templates() const override { return false; }

  // --- project packages ---
  BackendResult<ChangePreviewV1> preview_install(const PackageProject& project,
                                                 const std::vector<PackageRequestV1>& packages) override {
    KIV_TRY(const fs::path folder, check_backend_project_path(project.project_path));
    // Settling comes first because the preview is computed from the project on disk; a
    // half-applied state would give changes against packages that are not there.
    KIV_TRY_VOID(settle_interrupted_apply(folder, VpmStage::Preview));
    std::shared_lock home(home_mutex_);
    return preview_vpm_changes(vpm_, folder, packages);
  }

  BackendResult<json::Value> apply_install(const PackageProject& project,
                                           const std::vector<PackageRequestV1>& packages,
                                           const std::string& confirmed_digest) override {
    KIV_TRY(const fs::path folder, check_backend_project_path(project.project_path));
    // Home lock before project lock, the order the class requires. It is shared, so applies to
    // different projects can run side by side, yet no repository or settings change made through
    // this object slips in between.
    std::shared_lock home(home_mutex_);
    const auto project_mutex = project_lock(folder);
    std::lock_guard one_apply(*project_mutex);
    // Runs inside the project lock, so that one apply's settling and changes form one unit against
    // another apply to the same folder.
    KIV_TRY_VOID(settle_interrupted_apply(folder, VpmStage::Apply));
    return apply_package_changes(vpm_, folder, packages, confirmed_digest);
  }

  BackendResult<ChangePreviewV1> preview_remove(const PackageProject& project,
                                                const std::vector<std::string>& package_ids) override {
    KIV_TRY(const fs::path folder, check_backend_project_path(project.project_path));
    KIV_TRY_VOID(settle_interrupted_apply(folder, VpmStage::Preview));
    return preview_package_removal(folder, package_ids);
  }

  BackendResult<json::Value> apply_remove(const PackageProject& project, const std::vector<std::string>& package_ids,
                                          const std::string& confirmed_digest) override {
    KIV_TRY(const fs::path folder, check_backend_project_path(project.project_path));
    // Takes the project lock by itself. Nothing below may ask for the home lock, as that would
    // reverse the order and could deadlock with apply_install.
    const auto project_mutex = project_lock(folder);
    std::lock_guard one_apply(*project_mutex);
    KIV_TRY_VOID(settle_interrupted_apply(folder, VpmStage::Apply));
    return apply_package_removal(vpm_, folder, package_ids, confirmed_digest);
  }

  // Adds a package folder to the settings. The manifest is read and checked before the home lock
  // is taken, so a bad package is refused without holding up others. Under the exclusive lock the
  // settings are then loaded, changed and saved as one step, so that no change by another writer
  // of this object is lost.
  BackendResult<void> register_local_package(const fs::path& package_root) override {
    KIV_TRY(const fs::path folder, check_backend_folder_path(policy_, common::path_to_utf8(package_root)));
    auto text = common::read_file_bounded(folder / "package.json", kMaxPackageManifestBytes);
    if (!text) return Err(repo_invalid_error_owned("reading the package's package.json: " + text.error().message));
    auto manifest = json::from_text<vpm::PackageManifest>(*text);
    if (!manifest) return Err(repo_invalid_error_owned("reading the package's package.json: " + manifest.error()));
    if (!vpm::is_valid_package_id(manifest->name)) {
      return Err(repo_invalid_error_owned("the package's name \"" + manifest->name + "\" is not a package id"));
    }
    if (!vpm::parse_version(manifest->version)) {
      return Err(repo_invalid_error_owned("the package's version \"" + manifest->version +
                                          "\" is not a semantic version"));
    }
    std::unique_lock home(home_mutex_);
    KIV_TRY(vpm::VpmSettings settings, settings_for_write());
    const std::string entry = vpm_packages_backend_path_text(folder);
    auto& folders = settings.user_package_folders;
    // Registering a folder again succeeds without a write.
    if (std::find(folders.begin(), folders.end(), entry) != folders.end()) return ok;
    folders.push_back(entry);
    return save(settings);
  }

  BackendResult<std::vector<InstalledPackageV1>> list_installed(const PackageProject& project) override {
    KIV_TRY(const vpm::UnityProject loaded, load_project(project));
    std::vector<InstalledPackageV1> out;
    // Lists what the manifest holds as locked. The version ranges of the dependencies are dropped;
    // the record names the packages alone.
    for (const auto& [id, locked] : loaded.manifest.locked) {
      InstalledPackageV1 package;
      package.package_id = id;
      package.version = locked.version;
      for (const auto& [dep, range] : locked.dependencies) package.dependencies.push_back(dep);
      out.push_back(std::move(package));
    }
    return out;
  }

  BackendResult<InstalledListingV02> list_installed_v2(const PackageProject& project) override {
    KIV_TRY(std::vector<InstalledPackageV1> installed, list_installed(project));
    std::shared_lock home(home_mutex_);
    KIV_TRY(const vpm::PackageCollection collection, load_collection());
    InstalledListingV02 listing;
    listing.cache_sourced = true;
    for (InstalledPackageV1& package : installed) {
      InstalledPackageV02 entry;
      const vpm::PackageManifest* latest = nullptr;
      // A package that the collection does not hold has no versions here; latest stays null, and
      // both the latest version and the update state remain unknown.
      if (const auto* versions = collection.versions_of(package.package_id)) {
        latest = newest_offered(pointers_to(*versions, package.package_id));
      }
      if (latest) entry.latest_version = latest->version;
      // Must run before the moves below, which take away the version text it compares.
      entry.update_available = newer_than(latest, package.version);
      entry.package_id = std::move(package.package_id);
      entry.version = std::move(package.version);
      entry.dependencies = std::move(package.dependencies);
      listing.packages.push_back(std::move(entry));
    }
    return listing;
  }

  BackendResult<PackageCatalogV01> package_catalog(const PackageProject& project,
                                                   const std::string& package_id) override {
    // Built from the newer catalog so that both answer alike; cache_sourced is the one value set
    // there that is dropped here.
    KIV_TRY(PackageCatalogV02 catalog, package_catalog_v2(project, package_id));
    return PackageCatalogV01{std::move(catalog.project_path), std::move(catalog.package_id),
                             std::move(catalog.display_name), catalog.source, catalog.installed,
                             catalog.update_available, std::move(catalog.versions)};
  }

  BackendResult<PackageCatalogV02> package_catalog_v2(const PackageProject& project,
                                                      const std::string& package_id) override {
    KIV_TRY(const vpm::UnityProject loaded, load_project(project));
    std::shared_lock home(home_mutex_);
    KIV_TRY(const vpm::PackageCollection collection, load_collection());
    // From here on the work is on the loaded collection in memory, so writers of the home folder
    // need not wait. The manifest pointers below point into collection, which lives until the
    // function returns.
    home.unlock();

    std::vector<const vpm::PackageManifest*> versions;
    if (const auto* all = collection.versions_of(package_id)) versions = pointers_to(*all, package_id);
    const auto locked = loaded.manifest.locked.find(package_id);
    const bool installed = locked != loaded.manifest.locked.end();
    // An installed package that no source offers still gets a catalog, with an empty version list.
    // The error is left for an id that is neither on offer nor installed.
    if (versions.empty() && !installed) return Err(no_matching_package_error(package_id, VpmStage::Preview));
    sort_newest_first(versions);

    PackageCatalogV02 catalog;
    catalog.project_path = project.project_path;
    catalog.package_id = package_id;
    catalog.installed = installed;
    catalog.cache_sourced = true;
    const vpm::PackageManifest* latest = newest_offered(versions);
    // Falls back to the first of the sorted list when there is no newest offer, as when all
    // versions are yanked. With an empty list nothing is shown, and display name and source keep
    // their defaults.
    const vpm::PackageManifest* shown = latest ? latest : (versions.empty() ? nullptr : versions.front());
    if (shown) {
      catalog.display_name = shown->display_name;
      catalog.source = collection.origin_of(*shown).local_folder ? CatalogSource::Local : CatalogSource::Repo;
    }
    if (installed) catalog.update_available = newer_than(latest, locked->second.version);
    for (const vpm::PackageManifest* m : versions) {
      // The same version from two sources is offered once (the earlier wins).
      const bool seen = std::any_of(catalog.versions.begin(), catalog.versions.end(),
                                    [&](const CatalogVersionV01& v) { return v.version == m->version; });
      // The sort kept the collection's order among equal versions, so that order decides which
      // source's yanked mark and Unity minimum are shown.
      if (seen) continue;
      catalog.versions.push_back(CatalogVersionV01{m->version, m->is_yanked(), unity_compatible(*m, loaded.unity_version)});
    }
    return catalog;
  }

  // --- repositories ---
  BackendResult<void> add_remote_repo(const std::string& url, const std::string& name) override {
    KIV_TRY(const std::string href, check_backend_repository_url(policy_, url));
    KIV_TRY(const std::string display, check_backend_display_name(name));
    std::unique_lock home(home_mutex_);
    KIV_TRY_VOID(subscribe_vpm_repository(vpm_, href, display));
    // Fetch its cache now, so that its packages are on offer at once. A
    // failure leaves it subscribed and listed as not cached; a refresh
    // fetches it later.
    if (auto settings = vpm::load_vpm_settings(vpm_.home)) {
      // The id needed for the refresh is read back from the saved settings. The match is made on
      // normalised URLs, against href from the policy check and not the url passed in; an entry
      // without an id is passed over.
      for (const auto& repo : settings->user_repos) {
        if (repo.url && repo.id && vpm::normalised_url_text(*repo.url) == href) {
          (void)refresh_vpm_repository(vpm_, *repo.id);
          break;
        }
      }
    }
    return ok;
  }

  BackendResult<void> add_local_repo(const std::string& path, const std::string& name) override {
    KIV_TRY(const fs::path file, check_backend_folder_path(policy_, path));
    KIV_TRY(const std::string display, check_backend_display_name(name));
    KIV_TRY(const vpm::RepositoryDocument document, read_local_listing(file));
    const std::string file_text = vpm_packages_backend_path_text(file);
    // A listing that names no id is known by its file path, which gives later calls such as
    // remove_repo something to address it by.
    const std::string id = document.id ? *document.id : file_text;

    std::unique_lock home(home_mutex_);
    KIV_TRY(vpm::VpmSettings settings, settings_for_write());
    // The listing is copied into the home folder under a name made from its
    // path, so that a later edit of the file cannot break the collection.
    const fs::path cache = repo_cache_path(vpm_.home, "file:" + file_text);
    // Two tests for two kinds of duplicate: the same file path leads to the same cache path, and
    // another file whose listing has the same id is caught by the id.
    for (const auto& repo : settings.user_repos) {
      if (user_cache_path(vpm_.home, repo) == cache) {
        return Err(repo_invalid_error("this local repository is already added"));
      }
      if (repo.id && *repo.id == id) return Err(repo_invalid_error("a repository with this id is already subscribed"));
    }
    // A built-in id is refused only while that built-in repository is in use. With the official
    // one ignored in the settings, a local listing may carry its id.
    if ((id == vpm::kOfficialRepositoryId && !settings.ignore_official_repository) ||
        (id == vpm::kCuratedRepositoryId && !settings.ignore_curated_repository)) {
      return Err(repo_invalid_error("the official and curated repositories cannot be added"));
    }
    common::AtomicWriteOptions options;
    options.create_parent_directories = true;
    std::string text = json::write_pretty(vpm::repo_cache_file_value(*document.source, {}, std::nullopt));
    text += '\n';
    // The cache is written before the settings name it, so a failure here leaves the settings as
    // they were, with no entry for a file that was not written.
    if (auto written = common::write_file_atomic(cache, text, options); !written) {
      return Err(repo_write_failed_io_error("writing the local repository's cache", written.error().message));
    }
    vpm::UserRepo entry;
    entry.local_path = vpm_packages_backend_path_text(cache);
    entry.name = display;
    entry.id = id;
    settings.user_repos.push_back(std::move(entry));
    // Undoes the copy when the settings cannot be saved; the result of the removal is ignored,
    // since the caller needs the error of the save.
    if (auto saved = save(settings); !saved) {
      std::error_code ec;
      fs::remove(cache, ec);
      return saved;
    }
    // Clears a disabled mark that an earlier repository of the same id may have left in the state
    // file; otherwise the new one would start out disabled.
    return enable_vpm_repository(vpm_.home, id);
  }

  BackendResult<void> remove_repo(const std::string& repo_id) override {
    std::unique_lock home(home_mutex_);
    KIV_TRY(vpm::VpmSettings settings, settings_for_write());
    std::vector<vpm::UserRepo> gone;
    // Takes out each entry with the id, not just the first, and keeps copies, because their cache
    // paths are needed after the entries are gone. An entry without an id cannot be matched.
    std::erase_if(settings.user_repos, [&](const vpm::UserRepo& repo) {
      if (!repo.id || *repo.id != repo_id) return false;
      gone.push_back(repo);
      return true;
    });
    if (gone.empty()) return Err(repo_not_found_error(repo_id));
    // Saving comes before deleting: if it fails, no cache file has been touched.
    KIV_TRY_VOID(save(settings));
    // Its cache file goes too when this program keeps it ("Repos" of the
    // home folder) and no remaining repository reads it. A file left behind
    // or a stale disabled entry does no harm, so their failures are not
    // reported: the repository is removed.
    const fs::path repos = (vpm_.home / "Repos").lexically_normal();
    for (const vpm::UserRepo& repo : gone) {
      // Normalised as text so that differently written paths to one file compare equal. A cache at
      // home/Repos/a.json has the parent home/Repos and may be deleted; one at
      // home/Repos/sub/a.json, or one elsewhere on the disk, is left alone.
      const fs::path cache = user_cache_path(vpm_.home, repo).lexically_normal();
      const bool still_read = std::any_of(settings.user_repos.begin(), settings.user_repos.end(),
                                          [&](const auto& r) { return user_cache_path(vpm_.home, r).lexically_normal() == cache; });
      if (cache.parent_path() != repos || still_read) continue;
      std::error_code ec;
      if (fs::symlink_status(cache, ec).type() == fs::file_type::regular) fs::remove(cache, ec);
    }
    (void)enable_vpm_repository(vpm_.home, repo_id);
    return ok;
  }

  BackendResult<void> enable_repo(const std::string& repo_id) override {
    std::unique_lock home(home_mutex_);
    KIV_TRY_VOID(require_user_repo(repo_id));
    return enable_vpm_repository(vpm_.home, repo_id);
  }

  BackendResult<void> disable_repo(const std::string& repo_id) override {
    std::unique_lock home(home_mutex_);
    KIV_TRY_VOID(require_user_repo(repo_id));
    const fs::path path = repo_state_path(vpm_.home);
    auto ids = read_repo_state(path);
    if (!ids) return Err(repo_write_failed_io_error("reading the KIV repository state file", ids.error()));
    // Disabling twice is a success without a second write; insert reports whether the id was new.
    if (!ids->insert(repo_id).second) return ok;
    if (auto written = write_repo_state(path, *ids); !written) {
      return Err(repo_write_failed_io_error("writing the KIV repository state file", written.error().message));
    }
    return ok;
  }

  BackendResult<bool> refresh_repo(const std::string& repo_id) override {
    std::unique_lock home(home_mutex_);
    KIV_TRY(const RefreshOutcome outcome, refresh_vpm_repository(vpm_, repo_id));
    return outcome.refreshed;
  }

  BackendResult<std::vector<RepoInfoV01>> list_repos() override {
    std::shared_lock home(home_mutex_);
    KIV_TRY(const std::vector<VpmRepoEntry> entries, load_vpm_catalog(vpm_));
    std::vector<RepoInfoV01> out;
    out.reserve(entries.size());
    for (const VpmRepoEntry& entry : entries) out.push_back(repo_info(entry));
    return out;
  }

  BackendResult<std::vector<RepoInfoV02>> list_repos_v2() override {
    std::shared_lock home(home_mutex_);
    KIV_TRY(const std::vector<VpmRepoEntry> entries, load_vpm_catalog(vpm_));
    auto disabled = read_repo_state(repo_state_path(vpm_.home));
    // An unreadable state file fails the listing; going on would show disabled repositories as
    // enabled.
    if (!disabled) return Err(repo_state_unavailable_error(std::move(disabled).error()));
    std::vector<RepoInfoV02> out;
    out.reserve(entries.size());
    for (const VpmRepoEntry& entry : entries) {
      RepoInfoV01 info = repo_info(entry);
      // The state file lists ids, so a repository without one cannot be disabled and is reported
      // as enabled.
      const bool enabled = !entry.id || disabled->count(*entry.id) == 0;
      out.push_back(RepoInfoV02{std::move(info.repo_id), std::move(info.name), std::move(info.url),
                                std::move(info.local_path), info.cached, enabled});
    }
    return out;
  }

  BackendResult<RepoCatalogV01> repo_catalog(const std::optional<std::string>& repo_id,
                                             const std::vector<std::string>& package_ids) override {
    std::shared_lock home(home_mutex_);
    // Reads the stored settings and not the enabled subset, so disabled user repositories appear
    // in the catalog too.
    auto settings = vpm::load_vpm_settings(vpm_.home);
    if (!settings) return Err(backend_unavailable_io_error("loading VPM settings", settings.error()));
    RepoCatalogV01 catalog;
    catalog.cache_sourced = true;
    const auto wanted = [&](const std::optional<std::string>& id) { return !repo_id || id == repo_id; };
    // The built-in repositories, when they are not ignored and their cache is there.
    const std::pair<bool, const char*> builtins[] = {
        {!settings->ignore_official_repository, vpm::kOfficialCacheRelative},
        {!settings->ignore_curated_repository, vpm::kCuratedCacheRelative},
    };
    const char* builtin_ids[] = {vpm::kOfficialRepositoryId, vpm::kCuratedRepositoryId};
    // builtins and builtin_ids run in parallel: index 0 is the official repository in both, index
    // 1 the curated one. A third would need both arrays and this bound changed.
    for (std::size_t i = 0; i < 2; ++i) {
      const fs::path path = vpm_.home / builtins[i].second;
      if (!builtins[i].first || !file_exists(path)) continue;
      auto cache = read_cache_file(path);
      // An id in the cached document wins over the built-in one, which is why the filter comes
      // after the cache is read. A cache file that is there but unreadable still gives an entry,
      // with the built-in id and cached false.
      std::optional<std::string> id = cache && cache->repo.id ? cache->repo.id
                                                              : std::optional<std::string>(builtin_ids[i]);
      if (!wanted(id)) continue;
      std::optional<std::string> name = cache ? cache->repo.name : std::nullopt;
      catalog.repos.push_back(repo_offer(std::move(id), std::move(name), cache, package_ids));
    }
    for (const vpm::UserRepo& repo : settings->user_repos) {
      if (!wanted(repo.id)) continue;
      std::optional<vpm::RepoCacheFile> cache;
      if (!repo.local_path.empty()) cache = read_cache_file(user_cache_path(vpm_.home, repo));
      catalog.repos.push_back(repo_offer(repo.id, repo.name, cache, package_ids));
    }
    // An empty catalog is a valid answer to an unfiltered request; for a named repository it means
    // that none with that id was found.
    if (repo_id && catalog.repos.empty()) return Err(repo_not_found_error(*repo_id));
    return catalog;
  }

  // --- templates (not offered) and projects ---
  BackendResult<std::vector<TemplateEntryV01>> list_templates() override { return Err(operation_not_offered_error()); }

  // A blank project in parent/name. The parent must lie inside the allowed
  // folders and the name be one plain file name; both are checked, and a
  // template refused, before anything is written. The project is not added
  // to the environment managers' lists (their files are the user's).
  BackendResult<CreatedProject> create_project(const std::string& parent, const std::string& name,
                                               const std::optional<std::string>& template_id) override {
    if (template_id) return Err(template_missing_error("no project template is offered", false));
    // Each refusal keeps its own record: the input refusal with its rule, a
    // taken folder as such; only a failure to write the layout is a failed
    // creation.
    KIV_TRY(const fs::path folder, check_backend_folder_path(policy_, parent));
    KIV_TRY(const std::string checked_name, check_backend_folder_name(name));
    KIV_TRY_VOID(check_backend_existing_folder(folder));
    // Built from the checked parent and name and not from the raw arguments, so what is created is
    // what was checked.
    const fs::path project = folder / common::path_from_utf8(checked_name);
    if (auto taken = blank_project_target_taken(project)) return Err(project_target_exists_error(std::move(*taken)));
    auto created = create_blank_unity_project(project);
    if (!created) return Err(template_missing_error(std::move(created).error(), false));
    return CreatedProject{std::move(created).value(), project};
  }

 private:
  // The switch behind creating projects, registering packages and adding local listings: with no
  // allowed folder in the policy all three are reported as not offered. The refusals themselves
  // come from the path checks in those methods.
  bool folders_allowed() const { return !policy_.allowed_roots.empty(); }

  // Gives each folder one mutex for the life of the backend; entries are not removed, so a mutex
  // in use cannot be replaced by a second one. The key is the path normalised as text, so p/./a
  // and p/a share a lock. The map's own mutex is held just for the lookup, not while the project
  // lock is awaited.
  std::shared_ptr<std::mutex> project_lock(const fs::path& folder) {
    std::lock_guard lock(project_locks_mutex_);
    auto& slot = project_locks_[common::path_to_utf8(folder.lexically_normal())];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  }

  // Carries an apply that a killed process left half done to its end (or
  // drops its staging) before the project is read, so that the manifest
  // read names exactly the package folders that are there. While that
  // fails, the manifest names packages that are not what the folders hold:
  // every read and change of the project is refused with the completion's
  // own error and what the user can do, never listed as if nothing were
  // held. Each later read tries again, so the next one after the user has
  // cleared the cause goes through. A "Packages" folder that cannot be
  // looked into is refused with that cause alone: no change cut short was
  // seen there.
  static BackendResult<void> settle_interrupted_apply(const fs::path& folder, VpmStage stage) {
    auto settled = vpm::recover_interrupted_apply(folder);
    if (settled) return ok;
    std::string why = settled.error().staging_seen
                          ? vpm::interrupted_apply_refusal(folder / "Packages" / vpm::kStagingFolderName,
                                                           settled.error().message)
                          : std::move(settled).error().message;
    // The stage picks the record: an apply gives kiv.vpm.apply_failed, while previews, listings
    // and catalogs give kiv.vpm.preview_failed with the same context as a failed load.
    if (stage == VpmStage::Apply) return Err(apply_failed_error(std::move(why)));
    return Err(preview_failed_io_error("loading project", why));
  }

  // The way into a project for the listings and the catalog: check, settle, load, in that order.
  // Settling may change the project's files, so a load before it could return a manifest that is
  // out of date at once.
  BackendResult<vpm::UnityProject> load_project(const PackageProject& project) const {
    KIV_TRY(const fs::path folder, check_backend_project_path(project.project_path));
    KIV_TRY_VOID(settle_interrupted_apply(folder, VpmStage::Preview));
    auto loaded = vpm::load_unity_project(folder);
    if (!loaded) return Err(project_load_failed_error(loaded.error().missing, loaded.error().message));
    return std::move(loaded).value();
  }

  // The package collection of the enabled repositories' caches and the
  // local packages. The caller holds the home lock.
  BackendResult<vpm::PackageCollection> load_collection() const {
    auto settings = vpm::load_vpm_settings(vpm_.home);
    if (!settings) return Err(backend_unavailable_io_error("loading VPM settings", settings.error()));
    // Disabled repositories are taken out here, before the collection is built, so their packages
    // are neither offered nor counted as updates. A bad state file is an error and not an empty
    // set of disabled ids.
    auto enabled = load_enabled_vpm_settings(vpm_.home, *settings);
    if (!enabled) return Err(repo_state_unavailable_error(std::move(enabled).error()));
    auto collection = vpm::load_package_collection_from_cache(*enabled, vpm_.home);
    if (!collection) return Err(backend_unavailable_io_error("loading package cache", collection.error()));
    return std::move(collection).value();
  }

  // The settings, for an operation that writes them back. The caller holds
  // the home lock exclusively.
  BackendResult<vpm::VpmSettings> settings_for_write() const {
    // Loads the same settings as load_collection but reports a failure as
    // kiv.vpm.repo_write_failed, because the caller's operation is a write.
    auto settings = vpm::load_vpm_settings(vpm_.home);
    if (!settings) return Err(repo_write_failed_io_error("loading VPM settings", settings.error()));
    return std::move(settings).value();
  }

  BackendResult<void> save(const vpm::VpmSettings& settings) const {
    if (auto saved = vpm::save_vpm_settings(settings, vpm_.home); !saved) {
      return Err(repo_write_failed_io_error("saving VPM settings", saved.error()));
    }
    return ok;
  }

  BackendResult<void> require_user_repo(const std::string& repo_id) const {
    KIV_TRY(const vpm::VpmSettings settings, settings_for_write());
    // Looks at user repositories alone, so an id that belongs just to a built-in one is not found.
    const bool known = std::any_of(settings.user_repos.begin(), settings.user_repos.end(),
                                   [&](const vpm::UserRepo& repo) { return repo.id == repo_id; });
    if (!known) return Err(repo_not_found_error(repo_id));
    return ok;
  }

  // Set by the constructor and const from then on; the mutexes below guard files and the lock map,
  // not this value.
  const VpmBackend vpm_;
  const BackendInputPolicy policy_;
  // Readers of the home folder share it; writers hold it alone. Taken
  // before a project lock, never after.
  mutable common::SharedMutex home_mutex_;
  std::mutex project_locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> project_locks_;
};

}  // namespace

Result<std::shared_ptr<PackagesBackend>, std::string> build_vpm_packages_backend(fs::path vpm_home,
                                                                                VpmPackagesBackendOptions options) {
  // A relative home would change its meaning with the current directory of the process, and
  // relative localPath values are joined to it.
  if (vpm_home.empty() || !vpm_home.is_absolute()) {
    return Err("the VPM home folder \"" + vpm_packages_backend_path_text(vpm_home) + "\" is not an absolute path");
  }
  auto opened = open_vpm_backend(std::move(vpm_home), /*offline=*/false, options.services);
  if (!opened) return Err("opening the VPM backend: " + describe(opened.error()));
  // Replaces the client from open_vpm_backend, which was made with default options, by the one
  // with time limits.
  auto built = build_vpm_http_client(std::move(opened).value());
  if (!built) return Err("building the repository client: " + describe(built.error()));
  // Has to be set before the backend is moved into the class, where it is const.
  built->notice = std::move(options.notice);
  return std::shared_ptr<PackagesBackend>(
      std::make_shared<VpmPackagesBackend>(std::move(built).value(), std::move(options.input_policy)));
}

}  // namespace kiv::project_manager
