/*
 * Filters, categorises and pages library rows held as JSON. Members are read by path, so an absent
 * or mistyped one yields no value instead of an exception, and each test decides what that means.
 * Product rows and entry rows keep the same facts in different places, and the row's "kind" picks
 * the path where they differ. The retain functions erase in place and keep the order of the
 * remaining rows. Categories are collected from whatever rows are passed in, so filters applied
 * beforehand narrow the list; paging moves rows out of its input and belongs after the other
 * steps.
 */
#include "acquisition/library_view/library_filters.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace kiv::acquisition::library_view {

// The returned pointer leads into `value` and is valid only while that is unchanged. A member that
// is present but null gives a pointer to a null value, not a null pointer;
// `row_has_source_category` handles both cases.
const json::Value* row_member_at(const json::Value& value, std::initializer_list<const char*> path) {
  const json::Value* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

const std::string* row_text_at(const json::Value& value, std::initializer_list<const char*> path) {
  const json::Value* at = row_member_at(value, path);
  return at && at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

namespace detail_library_filters {

// A row whose "kind" is absent or not text is treated as an entry row by every test below.
bool is_product_row(const json::Value& row) {
  const std::string* kind = row_text_at(row, {"kind"});
  return kind && *kind == "product";
}

// A non-negative integer other than 0 (true), the integer 0 (false), or
// neither (none).
std::optional<bool> count_above_zero(const json::Value& row, std::initializer_list<const char*> path) {
  const json::Value* at = row_member_at(row, path);
  if (!at) return std::nullopt;
  // The unsigned test must come first, since the library's integer test also accepts unsigned
  // values. Read as signed, 9223372036854775808 would turn negative and be taken for no count.
  if (at->is_number_unsigned()) return at->get<std::uint64_t>() != 0;
  if (at->is_number_integer()) {
    const auto value = at->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return value != 0;
  }
  return std::nullopt;
}

bool text_list_contains(const json::Value* list, const std::string& value) {
  if (!list || !list->is_array()) return false;
  return std::any_of(list->begin(), list->end(),
                     [&](const json::Value& item) { return item.is_string() && item.get_ref<const std::string&>() == value; });
}

// Any word other than "all", "local" and "imported" is looked up as it stands in the row's list of
// sources, so an unknown word matches only rows that list it.
bool passes_source(const std::string& source, const json::Value& row) {
  if (source == "all") return true;
  if (source == "local") return count_above_zero(row, {"storage", "storedCopies"}) == std::optional<bool>(true);
  const bool product = is_product_row(row);
  if (source == "imported") {
    if (product) {
      const json::Value* entries = row_member_at(row, {"localEntries"});
      return entries && entries->is_array() && !entries->empty();
    }
    const std::string* kind = row_text_at(row, {"entry", "kind"});
    return kind && *kind == "imported_material";
  }
  const json::Value* sources = product ? row_member_at(row, {"sources"}) : row_member_at(row, {"sourceMatch", "sources"});
  return text_list_contains(sources, source);
}

bool text_is(const json::Value& row, std::initializer_list<const char*> path, std::initializer_list<std::string_view> words) {
  const std::string* text = row_text_at(row, path);
  if (!text) return false;
  return std::find(words.begin(), words.end(), std::string_view(*text)) != words.end();
}

// The states overlap: a row with 2 present copies and 1 missing copy passes "downloaded",
// "missing" and possibly "attention". A word not tested for by name is handled as "attention".
bool passes_state(const std::string& state, const json::Value& row) {
  if (state == "all") return true;
  if (state == "downloaded") return count_above_zero(row, {"storage", "presentCopies"}) == std::optional<bool>(true);
  // Needs a stored count of exactly 0. A row without a readable count gives none, which equals
  // neither true nor false, so it passes neither this test nor "downloaded" when its present count
  // is absent too.
  if (state == "cloud_only") return count_above_zero(row, {"storage", "storedCopies"}) == std::optional<bool>(false);
  if (state == "missing") return count_above_zero(row, {"storage", "missingCopies"}) == std::optional<bool>(true);
  if (state == "in_progress") return text_is(row, {"operation", "state"}, {"running"});
  // "attention"
  if (text_is(row, {"storage", "state"}, {"unreadable", "partial", "missing", "changed"})) return true;
  if (text_is(row, {"operation", "state"}, {"succeeded_with_warnings", "failed"})) return true;
  if (text_is(row, {"operation", "recoveryDisposition"}, {"inspect_required"})) return true;
  return count_above_zero(row, {"storage", "unexpandedArchives"}) == std::optional<bool>(true);
}

// Only the value is lowered, so the needle must arrive lowered: "Skin" would not be found in "Skin
// Pack", while "skin" would.
bool contains_lowered(const std::string* value, const std::string& needle) {
  if (!value) return false;
  if (needle.empty()) return true;  // the empty text is in every text
  return common::to_lower_full(*value).find(needle) != std::string::npos;
}

// The id and name paths depend on the kind of row; the others are tried on both kinds, as a path
// the row lacks just fails. An empty needle passes on the first text present, but a row with none
// of these texts fails even then.
bool passes_text(const std::string& needle, const json::Value& row) {
  const bool product = is_product_row(row);
  const bool hit =
      contains_lowered(product ? row_text_at(row, {"product", "productId"}) : row_text_at(row, {"entry", "warehouseItemId"}),
                       needle) ||
      contains_lowered(product ? row_text_at(row, {"product", "title"}) : row_text_at(row, {"entry", "displayName"}),
                       needle) ||
      contains_lowered(row_text_at(row, {"product", "shopName"}), needle) ||
      contains_lowered(row_text_at(row, {"product", "variantName"}), needle) ||
      contains_lowered(row_text_at(row, {"entry", "folderName"}), needle) ||
      contains_lowered(row_text_at(row, {"sourceMatch", "product", "title"}), needle) ||
      contains_lowered(row_text_at(row, {"sourceMatch", "product", "productId"}), needle) ||
      contains_lowered(row_text_at(row, {"sourceMatch", "product", "shopName"}), needle);
  if (hit) return true;
  const json::Value* artifacts = row_member_at(row, {"entry", "artifacts"});
  if (artifacts && artifacts->is_array()) {
    for (const auto& artifact : *artifacts) {
      if (contains_lowered(row_text_at(artifact, {"relativePath"}), needle)) return true;
    }
  }
  return false;
}

// No set means no filter, whereas an empty set rejects every row. Entry rows fail as soon as a set
// is given.
bool passes_links(const std::optional<std::set<std::string>>& linking, const json::Value& row) {
  if (!linking) return true;
  if (!is_product_row(row)) return false;
  const std::string* key = row_text_at(row, {"product", "productId"});
  return key && linking->contains(*key);
}

// Once a status is asked for, a row without one is dropped; the comparison is exact, with no case
// folding.
bool passes_availability(const std::optional<std::string>& availability, const json::Value& row) {
  if (!availability) return true;
  const std::string* status = is_product_row(row) ? row_text_at(row, {"product", "availabilityStatus"})
                                                  : row_text_at(row, {"sourceMatch", "product", "availabilityStatus"});
  return status && *status == *availability;
}

template <class Keep>
void retain_rows(std::vector<json::Value>& rows, Keep keep) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const json::Value& row) { return !keep(row); }), rows.end());
}

}  // namespace detail_library_filters

