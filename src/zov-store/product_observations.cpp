/*
 * Turns a parsed product page into database rows and keeps the derived search text and change
 * counter in step with them. Recording runs in a fixed order: the rules are checked and the lists
 * encoded before the store is locked, then one transaction merges the row, reads it back to
 * rebuild its search text, notes the library membership and raises the counter. The read-back is
 * needed because the merge can keep older column values that the observation itself lacks.
 * Downloadable entries have their own upsert, and the library type lookup turns failures into an
 * empty result instead of reporting them.
 */
#include "zov-store/product_observations.hpp"

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

namespace {

// Names the counter in the error for an unreadable value only; the SQL texts below spell the same
// key themselves, so a renamed key must change in each of them.
constexpr std::string_view kSeqField = "catalog_updated_seq";

// The match is exact and case-sensitive, so "Bought" and an empty string are both refused.
bool is_library_type(std::string_view text) {
  return text == "bought" || text == "gifts" || text == "free_downloads";
}

// The rules in the order they are checked; the first that fails is reported.
std::optional<std::string_view> refusal_of(const ProductObservation& o) {
  // An absent type passes: the merge then keeps the stored one and no membership row is written.
  if (o.library_type && !is_library_type(*o.library_type)) {
    return "library_type must be bought|gifts|free_downloads or null";
  }
  // The two ids must agree as text, not as numbers: native id "123" needs "booth:123", and
  // "booth:0123" is refused beside it.
  if (!is_ascii_digits(o.native_product_id) || o.product_id != "booth:" + o.native_product_id) {
    return "product identity must be booth:<native digits> with both parts agreeing";
  }
  if (common::is_blank(o.source_url)) return "source url";
  if (!is_sha256_digest_any_case(o.content_hash)) return "content hash must be sha256:<64 hex>";
  if (common::is_blank(o.observed_at) || common::is_blank(o.processor_version)) {
    return "observed_at and processor_version are required evidence";
  }
  // The merge fills amount and currency from the stored row separately. A lone new amount of 10
  // over a stored 500 JPY would become 10 JPY, a price nobody observed, so half a pair is refused.
  if (o.price_amount.has_value() != o.price_currency.has_value()) {
    return "price amount and currency are admitted or rejected as a pair";
  }
  for (const auto& sub : o.subproducts) {
    // Presence alone is compared, so an empty string counts as a value here. One bad variation
    // refuses the whole observation.
    if (sub.price_amount.has_value() != sub.price_currency.has_value()) {
      return "subproduct price amount and currency are admitted or rejected as a pair";
    }
  }
  return std::nullopt;
}

// Absence becomes JSON null, while an empty string stays a string, so the two remain distinct in
// the stored text.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Each object carries the same five keys even when a value is absent. No subproducts gives an
// empty array, whose length 0 is what the merge compares with the stored list.
ZovResult<std::string> encode_subproducts(const std::vector<SubproductObservation>& subproducts) {
  json::Value array = json::Value::array();
  for (const auto& sub : subproducts) {
    json::Value object = json::Value::object();
    object["variation_id"] = optional_text(sub.variation_id);
    object["name"] = optional_text(sub.name);
    object["price_amount"] = optional_text(sub.price_amount);
    object["price_currency"] = optional_text(sub.price_currency);
    object["availability"] = optional_text(sub.availability);
    array.push_back(std::move(object));
  }
  return encode_json_column(array);
}

// Appends the words of one text to those already in the output. The word state starts afresh on
// each call, so the end of one text and the start of the next never fuse: "Foo  bar " followed by
// "Baz" gives "Foo bar Baz".
void append_words(std::u32string& out, std::string_view text) {
  bool in_word = false;
  for (char32_t cp : common::decode_utf8_lossy(text)) {
    if (common::is_white_space(cp)) {
      in_word = false;
      continue;
    }
    // The separator is written before a word, not after it, and not before the very first one, so
    // the result has no leading or trailing space.
    if (!in_word && !out.empty()) out.push_back(U' ');
    in_word = true;
    out.push_back(cp);
  }
}

// COALESCE falls back to the stored value only for NULL, so an empty string does replace stored
// text. A list replaces the stored one when it is at least as long: 2 images over 3 keep the old
// 3, while 3 over 3 take the new ones; a NULL list counts as 0. Status, source address, hash,
// times, run id and missing fields are overwritten outright, even a run id by NULL. The times are
// not compared, so the observation recorded last wins even if it was observed earlier.
constexpr const char* kUpsertProduct =
    "INSERT INTO products(product_id, native_product_id, library_type, variant_name, "
    "source_url, final_url, status, source_locale, source_category, title, description, "
    "age_restriction, adult, availability, price_amount, price_currency, shop_name, shop_url, "
    "image_urls, video_urls, subproducts, search_text_normalized, source_published_at, "
    "content_hash, observed_at, run_id, processor_version, missing_fields) "
    "VALUES (?1, ?2, ?27, ?28, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26) "
    "ON CONFLICT(product_id) DO UPDATE SET "
    "native_product_id = excluded.native_product_id, "
    "library_type = COALESCE(excluded.library_type, products.library_type), "
    "variant_name = COALESCE(excluded.variant_name, products.variant_name), "
    "source_url = excluded.source_url, "
    "final_url = COALESCE(excluded.final_url, products.final_url), "
    "status = excluded.status, "
    "source_locale = COALESCE(excluded.source_locale, products.source_locale), "
    "source_category = COALESCE(excluded.source_category, products.source_category), "
    "title = COALESCE(excluded.title, products.title), "
    "description = COALESCE(excluded.description, products.description), "
    "age_restriction = COALESCE(excluded.age_restriction, products.age_restriction), "
    "adult = CASE WHEN excluded.missing_fields LIKE '%adult_badge%' THEN products.adult "
    "ELSE excluded.adult END, "
    "availability = COALESCE(excluded.availability, products.availability), "
    "price_amount = COALESCE(excluded.price_amount, products.price_amount), "
    "price_currency = COALESCE(excluded.price_currency, products.price_currency), "
    "shop_name = COALESCE(excluded.shop_name, products.shop_name), "
    "shop_url = COALESCE(excluded.shop_url, products.shop_url), "
    "image_urls = CASE WHEN COALESCE(json_array_length(excluded.image_urls), 0) >= "
    "COALESCE(json_array_length(products.image_urls), 0) THEN excluded.image_urls "
    "ELSE products.image_urls END, "
    "video_urls = CASE WHEN COALESCE(json_array_length(excluded.video_urls), 0) >= "
    "COALESCE(json_array_length(products.video_urls), 0) THEN excluded.video_urls "
    "ELSE products.video_urls END, "
    "subproducts = CASE WHEN COALESCE(json_array_length(excluded.subproducts), 0) >= "
    "COALESCE(json_array_length(products.subproducts), 0) THEN excluded.subproducts "
    "ELSE products.subproducts END, "
    "search_text_normalized = excluded.search_text_normalized, "
    "source_published_at = COALESCE(excluded.source_published_at, products.source_published_at), "
    "content_hash = excluded.content_hash, "
    "observed_at = excluded.observed_at, "
    "run_id = excluded.run_id, "
    "processor_version = excluded.processor_version, "
    "missing_fields = excluded.missing_fields";

// JSON texts of the four list columns, encoded ahead of the transaction so that an encoding
// failure returns before the database is touched.
struct EncodedLists {
  std::string image_urls;
  std::string video_urls;
  std::string subproducts;
  std::string missing_fields;
};

// The positions must match the numbered parameters of kUpsertProduct, not the order of its column
// list. The first bind that fails ends the function with its error.
sqlite::SqlResult<void> bind_observation(sqlite::Statement& s, const ProductObservation& o,
                                         const EncodedLists& lists,
                                         const std::string& search_text) {
  KIV_TRY_VOID(s.bind(1, o.product_id));
  KIV_TRY_VOID(s.bind(2, o.native_product_id));
  KIV_TRY_VOID(s.bind(3, o.source_url));
  KIV_TRY_VOID(s.bind(4, o.final_url));
  KIV_TRY_VOID(s.bind(5, o.status == ProductStatus::Complete ? "complete" : "missing"));
  KIV_TRY_VOID(s.bind(6, o.source_locale));
  KIV_TRY_VOID(s.bind(7, o.source_category));
  KIV_TRY_VOID(s.bind(8, o.title));
  KIV_TRY_VOID(s.bind(9, o.description));
  KIV_TRY_VOID(s.bind(10, o.age_restriction));
  // This value decides the flag of a new row; on an existing row the merge ignores it when the
  // missing fields name the adult badge.
  KIV_TRY_VOID(s.bind(11, std::int64_t{o.adult ? 1 : 0}));
  KIV_TRY_VOID(s.bind(12, o.availability));
  KIV_TRY_VOID(s.bind(13, o.price_amount));
  KIV_TRY_VOID(s.bind(14, o.price_currency));
  KIV_TRY_VOID(s.bind(15, o.shop_name));
  KIV_TRY_VOID(s.bind(16, o.shop_url));
  KIV_TRY_VOID(s.bind(17, lists.image_urls));
  KIV_TRY_VOID(s.bind(18, lists.video_urls));
  KIV_TRY_VOID(s.bind(19, lists.subproducts));
  KIV_TRY_VOID(s.bind(20, search_text));
  KIV_TRY_VOID(s.bind(21, o.source_published_at));
  KIV_TRY_VOID(s.bind(22, o.content_hash));
  KIV_TRY_VOID(s.bind(23, o.observed_at));
  KIV_TRY_VOID(s.bind(24, o.run_id));
  KIV_TRY_VOID(s.bind(25, o.processor_version));
  KIV_TRY_VOID(s.bind(26, lists.missing_fields));
  // Parameters 27 and 28 fill the third and fourth columns of the insert, so the numbering does
  // not follow the column order here.
  KIV_TRY_VOID(s.bind(27, o.library_type));
  KIV_TRY_VOID(s.bind(28, o.variant_name));
  return ok;
}

// Covers the observation alone, which is complete for a new row but may lack text that a merge
// keeps. The order of title, description, shop name and subproduct names must stay the same as in
// stored_search_text, or the two would build different texts for equal data.
std::string observation_search_text(const ProductObservation& o) {
  std::vector<std::string_view> parts;
  if (o.title) parts.push_back(*o.title);
  if (o.description) parts.push_back(*o.description);
  if (o.shop_name) parts.push_back(*o.shop_name);
  for (const auto& sub : o.subproducts) {
    if (sub.name) parts.push_back(*sub.name);
  }
  return build_search_text(parts);
}

// The search text of the row as stored after the merge.
ZovResult<std::string> stored_search_text(sqlite::Connection& connection,
                                          const std::string& product_id) {
  // A NULL subproducts column is read as an empty array, so the parse below has text to work on.
  KIV_TRY(auto select, connection.prepare(
                           "SELECT title,description,shop_name,COALESCE(subproducts,'[]') "
                           "FROM products WHERE product_id=?1"));
  KIV_TRY_VOID(select.bind(1, product_id));
  KIV_TRY(const bool row, select.step());
  // The caller has just upserted this product in the same transaction, so a missing row is an
  // error and not an empty result.
  if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const auto title, select.column_optional_text(0));
  KIV_TRY(const auto description, select.column_optional_text(1));
  KIV_TRY(const auto shop_name, select.column_optional_text(2));
  KIV_TRY(const std::string subproducts_text, select.column_text(3));
  KIV_TRY(const json::Value subproducts, parse_json_column(subproducts_text));
  if (!subproducts.is_array()) {
    return Err(ZovStoreError::json("stored subproducts are not a JSON array"));
  }
  // The parts are views into the strings and the JSON value above, which must therefore live until
  // the search text is built.
  std::vector<std::string_view> parts;
  if (title) parts.push_back(*title);
  if (description) parts.push_back(*description);
  if (shop_name) parts.push_back(*shop_name);
  for (const auto& element : subproducts) {
    if (!element.is_object()) {
      return Err(ZovStoreError::json("stored subproducts hold an element that is not an object"));
    }
    // A subproduct without a name is stored with a JSON null, so a null or absent name is skipped
    // and is no error.
    auto name = element.find("name");
    if (name != element.end() && name->is_string()) {
      parts.push_back(name->get_ref<const std::string&>());
    }
  }
  return build_search_text(parts);
}

}  // namespace

