#include "project-manager/records/package_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;
using json::Unknown;

namespace {

constexpr auto kChangeKind = json::enumeration<ChangeKind>("ChangeKind", "install", "remove");
constexpr auto kCatalogSource = json::enumeration<CatalogSource>("CatalogSource", "repo", "local");

constexpr auto kChangeItem = json::record<ChangeItemV1>(
    "ChangeItemV1", Unknown::Ignore,
    field("kind", &ChangeItemV1::kind),
    field("packageId", &ChangeItemV1::package_id),
    field("version", &ChangeItemV1::version),
    field("reason", &ChangeItemV1::reason));

constexpr auto kChangePreview = json::record<ChangePreviewV1>(
    "ChangePreviewV1", Unknown::Ignore,
    field("items", &ChangePreviewV1::items),
    field("conflicts", &ChangePreviewV1::conflicts),
    field("removeLegacyFiles", &ChangePreviewV1::remove_legacy_files),
    field("removeLegacyFolders", &ChangePreviewV1::remove_legacy_folders),
    field("destructive", &ChangePreviewV1::destructive),
    field("digest", &ChangePreviewV1::digest));

constexpr auto kPackageRequest = json::record<PackageRequestV1>(
    "PackageRequestV1", Unknown::Ignore,
    field("packageId", &PackageRequestV1::package_id),
    field("version", &PackageRequestV1::version));

constexpr auto kInstalledPackageV1 = json::record<InstalledPackageV1>(
    "InstalledPackageV1", Unknown::Ignore,
    field("packageId", &InstalledPackageV1::package_id),
    field("version", &InstalledPackageV1::version),
    field("dependencies", &InstalledPackageV1::dependencies));

constexpr auto kInstalledPackageV02 = json::record<InstalledPackageV02>(
    "InstalledPackageV02", Unknown::Ignore,
    field("packageId", &InstalledPackageV02::package_id),
    field("version", &InstalledPackageV02::version),
    field("dependencies", &InstalledPackageV02::dependencies),
    field("latestVersion", &InstalledPackageV02::latest_version),
    field("updateAvailable", &InstalledPackageV02::update_available));

constexpr auto kInstalledListingV02 = json::record<InstalledListingV02>(
    "InstalledListingV02", Unknown::Ignore,
    field("packages", &InstalledListingV02::packages),
    field("cacheSourced", &InstalledListingV02::cache_sourced));

constexpr auto kTemplateEntry = json::record<TemplateEntryV01>(
    "TemplateEntryV01", Unknown::Ignore,
    field("id", &TemplateEntryV01::id),
    field("name", &TemplateEntryV01::name));

constexpr auto kRepoInfoV01 = json::record<RepoInfoV01>(
    "RepoInfoV01", Unknown::Ignore,
    field("repoId", &RepoInfoV01::repo_id),
    field("name", &RepoInfoV01::name),
    field("url", &RepoInfoV01::url),
    field("localPath", &RepoInfoV01::local_path),
    field("cached", &RepoInfoV01::cached));

constexpr auto kRepoInfoV02 = json::record<RepoInfoV02>(
    "RepoInfoV02", Unknown::Ignore,
    field("repoId", &RepoInfoV02::repo_id),
    field("name", &RepoInfoV02::name),
    field("url", &RepoInfoV02::url),
    field("localPath", &RepoInfoV02::local_path),
    field("cached", &RepoInfoV02::cached),
    field("enabled", &RepoInfoV02::enabled));

constexpr auto kCatalogVersion = json::record<CatalogVersionV01>(
    "CatalogVersionV01", Unknown::Ignore,
    field("version", &CatalogVersionV01::version),
    field("yanked", &CatalogVersionV01::yanked),
    field("compatible", &CatalogVersionV01::compatible));

constexpr auto kPackageCatalogV01 = json::record<PackageCatalogV01>(
    "PackageCatalogV01", Unknown::Ignore,
    field("projectPath", &PackageCatalogV01::project_path),
    field("packageId", &PackageCatalogV01::package_id),
    field("displayName", &PackageCatalogV01::display_name),
    field("source", &PackageCatalogV01::source),
    field("installed", &PackageCatalogV01::installed),
    field("updateAvailable", &PackageCatalogV01::update_available),
    field("versions", &PackageCatalogV01::versions));

constexpr auto kPackageCatalogV02 = json::record<PackageCatalogV02>(
    "PackageCatalogV02", Unknown::Ignore,
    field("projectPath", &PackageCatalogV02::project_path),
    field("packageId", &PackageCatalogV02::package_id),
    field("displayName", &PackageCatalogV02::display_name),
    field("source", &PackageCatalogV02::source),
    field("installed", &PackageCatalogV02::installed),
    field("updateAvailable", &PackageCatalogV02::update_available),
    field("versions", &PackageCatalogV02::versions),
    field("cacheSourced", &PackageCatalogV02::cache_sourced));

constexpr auto kRepoCatalogPackage = json::record<RepoCatalogPackageV01>(
    "RepoCatalogPackageV01", Unknown::Ignore,
    field("packageId", &RepoCatalogPackageV01::package_id),
    field("displayName", &RepoCatalogPackageV01::display_name),
    field("description", &RepoCatalogPackageV01::description),
    field("latestVersion", &RepoCatalogPackageV01::latest_version),
    field("versionCount", &RepoCatalogPackageV01::version_count));

constexpr auto kRepoCatalogRepo = json::record<RepoCatalogRepoV01>(
    "RepoCatalogRepoV01", Unknown::Ignore,
    field("repoId", &RepoCatalogRepoV01::repo_id),
    field("name", &RepoCatalogRepoV01::name),
    field("cached", &RepoCatalogRepoV01::cached),
    field("packages", &RepoCatalogRepoV01::packages));

constexpr auto kRepoCatalog = json::record<RepoCatalogV01>(
    "RepoCatalogV01", Unknown::Ignore,
    field("repos", &RepoCatalogV01::repos),
    field("cacheSourced", &RepoCatalogV01::cache_sourced));

}  // namespace

KIV_JSON_ENUM(ChangeKind, kChangeKind)
KIV_JSON_ENUM(CatalogSource, kCatalogSource)
KIV_JSON_RECORD(ChangeItemV1, kChangeItem)
KIV_JSON_RECORD(ChangePreviewV1, kChangePreview)
KIV_JSON_RECORD(PackageRequestV1, kPackageRequest)
KIV_JSON_RECORD(InstalledPackageV1, kInstalledPackageV1)
KIV_JSON_RECORD(InstalledPackageV02, kInstalledPackageV02)
KIV_JSON_RECORD(InstalledListingV02, kInstalledListingV02)
KIV_JSON_RECORD(TemplateEntryV01, kTemplateEntry)
KIV_JSON_RECORD(RepoInfoV01, kRepoInfoV01)
KIV_JSON_RECORD(RepoInfoV02, kRepoInfoV02)
KIV_JSON_RECORD(CatalogVersionV01, kCatalogVersion)
KIV_JSON_RECORD(PackageCatalogV01, kPackageCatalogV01)
KIV_JSON_RECORD(PackageCatalogV02, kPackageCatalogV02)
KIV_JSON_RECORD(RepoCatalogPackageV01, kRepoCatalogPackage)
KIV_JSON_RECORD(RepoCatalogRepoV01, kRepoCatalogRepo)
KIV_JSON_RECORD(RepoCatalogV01, kRepoCatalog)

json::Value change_items_to_json_array(const std::vector<ChangeItemV1>& items) {
  return json::write_value(items);
}

}  // namespace kiv::project_manager
