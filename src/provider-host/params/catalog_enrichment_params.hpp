// The parameters of the three catalog enrichment methods. The readers check
// the form only: every key required, none other allowed, null refused, the
// JSON type of each value; from the object or the positional array form.
// The enrichment routes check the values themselves.
#pragma once

#include <cstdint>
#include <string>

#include "common/codec.hpp"

namespace kiv::provider_host::catalog_enrichment {

// "catalog.enrichmentQueue"
struct Queue {
  std::string schema_version;
  std::uint32_t limit = 0;

  bool operator==(const Queue&) const = default;
};
KIV_JSON_CODEC(Queue);

// "catalog.beginEnrichment"
struct Begin {
  std::string schema_version;
  std::string product_id;

  bool operator==(const Begin&) const = default;
};
KIV_JSON_CODEC(Begin);

// "catalog.observeProduct"
struct Observe {
  std::string schema_version;
  std::string product_id;
  std::string format;
  std::string source_url;
  std::string body;
  std::string fetched_at;

  bool operator==(const Observe&) const = default;
};
KIV_JSON_CODEC(Observe);

}  // namespace kiv::provider_host::catalog_enrichment
