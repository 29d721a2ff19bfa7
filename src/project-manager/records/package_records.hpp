// The JSON records of package management's answers: change previews and
// their items, requested packages, installed packages, templates,
// subscribed repositories, package catalogs and the repository catalog.
//
// Every key is always written, in the order below; an absent optional
// value is written as null. Several records exist in an older and a newer
// form that differ only by keys added at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::project_manager {

enum class ChangeKind : std::uint8_t { Install = 0, Remove = 1 };
KIV_JSON_CODEC(ChangeKind);

enum class CatalogSource : std::uint8_t { Repo = 0, Local = 1 };
KIV_JSON_CODEC(CatalogSource);

struct ChangeItemV1 {
  ChangeKind kind = ChangeKind::Install;
  std::string package_id;
  std::optional<std::string> version;
  std::optional<std::string> reason;
  bool operator==(const ChangeItemV1&) const = default;
};
KIV_JSON_CODEC(ChangeItemV1);

struct ChangePreviewV1 {
  std::vector<ChangeItemV1> items;
  std::vector<std::string> conflicts;
  std::vector<std::string> remove_legacy_files;
  std::vector<std::string> remove_legacy_folders;
  bool destructive = false;
  std::string digest;
  bool operator==(const ChangePreviewV1&) const = default;
};
KIV_JSON_CODEC(ChangePreviewV1);

struct PackageRequestV1 {
  std::string package_id;
  std::optional<std::string> version;  // null: the backend's choice
  bool operator==(const PackageRequestV1&) const = default;
};
KIV_JSON_CODEC(PackageRequestV1);

struct InstalledPackageV1 {
  std::string package_id;
  std::string version;
  std::vector<std::string> dependencies;
  bool operator==(const InstalledPackageV1&) const = default;
};
KIV_JSON_CODEC(InstalledPackageV1);

struct InstalledPackageV02 {
  std::string package_id;
  std::string version;
  std::vector<std::string> dependencies;
  std::optional<std::string> latest_version;
  std::optional<bool> update_available;
  bool operator==(const InstalledPackageV02&) const = default;
};
KIV_JSON_CODEC(InstalledPackageV02);

struct InstalledListingV02 {
  std::vector<InstalledPackageV02> packages;
  bool cache_sourced = false;
  bool operator==(const InstalledListingV02&) const = default;
};
KIV_JSON_CODEC(InstalledListingV02);

struct TemplateEntryV01 {
  std::string id;
  std::string name;
  bool operator==(const TemplateEntryV01&) const = default;
};
KIV_JSON_CODEC(TemplateEntryV01);

struct RepoInfoV01 {
  std::optional<std::string> repo_id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> local_path;
  bool cached = false;
  bool operator==(const RepoInfoV01&) const = default;
};
KIV_JSON_CODEC(RepoInfoV01);

struct RepoInfoV02 {
  std::optional<std::string> repo_id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> local_path;
  bool cached = false;
  bool enabled = true;
  bool operator==(const RepoInfoV02&) const = default;
};
KIV_JSON_CODEC(RepoInfoV02);

struct CatalogVersionV01 {
  std::string version;
  bool yanked = false;
  std::optional<bool> compatible;
  bool operator==(const CatalogVersionV01&) const = default;
};
KIV_JSON_CODEC(CatalogVersionV01);

struct PackageCatalogV01 {
  std::string project_path;
  std::string package_id;
  std::optional<std::string> display_name;
  CatalogSource source = CatalogSource::Repo;
  bool installed = false;
  std::optional<bool> update_available;
  std::vector<CatalogVersionV01> versions;
  bool operator==(const PackageCatalogV01&) const = default;
};
KIV_JSON_CODEC(PackageCatalogV01);

struct PackageCatalogV02 {
  std::string project_path;
  std::string package_id;
  std::optional<std::string> display_name;
  CatalogSource source = CatalogSource::Repo;
  bool installed = false;
  std::optional<bool> update_available;
  std::vector<CatalogVersionV01> versions;
  bool cache_sourced = false;
  bool operator==(const PackageCatalogV02&) const = default;
};
KIV_JSON_CODEC(PackageCatalogV02);

struct RepoCatalogPackageV01 {
  std::string package_id;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> latest_version;
  std::uint64_t version_count = 0;
  bool operator==(const RepoCatalogPackageV01&) const = default;
};
KIV_JSON_CODEC(RepoCatalogPackageV01);

struct RepoCatalogRepoV01 {
  std::optional<std::string> repo_id;
  std::optional<std::string> name;
  bool cached = false;
  std::vector<RepoCatalogPackageV01> packages;
  bool operator==(const RepoCatalogRepoV01&) const = default;
};
KIV_JSON_CODEC(RepoCatalogRepoV01);

struct RepoCatalogV01 {
  std::vector<RepoCatalogRepoV01> repos;
  bool cache_sourced = false;
  bool operator==(const RepoCatalogV01&) const = default;
};
KIV_JSON_CODEC(RepoCatalogV01);

// The JSON array of change items, in list order.
json::Value change_items_to_json_array(const std::vector<ChangeItemV1>& items);

}  // namespace kiv::project_manager
