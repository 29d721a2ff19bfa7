/*
 * Feeds small HTML pages to the library page parser and compares the products, files and links it
 * returns, for a card layout and a row layout. Most tests go through one helper that unwraps the
 * optional page, then check the item count before indexing into it. The later tests need no list
 * of items: they tell page kinds apart, turn a hand-filled item into a product record, and reduce
 * item URLs to product keys. Page text comes from shared builders where a whole page is needed,
 * and from inline markup where one detail matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/catalog_sync/booth_item_url.hpp"
#include "acquisition/catalog_sync/library_page.hpp"
#include "support/marketplace_pages.hpp"

namespace library_page_test {

namespace lp = kiv::acquisition::library_page;
namespace pages = kiv::test_support::marketplace_pages;

// A rejected page is recorded as a failure but doesn't stop the test. The empty page returned
// instead keeps the caller from reading an empty optional, and the caller's ASSERT on the item
// count then ends the test before any indexing.
lp::LibraryPage parse(const std::string& html) {
  auto page = lp::parse_library_page_items(html, "booth.pm");
  EXPECT_TRUE(page.has_value());
  return page.value_or(lp::LibraryPage{});
}

TEST(LibraryPageTest, CardLayout) {
  // Four cards give two items: the second "7" is a repeat and the first one wins, and the card
  // with an empty id is dropped. The last card has a blank title, an image with only "src", and a
  // download button.
  const std::string html = pages::page(
      "<ul class=market-items>"
      "<li class=item-card data-product-id=\"7\" data-product-name=\"  First \" data-product-category=\"Avatars\">"
      "<a href=\"/ja/items/7\">x</a><div class=item-card__thumbnail><img data-origin=\"\" src=\"s.png\"></div></li>"
      "<li class=item-card data-product-id=\"7\" data-product-name=\"Repeat\"></li>"
      "<li class=item-card data-product-id=\"\" data-product-name=\"Empty id\"></li>"
      "<li class=item-card data-product-id=\"8\" data-product-name=\"   \"><div class=item-card__thumbnail>"
      "<img src=\"t.png\"></div><a class=js-download-button data-href=\"/downloadables/5\"></a></li></ul>");
  const auto page = parse(html);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].product_id, "7");
  EXPECT_EQ(page.items[0].title, "First");
  EXPECT_EQ(page.items[0].category, "Avatars");
  EXPECT_EQ(page.items[0].item_url, "/ja/items/7");
  EXPECT_EQ(page.items[0].thumbnail_url, std::nullopt);  // an empty data-origin stops the fallback
  // A title of spaces only is trimmed to nothing and reported as absent, not as an empty string.
  EXPECT_EQ(page.items[1].title, std::nullopt);
  EXPECT_EQ(page.items[1].thumbnail_url, "t.png");
  // The button in this card is not collected: in the card layout an item has no files, unlike in
  // the row layout.
  EXPECT_TRUE(page.items[1].downloadables.empty());
  EXPECT_EQ(page.next_link, std::nullopt);
}

TEST(LibraryPageTest, RowLayoutFilesTitlesAndShops) {
  // The variation is the whole bracket group that ends the text, with nested brackets matched, so
  // "Outfit (Blue (Dark))" splits into "Outfit" and "Blue (Dark)". Splitting "(Blue)" would leave
  // no title, so it stays whole and has no variation.
  const std::string html = pages::row_library_page(
      {{"101", "Outfit (Blue (Dark))", "Shop A", {{"123", "Avatar_v2.unitypackage"}, {"124", "readme.txt"}}},
       {"102", "(Blue)", "Shop B", {}}},
      "?page=2");
  const auto page = parse(html);
  ASSERT_EQ(page.items.size(), 2u);
  const auto& first = page.items[0];
  EXPECT_EQ(first.product_id, "101");
  EXPECT_EQ(first.title, "Outfit");
  EXPECT_EQ(first.variation_name, "Blue (Dark)");
  EXPECT_EQ(first.shop_name, "Shop A");
  EXPECT_EQ(first.shop_url, "https://sample-shop.booth.pm/");
  EXPECT_EQ(first.item_url, "https://booth.pm/ja/items/101");
  EXPECT_EQ(first.thumbnail_url, "https://booth.pximg.net/c/72x72/101/thumb.jpg");
  const std::vector<lp::LibraryDownloadable> files = {{"123", "Avatar_v2.unitypackage"}, {"124", "readme.txt"}};
  EXPECT_EQ(first.downloadables, files);
  EXPECT_EQ(page.items[1].title, "(Blue)");
  EXPECT_EQ(page.items[1].variation_name, std::nullopt);
  EXPECT_EQ(page.next_link, "?page=2");
}

TEST(LibraryPageTest, RowLayoutButtonRules) {
  // A button belongs to the product link before it, so 77 goes to product 6. The second 123
  // differs only in its query and counts as the same file, and "x9" is skipped because it isn't
  // all digits. Product links may have a trailing slash, a locale or a query, but "/items/abc" is
  // no product.
  const std::string html = pages::page(
      "<div class=border-b><a href=\"/items/5\">Item</a></div>"
      "<div><a class=js-download-button data-href=\"/downloadables/123\"></a>"
      "<a class=js-download-button data-href=\"/downloadables/123?x=1\"></a>"
      "<a class=js-download-button data-href=\"/downloadables/x9\"></a></div>"
      "<div class=border-b><a href=\"/items/6/\">Other</a></div>"
      "<div><a class=js-download-button data-href=\"/downloadables/77\"></a></div>"
      "<a href=\"/items/abc\">letters</a><a href=\"/en/items/8?x\">Eight</a><a class=pager></a>");
  const auto page = parse(html);
  ASSERT_EQ(page.items.size(), 3u);
  // With no label near the button the file is still listed, under an empty name.
  EXPECT_EQ(page.items[0].downloadables, (std::vector<lp::LibraryDownloadable>{{"123", ""}}));
  EXPECT_EQ(page.items[1].product_id, "6");
  EXPECT_EQ(page.items[1].downloadables, (std::vector<lp::LibraryDownloadable>{{"77", ""}}));
  EXPECT_EQ(page.items[2].product_id, "8");
}

// A button's label is the first ".text-14" below its nearest ancestor whose
// first label has text; buttons that share ancestors each get their own.
TEST(LibraryPageTest, RowLayoutFileLabelsFromAncestors) {
  const auto button = [](int id) {
    return "<a class=js-download-button data-href=\"/downloadables/" + std::to_string(id) + "\"></a>";
  };
  // Button 1 has a blank label beside it and button 3 has none, so both climb to the group's
  // label. Button 4 stops looking in its own block once the first label there is empty, passes
  // over "Deep" and climbs to the outer block, whose first label is again "Group label". Button 5
  // shows that a label may come after its button.
  const std::string html = pages::page(
      "<div class=border-b><a href=\"/items/5\">Item</a></div><div class=files><div class=group>"
      "<div class=text-14>Group label</div>"
      "<div><div class=text-14> </div>" + button(1) + "</div>"
      "<div><div class=text-14>Two.zip</div>" + button(2) + "</div>"
      "<div>" + button(3) + "</div></div>"
      "<div><div class=text-14></div><div><div class=text-14>Deep</div></div>" + button(4) + "</div>"
      "<div>" + button(5) + "<div class=text-14>After</div></div></div>");
  const auto page = parse(html);
  ASSERT_EQ(page.items.size(), 1u);
  const std::vector<lp::LibraryDownloadable> files = {
      {"1", "Group label"}, {"2", "Two.zip"}, {"3", "Group label"}, {"4", "Group label"}, {"5", "After"}};
  EXPECT_EQ(page.items[0].downloadables, files);
}

TEST(LibraryPageTest, ImageOnlyLinkThenTextLink) {
  // Both links lead to product 9 and merge into one item: the first has no text and gives only the
  // image, trimmed of spaces, and the second gives the title and variation.
  const auto page = parse(pages::page(
      "<div class=pager></div><a href=\"/items/9\"><img src=\" i.png \"></a><a href=\"/items/9\">Named (V)</a>"));
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].title, "Named");
  EXPECT_EQ(page.items[0].variation_name, "V");
  EXPECT_EQ(page.items[0].thumbnail_url, "i.png");
}

// A later link of the same product fills the variation only when its text
// ends with one.
TEST(LibraryPageTest, RepeatedLinksFillAMissingVariation) {
  // "Named" fixes the title, "Other" has no variation to offer, and "Later (V)" supplies it in
  // spite of the trailing no-break space, written as its two UTF-8 bytes. "(W)" comes too late to
  // replace it. The template part shows that links inside a template are read as well, even when
  // one anchor is written within another.
  const auto page = parse(pages::page(
      "<div class=pager></div><a href=\"/items/9\">Named</a><a href=\"/items/9\">Other </a>"
      "<a href=\"/items/9\">Later (V) \xC2\xA0</a><a href=\"/items/9\">Last (W)</a>"
      "<template><a href=\"/items/3\">Outer <a href=\"/items/3\">inner (X)</a></a></template>"));
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].title, "Named");
  EXPECT_EQ(page.items[0].variation_name, "V");
  EXPECT_EQ(page.items[1].title, "Outer");
  EXPECT_EQ(page.items[1].variation_name, "X");
}

TEST(LibraryPageTest, PageKinds) {
  // An empty library still gives a page, while a sign-in page gives none, so a caller can tell
  // "nothing bought" from "not signed in". A next link alone doesn't make a library page.
  EXPECT_TRUE(lp::parse_library_page_items(pages::empty_library_page(), "booth.pm").has_value());
  EXPECT_FALSE(lp::parse_library_page_items(pages::sign_in_page(), "booth.pm").has_value());
  EXPECT_FALSE(lp::parse_library_page_items("<a rel=next href=\"\">x</a>", "booth.pm").has_value());
  EXPECT_TRUE(lp::is_item_page("<div id=items data-product-id=\"\"></div>"));
  EXPECT_FALSE(lp::is_item_page(pages::empty_library_page()));
  EXPECT_EQ(lp::format_sha256_content_hash(""),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LibraryPageTest, ProductRecords) {
  struct Case {
    std::optional<std::string> item_url;
    std::string source_url;
    std::optional<std::string> locale;
  };
  // Without a link the URL is built with the "en" locale. A relative link is joined to the host
  // and its leading slashes reduced to one; an absolute one is kept as it is. The locale is the
  // path segment directly before "items", so "/ja/en/items/123" gives "en".
  const std::vector<Case> cases = {
      {std::nullopt, "https://booth.pm/en/items/123", "en"},
      {"/ja/items/123", "https://booth.pm/ja/items/123", "ja"},
      {"///items/123", "https://booth.pm/items/123", std::nullopt},
      {"https://x.booth.pm/zh-tw/items/123", "https://x.booth.pm/zh-tw/items/123", "zh-tw"},
      {"https://booth.pm/ja/en/items/123", "https://booth.pm/ja/en/items/123", "en"},
  };
  for (const Case& c : cases) {
    lp::LibraryPageItem item;
    item.product_id = "123";
    item.item_url = c.item_url;
    const auto o = lp::build_library_item_product_upsert(item, "sha256:x", "2024-01-01T00:00:00.000Z",
                                                         std::nullopt, "bought", "booth.pm");
    EXPECT_EQ(o.source_url, c.source_url);
    EXPECT_EQ(o.source_locale, c.locale);
    // The comparison covers the order of the names as well as the set.
    EXPECT_EQ(o.missing_fields,
              (std::vector<std::string>{"price", "availability", "adult_badge", "shop_name", "title", "images"}));
  }
  lp::LibraryPageItem full;
  full.product_id = "5";
  full.title = "T";
  full.thumbnail_url = "t.png";
  full.shop_name = "S";
  const auto o = lp::build_library_item_product_upsert(full, "h", "t", "run", std::nullopt, "booth.pm");
  // Only "title" and "images" leave the list once the item has them; "shop_name" stays listed
  // although this item carries a shop name.
  EXPECT_EQ(o.missing_fields, (std::vector<std::string>{"price", "availability", "adult_badge", "shop_name"}));
  EXPECT_EQ(o.image_urls, std::vector<std::string>{"t.png"});
  EXPECT_EQ(o.product_id, "booth:5");
  EXPECT_EQ(o.processor_version, "catalog-sync/0.1");
}

TEST(BoothItemUrlTest, ProductKeys) {
  // The key holds the number as parsed, so "00123" becomes 123, and zero or a value above the
  // 64-bit maximum gives no key. The host may be in capitals or have a subdomain, but
  // "notbooth.pm" fails because a matching ending without the dot isn't enough. A port, even the
  // default one, a user name, a capitalised scheme, a further path segment or the locale "fr" also
  // gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://booth.pm/items/123", "booth:123"},
      {"https://booth.pm/ja/items/123", "booth:123"},
      {"https://booth.pm/zh-tw/items/123", "booth:123"},
      {"https://shop.booth.pm/items/123", "booth:123"},
      {"//booth.pm/items/123", "booth:123"},
      {"/en/items/123", "booth:123"},
      {" https://booth.pm/items/123/ ", "booth:123"},
      {"https://booth.pm/items/123?x=1#y", "booth:123"},
      {"https://BOOTH.PM/items/123", "booth:123"},
      {"https://booth.pm/items/00123", "booth:123"},
      {"http://booth.pm/items/18446744073709551615", "booth:18446744073709551615"},
      {"https://booth.pm:443/items/123", std::nullopt},
      {"https://u@booth.pm/items/123", std::nullopt},
      {"HTTPS://booth.pm/items/123", std::nullopt},
      {"https://booth.pm/items/123/reviews", std::nullopt},
      {"https://booth.pm/items/0", std::nullopt},
      {"https://booth.pm/items/12a", std::nullopt},
      {"https://booth.pm/items/18446744073709551616", std::nullopt},
      {"https://booth.pm/fr/items/123", std::nullopt},
      {"https://notbooth.pm/items/123", std::nullopt},
      {"https://booth.pm", std::nullopt},
      {"items/123", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, key] : cases) {
    EXPECT_EQ(kiv::acquisition::parse_booth_item_url_product_key(url, "booth.pm"), key) << url;
  }
}

}  // namespace library_page_test
