// Marketplace item URLs and the product keys they name.
//
// A product key is "booth:" and the item's number in decimal without leading
// zeros. The one parser here is used wherever a link is turned into a
// product: description links, dependency observations and the view of the
// products that link to one.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kiv::zov_store {
class ZovStore;
struct ZovStoreError;
}

namespace kiv::acquisition {

// The product key of an item URL on `marketplace_host` (or one of its shop
// subdomains), or none. Accepted: "https://", "http://" or "//" and a host,
// or a root-relative path; then an optional locale segment (ja, en, ko,
// zh-cn, zh-tw), "items", a non-zero number that fits 64 bits, and nothing
// but empty segments after it; query and fragment ignored. A port or user
// information in the host refuses the URL. Never fails.
std::optional<std::string> parse_booth_item_url_product_key(std::string_view text,
                                                            std::string_view marketplace_host);

// The products other than `target` whose description links to `target`:
// the stored description link list of a product, or, for a product without
// one, the links of its description-link observations of its latest
// description content. The store's error unchanged.
Result<std::set<std::string>, zov_store::ZovStoreError> list_products_linking_to(
    zov_store::ZovStore& store, std::string_view target, std::string_view marketplace_host);

}  // namespace kiv::acquisition
