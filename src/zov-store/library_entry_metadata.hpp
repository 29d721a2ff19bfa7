// The metadata of local entries (warehouse items of kind
// "imported_material"): a display name kept in the warehouse item, and a
// product link, a thumbnail reference and a revision kept in
// library_entry_metadata. An update names the revision it was made from and
// is refused once the entry has moved on; updates are idempotent by command
// id (library_records.hpp).
#pragma once

#include <string_view>
#include <vector>

#include "zov-store/library_records.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// The highest expected revision an update may name (2^53 - 2), so that the
// next revision stays exact in any JSON reader.
inline constexpr std::uint64_t kMaxExpectedRevision = 9007199254740990;

// One entry's metadata on the caller's held connection; revision 0 while the
// entry was never edited. Refusals: "invalid_params" (the id is no store
// identifier), "entry_not_local"; "unknown warehouse item <id>".
ZovResult<LibraryEntryMetadata> load_entry_metadata(ZovStore::Locked& locked,
                                                    std::string_view entry_id);

ZovResult<LibraryEntryMetadata> read_library_entry_metadata(ZovStore& store,
                                                            std::string_view entry_id);

// Every entry that has a metadata row, in the database's order; one failing
// entry fails the list.
ZovResult<std::vector<LibraryEntryMetadata>> list_entries_with_metadata(ZovStore& store);

// Applies an update made from `expected_revision` and returns the entry at
// the next revision. Refusals: "invalid_params", "metadata_conflict" (another
// fingerprint under the command id, or another current revision),
// "entry_not_local"; an unknown product is "artifact mapping target <id> was
// never observed by the pipeline".
ZovResult<LibraryEntryMetadata> update_library_entry_metadata(
    ZovStore& store, const LibraryEntryMetadataUpdate& update, std::string_view command_id,
    std::string_view updated_at);

}  // namespace kiv::zov_store
