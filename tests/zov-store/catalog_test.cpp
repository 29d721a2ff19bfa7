/*
 * Pins the catalog's reading side from request to JSON. Parameters are parsed into a
 * CatalogListFilter, the filter selects and pages product rows, and each row on the page becomes a
 * summary; a separate read returns one product in full. Availability texts and price texts go
 * through small classifiers that are also tested alone, because the filter and the high price
 * depend on them. The damage tests fix which broken rows fail a call and at which point, so moving
 * a check between row reading and paging changes their results.
 */
#include "zov-store/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::catalog_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;
using library_db_fixture::product_insert;

// Refusals come in two kinds. An unknown key is reported by name alone, while a bad value also
// carries a message. Integers are judged by their JSON form, so 1e2 and 1.0 are refused although
// their values are whole, and 9223372036854775808, one above the largest signed 64-bit number, is
// refused as not an integer.
TEST(ZovCatalogParams, ReadsDefaultsValuesAndRefusals) {
  const struct {
    const char* params;
    const char* name;     // refused parameter (or unknown key); nullptr when accepted
    const char* message;  // nullptr for an unknown key
  } refusals[] = {
      {"null", "params", "expected an object"},
      {"[]", "params", "expected an object"},
      {R"({"limit":0})", "limit", "out of range 1\u2013200"},
      {R"({"limit":201})", "limit", "out of range 1\u2013200"},
      {R"({"limit":-5})", "limit", "out of range 1\u2013200"},
      {R"({"limit":10.5})", "limit", "expected an integer"},
      {R"({"limit":1e2})", "limit", "expected an integer"},
      {R"({"limit":"10"})", "limit", "expected an integer"},
      {R"({"limit":null})", "limit", "expected an integer"},
      {R"({"limit":9223372036854775808})", "limit", "expected an integer"},
      {R"({"offset":-1})", "offset", "must not be negative"},
      {R"({"offset":null})", "offset", "expected an integer"},
      {R"({"offset":1.0})", "offset", "expected an integer"},
      {R"({"text":""})", "text", "minLength 1"},
      {R"({"text":5})", "text", "expected a string or null"},
      {R"({"availabilityStatus":"Available"})", "availabilityStatus",
       "Available is outside the stable enum"},
      {R"({"availabilityStatus":true})", "availabilityStatus", "expected a string or null"},
      {R"({"libraryType":"Bought"})", "libraryType", "must be bought|gifts|free_downloads"},
      {R"({"libraryType":1})", "libraryType", "must be bought|gifts|free_downloads"},
      // Keys first: an unknown key wins over every bad value, whatever its place.
      {R"({"limit":0,"text":"","sort":"x","page":1})", "sort", nullptr},
      // Values in their fixed order: availability before limit before libraryType.
      {R"({"libraryType":"x","limit":0,"availabilityStatus":"y"})", "availabilityStatus",
       "y is outside the stable enum"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.params);
    auto read = read_catalog_list_params(json::Value::parse(c.params));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().name, c.name);
    // A null message in the table marks an unknown key, for which only the kind and the name are
    // checked.
    if (c.message) {
      EXPECT_EQ(read.error().kind, CatalogListParamError::Kind::Invalid);
      EXPECT_EQ(read.error().message, c.message);
    } else {
      EXPECT_EQ(read.error().kind, CatalogListParamError::Kind::UnknownKey);
    }
  }

  auto defaults = read_catalog_list_params(json::Value::parse("{}"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, CatalogListFilter{});
  EXPECT_EQ(defaults->limit, 50u);

  // A single space meets the minimum length of 1, so text is not trimmed before the check. 200 is
  // the highest limit accepted.
  auto full = read_catalog_list_params(json::Value::parse(
      R"({"text":" ","availabilityStatus":"unknown","limit":200,"offset":100000,"libraryType":"gifts"})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (CatalogListFilter{" ", "gifts", 200, 100000, AvailabilityStatus::Unknown}));

  // An empty libraryType means no filter, unlike an empty text, which is refused above. Explicit
  // nulls for text and availabilityStatus count as left out, whereas a null limit or offset is an
  // error.
  auto empty_type = read_catalog_list_params(
      json::Value::parse(R"({"libraryType":"","text":null,"availabilityStatus":null,"limit":1})"));
  ASSERT_TRUE(empty_type);
  EXPECT_EQ(*empty_type, (CatalogListFilter{std::nullopt, std::nullopt, 1, 0, std::nullopt}));
}

TEST(ZovCatalogAvailability, ClassifiesTheLastSegment) {
  const struct {
    std::optional<std::string_view> text;
    AvailabilityStatus status;
  } cases[] = {
      {std::nullopt, AvailabilityStatus::Unknown},
      {"https://schema.org/InStock", AvailabilityStatus::Available},
      {"http://schema.org/InStoreOnly", AvailabilityStatus::Available},
      {"LimitedAvailability", AvailabilityStatus::Available},
      {"\u3000 SoldOut \t", AvailabilityStatus::Unavailable},
      {"https://schema.org/OutOfStock", AvailabilityStatus::Unavailable},
      {"DISCONTINUED", AvailabilityStatus::Unavailable},
      {"https://schema.org/PreOrder", AvailabilityStatus::Unknown},
      {"https://schema.org/", AvailabilityStatus::Unknown},
      {"", AvailabilityStatus::Unknown},
      {"\u8CA9\u58F2\u4E2D", AvailabilityStatus::Unknown},  // a Japanese "on sale"
      {"In Stock", AvailabilityStatus::Unknown},
      // The words an item page gives its variations.
      {"available", AvailabilityStatus::Available},
      {"sold_out", AvailabilityStatus::Unavailable},
      {"sold out", AvailabilityStatus::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_availability(c.text), c.status) << (c.text ? *c.text : "(none)");
  }
}

TEST(ZovCatalogPrice, ParsesAmountTexts) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"500", 500},
      {"\uFFE51,200", 1200},
      {" \u3000\uFFE5 12,345.5 ", 12345.5},
      {"\u00A5500", 0},  // the halfwidth yen sign is not removed
      {"+7", 7},
      {"-2.5e2", -250},
      {".5", 0.5},
      {"1,0,0,0", 1000},
      {"INF", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1e999", std::numeric_limits<double>::infinity()},
      {"0x10", 0},
      {"nan(1)", 0},
      {"+-1", 0},
      {"12 34", 0},
      {"", 0},
      {"free", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_price_amount(c.text), c.value) << c.text;
  // NaN is unequal to itself, so it cannot sit in the table above, which compares with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(parse_price_amount("NaN")));
}

// A catalog of products with the columns the list reads.
class ZovCatalogListTest : public ::testing::Test {
 protected:
  void add(const std::string& id, const std::string& columns, const std::string& values) {
    db.exec(product_insert(id, columns, values));
  }

  // A failed list is recorded as a test failure and turned into an empty result, so callers must
  // check the size before they index entries.
  CatalogListResult list(CatalogListFilter filter) {
    auto listed = list_catalog_products(*db, filter);
    EXPECT_TRUE(listed) << listed.error().to_string();
    return listed ? *listed : CatalogListResult{};
  }

  static std::vector<std::string> ids(const CatalogListResult& result) {
    std::vector<std::string> out;
    for (const auto& e : result.entries) out.push_back(e.product_id);
    return out;
  }

  LibraryDb db;
};

// Ids sort as text and not by number, which puts booth:100 before booth:55 and booth:9 last.
TEST_F(ZovCatalogListTest, FiltersPagesAndOrdersByProductIdText) {
  add("booth:9", "title, availability, library_type",
      "'\u30EF\u30F3\u30D4\u30FC\u30B9\u3000Cute DRESS', 'https://schema.org/InStock', 'bought'");
  add("booth:10", "title, availability, library_type, shop_name",
      "'Hair set', 'https://schema.org/SoldOut', 'gifts', 'dress shop'");
  add("booth:100", "title", "'Shoes'");
  add("booth:55", "title, library_type", "'\u00C9dress', 'Bought'");
  db.exec(product_insert("booth:7", "title", "'Dress'") );
  // A product with status 'missing' drops out of the entries and of the total, so 4 of the 5 rows
  // remain. Its title would otherwise match the DRESS search.
  db.exec("UPDATE products SET status='missing' WHERE product_id='booth:7'");

  EXPECT_EQ(ids(list({})), (std::vector<std::string>{"booth:10", "booth:100", "booth:55", "booth:9"}));
  EXPECT_EQ(list({}).total, 4);

  // Text: ASCII case folded on ids and titles only, one contiguous needle.
  EXPECT_EQ(ids(list({"DRESS"})), (std::vector<std::string>{"booth:55", "booth:9"}));
  // The stored title begins with the capital U+00C9 and the needle with the small U+00E9; folding
  // reaches ASCII letters only, so they stay different.
  EXPECT_EQ(ids(list({"\u00E9dress"})), std::vector<std::string>{});  // no Unicode folding
  // The needle may match anywhere in the id, so a full id also finds longer ids that begin with
  // it.
  EXPECT_EQ(ids(list({"BOOTH:10"})), (std::vector<std::string>{"booth:10", "booth:100"}));
  // A blank needle is searched for literally: it finds the two titles that hold an ASCII space,
  // not every product.
  EXPECT_EQ(ids(list({" "})), (std::vector<std::string>{"booth:10", "booth:9"}));
  EXPECT_EQ(ids(list({"cute dress"})), (std::vector<std::string>{"booth:9"}));
  EXPECT_EQ(ids(list({"cute  dress"})), std::vector<std::string>{});  // one needle, not words
  EXPECT_EQ(ids(list({"\u3000cute"})), (std::vector<std::string>{"booth:9"}));

  // Availability: unknown also matches products without a text.
  CatalogListFilter unknown;
  unknown.availability_status = AvailabilityStatus::Unknown;
  // booth:100 has no availability and no error follows; booth:10 is left out because SoldOut
  // classifies as Unavailable.
  EXPECT_EQ(ids(list(unknown)), (std::vector<std::string>{"booth:100", "booth:55"}));
  CatalogListFilter available;
  available.availability_status = AvailabilityStatus::Available;
  EXPECT_EQ(ids(list(available)), (std::vector<std::string>{"booth:9"}));

  // Library type: byte equality; NULL never matches.
  CatalogListFilter bought;
  bought.library_type = "bought";
  // booth:55 holds 'Bought' with a capital letter and is therefore not found, although the text
  // search would fold it.
  EXPECT_EQ(ids(list(bought)), (std::vector<std::string>{"booth:9"}));

  // Paging: total counts every match; an offset past the end gives no entries.
  CatalogListFilter page;
  page.limit = 2;
  // Offset 1 skips booth:10 and limit 2 then takes booth:100 and booth:55, leaving booth:9 for a
  // later page.
  page.offset = 1;
  auto second = list(page);
  EXPECT_EQ(ids(second), (std::vector<std::string>{"booth:100", "booth:55"}));
  EXPECT_EQ(second.total, 4);
  page.offset = 9;
  auto past = list(page);
  EXPECT_TRUE(past.entries.empty());
  EXPECT_EQ(past.total, 4);

  // The unpaged read keeps the same order and also leaves out the missing product.
  auto all = list_all_catalog_products(*db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].product_id, "booth:10");
}

