#include "zov-store/catalog_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::zov_store {

using json::field;
using json::Unknown;

namespace {

constexpr auto kAvailabilityStatus = json::enumeration<AvailabilityStatus>(
    "AvailabilityStatus", "available", "unavailable", "unknown");

constexpr auto kCatalogHealth =
    json::enumeration<CatalogHealth>("CatalogHealth", "unknown", "ok", "incompatible");

constexpr auto kCatalogPrice = json::record<CatalogPrice>(
    "CatalogPrice", Unknown::Ignore, field("amount", &CatalogPrice::amount),
    field("currency", &CatalogPrice::currency),
    field("high", &CatalogPrice::high).omit_when_absent());

constexpr auto kCatalogProductSummary = json::record<CatalogProductSummary>(
    "CatalogProductSummary", Unknown::Ignore,
    field("productId", &CatalogProductSummary::product_id),
    field("title", &CatalogProductSummary::title),
    field("libraryType", &CatalogProductSummary::library_type),
    field("importedArtifacts", &CatalogProductSummary::imported_artifacts),
    field("shopName", &CatalogProductSummary::shop_name),
    field("variantName", &CatalogProductSummary::variant_name),
    field("price", &CatalogProductSummary::price),
    field("imageUrl", &CatalogProductSummary::image_url),
    field("imageUrls", &CatalogProductSummary::image_urls),
    field("availabilityRaw", &CatalogProductSummary::availability_raw),
    field("availabilityStatus", &CatalogProductSummary::availability_status),
    field("entityCount", &CatalogProductSummary::entity_count),
    field("entityTypes", &CatalogProductSummary::entity_types));

constexpr auto kCatalogSubproduct = json::record<CatalogSubproduct>(
    "CatalogSubproduct", Unknown::Ignore,
    field("variationId", &CatalogSubproduct::variation_id),
    field("name", &CatalogSubproduct::name), field("price", &CatalogSubproduct::price),
    field("availabilityRaw", &CatalogSubproduct::availability_raw),
    field("availabilityStatus", &CatalogSubproduct::availability_status));

constexpr auto kCatalogProductDetail = json::record<CatalogProductDetail>(
    "CatalogProductDetail", Unknown::Ignore,
    field("productId", &CatalogProductDetail::product_id),
    field("title", &CatalogProductDetail::title), field("price", &CatalogProductDetail::price),
    field("imageUrl", &CatalogProductDetail::image_url),
    field("imageUrls", &CatalogProductDetail::image_urls),
    field("availabilityRaw", &CatalogProductDetail::availability_raw),
    field("availabilityStatus", &CatalogProductDetail::availability_status),
    field("entityCount", &CatalogProductDetail::entity_count),
    field("entityTypes", &CatalogProductDetail::entity_types),
    field("description", &CatalogProductDetail::description),
    field("shopName", &CatalogProductDetail::shop_name),
    field("shopUrl", &CatalogProductDetail::shop_url),
    field("ageRestriction", &CatalogProductDetail::age_restriction),
    field("adult", &CatalogProductDetail::adult),
    field("videoUrls", &CatalogProductDetail::video_urls),
    field("sourceCategory", &CatalogProductDetail::source_category),
    field("subproducts", &CatalogProductDetail::subproducts),
    field("libraryType", &CatalogProductDetail::library_type),
    field("sourcePublishedAt", &CatalogProductDetail::source_published_at),
    field("variantName", &CatalogProductDetail::variant_name));

constexpr auto kCatalogListResult = json::record<CatalogListResult>(
    "CatalogListResult", Unknown::Ignore, field("total", &CatalogListResult::total),
    field("entries", &CatalogListResult::entries));

constexpr auto kCatalogDetailResult = json::record<CatalogDetailResult>(
    "CatalogDetailResult", Unknown::Ignore, field("product", &CatalogDetailResult::product));

constexpr auto kCatalogRevision = json::record<CatalogRevision>(
    "CatalogRevision", Unknown::Ignore,
    field("catalogUpdatedSeq", &CatalogRevision::catalog_updated_seq),
    field("datasetRevision", &CatalogRevision::dataset_revision));

constexpr auto kCatalogStatusResult = json::record<CatalogStatusResult>(
    "CatalogStatusResult", Unknown::Ignore, field("health", &CatalogStatusResult::health),
    field("revision", &CatalogStatusResult::revision));

}  // namespace

KIV_JSON_ENUM(AvailabilityStatus, kAvailabilityStatus)
KIV_JSON_ENUM(CatalogHealth, kCatalogHealth)
KIV_JSON_RECORD(CatalogPrice, kCatalogPrice)
KIV_JSON_RECORD(CatalogProductSummary, kCatalogProductSummary)
KIV_JSON_RECORD(CatalogSubproduct, kCatalogSubproduct)
KIV_JSON_RECORD(CatalogProductDetail, kCatalogProductDetail)
KIV_JSON_RECORD(CatalogListResult, kCatalogListResult)
KIV_JSON_RECORD(CatalogDetailResult, kCatalogDetailResult)
KIV_JSON_RECORD(CatalogRevision, kCatalogRevision)
KIV_JSON_RECORD(CatalogStatusResult, kCatalogStatusResult)

}  // namespace kiv::zov_store
