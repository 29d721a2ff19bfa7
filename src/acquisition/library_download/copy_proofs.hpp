// Stamps and proofs of stored copies, and the attribution of copies to the
// products they count for.
//
// A managed download counts for the product of its downloadable; a copy of
// downloaded material for the products its content is mapped to; a source
// copy (an original with the content of a managed download) only while its
// latest proof still matches its file; a generated copy of an imported item
// for the products all the item's originals count for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquisition/library_download/download_records.hpp"
#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/library_view/range_column.hpp"

namespace kiv::acquisition::library_download {

// The stamp of the row's file: none when it is not a regular file (a link or
// folder), cannot be examined, or has a time before 1970 (which a stamp
// cannot hold, so such a copy never gets a proof).
std::optional<Stamp> take_copy_stamp(const library_view::CopyEvidenceRow& row);

json::Value serialize_stamp(const Stamp& stamp);
json::Value serialize_proof(const Proof& proof);

// The lower-case hex SHA-256 of a stored path text (a stamp's "location").
std::string stamp_location(std::string_view stored_path);

struct WarehouseItemKind {
  std::string warehouse_item_id;
  std::string kind;
};

// Keyed by copy id; hashed because a large library holds a hundred thousand
// copies and callers only look copies up.
using CopyAttribution = std::unordered_map<std::string, std::set<std::string>>;
using ProductManagedDigests = std::map<std::string, std::set<std::string>>;

struct CopyEvaluation {
  CopyAttribution attribution;
  ProductManagedDigests managed_digests;
};

// Attributes the rows to products and refines the presence of source copies
// by their proofs (updating `presence` in place). The caller holds the
// "library checks" lock while `proofs` is read.
//
// With `checker`, `presence` may start empty: only the presence of source-copy
// candidates matters to the attribution, so those are classified when first
// needed and recorded. Without it, a row missing from `presence` is never a
// source copy.
CopyEvaluation evaluate_copy_presence(const std::vector<WarehouseItemKind>& items,
                                      const std::set<std::string>& product_keys,
                                      const std::vector<library_view::CopyEvidenceRow>& rows,
                                      const std::unordered_map<std::int64_t, std::string>& downloadable_products,
                                      library_view::PresenceMap& presence, const std::map<std::string, Proof>& proofs,
                                      const std::map<std::string, std::string>& entry_products,
                                      library_view::CopyPresenceChecker* checker = nullptr);

// The product keys copies may count for, each once, with a position each.
struct ProductKeyPositions {
  std::vector<std::string_view> keys;  // by position
  std::unordered_map<std::string_view, std::uint32_t> positions;
  void add(std::string_view key) {
    if (positions.emplace(key, static_cast<std::uint32_t>(keys.size())).second) keys.push_back(key);
  }
};

// The products each row counts for, by the row's position in the rows read,
// each product named by its position in the product keys (ascending by key,
// each once); a row counting for none has an empty range.
struct AttributionByPosition {
  // Arrays of a large library's size: taken as large pages where offered.
  library_view::Column<std::uint32_t> products;
  library_view::Column<std::pair<std::uint32_t, std::uint32_t>> ranges;  // per row: [first, last) in `products`
  bool counts(std::size_t row) const { return ranges[row].first != ranges[row].second; }
  const std::uint32_t* begin_of(std::size_t row) const { return products.data() + ranges[row].first; }
  const std::uint32_t* end_of(std::size_t row) const { return products.data() + ranges[row].second; }
};

struct CopyEvaluationByPosition {
  AttributionByPosition attribution;
  ProductManagedDigests managed_digests;
};

// `evaluate_copy_presence` over a presence word for every row (refined in
// place), with its answer by position; the keys (and the texts they view)
// must outlive the call.
CopyEvaluationByPosition evaluate_copy_presence_by_position(
    const std::vector<WarehouseItemKind>& items, const ProductKeyPositions& product_keys,
    const std::vector<library_view::CopyEvidenceRow>& rows,
    const std::unordered_map<std::int64_t, std::string>& downloadable_products, std::vector<library_view::CopyPresence>& presence,
    const std::map<std::string, Proof>& proofs, const std::map<std::string, std::string>& entry_products);

}  // namespace kiv::acquisition::library_download