TEST_F(ZovCatalogListTest, FortyFiveMatchesReadFromOffsetForty) {
  // The ids run from 1000 to 1044, all four digits long, so text order equals number order and the
  // last entry is surely booth:1044.
  for (int i = 0; i < 45; ++i) add("booth:" + std::to_string(1000 + i), "title", "'t'");
  CatalogListFilter filter;
  filter.offset = 40;
  filter.limit = 20;
  auto page = list(filter);
  EXPECT_EQ(page.total, 45);
  // Only 45 - 40 = 5 rows remain for a page of 20, while the total stays at 45.
  EXPECT_EQ(page.entries.size(), 5u);
  // The last entry is wrapped in a new result with total 1, so the expected text covers one
  // summary. Absent values are written as null and empty lists as [], so the keys do not vary from
  // product to product.
  EXPECT_EQ(json::write_compact(json::to_value(CatalogListResult{1, {page.entries.back()}})),
            R"({"total":1,"entries":[{"productId":"booth:1044","title":"t","libraryType":null,)"
            R"("importedArtifacts":0,"shopName":null,"variantName":null,"price":null,"imageUrl":null,)"
            R"("imageUrls":[],"availabilityRaw":null,"availabilityStatus":"unknown","entityCount":0,)"
            R"("entityTypes":[]}]})");
}

