// "library.list": the front end's one view of the whole library. Product
// rows (owned or stored products) and local rows (warehouse entries whose
// copies count for no product) are assembled from the library tables, the
// download batch statuses and the latest copy proofs; then filtered,
// annotated with terms answers, sorted and paged. Only reads.
//
// Failures are the short codes "invalid_params", "store_failed" and
// "batch_not_found".
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_view/library_query.hpp"
#include "acquisition/library_view/library_sort.hpp"
#include "common/json.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::acquisition::library_view {

// The most connections (and threads) a list reads a large library with, and
// examines its copies on disk with: the store's own and its first readers.
inline constexpr unsigned kListConnections = 4;

// The connection a short read of the library goes to (a product's files, a
// download batch's reads of its files and their downloads): a reader that
// no list's pass over a whole table holds, so that the read never waits
// behind one; the store itself where no such reader can be opened.
zov_store::ZovStore& quick_reader(zov_store::ZovStore& store);

struct LibraryViewInputs {
  zov_store::ZovStore& store;
  // The folder under which managed copies must lie.
  std::filesystem::path managed_root;
  // The warehouse's global default artifact mode (for local entries).
  zov_store::ArtifactMode default_mode = zov_store::ArtifactMode::UseOriginalUnitypackage;
  library_download::LibraryDownloadService& downloads;
  // The marketplace host that item links in descriptions name.
  std::string marketplace_host;
};

// Download batch statuses (build_download_batch_status values).
using BatchStatuses = std::vector<json::Value>;

struct AssembledRows {
  std::vector<json::Value> rows;  // product rows by key, then local rows by item id
  AddedTimeIndex added;           // schema "0.3" only
  std::optional<std::set<std::string>> linking_products;
  BatchStatuses batch_statuses;   // what the rows' operations were taken from
};

// The rows of every product and local entry. The batch statuses are read
// (told to no task-mention scope), or taken from `fixed`.
Result<AssembledRows, Code> assemble_library_rows(const LibraryViewInputs& inputs, std::string_view schema_version,
                                                  const std::optional<std::string>& description_links_to,
                                                  const BatchStatuses* fixed = nullptr);

// The status of every download batch, newest first (creation time, then
// task id, both descending).
Result<std::vector<json::Value>, Code> list_download_batch_statuses(library_download::LibraryDownloadService& service);

// The answer object of "library.list", or its error code. A query whose
// filters or order read what only the copies on disk tell (the state
// filters "downloaded", "missing" and "attention", the order "size_desc")
// is answered from the whole library; any other one plans every row from
// the facts of the copies and reads on disk only the copies of its page.
// The facts, and what the plan makes of them, are kept beside the download
// service from one call to the next while the library file has no new
// commit (library_list_cache.hpp). The rows' batch operations are those the
// statuses read last, as the list is done, show (the tasks they name told to
// the task-mention scope open on this thread then, not before).
Result<json::Value, Code> handle_library_list(const LibraryViewInputs& inputs, const json::Value& params);

// The same answer always built from the whole library: every copy read and
// examined on disk, every row built before the filters.
Result<json::Value, Code> handle_library_list_whole(const LibraryViewInputs& inputs, const json::Value& params);

// The warehouse's stored global default mode, else `configured`.
Result<zov_store::ArtifactMode, Code> resolve_default_artifact_mode(zov_store::ZovStore& store,
                                                                    zov_store::ArtifactMode configured);

}  // namespace kiv::acquisition::library_view
