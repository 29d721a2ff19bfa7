// Parameters of the "library." record methods and of the "warehouse."
// methods read as records. Every member is required; the object form only.
// Unknown members are refused, except by the warehouse member records at
// the end, which read one member and leave the others alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::provider_host::library {

// {"schemaVersion", "entryId"}: "library.entryMetadata".
struct EntryParams {
  std::string schema_version;
  std::string entry_id;

  bool operator==(const EntryParams&) const = default;
};
KIV_JSON_CODEC(EntryParams);

// {"warehouseItemId"}: "warehouse.entryDetail".
struct WarehouseItemParams {
  std::string warehouse_item_id;

  bool operator==(const WarehouseItemParams&) const = default;
};
KIV_JSON_CODEC(WarehouseItemParams);

// {"downloadIds": [text, ...]}: "warehouse.importDownloads".
struct DownloadIdsParams {
  std::vector<std::string> download_ids;

  bool operator==(const DownloadIdsParams&) const = default;
};
KIV_JSON_CODEC(DownloadIdsParams);

// {"warehouseItemId": text}, other members ignored: the warehouse task
// methods and "warehouse.setArtifactMode".
struct WarehouseItemIdParam {
  std::string warehouse_item_id;

  bool operator==(const WarehouseItemIdParam&) const = default;
};
KIV_JSON_CODEC(WarehouseItemIdParam);

// {"productId": text}, other members ignored:
// "warehouse.deleteOriginalsByProduct".
struct ProductIdParam {
  std::string product_id;

  bool operator==(const ProductIdParam&) const = default;
};
KIV_JSON_CODEC(ProductIdParam);

// {"mode": text or null}, the key required, other members ignored: the
// artifact mode methods.
struct ArtifactModeParam {
  std::optional<std::string> mode;

  bool operator==(const ArtifactModeParam&) const = default;
};
KIV_JSON_CODEC(ArtifactModeParam);

}  // namespace kiv::provider_host::library
