// Taking cards out of the library and removing local entries: rows in the
// library database only (files are removed elsewhere). Both commands are
// idempotent by command id (library_records.hpp). Removals are permanent and
// keep their first removal time.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "zov-store/library_records.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// Refusals ("invalid download event: <code>"): "invalid_params",
// "record_conflict", "card_not_found".
ZovResult<RemoveLibraryCards> remove_library_cards(ZovStore& store,
                                                   const RemoveLibraryCards& command,
                                                   std::string_view command_id,
                                                   std::string_view removed_at);

// Refusals: "invalid_params", "record_conflict", "entry_not_local"; an entry
// id without a warehouse item is "unknown warehouse item <id>".
ZovResult<RemovedLocalEntries> remove_local_entries(ZovStore& store,
                                                    const RemoveLocalEntries& command,
                                                    std::string_view command_id,
                                                    std::string_view removed_at);

// Product ids whose card was removed.
ZovResult<std::set<std::string>> list_removed_product_ids(ZovStore& store);

// Warehouse item ids removed as local entries or as entry cards.
ZovResult<std::set<std::string>> list_removed_entry_ids(ZovStore& store);

}  // namespace kiv::zov_store
