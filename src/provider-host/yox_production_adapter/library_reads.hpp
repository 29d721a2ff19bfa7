// The library reads of the production adapter: the warehouse, catalog and
// library records that the local package inputs and the Recipe material
// lookups need, and nothing else. The adapter never writes the library.
//
// Every read answers the library store's own error; the adapter turns it
// into the production error library_failed with the error's text. The
// implementation over the library database takes the store's connection
// lock per read; tests give an in-memory fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zov-store/catalog_records.hpp"
#include "zov-store/library_records.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::provider_host {

template <class T>
using LibraryResult = zov_store::ZovResult<T>;

class LibraryReads {
 public:
  virtual ~LibraryReads() = default;

  // Every warehouse item in id order, with its artifacts.
  virtual LibraryResult<std::vector<zov_store::WarehouseEntryCard>> list_warehouse_items_with_artifacts() const = 0;
  // The item's artifact copies in relative-path order.
  virtual LibraryResult<std::vector<zov_store::ArtifactCopy>> list_warehouse_item_copies(
      std::string_view warehouse_item_id) const = 0;
  // The distinct product ids mapped to the item's artifacts, ascending.
  virtual LibraryResult<std::vector<std::string>> list_item_product_ids(std::string_view warehouse_item_id) const = 0;
  // The item with its artifacts and their mapped products; none when it is gone.
  virtual LibraryResult<std::optional<zov_store::WarehouseEntryDetail>> read_warehouse_item_detail(
      std::string_view warehouse_item_id) const = 0;
  // The product's downloadables (id, anchor text) by first sighting.
  virtual LibraryResult<std::vector<std::pair<std::int64_t, std::string>>> list_product_downloadables(
      std::string_view product_id) const = 0;

  // Every complete catalog product, by product id.
  virtual LibraryResult<std::vector<zov_store::CatalogProductSummary>> list_all_catalog_products() const = 0;
  // The library types holding the product, ascending; empty when none does.
  virtual LibraryResult<std::vector<std::string>> list_product_library_types(std::string_view product_id) const = 0;
  // Removed local entries and the targets of removed entry cards.
  virtual LibraryResult<std::set<std::string>> list_removed_entry_ids() const = 0;
  // The metadata of an item of kind "imported_material".
  virtual LibraryResult<zov_store::LibraryEntryMetadata> read_library_entry_metadata(
      std::string_view entry_id) const = 0;
};

// The reads over the library database behind `store`.
std::shared_ptr<const LibraryReads> library_database_reads(std::shared_ptr<zov_store::ZovStore> store);

}  // namespace kiv::provider_host