// Lower-casing runs once over the joined text. The parts "Foo  Bar", "" and " BAZ " give "foo bar
// baz": a blank part adds neither a word nor a space.
std::string build_search_text(const std::vector<std::string_view>& parts) {
  std::u32string words;
  for (std::string_view part : parts) append_words(words, part);
  return common::to_lower_full(common::encode_utf8(words));
}

ZovResult<std::int64_t> record_product_observation(ZovStore& store,
                                                   const ProductObservation& observation) {
  if (auto refusal = refusal_of(observation)) {
    return Err(ZovStoreError::invalid_observation(*refusal));
  }
  EncodedLists lists;
  KIV_TRY(lists.image_urls, encode_string_list(observation.image_urls));
  KIV_TRY(lists.video_urls, encode_string_list(observation.video_urls));
  KIV_TRY(lists.subproducts, encode_subproducts(observation.subproducts));
  KIV_TRY(lists.missing_fields, encode_string_list(observation.missing_fields));

  auto locked = store.lock();
  // An immediate transaction takes SQLite's write lock at its start, so no other connection can
  // write between the merge, the read-back and the counter's increment.
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<std::int64_t> {
    sqlite::Connection& connection = locked.connection();
    const std::string search_text = observation_search_text(observation);
    {
      KIV_TRY(auto upsert, connection.prepare(kUpsertProduct));
      KIV_TRY_VOID(bind_observation(upsert, observation, lists, search_text));
      KIV_TRY_VOID(upsert.run());
    }
    // If the stored title is "Lamp" and this observation has only the shop name "Ann", the upsert
    // has just written "ann" although the row still keeps its title. Rebuilding from the merged
    // row gives "lamp ann".
    KIV_TRY(const std::string merged_text, stored_search_text(connection, observation.product_id));
    {
      KIV_TRY(auto update, connection.prepare(
                               "UPDATE products SET search_text_normalized=?2 WHERE product_id=?1"));
      KIV_TRY_VOID(update.bind(1, observation.product_id));
      KIV_TRY_VOID(update.bind(2, merged_text));
      KIV_TRY_VOID(update.run());
    }
    // Memberships accumulate, one row for each product and type. A product seen as "bought" and
    // later as "gifts" has two rows, while its product row holds just "gifts". Seeing a type again
    // moves only its last-seen time.
    if (observation.library_type) {
      KIV_TRY(auto membership,
              connection.prepare("INSERT INTO product_library_memberships"
                                 "(product_id,library_type,first_seen_at,last_seen_at) "
                                 "VALUES (?1,?2,?3,?3) ON CONFLICT(product_id,library_type) "
                                 "DO UPDATE SET last_seen_at=excluded.last_seen_at"));
      KIV_TRY_VOID(membership.bind(1, observation.product_id));
      KIV_TRY_VOID(membership.bind(2, *observation.library_type));
      KIV_TRY_VOID(membership.bind(3, observation.observed_at));
      KIV_TRY_VOID(membership.run());
    }
    // The first recording creates the counter at 1; after that the stored text is cast to a
    // number, raised and cast back, so "41" becomes "42". It advances for each accepted
    // observation, even one that changes no product data.
    KIV_TRY_VOID(connection.execute(
        "INSERT INTO zov_meta(key, value) VALUES ('catalog_updated_seq', '1') "
        "ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)"));
    // Read inside the same transaction, so the value returned is the one this call produced and
    // not a later writer's.
    KIV_TRY(auto read_seq,
            connection.prepare("SELECT value FROM zov_meta WHERE key = 'catalog_updated_seq'"));
    KIV_TRY(const bool row, read_seq.step());
    if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
    KIV_TRY(const std::string_view text, read_seq.column_text_view(0));
    auto seq = parse_signed_decimal(text);
    if (!seq) return Err(ZovStoreError::corrupt_value(kSeqField, "non-integer"));
    return *seq;
  });
}

