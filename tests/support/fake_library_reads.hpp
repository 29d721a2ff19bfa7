// An in-memory library for the production adapter's reads: tests fill the
// rows they need; `fail` names a read that answers a database error.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "provider-host/yox_production_adapter/library_reads.hpp"

namespace kiv::test_support {

class FakeLibraryReads final : public provider_host::LibraryReads {
 public:
  template <class T>
  using R = provider_host::LibraryResult<T>;

  R<std::vector<zov_store::WarehouseEntryCard>> list_warehouse_items_with_artifacts() const override {
    ++reads;
    if (auto e = failure("items")) return Err(*e);
    return items;
  }
  R<std::vector<zov_store::ArtifactCopy>> list_warehouse_item_copies(std::string_view item) const override {
    ++reads;
    if (auto e = failure("copies")) return Err(*e);
    return value_of(copies, item);
  }
  R<std::vector<std::string>> list_item_product_ids(std::string_view item) const override {
    if (auto e = failure("products")) return Err(*e);
    return value_of(item_products, item);
  }
  R<std::optional<zov_store::WarehouseEntryDetail>> read_warehouse_item_detail(std::string_view item) const override {
    if (auto e = failure("detail")) return Err(*e);
    auto it = details.find(std::string(item));
    if (it == details.end()) return std::optional<zov_store::WarehouseEntryDetail>();
    return std::optional<zov_store::WarehouseEntryDetail>(it->second);
  }
  R<std::vector<std::pair<std::int64_t, std::string>>> list_product_downloadables(
      std::string_view product) const override {
    if (auto e = failure("downloadables")) return Err(*e);
    return value_of(downloadables, product);
  }
  R<std::vector<zov_store::CatalogProductSummary>> list_all_catalog_products() const override {
    if (auto e = failure("catalog")) return Err(*e);
    return catalog;
  }
  R<std::vector<std::string>> list_product_library_types(std::string_view product) const override {
    if (auto e = failure("types")) return Err(*e);
    return value_of(library_types, product);
  }
  R<std::set<std::string>> list_removed_entry_ids() const override {
    if (auto e = failure("removed")) return Err(*e);
    return removed;
  }
  R<zov_store::LibraryEntryMetadata> read_library_entry_metadata(std::string_view entry) const override {
    if (auto e = failure("metadata")) return Err(*e);
    zov_store::LibraryEntryMetadata metadata;
    metadata.entry_id = std::string(entry);
    auto it = entry_products.find(std::string(entry));
    if (it != entry_products.end()) metadata.product_id = it->second;
    return metadata;
  }

  // Adds an item of `kind` (a card and a detail without artifacts).
  void add_item(const std::string& id, const std::string& name, const std::string& kind = "downloaded_material") {
    zov_store::WarehouseEntryCard card;
    card.warehouse_item_id = id;
    card.display_name = name;
    card.folder_name = id;
    card.kind = kind;
    items.push_back(card);
    zov_store::WarehouseEntryDetail detail;
    detail.warehouse_item_id = id;
    detail.display_name = name;
    detail.folder_name = id;
    detail.kind = kind;
    details[id] = detail;
  }

  // Adds a copy of the item (with an artifact of the same digest in its
  // detail, mapped to `mapped_products`).
  void add_copy(const std::string& item, const std::string& copy_id, const std::string& relative_path,
                const std::string& stored_path, const std::string& digest,
                zov_store::CopyRole role = zov_store::CopyRole::Original,
                const std::vector<std::string>& mapped_products = {}) {
    zov_store::ArtifactCopy copy;
    copy.copy_id = copy_id;
    copy.warehouse_item_id = item;
    copy.artifact_sha256 = digest;
    copy.relative_path = relative_path;
    copy.stored_path = stored_path;
    copy.role = role;
    copies[item].push_back(copy);
    zov_store::WarehouseArtifactFact fact;
    fact.relative_path = relative_path;
    fact.artifact_sha256 = digest;
    fact.mapped_product_ids = mapped_products;
    fact.role = role;
    details[item].artifacts.push_back(fact);
  }

  std::vector<zov_store::WarehouseEntryCard> items;
  std::map<std::string, std::vector<zov_store::ArtifactCopy>, std::less<>> copies;
  std::map<std::string, std::vector<std::string>, std::less<>> item_products;
  std::map<std::string, zov_store::WarehouseEntryDetail> details;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>, std::less<>> downloadables;
  std::vector<zov_store::CatalogProductSummary> catalog;
  std::map<std::string, std::vector<std::string>, std::less<>> library_types;
  std::set<std::string> removed;
  std::map<std::string, std::string> entry_products;
  std::string fail;
  mutable std::atomic<int> reads{0};

 private:
  template <class Map>
  static typename Map::mapped_type value_of(const Map& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
  }
  std::optional<zov_store::ZovStoreError> failure(std::string_view read) const {
    if (fail != read) return std::nullopt;
    return zov_store::ZovStoreError(orchestrator::sqlite::SqliteError{1, "database is locked"});
  }
};

}  // namespace kiv::test_support
