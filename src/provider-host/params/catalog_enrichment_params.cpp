#include "provider-host/params/catalog_enrichment_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::catalog_enrichment {

using json::field;
using json::Unknown;

namespace detail_catalog_enrichment_params {

constexpr auto kQueue = json::record<Queue>("Queue", Unknown::Refuse, field("schemaVersion", &Queue::schema_version),
                                            field("limit", &Queue::limit));

constexpr auto kBegin = json::record<Begin>("Begin", Unknown::Refuse, field("schemaVersion", &Begin::schema_version),
                                            field("productId", &Begin::product_id));

constexpr auto kObserve = json::record<Observe>(
    "Observe", Unknown::Refuse, field("schemaVersion", &Observe::schema_version),
    field("productId", &Observe::product_id), field("format", &Observe::format),
    field("sourceUrl", &Observe::source_url), field("body", &Observe::body),
    field("fetchedAt", &Observe::fetched_at));

}  // namespace detail_catalog_enrichment_params

KIV_JSON_RECORD(Queue, detail_catalog_enrichment_params::kQueue)
KIV_JSON_RECORD(Begin, detail_catalog_enrichment_params::kBegin)
KIV_JSON_RECORD(Observe, detail_catalog_enrichment_params::kObserve)

}  // namespace kiv::provider_host::catalog_enrichment
