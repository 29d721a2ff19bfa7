/*
 * Drives the recording of product observations and downloadables against a fresh library database
 * and checks the outcome by reading the tables back with SQL. One helper builds an observation
 * that passes validation, and the tests change single fields of it to reach a refusal or a merge
 * rule. A recorded observation has joint effects: the product row is merged column by column, its
 * search text is rebuilt, its library list membership is noted, and the catalog sequence in
 * zov_meta goes up by one. The failure tests therefore look at both the product and the sequence,
 * since a failed recording must leave neither changed.
 */
#include "zov-store/product_observations.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::product_observations_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;

const std::string kHash = "sha256:" + std::string(64, 'c');

// An observation as the item-page parser makes one.
ProductObservation observation(std::string native = "4012345") {
  // The product id, native id and source URL all derive from the one argument, so they agree: "77"
  // gives booth:77 and a URL ending in /77. A test that changes only one of the two ids makes the
  // observation invalid.
  ProductObservation o;
  o.product_id = "booth:" + native;
  o.native_product_id = native;
  o.source_url = "https://booth.pm/ja/items/" + native;
  o.image_urls = {"https://booth.pximg.net/a.jpg", "https://booth.pximg.net/b.jpg"};
  o.content_hash = kHash;
  o.observed_at = "2025-03-01T10:00:00.000Z";
  o.processor_version = "booth-item/1";
  o.library_type = "bought";
  o.title = "\u30EF\u30F3\u30D4\u30FC\u30B9\u3000Cute Dress";
  o.shop_name = "Atelier SHOP";
  o.price_amount = "\uFFE51,200";
  o.price_currency = "JPY";
  o.availability = "https://schema.org/InStock";
  o.run_id = "run-1";
  o.adult = true;
  return o;
}

std::optional<std::string> column(LibraryDb& db, const std::string& name,
                                  const std::string& product = "booth:4012345") {
  // A column name cannot be a bound parameter, so it is pasted into the statement text. A NULL
  // column comes back as nullopt, which the run_id check below relies on.
  return db.text("SELECT " + name + " FROM products WHERE product_id='" + product + "'");
}

// The second case breaks two rules at once, the library type "x" and the native id "12a", and
// expects the library type's message, so that rule is checked before the identity.
TEST(ZovProductObservation, RefusalsComeInRuleOrderAndWriteNothing) {
  const std::string digits63(63, 'a');
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ProductObservation&);
    const char* reason;
  } cases[] = {
      {"capital library type", [](ProductObservation& o) { o.library_type = "Bought"; },
       "library_type must be bought|gifts|free_downloads or null"},
      {"library type before identity",
       [](ProductObservation& o) { o.library_type = "x"; o.native_product_id = "12a"; },
       "library_type must be bought|gifts|free_downloads or null"},
      {"leading zero", [](ProductObservation& o) { o.product_id = "booth:123"; o.native_product_id = "0123"; },
       "product identity must be booth:<native digits> with both parts agreeing"},
      {"empty native id", [](ProductObservation& o) { o.product_id = "booth:"; o.native_product_id = ""; },
       "product identity must be booth:<native digits> with both parts agreeing"},
      {"letter in native id",
       [](ProductObservation& o) { o.product_id = "booth:12a"; o.native_product_id = "12a"; },
       "product identity must be booth:<native digits> with both parts agreeing"},
      {"blank source url", [](ProductObservation& o) { o.source_url = " \u3000\t"; }, "source url"},
      {"capital algorithm",
       [](ProductObservation& o) { o.content_hash = "SHA256:" + std::string(64, 'c'); },
       "content hash must be sha256:<64 hex>"},
      {"63 digits", [](ProductObservation& o) { o.content_hash = "sha256:" + std::string(63, 'c'); },
       "content hash must be sha256:<64 hex>"},
      {"non-hex digit", [](ProductObservation& o) { o.content_hash = "sha256:" + std::string(63, 'c') + "g"; },
       "content hash must be sha256:<64 hex>"},
      {"blank time", [](ProductObservation& o) { o.observed_at = "  "; },
       "observed_at and processor_version are required evidence"},
      {"empty processor", [](ProductObservation& o) { o.processor_version = ""; },
       "observed_at and processor_version are required evidence"},
      {"amount alone", [](ProductObservation& o) { o.price_currency.reset(); },
       "price amount and currency are admitted or rejected as a pair"},
      {"subproduct currency alone",
       [](ProductObservation& o) { o.subproducts = {{"1", "Black", {}, "JPY", {}}}; },
       "subproduct price amount and currency are admitted or rejected as a pair"},
  };
  // All cases share this database, so the two counts after the loop cover every refusal together.
  LibraryDb db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from a valid observation, so no change leaks into the next case.
    auto o = observation();
    c.change(o);
    auto recorded = record_product_observation(*db, o);
    // Stops the test if the observation was accepted, because the next line reads an error that
    // would not exist then.
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().to_string(), std::string("invalid product observation: ") + c.reason);
  }
  EXPECT_EQ(db.count("products"), 0);
  // The one row is what a new library starts with. A refusal that still advanced the sequence
  // would have added catalog_updated_seq as a second row.
  EXPECT_EQ(db.count("zov_meta"), 1);
}

