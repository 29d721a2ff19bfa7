/*
 * Turns raw request parameters into checked records. The record tables map JSON fields to struct
 * members and refuse unknown keys; the value rules then judge the record that was read. For a list
 * query some facts must be taken from the raw parameters first, because the record cannot hold the
 * difference between an explicit null and a missing key. Each failure on this path ends in the
 * same short code.
 */
#include "acquisition/library_view/library_query.hpp"

#include <algorithm>
#include <array>

#include "acquisition/terms/terms_presets.hpp"
#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::library_view {

using json::field;
using json::Unknown;

namespace detail_library_query {

// These two defaults repeat the member initializers of `Query`; a change to one side needs the
// same change on the other.
std::string default_all() { return std::string(kDefaultFilterAll); }
std::uint64_t default_limit() { return 50; }

constexpr auto kVn3Filter = json::record<Vn3Filter>("Vn3Filter", Unknown::Refuse, field("state", &Vn3Filter::state),
                                                    field("items", &Vn3Filter::items).defaulted(),
                                                    field("includeContact", &Vn3Filter::include_contact).defaulted());

// The order of the fields matters for the positional array form: "schemaVersion" comes first and
// "sort" second. A field put in the middle would shift the meaning of the later positions.
constexpr auto kQuery = json::record<Query>(
    "Query", Unknown::Refuse, field("schemaVersion", &Query::schema_version), field("sort", &Query::sort),
    field("vn3", &Query::vn3), field("use", &Query::use), field("useMode", &Query::use_mode),
    field("source", &Query::source).defaulted(default_all), field("state", &Query::state).defaulted(default_all),
    field("text", &Query::text).defaulted(), field("availabilityStatus", &Query::availability_status),
    field("sourceCategory", &Query::source_category), field("descriptionLinksTo", &Query::description_links_to),
    field("limit", &Query::limit).defaulted(default_limit), field("offset", &Query::offset).defaulted());

constexpr auto kProductFilesRequest =
    json::record<ProductFilesRequest>("Request", Unknown::Refuse,
                                      field("schemaVersion", &ProductFilesRequest::schema_version),
                                      field("productId", &ProductFilesRequest::product_id));

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// These are the same nine names that sort_key_of knows in library_sort.cpp, where an unknown name
// is fatal. The array sizes here are written by hand: a size larger than the list would add empty
// entries, and is_one_of would then accept an empty text.
constexpr std::array<std::string_view, 9> kSortKeys = {"shop_asc",   "added_asc",  "added_desc",
                                                      "title_asc",  "title_desc", "price_asc",
                                                      "price_desc", "size_desc",  "published_desc"};
constexpr std::array<std::string_view, 4> kVn3States = {"no_vn3", "unread", "unreadable", "readable"};
constexpr std::array<std::string_view, 6> kSources = {"all", "local", "bought", "gifts", "free_downloads", "imported"};
constexpr std::array<std::string_view, 6> kStates = {"all",       "downloaded", "missing",
                                                     "cloud_only", "attention", "in_progress"};
constexpr std::array<std::string_view, 3> kAvailability = {"available", "unavailable", "unknown"};
// "sourceCategory" is not listed: its null is let through this check and kept as the raw value.
constexpr std::array<std::string_view, 6> kNullRefusedKeys = {"use",  "useMode", "sort",
                                                              "vn3", "availabilityStatus", "descriptionLinksTo"};

// Each item must be one letter from "A" to "W", used once: ["A", "C"] passes, while ["A", "C",
// "A"] fails at the third item and ["AB"] at the first. An empty list passes.
bool vn3_filter_is_valid(const Vn3Filter& filter) {
  if (filter.state && !is_one_of(*filter.state, kVn3States)) return false;
  // One flag per letter; "W" minus "A" is 22, the last index.
  std::array<bool, 23> seen{};
  for (const auto& item : filter.items) {
    if (item.size() != 1 || item[0] < 'A' || item[0] > 'W') return false;
    bool& was = seen[static_cast<std::size_t>(item[0] - 'A')];
    if (was) return false;
    was = true;
  }
  return true;
}

// Rules 3 to 14 on a read query.
bool query_values_are_valid(const Query& q) {
  const std::string& version = q.schema_version;
  if (version != "0.1" && version != "0.2" && version != "0.3") return false;
  // Fields are tied to versions: "use" and "useMode" need "0.2", "sort" and "vn3" need "0.3", and
  // "0.1" takes none of the four.
  if (version != "0.2" && (q.use || q.use_mode)) return false;
  if (version == "0.3") {
    if (q.sort && !is_one_of(*q.sort, kSortKeys)) return false;
  } else if (q.sort || q.vn3) {
    return false;
  }
  if (q.vn3 && !vn3_filter_is_valid(*q.vn3)) return false;
  if (q.use && !find_terms_preset(shared_terms_presets(), *q.use)) return false;
  // A mode without a "use" to apply to is refused, even when the mode itself is a known one.
  if (q.use_mode && (!q.use || (*q.use_mode != "all" && *q.use_mode != "available"))) return false;
  if (!is_one_of(q.source, kSources) || !is_one_of(q.state, kStates)) return false;
  if (q.limit < 1 || q.limit > 200 || q.offset > kMaxListOffset) return false;
  // Lengths count code points, not bytes, so 1000 characters of three bytes each still pass.
  if (common::code_point_count(q.text) > 1000) return false;
  // An empty category is refused, while an absent one is fine.
  if (q.source_category) {
    const std::size_t length = common::code_point_count(*q.source_category);
    if (length < 1 || length > 200) return false;
  }
  if (q.description_links_to && !is_booth_key_with_digits(*q.description_links_to)) return false;
  if (q.availability_status && !is_one_of(*q.availability_status, kAvailability)) return false;
  return true;
}

}  // namespace detail_library_query

