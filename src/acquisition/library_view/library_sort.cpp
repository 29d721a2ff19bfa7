/*
 * Orders library rows held as JSON. Sorting reads the values that the chosen key needs from each
 * row once, sorts positions by those values, then moves the rows into place. Ties on the chosen
 * value fall to the product number and then the title, so the order depends as little as possible
 * on the input. Text is compared in natural order, with digit runs taken as numbers, and rows that
 * lack an optional value go last in both directions. The row readers are shared with the single
 * comparisons, which therefore agree with the sort.
 */
#include "acquisition/library_view/library_sort.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include <nlohmann/json.hpp>

#include "acquisition/library_view/library_filters.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/timestamp.hpp"

namespace kiv::acquisition::library_view {

namespace detail_library_sort {

// Digits of other scripts are not counted as numbers and compare as plain code points.
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

int sign_of(int value) { return (value > 0) - (value < 0); }

// Returns -1, 0 or 1. Digit runs compare by value without being converted, so their length cannot
// overflow: "file2" comes before "file10". Texts that differ just in leading zeros, such as "a01"
// and "a1", compare equal, so 0 does not mean identical.
int natural_order_u32(std::u32string_view a, std::u32string_view b) {
  std::size_t i = 0, j = 0;
  while (true) {
    // A text that ends first comes first, so a prefix precedes its longer forms.
    if (i == a.size()) return j == b.size() ? 0 : -1;
    if (j == b.size()) return 1;
    if (is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
      std::size_t end_a = i, end_b = j;
      while (end_a < a.size() && is_ascii_digit(a[end_a])) ++end_a;
      while (end_b < b.size() && is_ascii_digit(b[end_b])) ++end_b;
      std::size_t start_a = i, start_b = j;
      while (start_a < end_a && a[start_a] == U'0') ++start_a;
      while (start_b < end_b && b[start_b] == U'0') ++start_b;
      const std::size_t length_a = end_a - start_a, length_b = end_b - start_b;
      // With leading zeros gone, the longer run is the larger number. A run of zeros has length 0
      // here and so precedes any other number.
      if (length_a != length_b) return length_a < length_b ? -1 : 1;
      // Runs of equal length have the same order as text and as numbers.
      const int digits = a.substr(start_a, length_a).compare(b.substr(start_b, length_b));
      if (digits != 0) return sign_of(digits);
      i = end_a;
      j = end_b;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
}

template <class T>
int compare_present_first(const std::optional<T>& a, const std::optional<T>& b, bool larger_first) {
  if (a && b) {
    if (*a < *b) return larger_first ? 1 : -1;
    if (*b < *a) return larger_first ? -1 : 1;
    return 0;  // equal, or a NaN price that orders with nothing
  }
  if (a) return -1;
  if (b) return 1;
  return 0;
}

enum class SortKey { AddedDesc, AddedAsc, TitleAsc, TitleDesc, PriceAsc, PriceDesc, SizeDesc, ShopAsc, PublishedDesc };

// An empty result means an unknown name, which the callers treat as fatal.
std::optional<SortKey> sort_key_of(std::string_view text) {
  static constexpr std::pair<std::string_view, SortKey> kKeys[] = {
      {"added_desc", SortKey::AddedDesc}, {"added_asc", SortKey::AddedAsc},   {"title_asc", SortKey::TitleAsc},
      {"title_desc", SortKey::TitleDesc}, {"price_asc", SortKey::PriceAsc},   {"price_desc", SortKey::PriceDesc},
      {"size_desc", SortKey::SizeDesc},   {"shop_asc", SortKey::ShopAsc},     {"published_desc", SortKey::PublishedDesc}};
  for (const auto& [name, key] : kKeys) {
    if (name == text) return key;
  }
  return std::nullopt;
}

// The values one sort reads of a row, read once per row.
struct RowSortValues {
  std::uint64_t number = 0;
  std::u32string title;
  std::optional<std::u32string> shop;
  std::optional<double> price;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> published;
  std::optional<std::int64_t> added;
};

// The JSON library keeps signed and unsigned integers apart, so a non-negative size stored as
// signed needs the second branch. Negative numbers, fractions and other types count as no size,
// whereas 0 is a real size.
std::optional<std::uint64_t> read_size(const json::Value& row) {
  const json::Value* size = row_member_at(row, {"sizeBytes"});
  if (size && size->is_number_unsigned()) return size->get<std::uint64_t>();
  if (size && size->is_number_integer() && size->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(size->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_published(const json::Value& row) {
  const std::string* text = row_text_at(row, {"publishedAt"});
  if (!text) return std::nullopt;
  return orchestrator::parse_rfc3339_timestamp_with_offset(*text);
}

RowSortValues read_sort_values(SortKey key, const json::Value& row, const AddedTimeIndex& index) {
  RowSortValues values;
  values.number = read_row_native_product_number(row);
  values.title = common::decode_utf8_lossy(library_row_title_key(row));
  switch (key) {
    case SortKey::ShopAsc:
      if (auto shop = read_row_shop_name(row)) values.shop = common::decode_utf8_lossy(*shop);
      break;
    case SortKey::PriceAsc:
    case SortKey::PriceDesc:
      values.price = read_row_price_amount(row);
      break;
    case SortKey::SizeDesc:
      values.size = read_size(row);
      break;
    case SortKey::PublishedDesc:
      values.published = read_published(row);
      break;
    case SortKey::AddedAsc:
    case SortKey::AddedDesc:
      values.added = library_row_added_time(row, index);
      break;
    default:
      break;
  }
  return values;
}

// Negative when `a` goes first. The tie-breaks do not follow the direction of the key: with equal
// titles, the larger product number comes first for both title sorts.
int compare_sort_values(SortKey key, const RowSortValues& a, const RowSortValues& b) {
  int primary = 0;
  switch (key) {
    case SortKey::AddedDesc:
      primary = compare_present_first(a.added, b.added, true);
      break;
    case SortKey::AddedAsc:
      primary = compare_present_first(a.added, b.added, false);
      // This key breaks ties itself, smaller number first, before the shared rule below could put
      // the larger first. With equal times, products 100 and 200 come out as 100, 200 here and as
      // 200, 100 under AddedDesc.
      if (primary == 0 && a.number != b.number) primary = a.number < b.number ? -1 : 1;
      break;
    case SortKey::TitleAsc:
      primary = natural_order_u32(a.title, b.title);
      break;
    case SortKey::TitleDesc:
      // Swapping the arguments reverses the title order alone and leaves the tie-breaks below as
      // they are.
      primary = natural_order_u32(b.title, a.title);
      break;
    case SortKey::PriceAsc:
      primary = compare_present_first(a.price, b.price, false);
      break;
    case SortKey::PriceDesc:
      primary = compare_present_first(a.price, b.price, true);
      break;
    case SortKey::SizeDesc:
      primary = compare_present_first(a.size, b.size, true);
      break;
    case SortKey::ShopAsc:
      if (a.shop && b.shop) {
        primary = natural_order_u32(*a.shop, *b.shop);
      } else {
        primary = a.shop ? -1 : b.shop ? 1 : 0;
      }
      break;
    case SortKey::PublishedDesc:
      primary = compare_present_first(a.published, b.published, true);
      break;
  }
  if (primary != 0) return primary;
  if (a.number != b.number) return a.number > b.number ? -1 : 1;
  // The result can still be 0 for different rows; the stable sort then keeps their input order.
  return natural_order_u32(a.title, b.title);
}

// Here a missing text goes first, the opposite of compare_present_first. Texts compare byte by
// byte, not in natural order, and sign_of brings the result to -1, 0 or 1.
int compare_text_or_other(const json::Value& a, const json::Value& b, const char* key) {
  const std::string* x = row_text_at(a, {key});
  const std::string* y = row_text_at(b, {key});
  if (x && y) return sign_of(x->compare(*y));
  if (x) return 1;
  if (y) return -1;
  return 0;
}

}  // namespace detail_library_sort

// Returns 0 when there is no usable number: no product key, another prefix, no digits, trailing
// characters as in "booth:12a", or a value beyond 64 bits. It reads the row's own product and does
// not look at a matched one.
std::uint64_t read_row_native_product_number(const json::Value& row) {
  const std::string* key = row_text_at(row, {"product", "productId"});
  constexpr std::string_view kPrefix = "booth:";
  if (!key || !key->starts_with(kPrefix)) return 0;
  std::string_view digits = std::string_view(*key).substr(kPrefix.size());
  // from_chars takes no plus sign, so one is removed first: "booth:+123" gives 123.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return number;
}

// A product row uses its product title and has no fallback. Other rows try the metadata name, then
// the matched product's title, then the entry's name. With no title the key is empty, which sorts
// before any other text.
std::string library_row_title_key(const json::Value& row) {
  const std::string* title = nullptr;
  const std::string* kind = row_text_at(row, {"kind"});
  if (kind && *kind == "product") {
    title = row_text_at(row, {"product", "title"});
  } else {
    title = row_text_at(row, {"metadata", "displayName"});
    if (!title) title = row_text_at(row, {"sourceMatch", "product", "title"});
    if (!title) title = row_text_at(row, {"entry", "displayName"});
  }
  return title ? common::to_lower_full(*title) : std::string();
}

// Lower-cased for comparing, so this is not the shop name to display.
std::optional<std::string> read_row_shop_name(const json::Value& row) {
  const std::string* shop = row_text_at(row, {"product", "shopName"});
  if (!shop) shop = row_text_at(row, {"sourceMatch", "product", "shopName"});
  if (!shop) return std::nullopt;
  return common::to_lower_full(*shop);
}

std::optional<double> parse_decimal_float(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+')) body.remove_prefix(1);
  // The parenthesis test keeps out forms such as "nan(1)", which from_chars would read as a
  // number.
  if (body.empty() || body.starts_with('+') || body.find('(') != std::string_view::npos) return std::nullopt;
  // from_chars takes no leading "+" and refuses a lone "-" sign with nothing after.
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Text left over after the number refuses the whole value: "12abc" gives nothing, not 12.
  if (end != body.data() + body.size()) return std::nullopt;
  // from_chars leaves `value` unchanged on this error, so the result has to be picked from the
  // text: "1e400" gives infinity, "-1e400" negative infinity and "1e-400" zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest value, as a decimal
    // reader rounds it.
    const bool negative = body.starts_with('-');
    const bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                      body.substr(body.find_first_of("eE") + 1).starts_with('-');
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// The matched product's price is read when the row's own amount is missing. An own amount that is
// present but unreadable gives no price and does not fall back.
std::optional<double> read_row_price_amount(const json::Value& row) {
  const std::string* amount = row_text_at(row, {"product", "price", "amount"});
  if (!amount) amount = row_text_at(row, {"sourceMatch", "product", "price", "amount"});
  if (!amount) return std::nullopt;
  return parse_decimal_float(*amount);
}

// A row with a product key takes its time from the index alone: if the key is not there, the row
// has no time, even when it carries "addedAt". That field serves rows without a product key.
std::optional<std::int64_t> library_row_added_time(const json::Value& row, const AddedTimeIndex& index) {
  if (const std::string* key = row_text_at(row, {"product", "productId"})) {
    auto found = index.find(*key);
    if (found == index.end()) return std::nullopt;
    return found->second;
  }
  const std::string* added = row_text_at(row, {"addedAt"});
  if (!added) return std::nullopt;
  return orchestrator::parse_rfc3339_utc_timestamp(*added);
}

int natural_text_order(std::string_view a, std::string_view b) {
  return detail_library_sort::natural_order_u32(common::decode_utf8_lossy(a), common::decode_utf8_lossy(b));
}

// Natural order for two present texts, which is case-sensitive here because nothing is
// lower-cased.
int compare_optional_text_none_last(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return natural_text_order(*a, *b);
  return a ? -1 : b ? 1 : 0;
}

int compare_library_rows_by_title(const json::Value& a, const json::Value& b) {
  return natural_text_order(library_row_title_key(a), library_row_title_key(b));
}

// Reads both rows anew on each call, which suits a single comparison; sort_library_rows avoids
// that cost for a list.
int compare_library_rows(std::string_view sort_key, const AddedTimeIndex& index, const json::Value& a,
                         const json::Value& b) {
  using namespace detail_library_sort;
  const auto key = sort_key_of(sort_key);
  if (!key) fatal("compare_library_rows: unknown sort key");
  return compare_sort_values(*key, read_sort_values(*key, a, index), read_sort_values(*key, b, index));
}

void sort_library_rows(std::vector<json::Value>& rows, std::string_view sort_key, const AddedTimeIndex& index) {
  using namespace detail_library_sort;
  const auto key = sort_key_of(sort_key);
  // Checked before the rows are touched; `key` is dereferenced from here on.
  if (!key) fatal("sort_library_rows: unknown sort key");
  std::vector<RowSortValues> values;
  values.reserve(rows.size());
  for (const auto& row : rows) values.push_back(read_sort_values(*key, row, index));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts positions instead of rows, so the values read above stay aligned with `rows` and no JSON
  // is moved during the sort.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return compare_sort_values(*key, values[x], values[y]) < 0;
  });
  std::vector<json::Value> sorted;
  sorted.reserve(rows.size());
  // `order` holds each position once, so no row is moved from twice. For rows C, A, B the order is
  // 1, 2, 0 and the result A, B, C.
  for (std::size_t position : order) sorted.push_back(std::move(rows[position]));
  rows = std::move(sorted);
}

// Orders by "kind", then by "id" within a kind; items lacking the text come before those that have
// it.
int compare_impact_items(const json::Value& a, const json::Value& b) {
  const int kind = detail_library_sort::compare_text_or_other(a, b, "kind");
  if (kind != 0) return kind;
  return detail_library_sort::compare_text_or_other(a, b, "id");
}

}  // namespace kiv::acquisition::library_view