TEST(ZovProductObservation, FirstObservationIsStoredAsGiven) {
  LibraryDb db;
  auto o = observation();
  o.content_hash = "sha256:" + std::string(64, 'C');  // upper-case hex is accepted
  // The second subproduct has only its id. Having neither amount nor currency satisfies the pair
  // rule, which refuses just one of the two.
  o.subproducts = {{"11", "Black", "\uFFE51,200", "JPY", "InStock"}, {"12", std::nullopt, {}, {}, {}}};
  o.missing_fields = {"description"};
  auto seq = record_product_observation(*db, o);
  ASSERT_TRUE(seq) << seq.error().to_string();
  // No sequence is stored yet, so the first observation gets number 1.
  EXPECT_EQ(*seq, 1);
  EXPECT_EQ(db.text("SELECT value FROM zov_meta WHERE key='catalog_updated_seq'"), "1");
  // A field listed as missing does not keep the row from being complete.
  EXPECT_EQ(column(db, "status"), "complete");
  EXPECT_EQ(db.count("products WHERE adult=1"), 1);
  EXPECT_EQ(column(db, "image_urls"),
            R"(["https://booth.pximg.net/a.jpg","https://booth.pximg.net/b.jpg"])");
  // A list that was never filled is stored as an empty array, not as NULL.
  EXPECT_EQ(column(db, "video_urls"), "[]");
  EXPECT_EQ(column(db, "subproducts"),
            "[{\"variation_id\":\"11\",\"name\":\"Black\",\"price_amount\":\"\uFFE51,200\","
            "\"price_currency\":\"JPY\",\"availability\":\"InStock\"},"
            R"({"variation_id":"12","name":null,"price_amount":null,"price_currency":null,"availability":null}])");
  EXPECT_EQ(column(db, "missing_fields"), R"(["description"])");
  // Title, shop name and subproduct names are joined in that order; the unnamed subproduct 12 adds
  // nothing, not even a trailing space.
  EXPECT_EQ(column(db, "search_text_normalized"),
            "\u30EF\u30F3\u30D4\u30FC\u30B9 cute dress atelier shop black");
  EXPECT_EQ(db.text("SELECT first_seen_at || '|' || last_seen_at FROM product_library_memberships "
                    "WHERE library_type='bought'"),
            "2025-03-01T10:00:00.000Z|2025-03-01T10:00:00.000Z");
}

TEST(ZovProductObservation, LaterObservationsMergeByColumnRules) {
  LibraryDb db;
  auto first = observation();
  first.image_urls = {"i1", "i2", "i3"};
  first.subproducts = {{"1", "Black", {}, {}, {}}, {"2", "White", {}, {}, {}}};
  ASSERT_TRUE(record_product_observation(*db, first));

  // A library page: no title, no price, fewer images and subproducts, the
  // adult badge not shown, another library list.
  auto second = observation();
  second.title.reset();
  second.price_amount.reset();
  second.price_currency.reset();
  second.image_urls = {"j1", "j2"};
  second.subproducts = {{"3", "Red", {}, {}, {}}};
  second.missing_fields = {"adult_badge"};
  second.adult = false;
  second.library_type = "gifts";
  second.run_id.reset();
  second.observed_at = "2025-03-02T10:00:00.000Z";
  second.source_url = "https://booth.pm/library";
  auto seq = record_product_observation(*db, second);
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, 2);
  // A title that is absent from the new observation does not erase the stored one.
  EXPECT_EQ(column(db, "title"), first.title);
  EXPECT_EQ(column(db, "price_amount"), "\uFFE51,200");
  // Two new images against three stored: the shorter list loses, so the stored one stays whole and
  // the lists are not mixed.
  EXPECT_EQ(column(db, "image_urls"), R"(["i1","i2","i3"])");
  // The second observation says adult is false but lists adult_badge as missing, so its flag is no
  // evidence and the stored 1 stays.
  EXPECT_EQ(db.count("products WHERE adult=1"), 1);
  EXPECT_EQ(column(db, "library_type"), "gifts");
  // Unlike the title, run_id follows the latest observation even when that has none, so "run-1"
  // gives way to NULL.
  EXPECT_EQ(column(db, "run_id"), std::nullopt);
  EXPECT_EQ(column(db, "source_url"), "https://booth.pm/library");
  EXPECT_EQ(column(db, "observed_at"), "2025-03-02T10:00:00.000Z");
  EXPECT_EQ(column(db, "missing_fields"), R"(["adult_badge"])");
  // The search text comes from the merged row: the kept title and the kept
  // subproducts, not the new subproduct.
  EXPECT_EQ(column(db, "search_text_normalized"),
            "\u30EF\u30F3\u30D4\u30FC\u30B9 cute dress atelier shop black white");

  // As many images as stored replace them; an adult flag without the badge
  // missing replaces it; a price replaces the pair; a repeat advances the
  // sequence too.
  auto third = observation();
  third.image_urls = {"k1", "k2", "k3"};
  third.adult = false;
  third.price_amount = "\u00A5500";
  third.price_currency = "JPY";
  third.library_type = "bought";
  third.observed_at = "2025-03-03T10:00:00.000Z";
  // A failed recording turns into 0 through value_or, which matches neither expected number.
  ASSERT_EQ(record_product_observation(*db, third).value_or(0), 3);
  ASSERT_EQ(record_product_observation(*db, third).value_or(0), 4);
  EXPECT_EQ(column(db, "image_urls"), R"(["k1","k2","k3"])");
  EXPECT_EQ(db.count("products WHERE adult=0"), 1);
  EXPECT_EQ(column(db, "price_amount"), "\u00A5500");

  // There is one membership per library list: the three "bought" sightings share a row, and
  // "gifts" has the other.
  EXPECT_EQ(db.count("product_library_memberships"), 2);
  EXPECT_EQ(db.text("SELECT first_seen_at || '|' || last_seen_at FROM product_library_memberships "
                    "WHERE library_type='bought'"),
            "2025-03-01T10:00:00.000Z|2025-03-03T10:00:00.000Z");
  EXPECT_EQ(db.text("SELECT first_seen_at FROM product_library_memberships "
                    "WHERE library_type='gifts'"),
            "2025-03-02T10:00:00.000Z");

  // A product without a library type is still recorded, but joins no list.
  auto no_list = observation("77");
  no_list.library_type.reset();
  ASSERT_TRUE(record_product_observation(*db, no_list));
  EXPECT_EQ(db.count("product_library_memberships WHERE product_id='booth:77'"), 0);
}

