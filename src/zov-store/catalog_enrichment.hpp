// Choosing the library products whose item pages are still to be fetched
// for missing details (category, shop, shop address, description,
// publication time), in a fixed priority order, and claiming one for an
// attempt so that no product is attempted twice within seven days. Attempt
// marks are zov_meta rows "enrich_attempted_at:<product id>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// Eligible product ids: bought first, then gifts, then the rest, each by id.
// Refusals: "invalid_limit" (outside 1 to 60), "invalid_time" (`now` is no
// time SQLite can read).
ZovResult<std::vector<std::string>> list_products_needing_enrichment(ZovStore& store,
                                                                     std::uint32_t limit,
                                                                     std::string_view now);

// Marks the product attempted at `now` when it is still eligible; true when
// the mark was written. Refusal: "invalid_time".
ZovResult<bool> claim_product_enrichment(ZovStore& store, std::string_view product_id,
                                         std::string_view now);

// Whether SQLite's julianday reads `text` as a time.
ZovResult<bool> check_sqlite_timestamp_valid(ZovStore::Locked& locked, std::string_view text);

}  // namespace kiv::zov_store
