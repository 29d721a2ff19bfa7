// Parameters of the "terms." methods. Every member is required and unknown
// members are refused; the object form only. The reader checks the JSON
// types; the route checks the schema version and the forms of the texts.
#pragma once

#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::provider_host::terms {

// {"schemaVersion", "productId"}: "terms.refreshProduct" and
// "terms.getProduct".
struct ProductParams {
  std::string schema_version;
  std::string product_id;

  bool operator==(const ProductParams&) const = default;
};
KIV_JSON_CODEC(ProductParams);

// {"schemaVersion"}: "terms.refreshLibrary".
struct LibraryParams {
  std::string schema_version;

  bool operator==(const LibraryParams&) const = default;
};
KIV_JSON_CODEC(LibraryParams);

// {"schemaVersion", "presetId", "productIds": [text, ...]}: "terms.checkUse".
struct CheckUseParams {
  std::string schema_version;
  std::string preset_id;
  std::vector<std::string> product_ids;

  bool operator==(const CheckUseParams&) const = default;
};
KIV_JSON_CODEC(CheckUseParams);

}  // namespace kiv::provider_host::terms
