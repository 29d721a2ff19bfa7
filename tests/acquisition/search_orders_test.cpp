/*
 * Feeds marketplace search pages and order-history pages to their parsers and checks what is
 * accepted, skipped or refused. A search request is checked first, against the URL built from its
 * own query, and then its cards are read into items. An orders page gives product ids with order
 * times, and ingesting it writes those times to the database for products in the library. The
 * search tests keep no state; the order tests share a fixture whose database lasts for one test,
 * so pages ingested in a row build on each other.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "acquisition/catalog_sync/booth_search.hpp"
#include "acquisition/catalog_sync/order_page.hpp"
#include "support/marketplace_pages.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace search_orders_test {

namespace search = kiv::acquisition::booth_search;
namespace orders = kiv::acquisition::order_page;
namespace pages = kiv::test_support::marketplace_pages;
using kiv::json::Value;

// Without a URL the request gets the one built from its query, which is the URL the parser
// expects. A test of a bad URL passes its own.
Value search_params(const std::string& query, const std::string& html, std::string url = "") {
  if (url.empty()) url = search::build_marketplace_search_url(query, "booth.pm");
  return Value{{"schemaVersion", "0.1"}, {"query", query}, {"sourceUrl", url}, {"html", html}};
}

// Success becomes the text "answered", so a request that should have been refused shows up as a
// readable mismatch.
std::string search_error(const Value& params) {
  auto answer = search::parse_marketplace_search_page(params, "booth.pm");
  return answer ? std::string("answered") : answer.error();
}

TEST(SearchPageTest, RequestChecks) {
  const std::string html = pages::search_page({"1"});
  std::string long_query;
  // One character of three UTF-8 bytes, so the query has 200 characters in 600 bytes. It is
  // accepted and 201 characters are not, which means that the limit counts characters and not
  // bytes.
  for (int i = 0; i < 200; ++i) long_query += "\xE3\x81\x82";
  EXPECT_TRUE(search::parse_marketplace_search_page(search_params(long_query, html), "booth.pm"));
  EXPECT_EQ(search_error(search_params(long_query + "\xE3\x81\x82", html)), "invalid_params");
  // A trailing space, an empty query, a tab and the control character U+0080 are each refused. The
  // last takes two bytes in UTF-8, so a check of single ASCII bytes would miss it.
  for (const std::string q : {"a ", "", "a\tb", "a\xC2\x80"}) {
    EXPECT_EQ(search_error(search_params(q, html)), "invalid_params") << q;
  }
  EXPECT_EQ(search::build_marketplace_search_url("ドレス a/b", "booth.pm"),
            "https://booth.pm/ja/search/%E3%83%89%E3%83%AC%E3%82%B9%20a%2Fb");
  // Each URL differs from the built one in a single way: lower-case hex, a plus for the space, a
  // trailing slash, or a page parameter. Equivalent spellings are refused as well, so the URL
  // builder and this check must stay in step.
  const std::vector<std::string> wrong_urls = {
      "https://booth.pm/ja/search/%e3%83%89%e3%83%ac%e3%82%b9%20a",
      "https://booth.pm/ja/search/%E3%83%89%E3%83%AC%E3%82%B9+a",
      "https://booth.pm/ja/search/%E3%83%89%E3%83%AC%E3%82%B9%20a/",
      "https://booth.pm/ja/search/%E3%83%89%E3%83%AC%E3%82%B9%20a?page=2"};
  for (const auto& url : wrong_urls) EXPECT_EQ(search_error(search_params("ドレス a", html, url)), "invalid_params");
  Value extra = search_params("a", html);
  extra["x"] = 1;
  EXPECT_EQ(search_error(extra), "invalid_params");

  std::string exact = pages::search_page({"1"});
  // Pads the page with spaces to exactly 5,000,000 bytes, the largest size accepted; one more
  // space makes it too long.
  exact += std::string(5'000'000 - exact.size(), ' ');
  EXPECT_TRUE(search::parse_marketplace_search_page(search_params("a", exact), "booth.pm"));
  EXPECT_EQ(search_error(search_params("a", exact + " ")), "invalid_params");
  // The request itself is valid here, so the error tells of the page's content and differs from
  // `invalid_params`.
  EXPECT_EQ(search_error(search_params("a", pages::sign_in_page())), "search_unavailable");
}

TEST(SearchPageTest, Cards) {
  // Id 1 is missing from the answer altogether, so a skipped card still uses up its id. Id 02
  // keeps its leading zero and, with a blank title element, falls back to the name attribute. Id 3
  // prefers the element's text over the attribute. Id 4 is dropped for its title of 1001
  // characters and doesn't fall back to its short name.
  const std::string html = pages::page(
      "<ul class=market-items>"
      "<li class=item-card data-product-id=\"1\" data-product-category=\"   \"></li>"  // no title
      "<li class=item-card data-product-id=\"1\" data-product-name=\"Again\"></li>"   // repeat of a skipped card
      "<li class=item-card data-product-id=\"1a\" data-product-name=\"Letter\"></li>"
      "<li class=item-card data-product-id=\"\" data-product-name=\"Empty\"></li>"
      "<li class=item-card data-product-id=\"02\" data-product-name=\"Named\" data-product-category=\" Cat \">"
      "<div class=item-card__title> </div><div class=item-card__shop-name></div></li>"
      "<li class=item-card data-product-id=\"3\" data-product-name=\"ignored\"><div class=item-card__name>"
      "Line\n <b>one</b><i>two</i></div><a class=item-card__shop>Shop</a></li>"
      "<li class=item-card data-product-id=\"4\" data-product-name=\"x\"><div class=item-card__title>" +
      std::string(1001, 'x') + "</div></li></ul>");
  auto answer = search::parse_marketplace_search_page(search_params("q", html), "booth.pm");
  ASSERT_TRUE(answer);
  // Whitespace is collapsed and neighbouring elements are kept apart, so "Line\n one" and "two"
  // become "Line one two". An empty shop name or a missing category is written as null.
  // `truncated` is true with just two items, so it doesn't depend on the item limit alone.
  EXPECT_EQ(answer->dump(),
            R"({"schemaVersion":"0.1","query":"q","items":[)"
            R"({"productId":"booth:02","title":"Named","shopName":null,"sourceCategory":"Cat"},)"
            R"({"productId":"booth:3","title":"Line one two","shopName":"Shop","sourceCategory":null}],)"
            R"("truncated":true})");
  // The same page parsed by the caller gives the same answer; a page that is
  // no results page gives none.
  auto doc = kiv::acquisition::html::HtmlDocument::parse(html);
  ASSERT_TRUE(doc);
  auto again = search::read_marketplace_search_results(*doc, "q");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *answer);
  auto sign_in = kiv::acquisition::html::HtmlDocument::parse(pages::sign_in_page());
  ASSERT_TRUE(sign_in);
  auto none = search::read_marketplace_search_results(*sign_in, "q");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "search_unavailable");

  std::vector<std::string> ids;
  for (int i = 1; i <= 30; ++i) ids.push_back(std::to_string(i));
  auto thirty = search::parse_marketplace_search_page(search_params("q", pages::search_page(ids)), "booth.pm");
  // At most 24 items are answered. The 30 cards set `truncated`, and exactly 24 must not, which
  // guards against an off-by-one at the limit.
  EXPECT_EQ((*thirty)["items"].size(), 24u);
  EXPECT_EQ((*thirty)["truncated"], true);
  ids.resize(24);
  auto exact = search::parse_marketplace_search_page(search_params("q", pages::search_page(ids)), "booth.pm");
  EXPECT_EQ((*exact)["truncated"], false);
  auto pager = search::parse_marketplace_search_page(search_params("q", pages::search_page({}, true)), "booth.pm");
  EXPECT_EQ((*pager)["items"].size(), 0u);
  // No cards at all still gives an answer with an empty list, and `truncated` can be true without
  // a single item.
  EXPECT_EQ((*pager)["truncated"], true);
}

// Holds a library database and the two host names in the settings. A new fixture is made for each
// test, so no recorded order time carries over.
struct OrdersFixture : ::testing::Test {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  kiv::acquisition::AcquisitionSettings settings{"booth.pm", "accounts.booth.pm"};

  // Sends one page as a version 0.1 request. Repeated calls in a test write to the same database.
  kiv::Result<Value, std::string> ingest(const std::string& html, const std::string& url = "https://accounts.booth.pm/orders") {
    return orders::ingest_orders_page(*db, Value{{"schemaVersion", "0.1"}, {"sourceUrl", url}, {"html", html}},
                                      settings);
  }
};

TEST_F(OrdersFixture, RequestChecks) {
  const std::string html = pages::orders_page({});
  EXPECT_TRUE(ingest(html, "https://accounts.booth.pm/orders?page=2"));
  // The page number must be positive, without a leading zero, and the only parameter. A trailing
  // slash or plain http is refused too.
  for (const std::string url : {"https://accounts.booth.pm/orders?page=0", "https://accounts.booth.pm/orders?page=02",
                                "https://accounts.booth.pm/orders?page=", "https://accounts.booth.pm/orders?page=2&x=1",
                                "https://accounts.booth.pm/orders/", "http://accounts.booth.pm/orders"}) {
    EXPECT_EQ(ingest(html, url).error(), "invalid_params") << url;
  }
  EXPECT_EQ(ingest("").error(), "invalid_params");
  EXPECT_EQ(orders::ingest_orders_page(*db, Value{{"schemaVersion", "0.2"}, {"sourceUrl", "https://accounts.booth.pm/orders"}, {"html", html}}, settings).error(),
            "invalid_params");
  // A valid request with the wrong kind of page gets its own error, apart from `invalid_params`.
  EXPECT_EQ(ingest(pages::sign_in_page()).error(), "not_an_orders_page");
}

TEST_F(OrdersFixture, DatesAndLinks) {
  // Orders 2, 3 and 4 have links of the right form but give no items: 30 February doesn't exist,
  // 08:00 on the first day of 1970 falls before the epoch once nine hours are taken off, and the
  // year of order 4 is in full-width digits. The three links after them have a date but no plain
  // order number as the end of their path.
  const std::string html = pages::page(
      "<a href=\"/orders/1/\">2024/01/01 08:59:59<img src=\"/i/11/a.jpg\"><img src=\"/i/12/a.jpg\"><img src=x></a>"
      "<a href=\"https://accounts.booth.pm/orders/2\">2024/02/30 10:00:00<img src=\"/i/13/a.jpg\"></a>"
      "<a href=\"/orders/3\">1970/01/01 08:00:00<img src=\"/i/14/a.jpg\"></a>"
      "<a href=\"/orders/4\">\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94/01/01 10:00:00<img src=\"/i/15/a.jpg\"></a>"
      "<a href=\"/orders/5/items\">2024/01/01 10:00:00<img src=\"/i/16/a.jpg\"></a>"
      "<a href=\"/orders/abc\">2024/01/01 10:00:00<img src=\"/i/17/a.jpg\"></a>"
      "<a href=\"/orders/\">2024/01/01 10:00:00<img src=\"/i/18/a.jpg\"></a>"
      // Past what the clock holds (the year 2262): no order time, no crash.
      "<a href=\"/orders/6\">6024/01/01 08:59:59<img src=\"/i/19/a.jpg\"></a>"
      "<a href=\"/orders/7\">2262/01/01 09:00:00<img src=\"/i/20/a.jpg\"></a>"
      "<a rel=next href=\"/orders?page=3\">next</a>");
  auto page = orders::parse_orders_page(html, "accounts.booth.pm");
  ASSERT_TRUE(page);
  // Page times are nine hours ahead of UTC, so 2024/01/01 08:59:59 becomes 23:59:59 on the day
  // before. Order 1 gives one item per image with a product id in its path, and `src=x` gives
  // none.
  const std::vector<orders::OrderedItem> expected = {{"booth:11", "2023-12-31T23:59:59.000Z"},
                                                     {"booth:12", "2023-12-31T23:59:59.000Z"},
                                                     {"booth:20", "2262-01-01T00:00:00.000Z"}};
  EXPECT_EQ(page->items, expected);
  // The link is kept as written and isn't resolved against the host.
  EXPECT_EQ(page->next_page_url, "/orders?page=3");
  // An order link alone makes an orders page; so does the marker alone.
  EXPECT_TRUE(orders::parse_orders_page("<a href=\"/orders/9\">no date</a>", "accounts.booth.pm"));
  EXPECT_TRUE(orders::parse_orders_page("<div class=l-orders-index></div>", "accounts.booth.pm"));
}

TEST_F(OrdersFixture, RecordsOnlyLibraryMembersAndKeepsTheLaterDate) {
  db.exec(kiv::zov_store::library_db_fixture::product_insert("booth:11"));
  // Only booth:11 gets a membership row; booth:99 on the page below has none.
  db.exec("INSERT INTO product_library_memberships(product_id, library_type, first_seen_at, last_seen_at) "
          "VALUES ('booth:11','bought','t','t')");
  auto first = ingest(pages::orders_page({{"1", "2024/05/01 09:00:00", {"11", "99"}}}, "/orders?page=2"));
  ASSERT_TRUE(first);
  // Both products are counted as parsed, but only the library member is recorded.
  EXPECT_EQ(first->dump(), R"({"schemaVersion":"0.1","sourceUrl":"https://accounts.booth.pm/orders",)"
                           R"("parsedCount":2,"recordedCount":1,"nextPageUrl":"/orders?page=2"})");
  auto older = ingest(pages::orders_page({{"2", "2023/05/01 09:00:00", {"11"}}}));
  // The older order still counts as recorded although it leaves the stored time of 2024 as it was,
  // so this count doesn't tell how many values changed.
  EXPECT_EQ((*older)["recordedCount"], 1);
  EXPECT_EQ(db.text("SELECT value FROM zov_meta WHERE key='library_ordered_at:booth:11'"), "2024-05-01T00:00:00.000Z");
  // A product outside the library must leave no key behind, not even an empty one.
  EXPECT_EQ(db.text("SELECT value FROM zov_meta WHERE key='library_ordered_at:booth:99'"), std::nullopt);
}

}  // namespace search_orders_test
