/*
 * Answers the adapter's library reads from the library database by forwarding each call to the
 * matching zov_store function. The class keeps no results of its own, so repeated calls ask the
 * store again, and errors are returned as the store gives them. Callers see only the LibraryReads
 * interface, obtained from the factory at the end.
 */
#include "provider-host/yox_production_adapter/library_reads.hpp"

#include "common/result.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_entry_metadata.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::provider_host {

namespace detail_library_reads {

// Kept in the detail namespace because nothing outside needs the concrete type. A new read needs a
// pure virtual in the interface and a forwarding override here.
class DatabaseLibraryReads final : public LibraryReads {
 public:
  // The null check runs once, on the moved-in member, so the reads below can dereference the store
  // without checking again.
  explicit DatabaseLibraryReads(std::shared_ptr<zov_store::ZovStore> store) : store_(std::move(store)) {
    if (!store_) fatal("library reads created without a library store");
  }

  LibraryResult<std::vector<zov_store::WarehouseEntryCard>> list_warehouse_items_with_artifacts() const override {
    // The adapter reads no artifact mode; any fallback serves.
    return zov_store::list_warehouse_items_with_artifacts(*store_, zov_store::ArtifactMode::UseOriginalUnitypackage);
  }
  LibraryResult<std::vector<zov_store::ArtifactCopy>> list_warehouse_item_copies(
      std::string_view warehouse_item_id) const override {
    return zov_store::list_warehouse_item_copies(*store_, warehouse_item_id);
  }
  LibraryResult<std::vector<std::string>> list_item_product_ids(std::string_view warehouse_item_id) const override {
    return zov_store::list_products_of_warehouse_item(*store_, warehouse_item_id);
  }
  LibraryResult<std::optional<zov_store::WarehouseEntryDetail>> read_warehouse_item_detail(
      std::string_view warehouse_item_id) const override {
    // The mode is the same fixed fallback as in the list read, and matters as little here.
    return zov_store::read_warehouse_item_detail(*store_, warehouse_item_id,
                                                 zov_store::ArtifactMode::UseOriginalUnitypackage);
  }
  LibraryResult<std::vector<std::pair<std::int64_t, std::string>>> list_product_downloadables(
      std::string_view product_id) const override {
    return zov_store::list_product_downloadables(*store_, product_id);
  }
  LibraryResult<std::vector<zov_store::CatalogProductSummary>> list_all_catalog_products() const override {
    return zov_store::list_all_catalog_products(*store_);
  }
  LibraryResult<std::vector<std::string>> list_product_library_types(std::string_view product_id) const override {
    return zov_store::list_product_library_types(*store_, product_id);
  }
  LibraryResult<std::set<std::string>> list_removed_entry_ids() const override {
    return zov_store::list_removed_entry_ids(*store_);
  }
  LibraryResult<zov_store::LibraryEntryMetadata> read_library_entry_metadata(
      std::string_view entry_id) const override {
    return zov_store::read_library_entry_metadata(*store_, entry_id);
  }

 private:
  // Shared ownership keeps the store alive for as long as these reads exist. The pointer is never
  // reassigned, so const reads may use it freely.
  std::shared_ptr<zov_store::ZovStore> store_;
};

}  // namespace detail_library_reads

// The result points to const, which suffices because the reads are const methods. An empty store
// ends in the constructor's fatal error, not in a null result.
std::shared_ptr<const LibraryReads> library_database_reads(std::shared_ptr<zov_store::ZovStore> store) {
  return std::make_shared<detail_library_reads::DatabaseLibraryReads>(std::move(store));
}

}  // namespace kiv::provider_host
