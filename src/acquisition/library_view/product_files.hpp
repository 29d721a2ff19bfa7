// "library.productFiles": the files the marketplace offers for one product
// (its downloadables, by first sighting) and, for each, the original stored
// copies that came from it with their presence on disk, and the copy the
// library manages for it. Only reads.
//
// Failures are the short codes "invalid_params", "product_not_found" and
// "store_failed".
#pragma once

#include <filesystem>
#include <string_view>

#include "acquisition/library_view/copy_presence.hpp"

#include "acquisition/library_view/library_query.hpp"
#include "common/json.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::library_view {

// Reads only the product's own rows: its downloadables, their managed
// copies or the copies downloaded from them, and the evidence of those
// copies by their ids, on a reader connection that no list holds, so that
// the answer takes a few milliseconds whatever the library's size.
Result<json::Value, Code> handle_library_product_files(const json::Value& params, zov_store::ZovStore& store,
                                                       const std::filesystem::path& managed_root,
                                                       std::string_view marketplace_host);

}  // namespace kiv::acquisition::library_view
