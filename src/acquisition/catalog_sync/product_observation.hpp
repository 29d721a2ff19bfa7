// The catalog product observation of an extracted item page: what the page
// told about the product, stamped with the page's content digest and the
// observation time, ready for the library store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "common/result.hpp"
#include "zov-store/product_observations.hpp"

namespace kiv::acquisition {

inline constexpr std::string_view kItemPageProcessorVersion = "catalog-sync/0.2-product";

// Product key "booth:" and the native id, source URL the English item page
// on `marketplace_host`, content digest of `html` as received, processor
// version "catalog-sync/0.2-product", status complete; variant name, final
// URL, locale, age restriction and run id absent; every other fact taken
// over from the document, its missing fields in order. A price is taken
// only together with its currency: the product's price without one (or a
// currency without a price) is left out and both are named missing, and a
// variation's is left out. Refused when the document's native id is not one
// or more ASCII digits.
Result<zov_store::ProductObservation, std::string> build_product_observation(
    const booth_extraction::ProductDocument& document, std::string_view html,
    const std::optional<std::string>& library_type, std::string_view observed_at,
    std::string_view marketplace_host);

}  // namespace kiv::acquisition
