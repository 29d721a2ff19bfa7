#include "acquisition/catalog_sync/booth_search.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "acquisition/catalog_sync/sync_records.hpp"
#include "acquisition/html/css_selector.hpp"
#include "common/codec_io.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::booth_search {

namespace detail_booth_search {

using html::Selector;

constexpr std::size_t kMaxQueryChars = 200;
constexpr std::size_t kMaxHtmlBytes = 5'000'000;
constexpr std::size_t kMaxItems = 24;
constexpr std::size_t kMaxTitleChars = 1000;
constexpr std::size_t kMaxShopChars = 500;

struct SearchSelectors {
  Selector card = Selector::compile("li.item-card[data-product-id]");
  Selector title = Selector::compile(".item-card__title, .item-card__name");
  Selector shop = Selector::compile(".item-card__shop-name, .item-card__shop");
  Selector marks = Selector::compile(".market-items, .pager, .search-result, #js-search-result");
  Selector next = Selector::compile("a[rel='next']");
};

const SearchSelectors& selectors() {
  static const SearchSelectors compiled;
  return compiled;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> card_title(const html::HtmlDocument& doc, html::NodeId card) {
  if (auto element = html::select_first_within(doc, card, selectors().title)) {
    std::string text = html::collapse_whitespace(doc, *element);
    if (!text.empty()) {
      if (common::code_point_count(text) > kMaxTitleChars) return std::nullopt;
      return text;
    }
  }
  auto name = doc.attribute(card, "data-product-name");
  if (!name || name->empty() || common::code_point_count(*name) > kMaxTitleChars) return std::nullopt;
  return std::string(*name);
}

json::Value optional_text(std::optional<std::string> text) {
  if (!text) return nullptr;
  return std::move(*text);
}

}  // namespace detail_booth_search

std::string build_marketplace_search_url(std::string_view query, std::string_view marketplace_host) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "https://" + std::string(marketplace_host) + "/ja/search/";
  for (char ch : query) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' ||
                      c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result<json::Value, std::string> parse_marketplace_search_page(const json::Value& params,
                                                               std::string_view marketplace_host) {
  using namespace detail_booth_search;
  const std::string invalid = "invalid_params";
  auto read = json::from_value<catalog_sync::Search>(params);
  if (!read) return Err(invalid);
  const catalog_sync::Search& search = *read;
  if (search.schema_version != "0.1") return Err(invalid);
  if (search.query.empty() || common::trim_white_space(search.query) != search.query ||
      common::code_point_count(search.query) > kMaxQueryChars) {
    return Err(invalid);
  }
  if (common::contains_control(search.query)) return Err(invalid);
  if (search.html.size() > kMaxHtmlBytes) return Err(invalid);
  if (search.source_url != build_marketplace_search_url(search.query, marketplace_host)) return Err(invalid);

  auto doc = html::HtmlDocument::parse(search.html);
  if (!doc) return Err(std::string("search_unavailable"));
  return read_marketplace_search_results(*doc, search.query);
}

Result<json::Value, std::string> read_marketplace_search_results(const html::HtmlDocument& doc,
                                                                 std::string_view query) {
  using namespace detail_booth_search;
  const auto cards = html::select_all(doc, selectors().card);
  if (cards.empty() && !html::has_match(doc, selectors().marks)) return Err(std::string("search_unavailable"));

  bool truncated = html::has_match(doc, selectors().next);
  std::set<std::string> seen;
  json::Value items = json::Value::array();
  for (html::NodeId card : cards) {
    const std::string number(doc.attribute(card, "data-product-id").value_or(""));
    if (!is_ascii_digits(number)) continue;
    if (!seen.insert(number).second) continue;
    auto title = card_title(doc, card);
    if (!title) {
      truncated = true;
      continue;
    }
    if (items.size() == kMaxItems) {
      truncated = true;
      break;
    }
    std::optional<std::string> shop;
    if (auto element = html::select_first_within(doc, card, selectors().shop)) {
      std::string text = html::collapse_whitespace(doc, *element);
      if (!text.empty() && common::code_point_count(text) <= kMaxShopChars) shop = std::move(text);
    }
    std::optional<std::string> category;
    if (auto attr = doc.attribute(card, "data-product-category")) {
      const std::string_view trimmed = common::trim_white_space(*attr);
      if (!trimmed.empty() && common::code_point_count(trimmed) <= kMaxShopChars) category = std::string(trimmed);
    }
    json::Value item = json::Value::object();
    item["productId"] = "booth:" + number;
    item["title"] = std::move(*title);
    item["shopName"] = optional_text(std::move(shop));
    item["sourceCategory"] = optional_text(std::move(category));
    items.push_back(std::move(item));
  }
  json::Value out = json::Value::object();
  out["schemaVersion"] = "0.1";
  out["query"] = std::string(query);
  out["items"] = std::move(items);
  out["truncated"] = truncated;
  return out;
}

}  // namespace kiv::acquisition::booth_search
