// What the library list shows of the products' licence terms: the "vn3"
// annotation of each row (was the VN3 sheet read, do the asked items allow
// the use) with the page's counts, the VN3 filter test, and the "use"
// annotation of a use preset. The terms themselves come from each product's
// baseline terms; this only turns them into the list's words.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_view/library_query.hpp"
#include "acquisition/terms/terms_records.hpp"
#include "acquisition/terms/terms_use.hpp"
#include "common/json.hpp"

namespace kiv::acquisition::library_view {

// The product a row speaks for: a product row's key, else the entry
// metadata's product, else a "mapping" source match's product.
std::optional<std::string> row_product_key(const json::Value& row);

// "allowed", "conditional", "contact" or none for the asked letters.
std::optional<std::string> match_vn3_items(const ProductTermsDetail& baseline, const std::vector<std::string>& letters,
                                           bool include_contact);

// Writes "vn3" into every row and returns the counts object; the rows that
// `source_category` (the raw filter value, when given) keeps are counted.
// Each product's baseline is asked for once; a failure is "store_failed".
Result<json::Value, Code> annotate_rows_with_vn3(const ProductTermsSource& baselines, std::vector<json::Value>& rows,
                                                 const Vn3Filter& filter,
                                                 const std::optional<json::Value>& source_category);

bool row_passes_vn3_filter(const json::Value& row, const Vn3Filter& filter);

// Product key -> use label, a later decision replacing an earlier one.
void derive_terms_use_label(const std::vector<ProductUse>& decisions, std::map<std::string, std::string>& labels);

// Writes {"presetId", "status"} into every row; any failure of the use
// evaluation (an unknown preset included) is "store_failed".
Result<void, Code> annotate_rows_with_use(const ProductTermsSource& baselines, std::vector<json::Value>& rows,
                                          std::string_view preset_id);

}  // namespace kiv::acquisition::library_view
