#include "provider-host/params/terms_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::terms {

using json::field;

namespace {
constexpr auto kProductParams =
    json::record<ProductParams>("ProductParams", json::Unknown::Refuse,
                                field("schemaVersion", &ProductParams::schema_version),
                                field("productId", &ProductParams::product_id))
        .objects_only();
constexpr auto kLibraryParams =
    json::record<LibraryParams>("LibraryParams", json::Unknown::Refuse,
                                field("schemaVersion", &LibraryParams::schema_version))
        .objects_only();
constexpr auto kCheckUseParams =
    json::record<CheckUseParams>("CheckUseParams", json::Unknown::Refuse,
                                 field("schemaVersion", &CheckUseParams::schema_version),
                                 field("presetId", &CheckUseParams::preset_id),
                                 field("productIds", &CheckUseParams::product_ids))
        .objects_only();
}  // namespace

KIV_JSON_RECORD(ProductParams, kProductParams)
KIV_JSON_RECORD(LibraryParams, kLibraryParams)
KIV_JSON_RECORD(CheckUseParams, kCheckUseParams)

}  // namespace kiv::provider_host::terms
