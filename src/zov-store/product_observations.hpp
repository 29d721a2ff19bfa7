// The write side of the catalog: product observations made by the page
// parsers, merged into the products table by fixed per-column rules, with a
// lower-cased search text, the library lists a product was seen in and the
// catalog's update sequence; and the downloadable file entries of library
// pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

enum class ProductStatus : std::uint8_t { Complete, Missing };

struct SubproductObservation {
  std::optional<std::string> variation_id;
  std::optional<std::string> name;
  std::optional<std::string> price_amount;
  std::optional<std::string> price_currency;
  std::optional<std::string> availability;

  bool operator==(const SubproductObservation&) const = default;
};

struct ProductObservation {
  std::string product_id;         // "booth:" + native_product_id
  std::string native_product_id;  // decimal digits
  std::string source_url;
  std::vector<std::string> image_urls;
  std::vector<std::string> video_urls;
  std::vector<SubproductObservation> subproducts;
  std::string content_hash;  // "sha256:" + 64 hex digits
  std::string observed_at;
  std::string processor_version;
  std::vector<std::string> missing_fields;  // "adult_badge" keeps the stored adult flag
  std::optional<std::string> library_type;  // "bought", "gifts" or "free_downloads"
  std::optional<std::string> variant_name;
  std::optional<std::string> final_url;
  std::optional<std::string> source_locale;
  std::optional<std::string> source_category;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> age_restriction;
  std::optional<std::string> availability;
  std::optional<std::string> price_amount;
  std::optional<std::string> price_currency;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> source_published_at;
  std::optional<std::string> run_id;
  ProductStatus status = ProductStatus::Complete;
  bool adult = false;
};

struct ProductDownloadable {
  std::int64_t downloadable_id = 0;
  std::string anchor_text;
};

// Validates the observation (InvalidObservation with the rule's text, before
// the lock), merges it into its product row, refreshes the search text and
// the library membership, and advances "catalog_updated_seq", all in one
// transaction. Returns the new sequence value.
ZovResult<std::int64_t> record_product_observation(ZovStore& store,
                                                   const ProductObservation& observation);

// Upserts the downloadables in order, in one transaction begun with the
// connection's default begin statement. A known downloadable keeps its
// product and first-seen time; its anchor text, last-seen time and run id
// are replaced, its library type unless the new one is absent.
ZovResult<void> upsert_product_downloadables(ZovStore& store, std::string_view product_id,
                                             const std::vector<ProductDownloadable>& downloadables,
                                             std::string_view seen_at,
                                             const std::optional<std::string>& run_id,
                                             const std::optional<std::string>& library_type);

// The library type of the first product with this native id; none when there
// is no such product, its type is NULL, or the database fails.
std::optional<std::string> find_library_type_by_native_id(ZovStore& store,
                                                           std::string_view native_product_id);

// The search text of a title, description, shop name and subproduct names:
// the words (split at White_Space) joined by single spaces, lower-cased with
// the full Unicode mapping.
std::string build_search_text(const std::vector<std::string_view>& parts);

}  // namespace kiv::zov_store