TEST_F(ZovCatalogListTest, SummaryCarriesPriceHighImagesAndMappings) {
  const std::string subs =
      R"([{"variation_id":"1","name":"S","price_amount":"500","price_currency":"JPY","availability":null},)"
      R"({"variation_id":"2","name":"L","price_amount":"1,200","price_currency":"JPY","availability":null},)"
      R"({"variation_id":"3","name":"XL","price_amount":"\uFFE51200","price_currency":"JPY","availability":null}])";
  add("booth:1", "title, price_amount, price_currency, image_urls, subproducts, availability, "
                 "shop_name, variant_name, library_type",
      "'Avatar', '500', 'JPY', '[\"https://img/1.png\",\"https://img/2.png\"]', '" + subs +
          "', 'https://schema.org/InStock', 'Shop', 'Quest', 'bought'");
  db.exec("INSERT INTO artifact_mappings(artifact_sha256, product_id, mapped_at) VALUES "
          "('sha256:a', 'booth:1', 't'), ('sha256:b', 'booth:1', 't')");
  auto page = list({});
  ASSERT_EQ(page.entries.size(), 1u);
  const auto& s = page.entries[0];
  // The subproducts are worth 500, 1200 and 1200. The second and third tie, the earlier one wins,
  // and its text "1,200" is reported as stored, comma included.
  EXPECT_EQ(s.price, (CatalogPrice{"500", "JPY", "1,200"}));  // equal values keep the first
  // The single image is the first element of image_urls, so the order of the stored array matters.
  EXPECT_EQ(s.image_url, "https://img/1.png");
  EXPECT_EQ(s.image_urls.size(), 2u);
  // The count comes from the two artifact_mappings rows for this product.
  EXPECT_EQ(s.imported_artifacts, 2u);
  EXPECT_EQ(s.availability_status, AvailabilityStatus::Available);
  EXPECT_EQ(s.availability_raw, "https://schema.org/InStock");
  EXPECT_EQ(s.shop_name, "Shop");
  EXPECT_EQ(s.variant_name, "Quest");
  EXPECT_EQ(s.library_type, "bought");
}

