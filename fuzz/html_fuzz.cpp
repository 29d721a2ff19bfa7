// The HTML page ingest: `HtmlDocument::parse` with its selector subset, and
// every marketplace page reader over it (library page, item page and its
// product, search page, orders page, description dependencies).
//
// Properties: the document's bounds hold (more than the byte limit is
// refused as too large; otherwise the pre-scan alone decides whether it is
// refused as too deep or too costly; everything else parses), an accepted
// tree is well formed, each reader either answers within what it promises
// or gives its own error, and a reader given the page's text answers as it
// does given the parsed page.
//
// The page is parsed once and every reader reads that tree; the readers'
// text forms (each parses again) run on pages up to 64 KiB.
//
// An input may ask to be repeated, so that the fuzzer can reach the nesting,
// work and size bounds with short inputs: "\0*", a little-endian 16-bit
// count and the payload give the payload that many times, cut at 32 KiB (so
// that most inputs stay quick), or one byte over the size limit when the
// repetition passes it; "\0+" the same cut at the size limit. Under the
// fuzzer "\0+" is cut at 128 KiB: a page of dense markup at the 5 MB limit
// still takes one to two seconds under the sanitizers (most of it the
// parser's own), past the fuzzer's one-second limit, so the tests replay
// those inputs at the size limit (fuzz_replay.html) and the fuzzer explores
// them at a fortieth of it, where the costliest shapes measured take a few
// hundred milliseconds on a busy machine.
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/catalog_sync/booth_extraction.hpp"
#include "acquisition/catalog_sync/booth_search.hpp"
#include "acquisition/catalog_sync/description_dependencies.hpp"
#include "acquisition/catalog_sync/library_page.hpp"
#include "acquisition/catalog_sync/order_page.hpp"
#include "acquisition/html/css_selector.hpp"
#include "acquisition/html/html_document.hpp"
#include "common/unicode.hpp"
#include "support/fuzz_check.hpp"
#include "zov-store/zov_store.hpp"

