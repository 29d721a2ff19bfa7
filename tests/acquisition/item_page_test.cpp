/*
 * Checks what is read from a marketplace item page: the product document extracted from HTML, the
 * one converted from product JSON, and the links between products found in a description. The HTML
 * and JSON tests pass text in and compare the resulting struct, where fields that could not be
 * read are named in missing_fields. The description tests share a fixture holding a library
 * database, a stub link finder and the context that ties them together; they write rows through
 * the context and read them back. Inside one such test the order of calls matters, because counts
 * and results build on rows written earlier.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "acquisition/catalog_sync/booth_item_url.hpp"
#include "acquisition/catalog_sync/description_dependencies.hpp"
#include "support/marketplace_pages.hpp"
#include "zov-store/dependency_observations.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace item_page_test {

namespace be = kiv::acquisition::booth_extraction;
namespace dd = kiv::acquisition::description_dependencies;
namespace pages = kiv::test_support::marketplace_pages;
using Strings = std::vector<std::string>;

// A failed extraction is recorded as a test failure and an empty document comes back, so the
// caller's checks continue on default values. EXPECT is used because ASSERT returns without a
// value and would not compile in a function that returns a document.
be::ProductDocument extract(const std::string& html) {
  auto doc = be::extract_item_page_product_document(html);
  EXPECT_TRUE(doc.has_value());
  return doc.value_or(be::ProductDocument{});
}

TEST(ItemPageTest, FullPage) {
  // The name "LD" differs from the page's own title on purpose: the title expected below is the
  // page's, so the JSON-LD name must not replace it. The type is given as an array to show that
  // "Product" is found inside one.
  const std::string ld = R"({"@type":["Product","Thing"],"name":"LD","offers":[{"priceCurrency":"JPY",)"
                         R"("availability":"https://schema.org/InStock","price":1500}],"brand":{"url":"https://s.booth.pm"}})";
  const auto p = extract(pages::item_page("42", "<p>a</p><p>b <a href=/items/1>x</a></p><script>no</script>", ld));
  EXPECT_EQ(p.native_product_id, "42");
  EXPECT_EQ(p.title, "Item 42 Title");
  EXPECT_EQ(p.category, "3D Models");
  EXPECT_EQ(p.shop_name, "Sample Shop");
  EXPECT_EQ(p.shop_url, "https://s.booth.pm");
  EXPECT_TRUE(p.adult);
  EXPECT_EQ(p.likes, "42");
  EXPECT_EQ(p.published_date, "2024-01-01");
  EXPECT_EQ(p.single_price, "1,500");
  EXPECT_EQ(p.price_currency, "JPY");
  EXPECT_EQ(p.availability, "InStock");
  EXPECT_EQ(p.images, Strings{"https://booth.pximg.net/42/1.jpg"});
  ASSERT_EQ(p.subproducts.size(), 2u);
  EXPECT_EQ(p.subproducts[0], (be::Subproduct{"11", "Standard", "1,500", "JPY", "available"}));
  // The yen sign names the currency.
  EXPECT_EQ(p.subproducts[1], (be::Subproduct{"12", "Deluxe", "3000", "JPY", "sold_out"}));
  // Paragraphs are parted by a blank line, link text stays without its address, and the script's
  // "no" is dropped. "Shop notes" is not in the description passed in; it comes from the page
  // helper.
  EXPECT_EQ(p.description, "a\n\nb x\n\nShop notes");
  EXPECT_EQ(p.missing_fields, Strings{"videos"});
}

TEST(ItemPageTest, SparsePagesAndFailures) {
  EXPECT_EQ(be::extract_item_page_product_document("<div></div>").error(), be::ProductExtractionError::NoProductRoot);
  // The first element with the id decides. It has no product id attribute, and the second one,
  // which has it, is not used instead.
  EXPECT_EQ(be::extract_item_page_product_document("<div id=items></div><div id=items data-product-id=1></div>").error(),
            be::ProductExtractionError::NoProductId);
  // The attribute is present but empty, which is accepted and gives an empty id; only an absent
  // attribute is an error.
  const auto bare = extract(
      "<div id=items data-product-id=\"\"><iframe src=\"https://WWW.YOUTUBE.COM/embed/x\"></iframe>"
      "<iframe src=\"https://example.com/v\"></iframe><video src=v.mp4><source src=v.webm></video></div>"
      "<ol id=js-item-category-breadcrumbs><li>Top</li><li>3D models</li><li> </li></ol>"
      "<script type=\"application/ld+json\">{broken</script>"
      "<script type=\"application/ld+json\">{\"@type\":\"product\",\"name\":\"lower\"}</script>"
      "<script type=\"application/ld+json\">[{\"@type\":\"Product\",\"name\":\"Named\",\"offers\":[]},"
      "{\"@type\":\"Product\",\"offers\":{\"price\":\"\",\"availability\":\"https://schema.org/\"}}]</script>");
  EXPECT_EQ(bare.native_product_id, "");
  // The last breadcrumb with visible text wins: "Top", "3D models" and a blank entry give "3D
  // models".
  EXPECT_EQ(bare.category, "3D models");
  // The broken script is passed over without failing the page, the lower-case type "product" does
  // not match, and the Product inside the array supplies the name.
  EXPECT_EQ(bare.title, "Named");
  EXPECT_FALSE(bare.adult);
  EXPECT_EQ(bare.availability, "");
  // The order is by kind of element, not by place in the page: video, its source, then the iframe
  // that stood first. The YouTube host is matched regardless of case while the address is kept as
  // written, and the iframe of another host is left out.
  EXPECT_EQ(bare.videos, (Strings{"v.mp4", "v.webm", "https://WWW.YOUTUBE.COM/embed/x"}));
  // Without a summary the badge is unknown: "adult_badge" keeps a stored flag.
  EXPECT_EQ(bare.missing_fields, (Strings{"shop_name", "adult_badge", "likes", "published_date", "single_price",
                                          "price_currency", "images", "subproducts", "body"}));
}

TEST(ItemPageTest, Variations) {
  const auto p = extract(
      "<div id=items data-product-id=1><article><div id=variations><ul>"
      "<li class=variation-item><div data-product-variant=7></div><span class=variation-price>500 jpy</span></li>"
      "<li class=variation-item><div data-product-variant=7></div></li>"
      "<li class=\"variation-item soldout\"><span class=variation-price>1,000 JPY (tax included)</span></li>"
      "<li class=variation-item></li></ul></div></article></div>");
  // Four items give three subproducts: the second repeats variant 7 and is dropped, while the last
  // two have no id and are both kept, since a missing id does not count as a duplicate.
  ASSERT_EQ(p.subproducts.size(), 3u);
  // Lower-case "jpy" is not taken as a currency, so the whole text stays the price.
  EXPECT_EQ(p.subproducts[0].price, "500 jpy");
  EXPECT_EQ(p.subproducts[0].price_currency, std::nullopt);
  EXPECT_EQ(p.subproducts[1].price, "1,000");
  EXPECT_EQ(p.subproducts[1].price_currency, "JPY");
  // The class "soldout" on this item does not by itself mark it as sold out.
  EXPECT_EQ(p.subproducts[1].availability, "available");
  EXPECT_EQ(p.subproducts[2].variation_id, std::nullopt);
}

// Variation prices as the marketplace writes them in yen: the sign before
// the amount (half or full width, with or without a space) or "円" after it.
TEST(ItemPageTest, YenPrices) {
  struct Case {
    const char* text;
    std::optional<std::string> price;
    std::optional<std::string> currency;
  };
  // In the second case the literal is split in two because a hex escape takes in every hex digit
  // that follows; unsplit, the 2 of "2,500" would become part of the escape. "2,50" is malformed
  // because a comma must be followed by three digits.
  const Case cases[] = {
      {"\xC2\xA5 2,500", "2,500", "JPY"},
      {"\xC2\xA5" "2,500", "2,500", "JPY"},
      {"\xEF\xBF\xA5 1,000 (tax included)", "1,000", "JPY"},
      {"2,500\xE5\x86\x86", "2,500", "JPY"},
      {"12,345,678 \xE5\x86\x86", "12,345,678", "JPY"},
      // Not a well-formed amount: the text stays the price, without a currency.
      {"\xC2\xA5 2,50", "\xC2\xA5 2,50", std::nullopt},
      {"\xC2\xA5", "\xC2\xA5", std::nullopt},
      {"\xE5\x86\x86", "\xE5\x86\x86", std::nullopt},
      {"\xC2\xA5 free", "\xC2\xA5 free", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto p = extract(std::string("<div id=items data-product-id=1><article><div id=variations><ul>"
                                       "<li class=variation-item><span class=variation-price>") +
                           c.text + "</span></li></ul></div></article></div>");
    ASSERT_EQ(p.subproducts.size(), 1u) << c.text;
    EXPECT_EQ(p.subproducts[0].price, c.price) << c.text;
    EXPECT_EQ(p.subproducts[0].price_currency, c.currency) << c.text;
  }
}

TEST(ProductJsonTest, Conversion) {
  // The input mixes usable and unusable values: padded id and name, one image repeated, one on
  // plain http, one with a user part in its address, and variations with a repeated or absent id.
  const std::string full = R"({"id":" 00123 ","name":" Dress ","category":{"name":"Outfits"},
    "shop":{"name":"S","url":"https://s.booth.pm/"},"description":"a\r\n\r\n\r\nb","published_at":"2024-01-01T10:00:00+09:00",
    "is_adult":false,"is_end_of_sale":false,"is_sold_out":true,"wish_lists_count":0,"price":"\u00a5 1,200",
    "images":[{"original":"https://i/1.jpg"},{"original":"http://i/2.jpg"},{"original":"https://u@i/3"},{"original":"https://i/1.jpg"}],
    "variations":[{"id":1,"name":"A","status":"addable_to_cart","price":1200},{"id":"1"},{"name":"no id"},{"name":"no id"},
                  {"id":2,"is_empty_stock":false,"status":"on_sale","price":-1}]})";
  auto p = be::convert_product_json(full);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->native_product_id, "00123");
  EXPECT_EQ(p->title, "Dress");
  EXPECT_EQ(p->description, "a\n\nb");
  EXPECT_EQ(p->published_date, "2024-01-01T10:00:00+09:00");
  EXPECT_EQ(p->availability, "OutOfStock");
  // Zero is a value, not an absence: likes becomes "0" and is not among the missing fields.
  EXPECT_EQ(p->likes, "0");
  EXPECT_EQ(p->single_price, "1,200");
  EXPECT_EQ(p->images, Strings{"https://i/1.jpg"});
  ASSERT_EQ(p->subproducts.size(), 2u);
  // A numeric price becomes plain digits without grouping, and JPY is set although the variation
  // names no currency.
  EXPECT_EQ(p->subproducts[0], (be::Subproduct{"1", "A", "1200", "JPY", "available"}));
  // The names come sorted here, unlike those of the HTML path, and each appears once: two
  // variations lack an id, yet "subproduct_id" is listed a single time.
  EXPECT_EQ(p->missing_fields, (Strings{"subproduct_availability", "subproduct_id", "subproduct_price", "videos"}));

  // The id alone is enough for a document; everything else is reported as missing.
  auto bare = be::convert_product_json(R"({"id":5})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->missing_fields,
            (Strings{"adult_badge", "availability", "body", "category", "images", "likes", "price_currency",
                     "published_date", "shop_name", "shop_url", "single_price", "subproducts", "title", "videos"}));
  // An id must be a positive whole number, or a string of digits that is neither empty nor as long
  // as the 21 digits here. A root that is not an object and broken JSON are refused too.
  for (const std::string bad : {"[]", R"({"id":0})", R"({"id":-5})", R"({"id":1.5})", R"({"id":""})",
                                R"({"id":"12a"})", R"({"id":"123456789012345678901"})", "{"}) {
    EXPECT_FALSE(be::convert_product_json(bad)) << bad;
  }
  // The doubled backslash leaves the escape in the JSON text, for its parser to decode. The
  // variation's valid price of 5 does not stand in for the unreadable product price.
  for (const std::string price : {"\\u00a512,00", "\\u00a5", "1200 JPY"}) {
    auto q = be::convert_product_json(R"({"id":1,"price":")" + price + R"(","variations":[{"id":2,"price":5}]})");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->single_price, std::nullopt) << price;
  }
  // Trailing spaces are valid JSON, so length alone separates the two checks: exactly 5,000,000
  // bytes is accepted and one more is refused.
  std::string exact = R"({"id":1})";
  exact += std::string(5'000'000 - exact.size(), ' ');
  EXPECT_TRUE(be::convert_product_json(exact));
  EXPECT_FALSE(be::convert_product_json(exact + " "));
}

// A terms-link finder that reports every "a[href]" of the description.
class RecordingFinder final : public dd::TermsLinkFinder {
 public:
  // The answer is the same single link whatever the page holds, so tests can expect exactly one
  // terms source. The text received is kept for comparison.
  std::optional<std::vector<dd::TermsLink>> extract_terms_links_from_description(std::string_view html) const override {
    seen_html = std::string(html);
    return std::vector<dd::TermsLink>{{"docs:1", "docs", "https://docs.example/terms", std::nullopt}};
  }
  // Mutable because the overridden method that sets it is const.
  mutable std::string seen_html;  // the page the description links were last asked of
  std::vector<dd::TermsLink> find_plain_text_terms_links(std::string_view) const override {
    std::vector<dd::TermsLink> out;
    // Out of order, with item 9 twice and item 5 being the product under test, so sorting, removal
    // of duplicates and exclusion of the product itself all show in one result.
    for (const char* url : {"https://booth.pm/items/9", "https://booth.pm/items/10", "https://booth.pm/items/9",
                            "https://booth.pm/items/5"}) {
      out.push_back({url, "link", url, std::nullopt});
    }
    return out;
  }
};

struct DescriptionFixture : ::testing::Test {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  RecordingFinder finder;
  // Must stay below db and finder: members are initialised in declaration order, and the context
  // is built from both.
  dd::DescriptionContext ctx{*db, "booth.pm", &finder};
};

TEST_F(DescriptionFixture, HtmlLinksObservationsAndTerms) {
  // Only booth:2 is stored, so it is the one link target that can resolve to a product of the
  // library.
  db.exec(kiv::zov_store::library_db_fixture::product_insert("booth:2"));
  // Three anchors lead to item 2 in different forms: one without text, one with spaces and a
  // language part, one relative. The link to item 5 is the product's own and the last site is
  // foreign, so neither becomes a target.
  const std::string description =
      "<a href=\"https://booth.pm/items/2\"></a><a href=\" https://booth.pm/ja/items/2 \"><b>SHADER</b> Pack</a>"
      "<a href=\"/items/2\">again</a><a href=\"https://x.booth.pm/items/3\">Liltoon setup</a>"
      "<a href=\"https://booth.pm/items/4\">\xE3\x82\xB7\xE3\x82\xA7\xE3\x83\xBC\xE3\x83\x80\xE3\x83\xBC</a>"
      "<a href=\"https://booth.pm/items/5\">own</a><a href=\"https://example.com\">other site</a>"
      "<a href=\"https://booth.pm/items/6\">Body</a>";
  const std::string html = pages::item_page("5", description);
  ASSERT_TRUE(dd::extract_description_dependencies(ctx, html, "booth:5", "sha256:h", "2024-01-01T00:00:00.000Z"));
  EXPECT_EQ(db.text("SELECT target_ids FROM product_description_links WHERE product_id='booth:5'"),
            R"(["booth:2","booth:3","booth:4","booth:6"])");
  auto observations = kiv::zov_store::list_dependency_observations(*db).value();
  ASSERT_EQ(observations.size(), 4u);
  // The name is taken from the second anchor, as the first has no text; its inner markup is
  // removed.
  EXPECT_EQ(observations[0].dep_name, "SHADER Pack");
  EXPECT_EQ(observations[0].dep_kind, "shader");
  // The quote keeps the address as written, spaces included, although the target was resolved from
  // it.
  EXPECT_EQ(observations[0].raw_quote, " https://booth.pm/ja/items/2 ");
  EXPECT_EQ(observations[0].resolved_ref_product_id, "booth:2");
  ASSERT_TRUE(observations[0].resolution_evidence);
  EXPECT_EQ(observations[0].resolution_evidence->size(), 1u);
  EXPECT_EQ(observations[1].dep_kind, "shader");
  // booth:3 is not in the library, so its reference stays empty, yet it is still listed among the
  // link targets above.
  EXPECT_EQ(observations[1].resolved_ref_product_id, std::nullopt);
  EXPECT_EQ(observations[2].dep_kind, "shader");
  EXPECT_EQ(observations[3].dep_kind, "other");
  EXPECT_EQ(db.count("product_terms_sources"), 1);

  // The same page again, parsed by the caller: twice the observations, one
  // link row, and the terms links asked of the same text.
  finder.seen_html.clear();
  auto doc = kiv::acquisition::html::HtmlDocument::parse(html);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(dd::extract_description_dependencies(ctx, *doc, "booth:5", "sha256:h", "2024-01-01T00:00:00.000Z"));
  // Observations are appended on every run, 4 and then 8, while the link list is one row per
  // product that is replaced.
  EXPECT_EQ(db.count("dependency_observations"), 8);
  EXPECT_EQ(db.count("product_description_links"), 1);
  EXPECT_EQ(finder.seen_html, html);

  // Products linking to booth:2: the link list of booth:5.
  auto linking = kiv::acquisition::list_products_linking_to(*db, "booth:2", "booth.pm");
  ASSERT_TRUE(linking);
  EXPECT_EQ(*linking, std::set<std::string>{"booth:5"});
}

TEST_F(DescriptionFixture, PagesWithoutDescriptionOrLinks) {
  ASSERT_TRUE(dd::extract_description_dependencies(ctx, pages::sign_in_page(), "booth:5", "h", "t"));
  // No description means no row, whereas a description without links stores an empty list. The two
  // outcomes stay distinguishable.
  EXPECT_EQ(db.count("product_description_links"), 0);
  ASSERT_TRUE(dd::extract_description_dependencies(ctx, pages::item_page("5", "plain"), "booth:5", "h", "t"));
  EXPECT_EQ(db.text("SELECT target_ids FROM product_description_links"), "[]");
}

TEST_F(DescriptionFixture, TextPathSortsKeys) {
  ASSERT_TRUE(dd::record_product_description_links(ctx, "text", "booth:5", "sha256:h", "t"));
  // Keys are sorted as text, so "booth:10" precedes "booth:9" because "1" sorts before "9".
  EXPECT_EQ(db.text("SELECT target_ids FROM product_description_links WHERE product_id='booth:5'"),
            R"(["booth:10","booth:9"])");
}

TEST_F(DescriptionFixture, LinkingViewPrefersListsAndLatestContent) {
  // Every observation carries the same observed_at, so time cannot tell old content from new;
  // calls differ only in product, hash, address and order.
  auto observe = [&](const std::string& product, const std::optional<std::string>& hash, const std::string& url) {
    kiv::zov_store::NewDependencyObservation o;
    o.product_id = product;
    o.dep_kind = "other";
    o.dep_name = "x";
    o.raw_quote = url;
    o.source_span = "description_link";
    o.extraction_method = "link";
    o.extracted_by = "catalog-sync/0.2-description-links-v2";
    o.observed_at = "t";
    o.processor_version = "catalog-sync/0.2-description-links-v2";
    o.content_hash = hash;
    ASSERT_TRUE(kiv::zov_store::record_dependency_observation(*db, o));
  };
  observe("booth:1", "A", "https://booth.pm/items/9");
  observe("booth:1", "B", "https://booth.pm/items/8");  // new content: only B's links count
  observe("booth:2", "A", "https://booth.pm/items/9");
  observe("booth:3", "A", "https://booth.pm/items/9");
  // An empty stored list outranks the observation above it: booth:3 is held to link to nothing.
  ASSERT_TRUE(kiv::zov_store::upsert_product_description_links(*db, "booth:3", {}, "h", "t"));
  // A product linking to itself is not reported.
  observe("booth:9", "A", "https://booth.pm/items/9");
  auto linking = kiv::acquisition::list_products_linking_to(*db, "booth:9", "booth.pm");
  ASSERT_TRUE(linking);
  // booth:2 alone remains, having no stored list and only one content hash.
  EXPECT_EQ(*linking, std::set<std::string>{"booth:2"});
}

}  // namespace item_page_test
