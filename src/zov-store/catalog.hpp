// The read side of the catalog: the catalog status, the filtered and paged
// product list, the unpaged list, one product's detail, and the reader of the
// list parameters. Only products whose status is "complete" are visible.
//
// The list reads and type-checks every complete product under the store's
// lock, filters in memory and converts only the rows of the requested page,
// so damaged JSON outside the page does not fail the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "zov-store/catalog_records.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// "catalog_updated_seq" (health `Ok` when present) and "format_version"
// (`UnsupportedFormat` "missing" when absent; any text is taken).
ZovResult<CatalogStatusResult> read_catalog_status(ZovStore& store);

struct CatalogListFilter {
  std::optional<std::string> text;          // matched against product ids and titles
  std::optional<std::string> library_type;  // "bought", "gifts" or "free_downloads"
  std::uint64_t limit = 50;
  std::uint64_t offset = 0;
  std::optional<AvailabilityStatus> availability_status;

  bool operator==(const CatalogListFilter&) const = default;
};

// A refused list parameter: `name` with `message`, or an unknown key `name`.
struct CatalogListParamError {
  enum class Kind { Invalid, UnknownKey };
  Kind kind = Kind::Invalid;
  std::string name;
  std::string message;

  bool operator==(const CatalogListParamError&) const = default;
};

// Reads the "params" object of the catalog list: keys are checked before any
// value, then "text", "availabilityStatus", "limit", "offset" and
// "libraryType" in that order; the first failure is returned.
Result<CatalogListFilter, CatalogListParamError> read_catalog_list_params(
    const json::Value& params);

// The page of matching products (by product id, in SQLite's text order) and
// the number of all matches.
ZovResult<CatalogListResult> list_catalog_products(ZovStore& store,
                                                   const CatalogListFilter& filter);

// Every visible product, in product id order.
ZovResult<std::vector<CatalogProductSummary>> list_all_catalog_products(ZovStore& store);
// The same without counting the mappings (each `imported_artifacts` is 0),
// for a caller that counts them in its own pass over the mappings.
ZovResult<std::vector<CatalogProductSummary>> list_all_catalog_products_uncounted(ZovStore& store);

// The complete product with this id, or none. The id's form is not checked.
ZovResult<std::optional<CatalogProductDetail>> read_catalog_product_detail(
    ZovStore& store, std::string_view product_id);

// The class of an availability text: its last "/"-separated segment, trimmed
// of White_Space and ASCII-lower-cased, against the known tokens (the
// schema.org names and the item page's "available" and "sold_out").
AvailabilityStatus classify_availability(const std::optional<std::string_view>& text);

// A price text as a number: "," and U+FFE5 removed, White_Space trimmed,
// then a decimal float (or inf, infinity, nan in any case); 0 when it does
// not parse.
double parse_price_amount(std::string_view text);

}  // namespace kiv::zov_store
