// Library evidence: whole-library reads, one statement each, that the library
// views, removal, reconciliation and draft checks join in memory; and the
// order dates of products, which only ever move forward.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zov-store/local_artifacts.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// One stored copy with the facts the views plan on.
struct LibraryCopyEvidence {
  ArtifactCopy copy;
  std::uint64_t size_bytes = 0;
  // The products mapped to the content; for a generated copy also those of
  // the original copies of its item, ascending and each once.
  std::vector<std::string> product_ids;
  std::optional<std::int64_t> managed_downloadable_id;
  bool superseded = false;
  std::optional<std::int64_t> archive_parent_downloadable_id;
  bool archive_parent_current = false;
  std::optional<std::string> expansion_state;

  bool operator==(const LibraryCopyEvidence&) const = default;
};

// Reads the first eight columns of a copy evidence statement (c.copy_id,
// c.warehouse_item_id, c.artifact_sha256, c.relative_path, c.stored_path,
// c.role, c.created_at, a.size_bytes) into `e`; a role or size outside its
// domain is "invalid persisted copy_role: ..." / "size_bytes".
ZovResult<void> read_copy_evidence_columns(const sqlite::Statement& select, LibraryCopyEvidence& e);

// Every copy whose content is registered, by creation time then copy id.
// A stored role or size outside its domain is "invalid persisted copy_role:
// ..." / "size_bytes"; a product list that is not a JSON array of texts is
// "ZOV store JSON failed: ...". The answer has room for `spare_rows` more
// rows, for a caller that adds to it later.
ZovResult<std::vector<LibraryCopyEvidence>> list_library_copy_evidence(ZovStore& store, std::size_t spare_rows = 0);
// The same on the store's connection that the caller holds.
ZovResult<std::vector<LibraryCopyEvidence>> list_library_copy_evidence(ZovStore::Locked& locked,
                                                                       std::size_t spare_rows = 0);

// The rows of `list_library_copy_evidence` of the copies `copy_ids` (each
// named once) that it lists, read in one read transaction, in its order and
// with its failures. Each row's facts are the ones the whole listing gives,
// but for a generated copy's products: here only those of its own content;
// the whole listing adds those of its item's originals.
ZovResult<std::vector<LibraryCopyEvidence>> list_copy_evidence_of_copies(ZovStore& store,
                                                                         const std::vector<std::string>& copy_ids);
ZovResult<std::vector<LibraryCopyEvidence>> list_copy_evidence_of_copies(ZovStore::Locked& locked,
                                                                         const std::vector<std::string>& copy_ids);

// Each downloadable's product, the first sighting winning.
ZovResult<std::unordered_map<std::int64_t, std::string>> map_downloadables_to_products(ZovStore& store);

inline constexpr std::string_view kOrderDateKeyPrefix = "library_ordered_at:";

// Product id -> recorded order date.
ZovResult<std::unordered_map<std::string, std::string>> map_library_order_dates(ZovStore& store);

// Records (product id, order date) pairs for products with a library
// membership, keeping the larger text; returns the rows written. One
// transaction begun with the connection's default begin statement.
ZovResult<std::uint64_t> record_library_order_dates(
    ZovStore& store, const std::vector<std::pair<std::string, std::string>>& dates);

struct ProductDates {
  std::optional<std::string> first_in_library;
  std::optional<std::string> published;

  bool operator==(const ProductDates&) const = default;
};
ZovResult<std::unordered_map<std::string, ProductDates>> map_product_dates(ZovStore& store);

// Length of each product's subproducts array (0 for NULL or a non-array).
ZovResult<std::unordered_map<std::string, std::uint32_t>> map_product_subproduct_counts(
    ZovStore& store);

// Library types of each product with memberships, ascending.
ZovResult<std::unordered_map<std::string, std::vector<std::string>>> map_product_library_types(
    ZovStore& store);

// Source category of every product.
ZovResult<std::unordered_map<std::string, std::optional<std::string>>> map_product_source_categories(
    ZovStore& store);

ZovResult<std::vector<std::string>> list_product_library_types(ZovStore& store,
                                                               std::string_view product_id);

}  // namespace kiv::zov_store
