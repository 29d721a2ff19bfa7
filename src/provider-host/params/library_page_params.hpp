// The texts of a "catalog.ingestLibraryPage" page (schema versions 0.1 and
// 0.2): {"html", "sourceUrl", "fetchedAt"}, every one a required text, the
// object form only. The page's other members are optional and read by the
// route, so the reader leaves them alone.
#pragma once

#include <string>

#include "common/codec.hpp"

namespace kiv::provider_host::catalog {

struct LibraryPageTexts {
  std::string html;
  std::string source_url;
  std::string fetched_at;

  bool operator==(const LibraryPageTexts&) const = default;
};
KIV_JSON_CODEC(LibraryPageTexts);

}  // namespace kiv::provider_host::catalog
