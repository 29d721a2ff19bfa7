/*
 * Turns stored product rows into the catalog's status, list and detail values, and parses the
 * parameters that select a page. The list entry points share list_products, which steps one SELECT
 * under the store's lock, tests each row through views into the statement and builds owned
 * summaries for the requested window. A detail read copies its row out first and parses the JSON
 * columns once the lock is released. Both paths share the helpers for text lists, price pairs and
 * availability. They differ on damaged subproducts: the list drops the high price, a detail read
 * fails.
 */
#include "zov-store/catalog.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

namespace {

// ------------------------------------------------------------ status

ZovResult<CatalogStatusResult> read_status_locked(sqlite::Connection& connection) {
  // A missing "catalog_updated_seq" row is no error: revision number and health then keep their
  // defaults. Text in that row that is not a signed decimal does fail the read.
  CatalogStatusResult status;
  {
    // The inner block ends this statement before the next one is prepared, and frees the names
    // select and row for use again below.
    KIV_TRY(auto select,
            connection.prepare("SELECT value FROM zov_meta WHERE key = 'catalog_updated_seq'"));
    KIV_TRY(const bool row, select.step());
    if (row) {
      KIV_TRY(std::string text, select.column_text(0));
      auto seq = parse_signed_decimal(text);
      if (!seq) return Err(ZovStoreError::corrupt_value("catalog_updated_seq", std::move(text)));
      status.revision.catalog_updated_seq = *seq;
      status.health = CatalogHealth::Ok;
    }
  }
  KIV_TRY(auto select, connection.prepare("SELECT value FROM zov_meta WHERE key = 'format_version'"));
  KIV_TRY(const bool row, select.step());
  if (!row) return Err(ZovStoreError::unsupported_format("missing"));
  KIV_TRY(status.revision.dataset_revision, select.column_text(0));
  return status;
}

// ------------------------------------------------------------ params

using ParamResult = Result<CatalogListFilter, CatalogListParamError>;

CatalogListParamError invalid(std::string_view name, std::string message) {
  return CatalogListParamError{CatalogListParamError::Kind::Invalid, std::string(name),
                               std::move(message)};
}

// The match is exact and case-sensitive, so "Bought" is refused.
bool is_catalog_library_type(std::string_view text) {
  return text == "bought" || text == "gifts" || text == "free_downloads";
}

// A signed 64-bit integer written without fraction or exponent.
std::optional<std::int64_t> json_i64(const json::Value& value) {
  // The JSON library's is_number_integer is true for unsigned values as well, so those are taken
  // first: 9223372036854775808 is held as unsigned and would come out negative from the signed get
  // below.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// ------------------------------------------------------------ rows

// One listed row, its texts pointing into the statement's current row.
struct ListRowView {
  std::string_view product_id;
  std::optional<std::string_view> title;
  std::optional<std::string_view> price_amount;
  std::optional<std::string_view> price_currency;
  std::optional<std::string_view> image_urls;
  std::optional<std::string_view> availability;
  std::optional<std::string_view> library_type;
  std::int64_t imported_artifacts = 0;
  std::optional<std::string_view> shop_name;
  std::optional<std::string_view> variant_name;
  std::optional<std::string_view> subproducts;
};

// The mappings are counted in one pass over their table and joined by
// product, not counted again for every product: without an index on the
// mappings' product a count per product reads the whole table each time.
constexpr const char* kListStatement =
    "SELECT p.product_id, p.title, p.price_amount, p.price_currency, "
    "p.image_urls, p.availability, p.library_type, "
    "COALESCE(m.mapped, 0) AS imported_artifacts, "
    "p.shop_name, p.variant_name, p.subproducts "
    "FROM products p LEFT JOIN (SELECT product_id, COUNT(*) AS mapped FROM artifact_mappings "
    "GROUP BY product_id) m ON m.product_id = p.product_id "
    "WHERE p.status = 'complete' "
    "ORDER BY p.product_id";
// Has the same columns in the same positions as kListStatement, with a constant 0 in place of the
// count, so that read_list_row serves both.
constexpr const char* kUncountedListStatement =
    "SELECT p.product_id, p.title, p.price_amount, p.price_currency, "
    "p.image_urls, p.availability, p.library_type, 0 AS imported_artifacts, "
    "p.shop_name, p.variant_name, p.subproducts "
    "FROM products p WHERE p.status = 'complete' ORDER BY p.product_id";

// Reads by position, so a column added to or moved in either list statement must be changed here
// too. The views last only until the statement is stepped again; whatever outlives the row has to
// be copied.
sqlite::SqlResult<ListRowView> read_list_row(const sqlite::Statement& s) {
  ListRowView row;
  KIV_TRY(row.product_id, s.column_text_view(0));
  KIV_TRY(row.title, s.column_optional_text_view(1));
  KIV_TRY(row.price_amount, s.column_optional_text_view(2));
  KIV_TRY(row.price_currency, s.column_optional_text_view(3));
  KIV_TRY(row.image_urls, s.column_optional_text_view(4));
  KIV_TRY(row.availability, s.column_optional_text_view(5));
  KIV_TRY(row.library_type, s.column_optional_text_view(6));
  KIV_TRY(row.imported_artifacts, s.column_int64(7));
  KIV_TRY(row.shop_name, s.column_optional_text_view(8));
  KIV_TRY(row.variant_name, s.column_optional_text_view(9));
  KIV_TRY(row.subproducts, s.column_optional_text_view(10));
  return row;
}

std::optional<std::string> copy(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The conditions are joined by "and", and an absent one lets every row pass. The needle must
// already be in ASCII lower case, because only the row's side is folded here.
bool catalog_row_matches_filter(const ListRowView& row, const CatalogListFilter& filter,
                                const std::optional<std::string>& needle) {
  if (needle) {
    // A product without a title can still be found by its id.
    const bool hit = common::contains_lowered_ascii(row.product_id, *needle) ||
                     (row.title && common::contains_lowered_ascii(*row.title, *needle));
    if (!hit) return false;
  }
  // The class is worked out from the stored text for each row, so a filter for Unknown also keeps
  // products whose availability is NULL or not recognised.
  if (filter.availability_status &&
      classify_availability(row.availability) != *filter.availability_status) {
    return false;
  }
  // A product with no library type fails every library filter.
  if (filter.library_type && (!row.library_type || *row.library_type != *filter.library_type)) {
    return false;
  }
  return true;
}

// A stored list of texts: NULL is empty; text that is not one JSON value is
// corrupt with the stored text, anything but an array of strings corrupt
// with the product id.
ZovResult<std::vector<std::string>> read_stored_json_list(std::string_view label,
                                                          const std::optional<std::string_view>& text,
                                                          std::string_view product_id) {
  std::vector<std::string> out;
  if (!text) return out;
  auto parsed = json::parse(*text);
  if (!parsed) return Err(ZovStoreError::corrupt_value(label, std::string(*text)));
  if (!parsed->is_array()) return Err(ZovStoreError::corrupt_value(label, std::string(product_id)));
  out.reserve(parsed->size());
  // The parsed value is local and not const, so its strings are moved out instead of copied. The
  // type test has to come first because get_ref throws on a mismatch. For example, ["a",1] is
  // refused as a whole, not shortened to "a".
  for (auto& element : *parsed) {
    if (!element.is_string()) {
      return Err(ZovStoreError::corrupt_value(label, std::string(product_id)));
    }
    out.push_back(std::move(element.get_ref<std::string&>()));
  }
  return out;
}

// Both present: a price; both absent: none; one of them: corrupt.
ZovResult<std::optional<CatalogPrice>> read_price_pair(const std::optional<std::string_view>& amount,
                                                       const std::optional<std::string_view>& currency,
                                                       std::string_view label,
                                                       std::string_view product_id) {
  if (!amount && !currency) return std::optional<CatalogPrice>();
  if (!amount || !currency) return Err(ZovStoreError::corrupt_value(label, std::string(product_id)));
  // No high price is set here; the product list may add one afterwards, while a detail leaves it
  // absent.
  return std::optional<CatalogPrice>(CatalogPrice{std::string(*amount), std::string(*currency), {}});
}

// The highest subproduct price text, when it differs from the product's own
// amount. A damaged subproducts text leaves it absent.
std::optional<std::string> highest_subproduct_price(std::string_view subproducts,
                                                    std::string_view amount) {
  auto parsed = json::parse(subproducts);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // Points into the parsed array, which must therefore stay alive and unchanged until the text is
  // copied at the return.
  const std::string* best = nullptr;
  double best_value = 0;
  for (const auto& element : *parsed) {
    if (!element.is_object()) continue;
    auto member = element.find("price_amount");
    // Elements without a textual price are passed over, so one odd subproduct does not hide the
    // prices of the others.
    if (member == element.end() || !member->is_string()) continue;
    const std::string& candidate = member->get_ref<const std::string&>();
    const double value = parse_price_amount(candidate);
    // The first candidate is taken whatever its value, even 0, and an equal later one does not
    // replace it. With "500", "1,200" and "800" the values are 500, 1200 and 800, and the text
    // "1,200" is returned as stored.
    if (best == nullptr || value > best_value) {
      best = &candidate;
      best_value = value;
    }
  }
  // This compares texts, not numbers: a best of "1,000" counts as different from an amount of
  // "1000".
  if (best == nullptr || *best == amount) return std::nullopt;
  return *best;
}

// Fills `summary` (a fresh element of the result list, so that no finished
// summary is moved again).
ZovResult<void> build_catalog_product_summary(const ListRowView& row,
                                              CatalogProductSummary& summary) {
  // The two steps that can fail are this one and the price pair. On failure the summary is left
  // partly filled, and the caller has to discard it.
  KIV_TRY(summary.image_urls, read_stored_json_list("image_urls", row.image_urls, row.product_id));
  summary.product_id = std::string(row.product_id);
  summary.title = copy(row.title);
  summary.library_type = copy(row.library_type);
  summary.shop_name = copy(row.shop_name);
  summary.variant_name = copy(row.variant_name);
  // The 64-bit count is limited before it is narrowed: 5000000000 becomes 4294967295 and a
  // negative count becomes 0, where a plain cast would wrap.
  summary.imported_artifacts = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
      row.imported_artifacts, 0, std::numeric_limits<std::uint32_t>::max()));
  KIV_TRY(summary.price,
          read_price_pair(row.price_amount, row.price_currency, "price pair", row.product_id));
  // A product without a price of its own gets no high price either, even when its subproducts have
  // prices.
  if (summary.price && row.subproducts) {
    summary.price->high = highest_subproduct_price(*row.subproducts, summary.price->amount);
  }
  // The first stored image serves as the main one; with an empty list the single image stays
  // unset.
  if (!summary.image_urls.empty()) summary.image_url = summary.image_urls.front();
  summary.availability_raw = copy(row.availability);
  summary.availability_status = classify_availability(row.availability);
  return ok;
}

// A page of at most this many entries is reserved in advance.
constexpr std::uint64_t kPageReserve = 200;

// Goes through every row even after the page is full, because the total has to count all matches
// and each row has to prove readable. Row order comes from the statement's ORDER BY, which keeps
// the pages of an unchanged catalog consistent with each other.
ZovResult<CatalogListResult> list_products(ZovStore& store, const CatalogListFilter& filter,
                                           const char* statement = kListStatement) {
  std::optional<std::string> needle;
  // Lowered once here, before the lock is taken, as the row filter expects.
  if (filter.text) needle = common::to_ascii_lower(*filter.text);
  auto locked = store.lock();
  KIV_TRY(auto select, locked->prepare(statement));
  CatalogListResult result;
  // The unpaged lists pass a limit of 9223372036854775807, and reserving that many entries would
  // throw, so larger limits let the vector grow as needed.
  if (filter.limit <= kPageReserve) result.entries.reserve(filter.limit);
  std::uint64_t kept = 0;
  // A conversion failure only counts once every row has been read: a row
  // that cannot be read fails the list first, wherever it stands.
  std::optional<ZovStoreError> conversion_failure;
  for (;;) {
    KIV_TRY(const bool more, select.step());
    if (!more) break;
    KIV_TRY(const ListRowView row, read_list_row(select));
    if (!catalog_row_matches_filter(row, filter, needle)) continue;
    // The index counts matching rows, not rows read. With offset 100 and limit 50, matches 100 to
    // 149 are built and the rest only counted.
    const std::uint64_t index = kept++;
    // The offset is compared first so that the unsigned subtraction cannot wrap, and subtracting
    // avoids forming offset plus limit, which could overflow. After a conversion failure rows are
    // still read and filtered, but no longer built.
    if (conversion_failure || index < filter.offset || index - filter.offset >= filter.limit) {
      continue;
    }
    auto built = build_catalog_product_summary(row, result.entries.emplace_back());
    if (!built) {
      // Removes the half-filled element that emplace_back just added. The first failure is the one
      // kept, since no later row is built.
      result.entries.pop_back();
      conversion_failure = std::move(built).error();
    }
  }
  if (conversion_failure) return Err(std::move(*conversion_failure));
  result.total = static_cast<std::int64_t>(kept);
  return result;
}

// ------------------------------------------------------------ detail

struct DetailRow {
  // Owned texts, unlike ListRowView, because they are used after the statement and the lock are
  // gone.
  std::optional<std::string> title, price_amount, price_currency, image_urls, availability,
      description, shop_name, shop_url, library_type, variant_name, source_published_at,
      age_restriction;
  bool adult = false;
  std::optional<std::string> video_urls, source_category, subproducts;
};

// The result points into the argument, so the caller must keep that string alive and unmodified
// while using it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A member of the wrong type is treated like a missing one: {"name":5} has no name, and an element
// that is not an object has no members at all.
std::optional<std::string> string_member(const json::Value& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  auto member = element.find(key);
  if (member == element.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// An element that is not an object gives a subproduct with no texts, no price and Unknown
// availability, not an error. Half a price does fail: in
// {"price_amount":500,"price_currency":"JPY"} the amount is a number, so it counts as absent
// beside a present currency.
ZovResult<CatalogSubproduct> build_catalog_subproduct(const json::Value& element,
                                                      std::string_view product_id) {
  CatalogSubproduct sub;
  const auto amount = string_member(element, "price_amount");
  const auto currency = string_member(element, "price_currency");
  sub.availability_raw = string_member(element, "availability");
  sub.variation_id = string_member(element, "variation_id");
  sub.name = string_member(element, "name");
  KIV_TRY(sub.price,
          read_price_pair(view(amount), view(currency), "subproduct price pair", product_id));
  sub.availability_status = classify_availability(view(sub.availability_raw));
  return sub;
}

}  // namespace

ZovResult<CatalogStatusResult> read_catalog_status(ZovStore& store) {
  auto locked = store.lock();
  return read_status_locked(locked.connection());
}

Result<CatalogListFilter, CatalogListParamError> read_catalog_list_params(
    const json::Value& params) {
  if (!params.is_object()) return Err(invalid("params", "expected an object"));
  static constexpr std::array<std::string_view, 5> kKeys = {"text", "limit", "offset",
                                                            "libraryType", "availabilityStatus"};
  for (auto it = params.begin(); it != params.end(); ++it) {
    bool known = false;
    for (std::string_view key : kKeys) known = known || it.key() == key;
    if (!known) {
      return Err(CatalogListParamError{CatalogListParamError::Kind::UnknownKey, it.key(), {}});
    }
  }
  // Starts from the defaults, so keys left out mean limit 50, offset 0 and no conditions.
  CatalogListFilter filter;
  // Null means the same as leaving the key out, but an empty string is refused.
  if (auto text = params.find("text"); text != params.end() && !text->is_null()) {
    if (!text->is_string()) return Err(invalid("text", "expected a string or null"));
    const auto& value = text->get_ref<const std::string&>();
    if (value.empty()) return Err(invalid("text", "minLength 1"));
    filter.text = value;
  }
  if (auto status = params.find("availabilityStatus");
      status != params.end() && !status->is_null()) {
    if (!status->is_string()) return Err(invalid("availabilityStatus", "expected a string or null"));
    const auto& value = status->get_ref<const std::string&>();
    // The names are case-sensitive; "Available" ends in the error below, which repeats the given
    // value.
    if (value == "available") {
      filter.availability_status = AvailabilityStatus::Available;
    } else if (value == "unavailable") {
      filter.availability_status = AvailabilityStatus::Unavailable;
    } else if (value == "unknown") {
      filter.availability_status = AvailabilityStatus::Unknown;
    } else {
      return Err(invalid("availabilityStatus", value + " is outside the stable enum"));
    }
  }
  // Null is not accepted here or for the offset: json_i64 finds no integer in it, so the parameter
  // is refused. The same goes for 50.0, which is a float.
  if (auto limit = params.find("limit"); limit != params.end()) {
    const auto value = json_i64(*limit);
    if (!value) return Err(invalid("limit", "expected an integer"));
    // The upper bound equals kPageReserve, so a page requested through these parameters always has
    // its entries reserved. The check also makes the cast to unsigned exact.
    if (*value < 1 || *value > 200) return Err(invalid("limit", "out of range 1\u2013200"));
    filter.limit = static_cast<std::uint64_t>(*value);
  }
  if (auto offset = params.find("offset"); offset != params.end()) {
    const auto value = json_i64(*offset);
    if (!value) return Err(invalid("offset", "expected an integer"));
    // Tested before the cast, which would turn -1 into 18446744073709551615 and give an empty page
    // instead of an error.
    if (*value < 0) return Err(invalid("offset", "must not be negative"));
    filter.offset = static_cast<std::uint64_t>(*value);
  }
  if (auto type = params.find("libraryType"); type != params.end() && !type->is_null()) {
    if (!type->is_string()) return Err(invalid("libraryType", "must be bought|gifts|free_downloads"));
    const auto& value = type->get_ref<const std::string&>();
    // Unlike "text", an empty library type is accepted and means no filter.
    if (!value.empty()) {
      if (!is_catalog_library_type(value)) {
        return Err(invalid("libraryType", "must be bought|gifts|free_downloads"));
      }
      filter.library_type = value;
    }
  }
  return filter;
}

ZovResult<CatalogListResult> list_catalog_products(ZovStore& store,
                                                   const CatalogListFilter& filter) {
  return list_products(store, filter);
}

namespace {

// Uses the paged reader with a limit no table can reach, so the unpaged lists follow the same
// order and fail on the same damaged values as a page does. The total is dropped.
ZovResult<std::vector<CatalogProductSummary>> list_every_product(ZovStore& store, const char* statement) {
  CatalogListFilter everything;
  everything.limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  KIV_TRY(CatalogListResult page, list_products(store, everything, statement));
  return std::move(page.entries);
}

}  // namespace

ZovResult<std::vector<CatalogProductSummary>> list_all_catalog_products(ZovStore& store) {
  return list_every_product(store, kListStatement);
}

ZovResult<std::vector<CatalogProductSummary>> list_all_catalog_products_uncounted(ZovStore& store) {
  return list_every_product(store, kUncountedListStatement);
}

ZovResult<std::optional<CatalogProductDetail>> read_catalog_product_detail(
    ZovStore& store, std::string_view product_id) {
  // Declared outside the block so that the copied row survives it; the lock is held just for the
  // query and the copying, not for the JSON parsing below.
  DetailRow row;
  {
    auto locked = store.lock();
    KIV_TRY(auto select,
            locked.cached("SELECT title, price_amount, price_currency, image_urls, "
                          "availability, description, shop_name, shop_url, "
                          "library_type, variant_name, source_published_at, "
                          "age_restriction, COALESCE(adult, 0) AS adult, video_urls, "
                          "source_category, subproducts "
                          "FROM products "
                          "WHERE product_id = ?1 AND status = 'complete'"));
    KIV_TRY_VOID(select->bind(1, product_id));
    KIV_TRY(const bool found, select->step());
    // An unknown id and a product that is not complete both give a successful empty result, so a
    // caller cannot tell them apart.
    if (!found) return std::optional<CatalogProductDetail>();
    // The positions follow the SELECT list above, and both must be changed together.
    KIV_TRY(row.title, select->column_optional_text(0));
    KIV_TRY(row.price_amount, select->column_optional_text(1));
    KIV_TRY(row.price_currency, select->column_optional_text(2));
    KIV_TRY(row.image_urls, select->column_optional_text(3));
    KIV_TRY(row.availability, select->column_optional_text(4));
    KIV_TRY(row.description, select->column_optional_text(5));
    KIV_TRY(row.shop_name, select->column_optional_text(6));
    KIV_TRY(row.shop_url, select->column_optional_text(7));
    KIV_TRY(row.library_type, select->column_optional_text(8));
    KIV_TRY(row.variant_name, select->column_optional_text(9));
    KIV_TRY(row.source_published_at, select->column_optional_text(10));
    KIV_TRY(row.age_restriction, select->column_optional_text(11));
    // COALESCE in the query turns a NULL into 0, so an unset flag reads as false; any other number
    // than 0 is true.
    KIV_TRY(const std::int64_t adult, select->column_int64(12));
    row.adult = adult != 0;
    KIV_TRY(row.video_urls, select->column_optional_text(13));
    KIV_TRY(row.source_category, select->column_optional_text(14));
    KIV_TRY(row.subproducts, select->column_optional_text(15));
  }

  CatalogProductDetail detail;
  // The order of these conversions decides which error is reported when several values are
  // damaged: images, videos, subproducts, then the price pair.
  KIV_TRY(detail.image_urls, read_stored_json_list("image_urls", view(row.image_urls), product_id));
  KIV_TRY(detail.video_urls, read_stored_json_list("video_urls", view(row.video_urls), product_id));
  if (row.subproducts) {
    auto parsed = json::parse(*row.subproducts);
    // Text that does not parse is reported with the stored text itself, while valid JSON of the
    // wrong shape is reported with the product id.
    if (!parsed) return Err(ZovStoreError::corrupt_value("subproducts", *row.subproducts));
    if (!parsed->is_array()) {
      return Err(ZovStoreError::corrupt_value("subproducts", std::string(product_id)));
    }
    for (const auto& element : *parsed) {
      KIV_TRY(CatalogSubproduct sub, build_catalog_subproduct(element, product_id));
      detail.subproducts.push_back(std::move(sub));
    }
  }
  KIV_TRY(detail.price, read_price_pair(view(row.price_amount), view(row.price_currency),
                                        "price pair", product_id));
  detail.product_id = std::string(product_id);
  detail.title = std::move(row.title);
  if (!detail.image_urls.empty()) detail.image_url = detail.image_urls.front();
  // Must run before the next line, which moves the text away.
  detail.availability_status = classify_availability(view(row.availability));
  detail.availability_raw = std::move(row.availability);
  detail.description = std::move(row.description);
  detail.shop_name = std::move(row.shop_name);
  detail.shop_url = std::move(row.shop_url);
  detail.age_restriction = std::move(row.age_restriction);
  detail.adult = row.adult;
  detail.source_category = std::move(row.source_category);
  detail.library_type = std::move(row.library_type);
  detail.source_published_at = std::move(row.source_published_at);
  detail.variant_name = std::move(row.variant_name);
  return std::optional<CatalogProductDetail>(std::move(detail));
}

// A missing text is Unknown, and so is any word outside the two lists below, so a new source word
// never counts as available by accident.
AvailabilityStatus classify_availability(const std::optional<std::string_view>& text) {
  if (!text) return AvailabilityStatus::Unknown;
  std::string_view token = *text;
  // A text ending in "/InStock" is cut to "InStock" and then folded to "instock". A text without a
  // slash is used whole, and one ending in a slash leaves an empty token, which is Unknown.
  if (const auto slash = token.rfind('/'); slash != std::string_view::npos) {
    token.remove_prefix(slash + 1);
  }
  const std::string folded = common::to_ascii_lower(common::trim_white_space(token));
  // "available" and "sold_out" are the words an item page gives each variation.
  if (folded == "instock" || folded == "instoreonly" || folded == "limitedavailability" || folded == "available") {
    return AvailabilityStatus::Available;
  }
  if (folded == "soldout" || folded == "outofstock" || folded == "discontinued" || folded == "sold_out") {
    return AvailabilityStatus::Unavailable;
  }
  return AvailabilityStatus::Unknown;
}

// Works on a cleaned copy: "-1,234.50" loses its comma, then its sign, is read as 1234.5 and
// returned as -1234.5. A result of 0 can mean either a real zero or text that is no number.
double parse_price_amount(std::string_view text) {
  static constexpr std::string_view kFullwidthYen = "\xEF\xBF\xA5";  // U+FFE5
  std::string cleaned;
  cleaned.reserve(text.size());
  // The step differs by case, one byte or the three bytes of the sign, so the loop header does not
  // advance. substr stops at the end of the text, so a cut-off sequence there is kept as ordinary
  // bytes.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ',') {
      ++i;
    } else if (text.substr(i, kFullwidthYen.size()) == kFullwidthYen) {
      i += kFullwidthYen.size();
    } else {
      cleaned.push_back(text[i++]);
    }
  }
  // A view into cleaned, which must not change from here on.
  std::string_view body = common::trim_white_space(cleaned);
  bool negative = false;
  // from_chars does not accept a leading plus, so the sign is taken off by hand. Just one is
  // removed: "--5" leaves "-5", which the first-character test below turns into 0.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const std::string word = common::to_ascii_lower(body);
  const double sign = negative ? -1.0 : 1.0;
  // These words are matched before the first-character test, which would otherwise return 0 for
  // them.
  if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Only digits and a point may begin a number: this keeps out hexadecimal
  // and "nan(...)" forms, which the float parser would take.
  if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) {
    return 0;
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole text must be used, so "12abc" gives 0 and not 12. This can stand before the look at
  // ec because on a range error from_chars still points past the complete number.
  if (end != body.data() + body.size()) return 0;
  // from_chars leaves value unchanged on a range error, hence the second conversion, which needs a
  // terminated string. "1e999" becomes infinity here.
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero, as a decimal reader rounds.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return 0;
  }
  return sign * value;
}

}  // namespace kiv::zov_store