ZovResult<void> upsert_product_downloadables(ZovStore& store, std::string_view product_id,
                                             const std::vector<ProductDownloadable>& downloadables,
                                             std::string_view seen_at,
                                             const std::optional<std::string>& run_id,
                                             const std::optional<std::string>& library_type) {
  auto locked = store.lock();
  return run_transaction(locked, Begin::ConnectionDefault, [&](Transaction&) -> ZovResult<void> {
    // Prepared once and run for each entry. On a conflict the run id is replaced even by NULL,
    // whereas a NULL library type keeps the stored one.
    KIV_TRY(auto upsert,
            locked->prepare(
                "INSERT INTO product_downloadables (downloadable_id, product_id, anchor_text, "
                "first_seen_at, last_seen_at, last_seen_run_id, library_type) "
                "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6) "
                "ON CONFLICT(downloadable_id) DO UPDATE SET anchor_text = excluded.anchor_text, "
                "last_seen_at = excluded.last_seen_at, "
                "last_seen_run_id = excluded.last_seen_run_id, "
                "library_type = COALESCE(excluded.library_type, "
                "product_downloadables.library_type)"));
    for (const auto& downloadable : downloadables) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset. An id that
      // occurs twice in the list is simply upserted twice, and the later anchor text stays.
      upsert.reset();
      KIV_TRY_VOID(upsert.bind(1, downloadable.downloadable_id));
      KIV_TRY_VOID(upsert.bind(2, product_id));
      KIV_TRY_VOID(upsert.bind(3, downloadable.anchor_text));
      KIV_TRY_VOID(upsert.bind(4, seen_at));
      KIV_TRY_VOID(upsert.bind(5, run_id));
      KIV_TRY_VOID(upsert.bind(6, library_type));
      KIV_TRY_VOID(upsert.run());
    }
    return ok;
  });
}

std::optional<std::string> find_library_type_by_native_id(ZovStore& store,
                                                           std::string_view native_product_id) {
  auto locked = store.lock();
  // Rows recorded above derive the product id from the native id, and the product id is the
  // conflict key, so they hold one row for each native id.
  auto select = locked->prepare("SELECT library_type FROM products WHERE native_product_id = ?1");
  if (!select || !select->bind(1, native_product_id)) return std::nullopt;
  auto row = select->step();
  // The first test catches a failed step, the second a query without a row.
  if (!row || !*row) return std::nullopt;
  auto type = select->column_optional_text(0);
  if (!type) return std::nullopt;
  // The inner value is itself optional, so a NULL column comes back as no type.
  return *type;
}

}  // namespace kiv::zov_store