namespace html_fuzz {

namespace h = kiv::acquisition::html;
using kiv::fuzz::check;

constexpr std::string_view kHost = "booth.pm";
constexpr std::string_view kAccountsHost = "accounts.booth.pm";
constexpr std::size_t kStoreUses = 512;
constexpr std::size_t kExpandedLimit = 32 * 1024;
#ifdef KIV_FUZZ_EXPLORATION
constexpr std::size_t kRepeatedToLimit = 128 * 1024;
#else
constexpr std::size_t kRepeatedToLimit = h::kMaxHtmlBytes;
#endif
constexpr std::size_t kTextFormsLimit = 64 * 1024;

std::string expand(std::string_view bytes) {
  if (bytes.size() < 4 || bytes[0] != '\0' || (bytes[1] != '*' && bytes[1] != '+')) return std::string(bytes);
  const std::size_t count = static_cast<unsigned char>(bytes[2]) | (static_cast<unsigned char>(bytes[3]) << 8);
  const std::string_view payload = bytes.substr(4);
  if (payload.empty()) return {};
  const bool to_limit = bytes[1] == '+';
  const std::size_t cap = to_limit                                      ? kRepeatedToLimit
                          : payload.size() * count > h::kMaxHtmlBytes ? h::kMaxHtmlBytes + 1
                                                                        : kExpandedLimit;
  std::string out;
  out.reserve(cap + payload.size());
  for (std::size_t i = 0; i < count && out.size() < cap; ++i) out.append(payload);
  if (out.size() > cap) out.resize(cap);
  return out;
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool non_empty(const std::optional<std::string>& text) { return !text || !text->empty(); }

// Parents come before their children, subtrees nest, and text has no
// children; the helpers read every node without fault.
void check_tree(const h::HtmlDocument& doc) {
  const std::size_t n = doc.size();
  for (h::NodeId id = 0; id < n; ++id) {
    const h::NodeId parent = doc.parent(id);
    const h::NodeId end = doc.subtree_end(id);
    check(end > id && end <= n, "a subtree ends outside the document");
    if (parent != h::kNoNode) {
      check(parent < id, "a parent comes after its child");
      check(doc.is_element(parent), "a text node has children");
      check(end <= doc.subtree_end(parent), "a subtree leaves its parent's");
    }
    if (doc.is_text(id)) {
      check(end == id + 1, "a text node has a subtree");
      check(doc.tag(id).empty(), "a text node has a tag");
      (void)doc.text(id);
    } else {
      check(!doc.tag(id).empty(), "an element has no tag");
      (void)doc.attribute(id, "href");
      (void)doc.has_class(id, "description");
    }
  }
  // The whole page's text forms on short pages only: the readers take them
  // of the parts they read at every size.
  if (n > 0 && doc.source().size() <= kTextFormsLimit) {
    const std::string collapsed = h::collapse_whitespace(doc, 0);
    check(collapsed == h::collapse_whitespace_text(collapsed), "collapsed white space collapses again");
    (void)h::element_block_text(doc, 0);
  }
}

void check_selectors(const h::HtmlDocument& doc) {
  static const h::Selector any = h::Selector::compile("*");
  static const h::Selector mixed =
      h::Selector::compile("#items article .description a[href], li[class~='x']:not(.y) [data-id*=\"1\"]");
  const auto all = h::select_all(doc, any);
  std::size_t elements = 0;
  for (h::NodeId id = 0; id < doc.size(); ++id) elements += doc.is_element(id) ? 1 : 0;
  check(all.size() == elements, "\"*\" does not match every element");
  const auto found = h::select_all(doc, mixed);
  check(std::is_sorted(found.begin(), found.end()), "matches are not in document order");
  for (h::NodeId id : found) check(doc.is_element(id) && any.matches(doc, id), "a match is not an element");
  check(h::has_match(doc, mixed) == !found.empty(), "has_match disagrees with select_all");
  if (!found.empty()) check(h::select_first(doc, mixed) == found.front(), "select_first is not the first match");
  if (doc.size() > 0 && doc.is_element(0)) {
    for (h::NodeId id : h::select_within(doc, 0, mixed)) {
      check(id > 0 && id < doc.subtree_end(0), "a scoped match is outside its scope");
    }
  }
}

void check_library_page(const h::HtmlDocument& doc, std::string_view html) {
  namespace lp = kiv::acquisition::library_page;
  auto page = lp::parse_library_page_items(doc, kHost);
  if (html.size() <= kTextFormsLimit) {
    check(lp::is_item_page(html) == lp::is_item_page(doc), "the item page test differs on the text");
    check(lp::parse_library_page_items(html, kHost) == page, "the library page reader differs on the text");
  }
  if (!page) return;
  std::set<std::string> products;
  for (const auto& item : page->items) {
    check(products.insert(item.product_id).second, "a library page lists a product twice");
    for (const auto& file : item.downloadables) check(is_digits(file.downloadable_id), "a downloadable id is not digits");
    check(non_empty(item.title) && non_empty(item.shop_name) && non_empty(item.shop_url) &&
              non_empty(item.variation_name) && non_empty(item.category) && non_empty(item.item_url) &&
              non_empty(item.thumbnail_url),
          "a library item has an empty optional text");
  }
}

void check_item_page(const h::HtmlDocument& doc, std::string_view html) {
  namespace be = kiv::acquisition::booth_extraction;
  auto product = be::extract_item_page_product_document(doc);
  if (html.size() <= kTextFormsLimit) {
    auto again = be::extract_item_page_product_document(html);
    check(again.has_value() == product.has_value() &&
              (product ? *again == *product : again.error() == product.error()),
          "the item page reader differs on the text");
  }
  if (!product) {
    check(product.error() == be::ProductExtractionError::NoProductRoot ||
              product.error() == be::ProductExtractionError::NoProductId,
          "an item page gives another error");
    return;
  }
  check(kiv::acquisition::library_page::is_item_page(doc), "a product is read from a page that is not an item page");
  for (const auto& sub : product->subproducts) {
    check(!sub.price_currency || sub.price, "a variation has a currency without a price");
  }
}

void check_orders_page(const h::HtmlDocument& doc, std::string_view html) {
  namespace op = kiv::acquisition::order_page;
  auto page = op::parse_orders_page(doc, kAccountsHost);
  if (html.size() <= kTextFormsLimit) {
    check(op::parse_orders_page(html, kAccountsHost) == page, "the orders page reader differs on the text");
  }
  if (!page) return;
  for (const auto& item : page->items) {
    check(item.product_key.rfind("booth:", 0) == 0 && is_digits(std::string_view(item.product_key).substr(6)),
          "an ordered item has another key");
    check(!item.ordered_at.empty(), "an ordered item has no time");
  }
}

void check_search_page(const h::HtmlDocument* doc, const std::string& html) {
  namespace bs = kiv::acquisition::booth_search;
  std::optional<kiv::Result<kiv::json::Value, std::string>> read;
  if (doc != nullptr) {
    read.emplace(bs::read_marketplace_search_results(*doc, "q"));
    if (*read) {
      const auto& items = (**read)["items"];
      check(items.is_array() && items.size() <= 24, "a search answer has more than 24 items");
    } else {
      check(read->error() == "search_unavailable", "a search page gives another error");
    }
  }
  // The page arrives inside a JSON frame, so its text is UTF-8.
  if ((html.size() > kTextFormsLimit && html.size() <= h::kMaxHtmlBytes) || !kiv::common::is_valid_utf8(html)) return;
  const kiv::json::Value params{{"schemaVersion", "0.1"},
                                {"query", "q"},
                                {"sourceUrl", bs::build_marketplace_search_url("q", kHost)},
                                {"html", html}};
  auto answer = bs::parse_marketplace_search_page(params, kHost);
  if (read) {
    check(answer.has_value() == read->has_value() && (answer ? *answer == **read : answer.error() == read->error()),
          "the search reader differs on the text");
  } else {
    check(!answer && answer.error() == (html.size() > h::kMaxHtmlBytes ? "invalid_params" : "search_unavailable"),
          "a search page the document refuses gives another answer");
  }
}

// An in-memory library database, made again now and then so that it does
// not grow without end.
class Store {
 public:
  kiv::zov_store::ZovStore& get() {
    if (!store_ || uses_++ >= kStoreUses) {
      store_.reset();
      uses_ = 0;
      auto connection = kiv::orchestrator::sqlite::Connection::open(
          ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
      check(connection.has_value(), "the scratch database cannot be opened");
      check(connection->execute_batch(schema().c_str()).has_value(), "the library schema cannot be made");
      store_ = std::make_unique<kiv::zov_store::ZovStore>(std::move(connection).value());
    }
    return *store_;
  }

 private:
  static const std::string& schema() {
    static const std::string text = [] {
      std::ifstream in(KIV_LIBRARY_SCHEMA, std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      return all.str();
    }();
    check(!text.empty(), "the library schema cannot be read");
    return text;
  }

  std::unique_ptr<kiv::zov_store::ZovStore> store_;
  std::size_t uses_ = 0;
};

// The parsed page is read; short pages (and refused ones) are read from
// their text too.
void check_description(const h::HtmlDocument* doc, std::string_view html) {
  namespace dd = kiv::acquisition::description_dependencies;
  static Store store;
  const dd::DescriptionContext context{store.get(), kHost, nullptr};
  if (doc != nullptr) {
    auto done = dd::extract_description_dependencies(context, *doc, "booth:5", "sha256:h", "2024-01-01T00:00:00.000Z");
    check(done.has_value(), "reading a description's links fails on a sound database");
  }
  if (html.size() > kTextFormsLimit) return;
  auto done = dd::extract_description_dependencies(context, html, "booth:5", "sha256:h", "2024-01-01T00:00:00.000Z");
  check(done.has_value(), "reading a description's links fails on a sound database");
}

}  // namespace html_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace h = kiv::acquisition::html;
  using kiv::fuzz::check;
  const std::string html = html_fuzz::expand(kiv::fuzz::bytes_of(data, size));
  auto doc = h::HtmlDocument::parse(html);
  if (html.size() > h::kMaxHtmlBytes) {
    check(!doc && doc.error() == h::HtmlError::TooLarge, "a page over the size limit is not refused as too large");
  } else if (!doc) {
    if (doc.error() == h::HtmlError::TooComplex) {
      check(h::estimated_parse_work(html, h::kMaxHtmlParseWork) > h::kMaxHtmlParseWork,
            "a page is refused as too costly within the work bound");
    } else {
      check(doc.error() == h::HtmlError::TooDeep && h::nests_deeper_than(html, h::kMaxHtmlNesting),
            "a page is refused as too deep within the nesting bound");
    }
  } else {
    // The pre-scan runs again only on short pages, to keep pages at the
    // size limit quick.
    if (html.size() <= html_fuzz::kTextFormsLimit) {
      check(!h::nests_deeper_than(html, h::kMaxHtmlNesting) &&
                h::estimated_parse_work(html, h::kMaxHtmlParseWork) <= h::kMaxHtmlParseWork,
            "a page beyond the bounds is parsed");
    }
    html_fuzz::check_tree(*doc);
    html_fuzz::check_selectors(*doc);
    html_fuzz::check_library_page(*doc, html);
    html_fuzz::check_item_page(*doc, html);
    html_fuzz::check_orders_page(*doc, html);
  }
  if (!doc && html.size() <= html_fuzz::kTextFormsLimit) {
    namespace acq = kiv::acquisition;
    check(!acq::library_page::parse_library_page_items(html, html_fuzz::kHost) &&
              !acq::library_page::is_item_page(html) &&
              !acq::booth_extraction::extract_item_page_product_document(html) &&
              !acq::order_page::parse_orders_page(html, html_fuzz::kAccountsHost),
          "a reader answers on a page the document refuses");
  }
  const h::HtmlDocument* parsed = doc ? &*doc : nullptr;
  html_fuzz::check_search_page(parsed, html);
  html_fuzz::check_description(parsed, html);
  return 0;
}
