// The orders of the library list: the nine sort keys of "library.list",
// each with its value reader, the natural text order (digit runs compare as
// numbers) and the tie-breaks that make every order total; and the order of
// removal-impact items by "kind" and "id".
//
// Everything here reads JSON rows as they are: a missing member or one of
// another type only means "no value". Sorting is stable, so rows that
// compare equal keep their assembly order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"

namespace kiv::acquisition::library_view {

// Product key -> added time in milliseconds since the epoch.
using AddedTimeIndex = std::unordered_map<std::string, std::int64_t>;

// The number of "product"."productId" ("booth:", an optional "+", digits
// that fit 64 bits); 0 otherwise.
std::uint64_t read_row_native_product_number(const json::Value& row);
// The display title, lower-cased (full mapping); never absent.
std::string library_row_title_key(const json::Value& row);
std::optional<std::string> read_row_shop_name(const json::Value& row);
std::optional<double> read_row_price_amount(const json::Value& row);
std::optional<std::int64_t> library_row_added_time(const json::Value& row, const AddedTimeIndex& index);
// A decimal float text ("+"/"-", digits, fraction, exponent, or inf,
// infinity, nan in any case), nothing else around it.
std::optional<double> parse_decimal_float(std::string_view text);

// Over Unicode scalar values, runs of ASCII digits compared by value.
int natural_text_order(std::string_view a, std::string_view b);
int compare_optional_text_none_last(const std::optional<std::string>& a, const std::optional<std::string>& b);
int compare_library_rows_by_title(const json::Value& a, const json::Value& b);

// Negative when a goes first, 0 when equal, positive when b goes first.
int compare_library_rows(std::string_view sort_key, const AddedTimeIndex& index, const json::Value& a,
                         const json::Value& b);
// Stable sort with `compare_library_rows`; each row's values are read once.
void sort_library_rows(std::vector<json::Value>& rows, std::string_view sort_key, const AddedTimeIndex& index);

// The removal-impact order: "kind", then "id"; a value that is not a text
// goes before every text.
int compare_impact_items(const json::Value& a, const json::Value& b);

}  // namespace kiv::acquisition::library_view
