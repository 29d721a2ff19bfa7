// Parameters of the "library." record methods and of the "warehouse."
// methods read as records. Every member is required and unknown members are
// refused; the object form only.
#pragma once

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

}  // namespace kiv::provider_host::library
