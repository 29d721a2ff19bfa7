// The rows of "library.list" and what they are built from: the library's
// tables beside the copies, the download batch of each product, the dates of
// schema "0.3", and one builder each for a product row and a local row. The
// whole list (every copy read) and a page of it (only its rows' copies read)
// build their rows here alike.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/library_view/library_list.hpp"
#include "acquisition/library_view/library_matching.hpp"
#include "zov-store/catalog_records.hpp"
#include "zov-store/library_evidence.hpp"
#include "zov-store/library_records.hpp"

namespace kiv::acquisition::library_view::list_rows {

using RowRefs = std::vector<const CopyEvidenceRow*>;

// Everything the rows are built from but the copies, each table read once.
struct LibraryTables {
  std::vector<zov_store::CatalogProductSummary> products;
  std::unordered_map<std::string, std::optional<std::string>> categories;
  std::unordered_map<std::string, std::uint32_t> variants;
  std::unordered_map<std::string, zov_store::ProductDates> dates;
  std::vector<zov_store::WarehouseEntryCard> items;  // removed entries left out
  std::unordered_map<std::string, zov_store::LibraryEntryMetadata> metadata;
  std::map<std::string, std::string> entry_products;
  std::unordered_map<std::string, std::vector<std::string>> memberships;
  std::set<std::string> removed_products;
  std::unordered_map<std::int64_t, std::string> downloadables;  // downloadable id -> product
  std::unordered_map<std::string, std::string> order_dates;      // schema "0.3" only
};

// What the tables are read for: the whole list reads the items with their
// artifacts and the products with their mapping counts; a page reads the
// items alone and counts the mappings in its own pass over them (each
// product's `imported_artifacts` is then 0 here).
enum class TablesFor { WholeList, Page };

// Every table but the copies, read across `stores` (at least one). The
// products linking to `links_to` go to `linking`.
Result<LibraryTables, Code> read_library_tables(const std::vector<zov_store::ZovStore*>& stores,
                                                const LibraryViewInputs& in, bool dated,
                                                const std::optional<std::string>& links_to,
                                                std::optional<std::set<std::string>>& linking,
                                                const std::set<std::string>& removed_entries, TablesFor purpose);

// Product key -> the batch status its row shows: the newest running one,
// else the newest of any state (the statuses come newest first).
using Operations = std::unordered_map<std::string, json::Value>;
Operations operations_by_product(std::vector<json::Value>&& statuses);

const std::vector<std::string>& sources_of(const LibraryTables& tables, const std::string& product);

// The product row of `product` over its copies (in evidence order), whose
// present copies it writes into the product as its imported artifacts.
// `imported` are the positions (in `tables.items`) of the imported items
// holding one of the copies. Without "purchasedAt" (the dating step adds it).
json::Value build_product_row(zov_store::CatalogProductSummary& product, const RowRefs& copies,
                              const PresenceByPosition& presence, const LibraryTables& tables,
                              const Operations& operations, std::vector<std::size_t> imported, bool dated);

// The local row of `item` (with its artifacts) over its unattributed copies
// (in evidence order) and its match.
json::Value build_local_row(const zov_store::WarehouseEntryCard& item, const RowRefs& unattributed,
                            const PresenceByPosition& presence, const LibraryTables& tables,
                            const std::optional<SourceMatch>& match, const ProductIndex& index, bool dated);

// The runs of the first library sightings of the product rows: products of
// the first run get no time, those of a later run its last sighting's.
using MembershipRuns = std::unordered_map<std::string, std::optional<std::int64_t>>;
MembershipRuns membership_runs_of(const std::vector<json::Value>& rows, const LibraryTables& tables);

// The purchase dates of the product rows among `rows` and their added times
// in `index` (schema "0.3").
void date_product_rows(std::vector<json::Value>& rows, const LibraryTables& tables, const MembershipRuns& runs,
                       AddedTimeIndex& index);

}  // namespace kiv::acquisition::library_view::list_rows