TEST(ZovProductObservation, SearchTextSplitsAtWhiteSpaceAndLowerCasesFully) {
  EXPECT_EQ(build_search_text({"Cute  Dress", "SHOP", "Black"}), "cute dress shop black");
  // The ideographic space U+3000 separates words like any other white space, and the part holding
  // only a tab vanishes. Full-width capitals become full-width small letters, not ASCII ones.
  EXPECT_EQ(build_search_text({" \u3000\u30C9\u30EC\u30B9\u3000\uFF33\uFF29\uFF3a\uFF25 ", "\t"}),
            "\u30C9\u30EC\u30B9 \uFF53\uFF49\uFF5A\uFF45");
  EXPECT_EQ(build_search_text({"\u039F\u03A3 \u0130"}), "\u03BF\u03C2 i\u0307");
  EXPECT_EQ(build_search_text({}), "");
}

TEST(ZovProductObservation, DamagedStoredRowsRollTheObservationBack) {
  const struct {
    const char* subproducts;
    ZovStoreError::Kind kind;
  } cases[] = {
      // Kept (two elements against none), then refused as a list of objects.
      {R"([{"name":"x"},3])", ZovStoreError::Kind::Json},
      {"nope", ZovStoreError::Kind::Database},           // json_array_length fails in the upsert
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subproducts);
    // A new database for each case, because the stored row is damaged on purpose and the sequence
    // must start at 1 again.
    LibraryDb db;
    ASSERT_TRUE(record_product_observation(*db, observation()));
    db.exec(std::string("UPDATE products SET subproducts='") + c.subproducts + "'");
    auto again = observation();
    // The new title is the marker: if any part of the failed upsert survived, the title check
    // below would read "Changed".
    again.title = "Changed";
    auto recorded = record_product_observation(*db, again);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, c.kind) << recorded.error().to_string();
    EXPECT_EQ(column(db, "title"), observation().title);
    EXPECT_EQ(db.text("SELECT value FROM zov_meta WHERE key='catalog_updated_seq'"), "1");
  }
}

