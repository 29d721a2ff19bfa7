#include "provider-host/params/library_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::library {

using json::field;

namespace {
constexpr auto kEntryParams = json::record<EntryParams>("EntryParams", json::Unknown::Refuse,
                                                        field("schemaVersion", &EntryParams::schema_version),
                                                        field("entryId", &EntryParams::entry_id))
                                  .objects_only();
constexpr auto kWarehouseItemParams =
    json::record<WarehouseItemParams>("WarehouseItemParams", json::Unknown::Refuse,
                                      field("warehouseItemId", &WarehouseItemParams::warehouse_item_id))
        .objects_only();
constexpr auto kDownloadIdsParams =
    json::record<DownloadIdsParams>("DownloadIdsParams", json::Unknown::Refuse,
                                    field("downloadIds", &DownloadIdsParams::download_ids))
        .objects_only();
constexpr auto kWarehouseItemIdParam =
    json::record<WarehouseItemIdParam>("WarehouseItemIdParam", json::Unknown::Ignore,
                                       field("warehouseItemId", &WarehouseItemIdParam::warehouse_item_id))
        .objects_only();
constexpr auto kProductIdParam =
    json::record<ProductIdParam>("ProductIdParam", json::Unknown::Ignore,
                                 field("productId", &ProductIdParam::product_id))
        .objects_only();
constexpr auto kArtifactModeParam =
    json::record<ArtifactModeParam>("ArtifactModeParam", json::Unknown::Ignore,
                                    field("mode", &ArtifactModeParam::mode).required())
        .objects_only();
}  // namespace

KIV_JSON_RECORD(EntryParams, kEntryParams)
KIV_JSON_RECORD(WarehouseItemParams, kWarehouseItemParams)
KIV_JSON_RECORD(DownloadIdsParams, kDownloadIdsParams)
KIV_JSON_RECORD(WarehouseItemIdParam, kWarehouseItemIdParam)
KIV_JSON_RECORD(ProductIdParam, kProductIdParam)
KIV_JSON_RECORD(ArtifactModeParam, kArtifactModeParam)

}  // namespace kiv::provider_host::library