// Two steps with different rules: the subproduct with the largest parsed value is chosen, then its
// text is reported if it differs from the product's own amount. That is why "300" can be the high
// end of "500". In the nan case no number compares greater than NaN, so the first entry keeps its
// place before 900. Entries that are not objects, or whose amount is not a string, are passed
// over, and a column that is not a JSON array gives no high end instead of an error.
TEST_F(ZovCatalogListTest, HighEndComparesValuesAndDiffersFromTheAmountByText) {
  const struct {
    const char* amount;
    const char* subproducts;  // nullptr: NULL column
    std::optional<std::string> high;
  } cases[] = {
      {"500", R"([{"price_amount":"500"}])", std::nullopt},
      {"500", R"([{"price_amount":"300"}])", "300"},        // lower, but another text
      {"1000", R"([{"price_amount":"1,000"}])", "1,000"},   // same value, another text
      {"500", R"([{"price_amount":"nan"},{"price_amount":"900"}])", "nan"},
      {"500", R"([{"price_amount":900},"x",{"price_amount":"700"}])", "700"},
      {"500", "not json", std::nullopt},
      {"500", R"({"price_amount":"900"})", std::nullopt},
      {"500", nullptr, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The eight ids booth:1 to booth:8 sort in table order, which lets entries[i] be compared with
    // cases[i]. With ten cases booth:10 would sort right after booth:1 and break that pairing.
    const std::string id = "booth:" + std::to_string(++n);
    add(id, "price_amount, price_currency, subproducts",
        std::string("'") + c.amount + "', 'JPY', " +
            (c.subproducts ? "'" + std::string(c.subproducts) + "'" : "NULL"));
  }
  auto page = list({});
  ASSERT_EQ(page.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].subproducts ? cases[i].subproducts : "NULL");
    ASSERT_TRUE(page.entries[i].price);
    EXPECT_EQ(page.entries[i].price->high, cases[i].high);
  }
}

// JSON columns and the price pair are checked only for rows on the requested page. The error
// quotes the stored text when it is not JSON, and names the product when the JSON has the wrong
// shape or one half of the price pair is missing.
TEST(ZovCatalogDamage, DamagedRowsFailOnlyInsideThePage) {
  const struct {
    const char* columns;
    const char* values;
    const char* error;
  } cases[] = {
      {"image_urls", "'[\"a\",1]'", "invalid persisted image_urls: booth:2"},
      {"image_urls", "'[\"a\"'", "invalid persisted image_urls: [\"a\""},
      {"image_urls", "'{}'", "invalid persisted image_urls: booth:2"},
      {"price_amount", "'500'", "invalid persisted price pair: booth:2"},
      {"price_currency", "'JPY'", "invalid persisted price pair: booth:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    LibraryDb db;
    // The damaged product must sort second, so that a page of one row holds only the sound
    // booth:1.
    db.exec(product_insert("booth:1") + product_insert("booth:2", c.columns, c.values));
    CatalogListFilter first;
    first.limit = 1;
    EXPECT_TRUE(list_catalog_products(*db, first));
    auto whole = list_catalog_products(*db, {});
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().to_string(), c.error);
    // The unpaged read covers every row, so it meets the damage too.
    EXPECT_FALSE(list_all_catalog_products(*db));
  }
}

