// What a library-sync run needs of its checkpoint: the request check, the
// loader of the newest checkpoint from the run task's events, the rule for
// the next-page link a page offers, and the two summaries of a checkpoint.
// Failures are the run's short error codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/catalog_sync/sync_records.hpp"
#include "common/result.hpp"

namespace kiv::orchestrator {
class TaskStore;
}

namespace kiv::acquisition::catalog_sync {

// "invalid_params" unless the schema version is "0.3" and the run id is
// "catalog-sync-" and then ASCII letters, digits, "-", ".", ":" or "_",
// 14 to 128 bytes in all.
Result<void, std::string> validate_sync_run_request(std::string_view schema_version,
                                                    std::string_view run_id);

// The newest event payload of the run's task whose "operation" is
// "catalog.sync", read as a checkpoint. "store_failed" when the events do
// not read or that payload is not a checkpoint (older ones are not tried),
// "run_not_found" when no payload qualifies.
Result<Checkpoint, std::string> load_sync_run_checkpoint(orchestrator::TaskStore& store,
                                                         std::string_view run_id);

// The listing page of a library type on the accounts origin.
std::string library_listing_url(std::string_view accounts_origin, LibraryType type);

// The absolute URL of the next page offered by `link` on the page at
// `previous_url`, or "next_page_url_not_allowed". The URL must be the
// listing of `type` with "?page=" and a number from 1 to 4294967295 (an
// optional "+" and digits); it is returned as built, "+" and leading zeros
// included.
Result<std::string, std::string> resolve_sync_next_page_url(std::string_view accounts_origin,
                                                            LibraryType type,
                                                            std::string_view previous_url,
                                                            std::string_view link);

// The library type of every receipt whose page had no next page, in order
// (a type once for each such receipt).
std::vector<LibraryType> collect_completed_library_types(const std::vector<Receipt>& receipts);

struct SyncPageCounts {
  std::uint64_t parsed = 0;
  std::uint64_t upserted = 0;
  std::uint64_t rejected = 0;

  bool operator==(const SyncPageCounts&) const = default;
};
SyncPageCounts sum_sync_run_page_counts(const Checkpoint& checkpoint);

}  // namespace kiv::acquisition::catalog_sync
