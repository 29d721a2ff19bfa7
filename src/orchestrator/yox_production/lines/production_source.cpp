/*
 * Maps a package source to and from JSON through one field table.
 */
#include "orchestrator/yox_production/lines/production_source.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

namespace detail_production_source {

// The table has no field for `path` or `entry`, so a source read back from JSON carries neither
// and cannot by itself lead to the stored file.
constexpr auto kProductionSource = json::record<ProductionSource>(
    "ProductionSource", json::Unknown::Ignore,
    json::field("sourceId", &ProductionSource::source_id),
    json::field("itemId", &ProductionSource::item_id),
    json::field("itemName", &ProductionSource::item_name),
    json::field("name", &ProductionSource::name),
    json::field("productIds", &ProductionSource::product_ids),
    json::field("sha256", &ProductionSource::sha256).omit_when_absent());

}  // namespace detail_production_source

KIV_JSON_RECORD(ProductionSource, detail_production_source::kProductionSource)

}  // namespace kiv::orchestrator