TEST(ZovProductObservation, SequenceBeyondTheIntegerRangeFailsWhole) {
  LibraryDb db;
  // The stored value is the largest signed 64-bit integer, so there is no next number to hand out
  // and the product must not be stored either.
  db.exec("INSERT INTO zov_meta(key,value) VALUES ('catalog_updated_seq','9223372036854775807')");
  auto recorded = record_product_observation(*db, observation());
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().to_string(), "invalid persisted catalog_updated_seq: non-integer");
  EXPECT_EQ(db.count("products"), 0);
  EXPECT_EQ(db.text("SELECT value FROM zov_meta WHERE key='catalog_updated_seq'"),
            "9223372036854775807");
}

TEST(ZovProductDownloadables, UpsertKeepsTheFirstProductAndFirstSeenTime) {
  LibraryDb db;
  ASSERT_TRUE(upsert_product_downloadables(*db, "booth:1", {{7001, "avatar.zip"}, {7002, "tex.zip"}},
                                           "t1", std::string("run-1"), std::string("bought")));
  ASSERT_TRUE(upsert_product_downloadables(*db, "booth:2", {{7001, "avatar_v2.zip"}}, "t2",
                                           std::nullopt, std::nullopt));
  // An empty list succeeds and touches nothing: last_seen_at stays t2, not t3.
  ASSERT_TRUE(upsert_product_downloadables(*db, "booth:2", {}, "t3", std::nullopt, std::nullopt));
  // COALESCE is needed because joining with NULL makes the whole text NULL. The second sighting
  // renews the anchor text, the last seen time and the run id, here to NULL, while the product,
  // the first seen time and the library type "bought" stay.
  EXPECT_EQ(db.text("SELECT product_id || '|' || anchor_text || '|' || first_seen_at || '|' || "
                    "last_seen_at || '|' || COALESCE(last_seen_run_id, 'null') || '|' || library_type "
                    "FROM product_downloadables WHERE downloadable_id=7001"),
            "booth:1|avatar_v2.zip|t1|t2|null|bought");
  EXPECT_EQ(db.count("product_downloadables"), 2);
}

TEST(ZovProductDownloadables, LibraryTypeLookupNeverFails) {
  LibraryDb db;
  auto bought = observation("100");
  ASSERT_TRUE(record_product_observation(*db, bought));
  auto untyped = observation("200");
  untyped.library_type.reset();
  ASSERT_TRUE(record_product_observation(*db, untyped));
  EXPECT_EQ(find_library_type_by_native_id(*db, "100"), "bought");
  EXPECT_EQ(find_library_type_by_native_id(*db, "200"), std::nullopt);
  EXPECT_EQ(find_library_type_by_native_id(*db, "300"), std::nullopt);
  // Without the table the query itself fails, and the lookup reports that just like an unknown
  // product or one without a type.
  db.exec("DROP TABLE products");
  EXPECT_EQ(find_library_type_by_native_id(*db, "100"), std::nullopt);
}

}  // namespace kiv::zov_store::product_observations_test
