/*
 * Checks how library products that lack detail are picked and then claimed for an attempt, with a
 * new LibraryDb for each test. Listing returns product ids in priority order, and a successful
 * claim stores its time in zov_meta under a key ending in the product id. Later lists and claims
 * read that mark and pass the product over until seven days have gone by. The current time is an
 * argument, so the tests move the clock by passing another text.
 */
#include "zov-store/catalog_enrichment.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::catalog_enrichment_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::product_insert;

constexpr const char* kNow = "2025-01-31T10:00:00Z";

class ZovEnrichmentTest : public ::testing::Test {
 protected:
  // A library product with the five detail columns given (NULL when empty).
  void add(const std::string& id, const std::vector<std::string>& lists,
           const std::string& description = "") {
    // The description is pasted between single quotes without escaping, so it must not hold a
    // quote itself.
    std::string values = description.empty() ? "NULL" : "'" + description + "'";
    db.exec(product_insert(id, "description, source_category, shop_name, shop_url, source_published_at",
                           values + ", 'cat', 'shop', 'https://shop', '2024-01-01'"));
    for (const auto& list : lists) {
      db.exec("INSERT INTO product_library_memberships(product_id, library_type, first_seen_at, "
              "last_seen_at) VALUES ('" + id + "', '" + list + "', 't', 't')");
    }
  }

  std::vector<std::string> listed(const char* now = kNow, std::uint32_t limit = 60) {
    auto ids = list_products_needing_enrichment(*db, limit, now);
    EXPECT_TRUE(ids) << ids.error().to_string();
    return ids ? *ids : std::vector<std::string>{};
  }

  LibraryDb db;
};

TEST_F(ZovEnrichmentTest, RefusesLimitsAndTimes) {
  for (std::uint32_t limit : {0u, 61u}) {
    auto ids = list_products_needing_enrichment(*db, limit, kNow);
    ASSERT_FALSE(ids);
    // Both ends are covered: 0 and 61 are refused, while 1 and 60 are accepted below.
    EXPECT_EQ(ids.error().to_string(), "invalid download event: invalid_limit");
  }
  EXPECT_TRUE(list_products_needing_enrichment(*db, 1, kNow));
  EXPECT_TRUE(list_products_needing_enrichment(*db, 60, "2025-01-31T10:00:00.000Z"));
  auto listed_bad = list_products_needing_enrichment(*db, 10, "not-a-time");
  ASSERT_FALSE(listed_bad);
  EXPECT_EQ(listed_bad.error().to_string(), "invalid download event: invalid_time");
  auto claimed_bad = claim_product_enrichment(*db, "booth:1", "not-a-time");
  ASSERT_FALSE(claimed_bad);
  EXPECT_EQ(claimed_bad.error().to_string(), "invalid download event: invalid_time");
}

TEST_F(ZovEnrichmentTest, SelectsIncompleteLibraryProductsInPriorityOrder) {
  add("booth:5", {"free_downloads"});
  add("booth:4", {"gifts"});
  add("booth:3", {"gifts", "bought"});
  add("booth:2", {"bought"}, "   ");  // blank description
  add("booth:1", {"bought"}, "complete");
  add("booth:6", {});
  add("booth:7", {"bought"});
  add("booth:123456789012345678901", {"bought"});  // 21-character native id
  db.exec("INSERT INTO removed_library_cards(kind, target_id, removed_at) VALUES ('product', 'booth:7', 't')");
  // Membership ranks first: bought, then gifts, then free_downloads. booth:3 is in two lists but
  // appears once, under its better rank. booth:2 was added after booth:3 and still precedes it, so
  // insertion order does not decide.
  EXPECT_EQ(listed(), (std::vector<std::string>{"booth:2", "booth:3", "booth:4", "booth:5"}));
  EXPECT_EQ(listed(kNow, 2), (std::vector<std::string>{"booth:2", "booth:3"}));

  for (const char* never : {"booth:1", "booth:6", "booth:7", "booth:9"}) {
    auto claimed = claim_product_enrichment(*db, never, kNow);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed) << never;
  }
  // Four refused claims on four ids leave a single row in the table, so a refusal writes no mark
  // for its product.
  EXPECT_EQ(db.count("zov_meta"), 1);
}

TEST_F(ZovEnrichmentTest, ClaimsHoldForSevenDays) {
  add("booth:2", {"bought"});
  auto first = claim_product_enrichment(*db, "booth:2", kNow);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*claim_product_enrichment(*db, "booth:2", kNow));
  EXPECT_EQ(db.text("SELECT value FROM zov_meta WHERE key='enrich_attempted_at:booth:2'"), kNow);

  // The claim at 2025-01-31T10:00:00Z ends at 2025-02-07T10:00:00Z. One second earlier the product
  // is still held; at the exact second it is free again.
  EXPECT_TRUE(listed("2025-02-07T09:59:59Z").empty());
  EXPECT_EQ(listed("2025-02-07T10:00:00Z"), std::vector<std::string>{"booth:2"});
  // A renewed claim overwrites the old mark under the same key, which starts another seven days.
  EXPECT_TRUE(*claim_product_enrichment(*db, "booth:2", "2025-02-07T10:00:00Z"));
  EXPECT_EQ(db.text("SELECT value FROM zov_meta WHERE key='enrich_attempted_at:booth:2'"),
            "2025-02-07T10:00:00Z");

  // A mark SQLite cannot read keeps the product out for good.
  db.exec("UPDATE zov_meta SET value='yesterday' WHERE key='enrich_attempted_at:booth:2'");
  EXPECT_TRUE(listed("2030-01-01T00:00:00Z").empty());
  EXPECT_FALSE(*claim_product_enrichment(*db, "booth:2", "2030-01-01T00:00:00Z"));
}

}  // namespace kiv::zov_store::catalog_enrichment_test
