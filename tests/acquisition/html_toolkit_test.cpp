/*
 * Checks the HTML layer from the bottom up: selectors, text extraction, the limits that refuse a
 * page, and finally the page readers built on top. Most tests parse a small fixture, select nodes
 * by CSS text and compare the ids found, so a wrong match shows up by name. The limit tests call
 * the parser directly and look at its error, since a refused page yields no document. Nodes are
 * plain numbers that mean something only together with the document they came from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "acquisition/catalog_sync/library_page.hpp"
#include "acquisition/catalog_sync/order_page.hpp"
#include "acquisition/html/css_selector.hpp"
#include "acquisition/html/html_document.hpp"
#include "support/marketplace_pages.hpp"

namespace html_toolkit_test {

namespace h = kiv::acquisition::html;

// For fixtures that must parse; tests that expect a refusal call HtmlDocument::parse themselves.
// EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
// function that returns one.
h::HtmlDocument parse(const std::string& text) {
  auto doc = h::HtmlDocument::parse(text);
  EXPECT_TRUE(doc.has_value());
  return std::move(doc).value();
}

// The ids of the matches, one text per match ("" without an id).
std::vector<std::string> ids_of(const h::HtmlDocument& doc, const std::vector<h::NodeId>& nodes) {
  // Keeps the order and number of the nodes, so comparing the result also catches duplicates and
  // wrong order. A match without an id still adds an empty text and can't go unnoticed.
  std::vector<std::string> out;
  for (h::NodeId n : nodes) out.emplace_back(doc.attribute(n, "id").value_or(""));
  return out;
}

// By convention in the fixtures, m marks the element that should match and n and o the near
// misses, unless the selector needs a particular id.
struct SelectorCase {
  const char* selector;
  const char* html;
  std::vector<std::string> matched_ids;
};

// Every selector the page readers use, each against a fixture that has both
// a match and a near miss.
TEST(HtmlSelectorTest, EverySelectorOfThePageReaders) {
  const std::vector<SelectorCase> cases = {
      {"li.item-card[data-product-id]",
       R"(<ul><li id=m class="x item-card" data-product-id="1"></li><li id=n class=item-card></li><li id=o class=Item-card data-product-id=2></li></ul>)",
       {"m"}},
      {"a[href*='/items/']", R"(<a id=m href="/ja/items/5">x</a><a id=n href="/item/5"></a><a id=o>no</a>)", {"m"}},
      {".item-card__thumbnail img", R"(<div class=item-card__thumbnail><span><img id=m></span></div><img id=n>)", {"m"}},
      {"div.border-b", R"(<div id=m class="border-b"></div><span id=n class=border-b></span>)", {"m"}},
      {".js-download-button[data-href]", R"(<a id=m class=js-download-button data-href=""></a><a id=n class=js-download-button></a>)", {"m"}},
      {".text-14", R"(<div id=m class="a text-14"></div><div id=n class="text-14x"></div>)", {"m"}},
      {"a[rel='next']", R"(<a id=m rel=next></a><a id=n rel="next nofollow"></a><link id=o rel=next>)", {"m"}},
      {".market-items, .pager, #js-library-search-header, a.nav-item",
       R"(<div id=m class=pager></div><a id=js-library-search-header></a><div id=n class=nav-item></div><a id=o class=nav-item></a>)",
       {"m", "js-library-search-header", "o"}},
      {"#items[data-product-id]", R"(<div id=items data-product-id></div><div id=items></div>)", {"items"}},
      {".item-card__title, .item-card__name", R"(<h2 id=m class=item-card__name></h2><h2 id=n class=item-card__titles></h2>)", {"m"}},
      {".item-card__shop-name, .item-card__shop", R"(<a id=m class=item-card__shop></a>)", {"m"}},
      {".search-result, #js-search-result", R"(<div id=js-search-result></div><div id=n class=Search-result></div>)", {"js-search-result"}},
      {"a[href]", R"(<a id=m href=""></a><a id=n name=x></a>)", {"m"}},
      {"img[src]", R"(<img id=m src=x><img id=n data-src=x>)", {"m"}},
      {".l-orders-index", R"(<main id=m class=l-orders-index></main>)", {"m"}},
      {"#items article .js-market-item-detail-description.description",
       R"(<div id=items><article><div><div id=m class="description js-market-item-detail-description"></div></div></article></div><article><div id=n class="description js-market-item-detail-description"></div></article>)",
       {"m"}},
      {"article .summary", R"(<article><section><p id=m class=summary></p></section></article><p id=n class=summary></p>)", {"m"}},
      {"#js-item-category-breadcrumbs li", R"(<ol id=js-item-category-breadcrumbs><li id=m>a</li></ol><li id=n>b</li>)", {"m"}},
      {"article .shop-name", R"(<article><a id=m class=shop-name></a></article><a id=n class=shop-name></a>)", {"m"}},
      {"[class~='bg-primary700']", R"(<span id=m class="x bg-primary700"></span><span id=n class="bg-primary7000"></span>)", {"m"}},
      {"#js-item-wishlist-button", R"(<button id=js-item-wishlist-button></button>)", {"js-item-wishlist-button"}},
      {"#js-item-published-date", R"(<span id=js-item-published-date></span>)", {"js-item-published-date"}},
      {".primary-image-area .market-item-detail-item-image",
       R"(<div class=primary-image-area><img id=m class=market-item-detail-item-image></div><img id=n class=market-item-detail-item-image>)",
       {"m"}},
      {"#variations li.variation-item", R"(<ul id=variations><li id=m class=variation-item></li></ul><ul><li id=n class=variation-item></li></ul>)", {"m"}},
      {"[data-product-variant]", R"(<div id=m data-product-variant=""></div><div id=n data-product-variants></div>)", {"m"}},
      {"input[name='cart_item[variation_id]']",
       R"(<input id=m name="cart_item[variation_id]"><input id=n name="cart_item[variation]">)", {"m"}},
      {".variation-price", R"(<span id=m class=variation-price></span>)", {"m"}},
      {".variation-name", R"(<span id=m class=variation-name></span>)", {"m"}},
      {"article section.shop__text", R"(<article><section id=m class=shop__text></section><div id=n class=shop__text></div></article>)", {"m"}},
      {"script[type='application/ld+json']",
       R"(<script id=m type="application/ld+json">{}</script><script id=n type="application/json">{}</script>)", {"m"}},
      {"a[href*='.booth.pm/']:not([href*='/items/'])",
       R"(<a id=m href="https://shop.booth.pm/"></a><a id=n href="https://shop.booth.pm/items/1"></a><a id=o href="https://booth.pm/"></a>)",
       {"m"}},
      {"h2", R"(<h2 id=m></h2><h3 id=n></h3>)", {"m"}},
      {"template div", R"(<template><div id=m></div></template>)", {"m"}},
  };
  for (const SelectorCase& c : cases) {
    // Adds the selector to every failure inside the loop, since the ids alone would not tell which
    // row failed.
    SCOPED_TRACE(c.selector);
    const auto selector = h::Selector::compile(c.selector);
    const auto doc = parse(c.html);
    EXPECT_EQ(ids_of(doc, h::select_all(doc, selector)), c.matched_ids);
  }
}

TEST(HtmlSelectorTest, WithinMatchesAgainstTheWholeAncestorChain) {
  const auto doc = parse(R"(<article id=a><div id=scope><p id=m class=summary></p></div></article>)");
  const auto scope = *h::select_first(doc, h::Selector::compile("#scope"));
  // The article lies above the scope, yet it satisfies the first part of the selector. The scope
  // limits which nodes may be returned, not which ancestors are looked at.
  const auto found = h::select_within(doc, scope, h::Selector::compile("article .summary"));
  EXPECT_EQ(ids_of(doc, found), std::vector<std::string>{"m"});
  // The scope itself is never among its matches.
  EXPECT_TRUE(h::select_within(doc, scope, h::Selector::compile("#scope")).empty());
}

// Descendant chains checked once per shared ancestor give what a walk from
// each element would; the alternatives of a list merge in document order,
// each match once.
TEST(HtmlSelectorTest, ChainsAndListsOverSharedAncestors) {
  const auto doc = parse(
      R"(<div class=x><span id=s1><b id=b1></b><b id=b2></b></span></div>)"
      R"(<span id=s2 class=a><b id=b3></b><div class=x><b id=b4></b><span id=s3><b id=b5></b></span></div></span>)"
      R"(<div id=d class=a></div>)");
  // b4 is the trap: it is inside div.x and inside a span, but that span, s2, is outside the div.
  // The order of the chain matters, so only b1, b2 and b5 match. b3 has no div.x above it.
  EXPECT_EQ(ids_of(doc, h::select_all(doc, h::Selector::compile("div.x span b"))),
            (std::vector<std::string>{"b1", "b2", "b5"}));
  // s2 fits both alternatives and must appear once, at its place in the document.
  EXPECT_EQ(ids_of(doc, h::select_all(doc, h::Selector::compile(".a, span"))),
            (std::vector<std::string>{"s1", "s2", "s3", "d"}));
  // The first match is the first in the document, not the first alternative that matches: b1 comes
  // before s2, although .a is listed first.
  EXPECT_EQ(doc.attribute(*h::select_first(doc, h::Selector::compile(".a, b")), "id"), "b1");
  const auto s2 = *h::select_first(doc, h::Selector::compile("#s2"));
  // The scope s2 is itself the span above b3, so a scope can serve as an ancestor even though it
  // is never returned. b4 and b5 fit both alternatives and are listed once.
  EXPECT_EQ(ids_of(doc, h::select_within(doc, s2, h::Selector::compile(".x b, span b"))),
            (std::vector<std::string>{"b3", "b4", "b5"}));
}

TEST(HtmlSelectorTest, TextsThatDoNotCompile) {
  // Besides broken texts, the list has valid CSS outside the supported subset: the ^= operator and
  // :hover. Both are refused rather than ignored, since dropping a condition would make the
  // selector match too much.
  for (const char* text : {"", "a >", "[href", "a[href^='x']", ":hover", "a,", "div[x='y'"}) {
    EXPECT_FALSE(h::Selector::try_compile(text).has_value()) << text;
  }
}

TEST(HtmlDocumentTest, TextRules) {
  const auto doc = parse(
      "<div id=t> a\xC2\xA0 <b>b</b><i>c</i>\n\xE3\x80\x80 d&amp;e </div>"
      "<div id=blocks>a<p>b</p>c<br>d<script>x</script><ul><li>e</li><li>f</li></ul></div>");
  const auto t = *h::select_first(doc, h::Selector::compile("#t"));
  // Adjacent inner elements are separated by a space even without one in the markup.
  EXPECT_EQ(h::collapse_whitespace(doc, t), "a b c d&e");
  const auto blocks = *h::select_first(doc, h::Selector::compile("#blocks"));
  // Block elements are set off by a blank line and <br> gives a single line break. The script's
  // "x" does not appear at all.
  EXPECT_EQ(h::element_block_text(doc, blocks), "a\n\nb\n\nc\nd\n\ne\n\nf");
  // Any run of line breaks shrinks to at most one blank line, carriage returns included. Spaces
  // within a line, the ideographic U+3000 among them, become one, and both ends are trimmed.
  EXPECT_EQ(h::normalize_text_line_breaks("\r\n\n a \r\r\r\n\nb  \xE3\x80\x80 c\n\n"), "a\n\nb c");

  // An element's text collapses as its texts joined with one space would,
  // also with white space and partial characters at the node boundaries.
  const auto mixed = parse(
      "<div id=m>\xE3\x80<b>\x80x\xC2</b>\xA0y<i> </i>\xE2\x80\x83z<a>\tw\n</a>\xC2\x85<b></b>v </div>");
  // The fixture splits U+3000 (E3 80 80) and the no-break space (C2 A0) across element borders.
  // The joining space stands between the halves, so they must not be taken for white space once
  // put together. Node ids run from 0 to size() - 1, which lets the loop cover text nodes and
  // elements alike.
  for (h::NodeId id = 0; id < mixed.size(); ++id) {
    EXPECT_EQ(h::collapse_whitespace(mixed, id), h::collapse_whitespace_text(mixed.joined_text(id, " "))) << id;
  }
}

// Malformed and hostile input: answered quickly, never a crash.
TEST(HtmlDocumentTest, DeepAndOversizedInputIsRefusedQuickly) {
  const std::size_t mib = 1 << 20;
  // A block, a formatting and a plain inline element. With "<div>" at five bytes, one MiB opens
  // 209,716 levels.
  for (const std::string tag : {"div", "b", "span"}) {
    std::string deep;
    while (deep.size() < mib) deep += "<" + tag + ">";
    const auto start = std::chrono::steady_clock::now();
    auto doc = h::HtmlDocument::parse(deep);
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(doc.has_value()) << tag;
    // The error is checked as well as the refusal, so a page turned away for its size or its work
    // would not pass here.
    EXPECT_EQ(doc.error(), h::HtmlError::TooDeep);
    // Refused on a scan ahead of the parser (how soon: marketplace_page_bench).
    EXPECT_LT(spent, std::chrono::seconds(10)) << tag;
  }
  // Self-closing syntax on an HTML element still opens it.
  std::string slashed;
  while (slashed.size() < mib) slashed += "<div/>";
  EXPECT_FALSE(h::HtmlDocument::parse(slashed).has_value());
  // One byte over the limit and no markup at all, so length is the only possible ground for
  // refusal.
  EXPECT_EQ(h::HtmlDocument::parse(std::string(h::kMaxHtmlBytes + 1, 'x')).error(), h::HtmlError::TooLarge);

  // Deep but within the limit, closed siblings and void elements: parsed.
  std::string ok;
  for (int i = 0; i < 4000; ++i) ok += "<div>";
  // The depth must count what is still open, not start tags: br and img never stay open, and a new
  // <li> closes the one before it. Counting each tag would add 2,000 levels here.
  for (int i = 0; i < 500; ++i) ok += "<p>x<br><img src=a><li>y";
  // Inside svg the slash of <path/> really closes the element, unlike the <div/> above.
  for (int i = 0; i < 500; ++i) ok += "<svg><path/></svg><span></span>";
  auto parsed = h::HtmlDocument::parse(ok);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_GT(parsed->size(), 4000u);
}

// Markup on which the parser's work grows faster than the input: refused
// before the parser sees it, at a size where the parser alone would take
// seconds or gigabytes.
TEST(HtmlDocumentTest, MarkupTooCostlyToParseIsRefusedQuickly) {
  // A page is the prefix followed by repeated units. The unit is a function of the index because
  // one case needs new text at each repetition.
  struct Hostile {
    const char* name;
    std::string prefix;
    std::function<std::string(int)> unit;  // the i-th repetition, up to 2 MB
    h::HtmlError error;
  };
  std::string deep;
  // The test above parses 4,000 open divs, so this prefix is within the depth limit and the
  // refusal has to come from the work.
  for (int i = 0; i < 4000; ++i) deep += "<div>";
  std::string formatting;
  // The HTML standard keeps at most three identical entries among the active formatting elements,
  // so a fourth round would add nothing.
  for (int i = 0; i < 3; ++i) formatting += "<b><i><u><s><em><strong><code><tt><big><small><strike><nobr><font>";
  std::string many_attributes = "<i";
  // The names must differ, since a parser drops a repeated attribute. One such tag takes 10,897
  // bytes, so a page of two million bytes holds 184 of them.
  for (int i = 0; i < 2000; ++i) many_attributes += " a" + std::to_string(i);
  many_attributes += "></i>";
  // Turns a fixed text into a unit that ignores its index. The text is captured by copy, because
  // the parameter is gone by the time the unit runs.
  const auto same = [](std::string text) { return [text](int) { return text; }; };
  // Each prefix sets up a state that makes every later unit expensive. Formatting tags left open
  // in a closed div, for instance, are opened again in each block that follows, and every numbered
  // body attribute is a new one to merge. The ruby row is about depth instead: outside a ruby,
  // <rb> does not close the one before it.
  const std::vector<Hostile> cases = {
      {"end tags under a deep stack", deep, same("</p>"), h::HtmlError::TooComplex},
      {"links under a deep stack", deep, same("<a>t</a>"), h::HtmlError::TooComplex},
      {"thousands of attributes on each tag", "", same(many_attributes), h::HtmlError::TooComplex},
      {"repeated body tags merging attributes", "<body>",
       [](int i) { return "<body a" + std::to_string(i) + ">"; }, h::HtmlError::TooComplex},
      {"formatting re-created in every block", "<div>" + formatting + "</div>", same("<div>x</div>"),
       h::HtmlError::TooComplex},
      {"formatting re-created in every paragraph", "<p>" + formatting, same("<p>x"), h::HtmlError::TooComplex},
      {"ruby parts nesting outside a ruby", "", same("<rb>"), h::HtmlError::TooDeep},
  };
  for (const Hostile& c : cases) {
    std::string html = c.prefix;
    for (int i = 0; html.size() < 2'000'000; ++i) html += c.unit(i);
    const auto start = std::chrono::steady_clock::now();
    auto doc = h::HtmlDocument::parse(html);
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(doc.has_value()) << c.name;
    // The error is the scan's, ahead of the parser; how soon it refuses is
    // marketplace_page_bench's.
    EXPECT_EQ(doc.error(), c.error) << c.name;
    EXPECT_LT(spent, std::chrono::seconds(10)) << c.name;
  }

  // Inside a ruby element its parts close each other: parsed.
  std::string ruby;
  while (ruby.size() < 200'000) ruby += "<ruby><rb>a<rt>b<rb>c<rp>(<rt>d</ruby>";
  EXPECT_TRUE(h::HtmlDocument::parse(ruby).has_value());

  // Marketplace pages near the size limit stay far below the work bound.
  namespace pages = kiv::test_support::marketplace_pages;
  // The page is filled to within 10,000 bytes of the limit, and that margin is left for the markup
  // around the rows. Rows are measured one at a time, as the page is built only afterwards.
  std::vector<pages::RowPurchase> purchases;
  std::size_t bytes = 0;
  for (int i = 1; bytes < h::kMaxHtmlBytes - 10'000; ++i) {
    // Download ids step by two, 5002 and 5003 and then 5004 and 5005, so no two files share one.
    pages::RowPurchase p{std::to_string(1000 + i), "Outfit " + std::to_string(i), "Shop",
                         {{std::to_string(5000 + 2 * i), "a.zip"}, {std::to_string(5001 + 2 * i), "b.unitypackage"}}};
    bytes += pages::row_purchase(p).size();
    purchases.push_back(std::move(p));
  }
  std::string description;
  while (description.size() < h::kMaxHtmlBytes - 10'000) {
    description += "<p>Text with <b>bold</b> and <a href=\"https://booth.pm/ja/items/1\">a link</a>.<br>Line.</p>";
  }
  const std::vector<std::string> real = {pages::row_library_page(purchases, "?page=2"),
                                         pages::item_page("8", description, R"({"@type":"Product"})")};
  for (const std::string& page : real) {
    // Confirms that the margin was enough. If the frame grows past it, the test stops here instead
    // of failing later with a misleading parse error.
    ASSERT_LE(page.size(), h::kMaxHtmlBytes);
    // A fifth of the bound leaves room for real pages to become more complex before any would be
    // refused.
    EXPECT_LT(h::estimated_parse_work(page), h::kMaxHtmlParseWork / 5);
    EXPECT_TRUE(h::HtmlDocument::parse(page).has_value());
  }
}

TEST(HtmlDocumentTest, MalformedBytesParse) {
  // The first text contains zero bytes, so its length is passed explicitly; otherwise std::string
  // would stop at the first of them. Most of the others break off in the middle of a construct,
  // such as a tag, a comment or an attribute value.
  const std::vector<std::string> inputs = {
      std::string("\0<a\0 href='\xFF\xFE'>\x80</a>", 18), "<", "</", "<!--", "<![CDATA[x", "<a href=\"",
      "<table><td><table><td>x", "<template><b><i></template></b>", "<script>", "<!DOCTYPE"};
  for (const std::string& input : inputs) {
    auto doc = h::HtmlDocument::parse(input);
    ASSERT_TRUE(doc.has_value());
    // The result does not matter, only that text can be collected from every node, including those
    // with bytes that are not UTF-8.
    for (h::NodeId i = 0; i < doc->size(); ++i) (void)h::collapse_whitespace(*doc, i);
  }
}

TEST(HtmlDocumentTest, UnknownElementsKeepTheirNameAfterDroppedEndTags) {
  // "</>" is dropped by the parser but stays in the span it gives for the
  // next start tag: the name is read after it.
  const auto doc = parse("<div></></><x-card/a>t</x-card><Other-El>u</other-el></div>");
  // The parser adds html, head and body by itself. In "<x-card/a>" the name ends at the slash, and
  // "Other-El" is reported in lower case.
  std::vector<std::string> tags;
  for (h::NodeId i = 0; i < doc.size(); ++i) {
    if (doc.is_element(i)) tags.emplace_back(doc.tag(i));
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"html", "head", "body", "div", "x-card", "other-el"}));
}

}  // namespace html_toolkit_test

namespace html_toolkit_test {

// Every page reader over randomly damaged pages: cut, duplicated, spliced
// and byte-flipped copies of the generated fixtures. Nothing may crash.
TEST(HtmlDocumentTest, DamagedPagesNeverCrashAReader) {
  namespace pages = kiv::test_support::marketplace_pages;
  const std::vector<std::string> seeds = {
      pages::row_library_page({{"1", "A (B)", "S", {{"2", "f.zip"}}}}, "?page=2"), pages::card_library_page({"3", "4"}),
      pages::search_page({"5"}, true), pages::orders_page({{"6", "2024/01/01 00:00:00", {"7"}}}),
      pages::item_page("8", "<p>x <a href=/items/9>y</a></p>", R"({"@type":"Product","offers":[{}]})")};
  // A fixed seed makes a failing round repeatable. The standard defines the numbers of
  // std::mt19937 exactly but not those of its distributions, which is why plain remainders are
  // used below.
  std::mt19937 random(20261214);
  for (int round = 0; round < 400; ++round) {
    std::string page = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    // An erase can empty the page, and the remainder by page.size() would then divide by zero.
    for (int e = 0; e < edits && !page.empty(); ++e) {
      const std::size_t at = random() % page.size();
      // The length is 0 to 63 bytes, cut off at the end of the page; at zero the erase and insert
      // edits change nothing.
      const std::size_t len = std::min<std::size_t>(page.size() - at, random() % 64);
      switch (random() % 4) {
        case 0: page.erase(at, len); break;
        // May write any byte, so it can produce zero bytes and break UTF-8 sequences as well as
        // markup.
        case 1: page.insert(at, page.substr(at, len)); break;
        case 2: page[at] = static_cast<char>(random() % 256); break;
        // Splices in the beginning of a random seed, which puts the opening of one kind of page
        // into the middle of another.
        default: page.insert(at, seeds[random() % seeds.size()].substr(0, len)); break;
      }
    }
    (void)kiv::acquisition::library_page::parse_library_page_items(page, "booth.pm");
    (void)kiv::acquisition::library_page::is_item_page(page);
    (void)kiv::acquisition::order_page::parse_orders_page(page, "accounts.booth.pm");
    (void)kiv::acquisition::booth_extraction::extract_item_page_product_document(page);
    (void)kiv::acquisition::booth_extraction::convert_product_json(page);
    // Damage can get a page refused, which is a valid outcome; the block texts are read only when
    // a document exists.
    if (auto doc = h::HtmlDocument::parse(page)) {
      for (h::NodeId i = 0; i < doc->size(); ++i) {
        if (doc->is_element(i)) (void)h::element_block_text(*doc, i);
      }
    }
  }
}

}  // namespace html_toolkit_test