bool library_row_matches(const FilterContext& filter, const json::Value& row) {
  using namespace detail_library_filters;
  // The tests stop at the first failure, so the text search, which lowers several strings per row,
  // runs only for rows that passed source and state.
  return passes_source(filter.source, row) && passes_state(filter.state, row) && passes_text(filter.text, row) &&
         passes_links(filter.linking_products, row) && passes_availability(filter.availability, row);
}

void retain_matching_rows(std::vector<json::Value>& rows, const FilterContext& filter) {
  detail_library_filters::retain_rows(rows, [&](const json::Value& row) { return library_row_matches(filter, row); });
}

void retain_use_allowed_rows(std::vector<json::Value>& rows) {
  detail_library_filters::retain_rows(rows, [](const json::Value& row) {
    return detail_library_filters::text_is(row, {"use", "status"}, {"allowed", "conditional"});
  });
}

// The set drops duplicates and sorts by bytes: "hair", "Hair", "hair" gives "Hair", "hair". Rows
// whose category is absent or not text add nothing.
std::vector<std::string> collect_source_categories(const std::vector<json::Value>& rows) {
  std::set<std::string> categories;
  for (const auto& row : rows) {
    if (const std::string* category = row_text_at(row, {"sourceCategory"})) {
      categories.insert(*category);
    }
  }
  return {categories.begin(), categories.end()};
}

// A null `raw` selects the rows without a category, whether the member is absent or null. Any
// other value is compared as JSON, so the text "1" does not match the number 1.
bool row_has_source_category(const json::Value& raw, const json::Value& row) {
  const json::Value* category = row_member_at(row, {"sourceCategory"});
  if (!category) return raw.is_null();
  return *category == raw;
}

void retain_source_category_rows(std::vector<json::Value>& rows, const json::Value& raw) {
  detail_library_filters::retain_rows(rows, [&](const json::Value& row) { return row_has_source_category(raw, row); });
}

std::vector<json::Value> page_rows(std::vector<json::Value>&& rows, std::uint64_t offset, std::uint64_t limit) {
  std::vector<json::Value> page;
  // Must come before the subtraction below, which would wrap around for an offset past the end.
  if (offset >= rows.size()) return page;
  const std::size_t begin = static_cast<std::size_t>(offset);
  // The limit is cut to the rows left before it is added, so a huge limit cannot overflow: with 25
  // rows, offset 20 and limit 10, `end` is 25 and the page holds 5 rows.
  const std::size_t end = begin + static_cast<std::size_t>(std::min<std::uint64_t>(limit, rows.size() - begin));
  page.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) page.push_back(std::move(rows[i]));
  return page;
}

}  // namespace kiv::acquisition::library_view