TEST(ZovCatalogDamage, ATypeErrorFailsTheWholeList) {
  // The Untyped flavour lets the number 42 stay an integer in the title column; SQLite turns it
  // into text in a column of TEXT affinity, and the type error would not arise.
  LibraryDb db(Flavour::Untyped);
  db.exec(product_insert("booth:1") + product_insert("booth:2", "title", "42"));
  CatalogListFilter first;
  first.limit = 1;
  // The bad title is on booth:2, outside the page of one row, and still fails the call: column
  // types are checked while rows are read, before the page is cut, unlike the JSON checks in the
  // previous test.
  auto listed = list_catalog_products(*db, first);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ZovStoreError::Kind::Database);
  EXPECT_NE(listed.error().to_string().find("Invalid column type Integer"), std::string::npos);

  // Both titles are repaired first, so the integer price_amount of booth:1 is the wrong type left
  // for the detail read to meet.
  db.exec("UPDATE products SET title='ok'; UPDATE products SET price_amount=500, "
          "price_currency='JPY' WHERE product_id='booth:1'");
  auto detail = read_catalog_product_detail(*db, "booth:1");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().kind, ZovStoreError::Kind::Database);
}

TEST(ZovCatalogDetail, ReadsTheWholeProduct) {
  LibraryDb db;
  db.exec(product_insert(
      "booth:4012345",
      "title, price_amount, price_currency, image_urls, availability, description, shop_name, "
      "shop_url, library_type, variant_name, source_published_at, age_restriction, video_urls, "
      "source_category, subproducts",
      "'\u30EF\u30F3\u30D4\u30FC\u30B9', '\uFFE51,200', 'JPY', '[\"https://img/1.png\"]', "
      "'https://schema.org/InStock', 'desc', 'Shop', 'https://shop.booth.pm', 'gifts', 'PC', "
      "'2024-05-01', 'all', '[\"https://v/1.mp4\"]', '3D', "
      "'[{\"variation_id\":\"9\",\"name\":\"Black\",\"price_amount\":\"\uFFE5800\","
      "\"price_currency\":\"JPY\",\"availability\":\"SoldOut\"},[1],{\"name\":5}]'"));
  auto detail = read_catalog_product_detail(*db, "booth:4012345");
  ASSERT_TRUE(detail) << detail.error().to_string();
  ASSERT_TRUE(*detail);
  const auto& d = **detail;
  // The whole text is compared, so the order of the keys is fixed as well. The detail price has no
  // high member although a subproduct costs another amount; only the list works that out. The
  // subproduct elements [1] and {"name":5} are kept as entries with null fields, so positions in
  // the stored array are preserved and a malformed element does not fail the product.
  EXPECT_EQ(json::write_compact(json::to_value(CatalogDetailResult{d})),
            "{\"product\":{\"productId\":\"booth:4012345\",\"title\":\"\u30EF\u30F3\u30D4\u30FC\u30B9\","
            "\"price\":{\"amount\":\"\uFFE51,200\",\"currency\":\"JPY\"},\"imageUrl\":\"https://img/1.png\","
            "\"imageUrls\":[\"https://img/1.png\"],\"availabilityRaw\":\"https://schema.org/InStock\","
            "\"availabilityStatus\":\"available\",\"entityCount\":0,\"entityTypes\":[],"
            "\"description\":\"desc\",\"shopName\":\"Shop\",\"shopUrl\":\"https://shop.booth.pm\","
            "\"ageRestriction\":\"all\",\"adult\":false,\"videoUrls\":[\"https://v/1.mp4\"],"
            "\"sourceCategory\":\"3D\",\"subproducts\":[{\"variationId\":\"9\",\"name\":\"Black\","
            "\"price\":{\"amount\":\"\uFFE5800\",\"currency\":\"JPY\"},\"availabilityRaw\":\"SoldOut\","
            "\"availabilityStatus\":\"unavailable\"},{\"variationId\":null,\"name\":null,\"price\":null,"
            "\"availabilityRaw\":null,\"availabilityStatus\":\"unknown\"},{\"variationId\":null,"
            "\"name\":null,\"price\":null,\"availabilityRaw\":null,\"availabilityStatus\":\"unknown\"}],"
            "\"libraryType\":\"gifts\",\"sourcePublishedAt\":\"2024-05-01\",\"variantName\":\"PC\"}}");
}

