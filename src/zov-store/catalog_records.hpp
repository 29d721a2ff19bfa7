// The catalog's result records: what the catalog list, detail and status
// answer with, each with its JSON form (members in the order given here;
// absent optional members written as null, except a price's "high", which is
// left out). The records only carry values read from the library database;
// the catalog queries (catalog.hpp) fill them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::zov_store {

enum class AvailabilityStatus : std::uint8_t { Available, Unavailable, Unknown };
KIV_JSON_CODEC(AvailabilityStatus);

enum class CatalogHealth : std::uint8_t { Unknown, Ok, Incompatible };
KIV_JSON_CODEC(CatalogHealth);

struct CatalogPrice {
  std::string amount;
  std::string currency;
  // The highest subproduct price (list summaries only).
  std::optional<std::string> high;

  bool operator==(const CatalogPrice&) const = default;
};
KIV_JSON_CODEC(CatalogPrice);

struct CatalogProductSummary {
  std::string product_id;
  std::optional<std::string> title;
  std::optional<std::string> library_type;
  std::uint32_t imported_artifacts = 0;
  std::optional<std::string> shop_name;
  std::optional<std::string> variant_name;
  std::optional<CatalogPrice> price;
  std::optional<std::string> image_url;
  std::vector<std::string> image_urls;
  std::optional<std::string> availability_raw;
  AvailabilityStatus availability_status = AvailabilityStatus::Unknown;
  std::uint32_t entity_count = 0;
  std::vector<std::string> entity_types;

  bool operator==(const CatalogProductSummary&) const = default;
};
KIV_JSON_CODEC(CatalogProductSummary);

struct CatalogSubproduct {
  std::optional<std::string> variation_id;
  std::optional<std::string> name;
  std::optional<CatalogPrice> price;
  std::optional<std::string> availability_raw;
  AvailabilityStatus availability_status = AvailabilityStatus::Unknown;

  bool operator==(const CatalogSubproduct&) const = default;
};
KIV_JSON_CODEC(CatalogSubproduct);

struct CatalogProductDetail {
  std::string product_id;
  std::optional<std::string> title;
  std::optional<CatalogPrice> price;
  std::optional<std::string> image_url;
  std::vector<std::string> image_urls;
  std::optional<std::string> availability_raw;
  AvailabilityStatus availability_status = AvailabilityStatus::Unknown;
  std::uint32_t entity_count = 0;
  std::vector<std::string> entity_types;
  std::optional<std::string> description;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> age_restriction;
  bool adult = false;
  std::vector<std::string> video_urls;
  std::optional<std::string> source_category;
  std::vector<CatalogSubproduct> subproducts;
  std::optional<std::string> library_type;
  std::optional<std::string> source_published_at;
  std::optional<std::string> variant_name;

  bool operator==(const CatalogProductDetail&) const = default;
};
KIV_JSON_CODEC(CatalogProductDetail);

struct CatalogListResult {
  std::int64_t total = 0;
  std::vector<CatalogProductSummary> entries;

  bool operator==(const CatalogListResult&) const = default;
};
KIV_JSON_CODEC(CatalogListResult);

struct CatalogDetailResult {
  CatalogProductDetail product;

  bool operator==(const CatalogDetailResult&) const = default;
};
KIV_JSON_CODEC(CatalogDetailResult);

struct CatalogRevision {
  // "catalog_updated_seq" of the library database; none when it has none.
  std::optional<std::int64_t> catalog_updated_seq;
  // Its "format_version" text.
  std::string dataset_revision;

  bool operator==(const CatalogRevision&) const = default;
};
KIV_JSON_CODEC(CatalogRevision);

// The catalog status: `Ok` when the database holds an update sequence,
// `Unknown` when it holds none (the store never reports `Incompatible`).
struct CatalogStatusResult {
  CatalogHealth health = CatalogHealth::Unknown;
  CatalogRevision revision;

  bool operator==(const CatalogStatusResult&) const = default;
};
KIV_JSON_CODEC(CatalogStatusResult);

}  // namespace kiv::zov_store