KIV_JSON_RECORD(Vn3Filter, detail_library_query::kVn3Filter)
KIV_JSON_RECORD(Query, detail_library_query::kQuery)
KIV_JSON_RECORD(ProductFilesRequest, detail_library_query::kProductFilesRequest)

bool is_booth_key_with_digits(std::string_view text) {
  constexpr std::string_view kPrefix = "booth:";
  // The size test refuses a bare "booth:", which the digit test alone would accept because all_of
  // is true for an empty range.
  if (text.size() <= kPrefix.size() || !text.starts_with(kPrefix)) return false;
  return std::all_of(text.begin() + kPrefix.size(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The null check looks at the raw object before the reading, since an optional member has no
// separate state for an explicit null.
Result<CheckedQuery, Code> check_library_query(const json::Value& params) {
  using namespace detail_library_query;
  CheckedQuery checked;
  if (params.is_object()) {
    for (std::string_view key : kNullRefusedKeys) {
      auto found = params.find(std::string(key));
      if (found != params.end() && found->is_null()) return Err(Code("invalid_params"));
    }
    // Copied as it stands, so the caller can tell a null category (raw value set, query value
    // empty) from a missing key (both empty).
    if (auto raw = params.find("sourceCategory"); raw != params.end()) checked.raw_source_category = *raw;
  }
  auto read = json::from_value<Query>(params);
  if (!read) return Err(Code("invalid_params"));
  checked.query = std::move(read).value();
  // In the array form null is how a value is left unset, so only a text
  // filters there.
  if (params.is_array() && checked.query.source_category) {
    checked.raw_source_category = json::Value(*checked.query.source_category);
  }
  if (!query_values_are_valid(checked.query)) return Err(Code("invalid_params"));
  return checked;
}

// The record is moved out once both values have passed; the version rule here is separate from the
// list query's and takes "0.1" alone.
Result<ProductFilesRequest, Code> check_product_files_request(const json::Value& params) {
  auto read = json::from_value<ProductFilesRequest>(params);
  if (!read) return Err(Code("invalid_params"));
  if (read->schema_version != "0.1" || !is_booth_key_with_digits(read->product_id)) return Err(Code("invalid_params"));
  return std::move(read).value();
}

// Returns copies, so the caller may keep or change the list without touching the shared presets.
std::vector<std::string> list_terms_preset_ids() {
  std::vector<std::string> ids;
  for (const auto& preset : shared_terms_presets()) ids.push_back(preset.id);
  return ids;
}

}  // namespace kiv::acquisition::library_view