TEST(ZovCatalogDetail, AbsentProductsAndDamagedColumns) {
  LibraryDb db;
  db.exec(product_insert("booth:1") + product_insert("booth:2") +
          "UPDATE products SET status='missing' WHERE product_id='booth:2';");
  auto plain = read_catalog_product_detail(*db, "booth:1");
  // The outer result tells whether the read worked, the inner optional whether the product was
  // found; both must hold before the product is used.
  ASSERT_TRUE(plain && *plain);
  EXPECT_FALSE((*plain)->adult);  // NULL adult
  EXPECT_TRUE((*plain)->subproducts.empty());
  EXPECT_TRUE((*plain)->video_urls.empty());
  EXPECT_FALSE((*plain)->image_url);
  // Should the read fail, value_or supplies the existing booth:1, which differs from nullopt, so
  // an error cannot pass for an absent product. A missing status and an unknown id give the same
  // answer.
  EXPECT_EQ(read_catalog_product_detail(*db, "booth:2").value_or(plain.value()), std::nullopt);
  EXPECT_EQ(read_catalog_product_detail(*db, "booth:3").value_or(plain.value()), std::nullopt);
  db.exec("UPDATE products SET adult=2 WHERE product_id='booth:1'");
  // The stored 2 reads as true, so the column is not held to 0 and 1.
  EXPECT_TRUE((*read_catalog_product_detail(*db, "booth:1"))->adult);

  const struct {
    const char* set;
    const char* error;
  } cases[] = {
      {"video_urls='[1]'", "invalid persisted video_urls: booth:1"},
      {"video_urls='x'", "invalid persisted video_urls: x"},
      {"subproducts='x'", "invalid persisted subproducts: x"},
      {"subproducts='{}'", "invalid persisted subproducts: booth:1"},
      {"subproducts='[{\"price_amount\":\"1\"}]'", "invalid persisted subproduct price pair: booth:1"},
      {"price_currency='JPY'", "invalid persisted price pair: booth:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // Each case first clears the damage of the one before. When a column is assigned twice in one
    // UPDATE, SQLite keeps the rightmost assignment, so the case's value wins over the NULL.
    // price_amount is NULL throughout, which makes a currency alone half a pair.
    db.exec("UPDATE products SET video_urls=NULL, subproducts=NULL, price_currency=NULL, " +
            std::string(c.set));
    auto detail = read_catalog_product_detail(*db, "booth:1");
    ASSERT_FALSE(detail);
    EXPECT_EQ(detail.error().to_string(), c.error);
  }
}

// Absent members differ in form: high is left out of a price altogether, while the other optional
// fields are written as null. A default status reports unknown health with an empty dataset
// revision, not ok.
TEST(ZovCatalogRecords, JsonForms) {
  EXPECT_EQ(json::write_compact(json::to_value(CatalogPrice{"500", "JPY", std::nullopt})),
            R"({"amount":"500","currency":"JPY"})");
  EXPECT_EQ(json::write_compact(json::to_value(CatalogPrice{"500", "JPY", "1,200"})),
            R"({"amount":"500","currency":"JPY","high":"1,200"})");
  EXPECT_EQ(json::write_compact(json::to_value(CatalogSubproduct{})),
            R"({"variationId":null,"name":null,"price":null,"availabilityRaw":null,"availabilityStatus":"unknown"})");
  EXPECT_EQ(json::write_compact(json::to_value(CatalogStatusResult{})),
            R"({"health":"unknown","revision":{"catalogUpdatedSeq":null,"datasetRevision":""}})");
  EXPECT_EQ(json::write_compact(json::to_value(
                CatalogStatusResult{CatalogHealth::Ok, CatalogRevision{7, "v0.2"}})),
            R"({"health":"ok","revision":{"catalogUpdatedSeq":7,"datasetRevision":"v0.2"}})");
  EXPECT_EQ(json::write_compact(json::to_value(CatalogHealth::Incompatible)), R"("incompatible")");
  EXPECT_EQ(json::write_compact(json::to_value(CatalogListResult{})), R"({"total":0,"entries":[]})");
}

}  // namespace kiv::zov_store::catalog_test
