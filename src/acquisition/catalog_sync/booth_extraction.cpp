/*
 * Turns an item page into a ProductDocument from three sources: attributes of the #items root,
 * elements found by selector, and product objects in JSON-LD scripts. The text overload parses the
 * page and hands it to the document overload, which tries the sources for each field in a fixed
 * order of preference. Only a page without the root or its product id is refused. Other gaps leave
 * the result usable, and most are named in missing_fields so that a caller can tell "not on the
 * page" from a real value.
 */
#include "acquisition/catalog_sync/booth_extraction.hpp"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "acquisition/html/css_selector.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::booth_extraction {

namespace detail_booth_extraction {

using html::HtmlDocument;
using html::NodeId;
using html::Selector;

// Some patterns start with "article" although they are run inside the article, so they match only
// when the scope element itself counts as an ancestor. Keep that in mind when changing a pattern
// or the scope it is used with.
struct ItemSelectors {
  Selector root = Selector::compile("#items");
  Selector article = Selector::compile("article");
  Selector summary = Selector::compile("article .summary");
  Selector breadcrumbs = Selector::compile("#js-item-category-breadcrumbs li");
  Selector h2 = Selector::compile("h2");
  Selector shop_name = Selector::compile("article .shop-name");
  Selector badge = Selector::compile("[class~='bg-primary700']");
  Selector wishlist = Selector::compile("#js-item-wishlist-button");
  Selector published = Selector::compile("#js-item-published-date");
  Selector images = Selector::compile(".primary-image-area .market-item-detail-item-image");
  Selector video = Selector::compile("video");
  Selector source = Selector::compile("source");
  Selector iframe = Selector::compile("iframe");
  Selector variation = Selector::compile("#variations li.variation-item");
  Selector variant_id = Selector::compile("[data-product-variant]");
  Selector cart_input = Selector::compile("input[name='cart_item[variation_id]']");
  Selector variation_price = Selector::compile(".variation-price");
  Selector variation_name = Selector::compile(".variation-name");
  Selector description = Selector::compile(".js-market-item-detail-description.description");
  Selector shop_text = Selector::compile("article section.shop__text");
  Selector json_ld = Selector::compile("script[type='application/ld+json']");
};

// Compiled on the first call and then shared read-only; initialization of a function-local static
// is thread-safe.
const ItemSelectors& selectors() {
  static const ItemSelectors compiled;
  return compiled;
}

// Makes blank text count as absent, so that the fallbacks and the missing_fields checks need to
// test only the optional.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> first_text_within(const HtmlDocument& doc, NodeId scope, const Selector& s) {
  auto found = html::select_first_within(doc, scope, s);
  if (!found) return std::nullopt;
  return non_empty(html::collapse_whitespace(doc, *found));
}

std::optional<std::string> first_text_in_document(const HtmlDocument& doc, const Selector& s) {
  auto found = html::select_first(doc, s);
  if (!found) return std::nullopt;
  return non_empty(html::collapse_whitespace(doc, *found));
}

// JSON-LD allows one type or a list of them, so both "Product" and ["Thing", "Product"] are
// accepted. The comparison is case-sensitive.
bool is_product_type(const json::Value& type) {
  if (type.is_string()) return type.get_ref<const std::string&>() == "Product";
  if (type.is_array()) {
    for (const auto& t : type) {
      if (t.is_string() && t.get_ref<const std::string&>() == "Product") return true;
    }
  }
  return false;
}

// Pre-order walk of a JSON value with an explicit stack: each product
// object is listed before the products nested in it.
void collect_product_objects(const json::Value& value, std::vector<json::Value>& out) {
  // The stack holds pointers into the value, which stays unchanged during the walk; the matches
  // are copied out, so they outlive the parsed script. An explicit stack also keeps deep nesting
  // off the call stack.
  std::vector<const json::Value*> stack{&value};
  while (!stack.empty()) {
    const json::Value* v = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      // Pushed in reverse because the last one pushed is visited first: for [A, B] the stack gets
      // B, then A, and A with all it contains is handled before B.
      for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
    } else if (v->is_object()) {
      auto type = v->find("@type");
      if (type != v->end() && is_product_type(*type)) out.push_back(*v);
      // Members are walked whether or not the object is a product, so products inside wrapper
      // objects and inside other products are found as well.
      for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&it.value());
    }
  }
}

std::vector<json::Value> read_json_ld_products(const HtmlDocument& doc) {
  std::vector<json::Value> products;
  for (NodeId script : html::select_all(doc, selectors().json_ld)) {
    auto parsed = json::parse(html::collapse_whitespace(doc, script));
    // A script that does not parse is skipped alone; the products of the other scripts still
    // count.
    if (!parsed) continue;
    collect_product_objects(*parsed, products);
  }
  return products;
}

// The offers of the first product that has an object, or an array with at
// least one element (its first element).
const json::Value* find_offers(const std::vector<json::Value>& products) {
  // The result points into the given list, so the list must outlive it and stay unchanged. A
  // product with an empty offers array is passed over in favour of a later one.
  for (const auto& product : products) {
    auto offers = product.find("offers");
    if (offers == product.end()) continue;
    if (offers->is_object()) return &*offers;
    if (offers->is_array() && !offers->empty()) return &(*offers)[0];
  }
  return nullptr;
}

std::optional<std::string> offers_text(const json::Value* offers, std::string_view name) {
  if (offers == nullptr) return std::nullopt;
  return read_json_field_as_text(*offers, name);
}

std::optional<std::string> first_present_attribute(const HtmlDocument& doc, NodeId element) {
  // The order is the preference: "data-origin" wins over "src", and "data-lazy" is used only when
  // neither of the others is present.
  for (std::string_view name : {"data-origin", "src", "data-lazy"}) {
    if (auto value = doc.attribute(element, name)) return std::string(*value);
  }
  return std::nullopt;
}

// Looks for the host name anywhere in the address, without regard to ASCII case; it does not parse
// the URL.
bool is_video_host(std::string_view src) {
  const std::string lower = common::to_ascii_lower(src);
  return lower.find("youtube.com") != std::string::npos || lower.find("youtu.be") != std::string::npos ||
         lower.find("vimeo.com") != std::string::npos;
}

// Tests the form only, three capitals such as "JPY"; whether the code exists is not looked up.
bool is_currency_code(std::string_view word) {
  if (word.size() != 3) return false;
  for (char c : word) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The amount of a price the marketplace writes in yen ("¥ 2,500", "￥2,500",
// "2,500円", "2,500 円"; words after the price are ignored), when it is a
// well-formed amount.
std::optional<std::string> read_yen_price_amount(std::string_view text) {
  static constexpr std::string_view kYenSigns[] = {"\xC2\xA5", "\xEF\xBF\xA5"};  // U+00A5, U+FFE5
  static constexpr std::string_view kYenWord = "\xE5\x86\x86";                     // U+5186
  // Splits off the first two words. This relies on whitespace already being collapsed, since a
  // double space would make the second word empty.
  const std::size_t space = text.find(' ');
  const std::string_view first = text.substr(0, space);
  std::string_view second;
  if (space != std::string_view::npos) {
    second = text.substr(space + 1);
    second = second.substr(0, second.find(' '));
  }
  std::string_view amount;
  for (std::string_view sign : kYenSigns) {
    // A sign standing alone takes the next word as the amount ("¥ 2,500"); a sign joined to the
    // number is cut off by its byte length, two or three bytes ("¥2,500"). Both give "2,500".
    if (first.starts_with(sign)) amount = first == sign ? second : first.substr(sign.size());
  }
  // Reached without a leading sign, or with a sign that nothing follows. "2,500 円" gives its first
  // word, and "2,500円" loses its last three bytes. The size test keeps a lone "円" from counting as
  // a price.
  if (amount.empty()) {
    if (second == kYenWord) {
      amount = first;
    } else if (first.size() > kYenWord.size() && first.ends_with(kYenWord)) {
      amount = first.substr(0, first.size() - kYenWord.size());
    }
  }
  if (amount.empty() || !is_yen_amount_text(amount)) return std::nullopt;
  return std::string(amount);
}

Subproduct read_variation(const HtmlDocument& doc, NodeId item) {
  Subproduct sub;
  // The selector matches on the attribute itself, so the attribute is present and can be
  // dereferenced. The cart input is consulted only when no such element exists.
  if (auto holder = html::select_first_within(doc, item, selectors().variant_id)) {
    sub.variation_id = std::string(*doc.attribute(*holder, "data-product-variant"));
  } else if (auto input = html::select_first_within(doc, item, selectors().cart_input)) {
    if (auto value = doc.attribute(*input, "value")) sub.variation_id = std::string(*value);
  }
  if (auto price = html::select_first_within(doc, item, selectors().variation_price)) {
    const std::string text = html::collapse_whitespace(doc, *price);
    const std::size_t space = text.find(' ');
    std::string_view second;
    if (space != std::string::npos) {
      second = std::string_view(text).substr(space + 1);
      second = second.substr(0, second.find(' '));
    }
    // The currency code form is tried first: "1,500 JPY" becomes price "1,500" and currency "JPY".
    // Yen notation comes next, and any other text is kept whole as the price with no currency, so
    // that nothing shown on the page is lost.
    if (is_currency_code(second)) {
      sub.price = text.substr(0, space);
      sub.price_currency = std::string(second);
    } else if (auto yen = read_yen_price_amount(text)) {
      sub.price = std::move(*yen);
      sub.price_currency = "JPY";
    } else {
      sub.price = non_empty(text);
    }
  }
  // The class is the only signal read, so a variation without it counts as available.
  sub.availability = doc.has_class(item, "sold-out") ? "sold_out" : "available";
  sub.name = first_text_within(doc, item, selectors().variation_name);
  return sub;
}

}  // namespace detail_booth_extraction

std::string_view to_string(ProductExtractionError error) {
  switch (error) {
    case ProductExtractionError::NoProductRoot: return "no #items product root found";
    case ProductExtractionError::NoProductId: return "#items carries no data-product-id";
    case ProductExtractionError::UnrecognizedProductJson: return "unrecognized product JSON";
  }
  // Reached only for a value outside the enumeration.
  return "unrecognized product JSON";
}

std::optional<std::string> read_json_field_as_text(const json::Value& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  auto member = value.find(std::string(name));
  if (member == value.end()) return std::nullopt;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and one
  // above the int64 range would come out wrong through the signed branch.
  if (member->is_number_unsigned()) return std::to_string(member->get<std::uint64_t>());
  if (member->is_number_integer()) return std::to_string(member->get<std::int64_t>());
  if (member->is_number_float()) return json::format_float(member->get<double>());
  // An empty string counts as absent, as do booleans, null, arrays and objects.
  if (member->is_string() && !member->get_ref<const std::string&>().empty()) {
    return member->get<std::string>();
  }
  return std::nullopt;
}

// Scans the whole list on each call and keeps the order of first insertion.
void push_string_if_absent(std::vector<std::string>& list, std::string_view text) {
  for (const auto& existing : list) {
    if (existing == text) return;
  }
  list.emplace_back(text);
}

Result<ProductDocument, ProductExtractionError> extract_item_page_product_document(std::string_view html_text) {
  auto parsed = html::HtmlDocument::parse(html_text);
  // A page that cannot be parsed is reported the same way as one without the root.
  if (!parsed) return Err(ProductExtractionError::NoProductRoot);
  return extract_item_page_product_document(*parsed);
}

Result<ProductDocument, ProductExtractionError> extract_item_page_product_document(const html::HtmlDocument& doc) {
  using namespace detail_booth_extraction;
  const auto& s = selectors();
  auto root = html::select_first(doc, s.root);
  if (!root) return Err(ProductExtractionError::NoProductRoot);
  auto id = doc.attribute(*root, "data-product-id");
  if (!id) return Err(ProductExtractionError::NoProductId);

  ProductDocument p;
  p.native_product_id = std::string(*id);
  auto missing = [&p](const char* name) { p.missing_fields.emplace_back(name); };
  // The article and its summary; either may be missing (kNoNode).
  NodeId article = html::select_first_within(doc, *root, s.article).value_or(html::kNoNode);
  NodeId summary = html::kNoNode;
  if (article != html::kNoNode) summary = html::select_first_within(doc, article, s.summary).value_or(html::kNoNode);
  const bool has_article = article != html::kNoNode;
  const bool has_summary = summary != html::kNoNode;
  // Read once, since the title, the offers and the shop URL all draw on it.
  const auto products = read_json_ld_products(doc);

  if (auto attr = doc.attribute(*root, "data-shop-tracking-product-category")) {
    p.category = non_empty(std::string(common::trim_white_space(*attr)));
  }
  // The breadcrumbs are read from the last backwards, so the most specific non-empty one is taken:
  // with "3D", "Avatar" and a blank entry the category is "Avatar".
  if (!p.category) {
    const auto crumbs = html::select_all(doc, s.breadcrumbs);
    for (auto it = crumbs.rbegin(); it != crumbs.rend() && !p.category; ++it) {
      p.category = non_empty(html::collapse_whitespace(doc, *it));
    }
  }
  if (!p.category) missing("category");

  if (has_summary) p.title = first_text_within(doc, summary, s.h2);
  // Without a usable heading, the first JSON-LD product that has a name supplies the title.
  for (std::size_t i = 0; !p.title && i < products.size(); ++i) p.title = read_json_field_as_text(products[i], "name");
  if (!p.title) missing("title");

  if (has_article) p.shop_name = first_text_within(doc, article, s.shop_name);
  if (!p.shop_name) missing("shop_name");

  if (has_summary) {
    for (NodeId badge : html::select_within(doc, summary, s.badge)) {
      // Other badges may share the colour class, so the text decides; "Adult" and "ADULT" both
      // count.
      if (common::equals_ignore_ascii_case(html::collapse_whitespace(doc, badge), "adult")) {
        p.adult = true;
        break;
      }
    }
  } else {
    // Without the summary the page says nothing about the badge: name it
    // missing so that a stored adult flag is kept.
    missing("adult_badge");
  }

  // The like count and the date are searched in the whole document, not just below the root.
  p.likes = first_text_in_document(doc, s.wishlist);
  if (!p.likes) missing("likes");
  p.published_date = first_text_in_document(doc, s.published);
  if (!p.published_date) missing("published_date");

  const json::Value* offers = find_offers(products);
  // The attribute wins whenever it is present and is taken as written. The currency below comes
  // from the offers in either case.
  if (auto attr = doc.attribute(*root, "data-product-price")) {
    p.single_price = std::string(*attr);
  } else {
    p.single_price = offers_text(offers, "price");
  }
  if (!p.single_price) missing("single_price");
  p.price_currency = offers_text(offers, "priceCurrency");
  if (!p.price_currency) missing("price_currency");
  if (auto availability = offers_text(offers, "availability")) {
    // Keeps what follows the last slash, so that "vocabulary/InStock" becomes "InStock"; a value
    // without a slash stays whole.
    const std::size_t slash = availability->rfind('/');
    p.availability = slash == std::string::npos ? *availability : availability->substr(slash + 1);
  } else {
    missing("availability");
  }
  // A brand may be the shop's address itself or an object holding it under "url". Products without
  // a usable brand are passed over. A shop URL that is not found gets no entry in missing_fields.
  for (const auto& product : products) {
    auto brand = product.find("brand");
    if (brand == product.end()) continue;
    if (brand->is_string() && !brand->get_ref<const std::string&>().empty()) {
      p.shop_url = brand->get<std::string>();
      break;
    }
    if (brand->is_object()) {
      if (auto url = read_json_field_as_text(*brand, "url")) {
        p.shop_url = std::move(url);
        break;
      }
    }
  }

  // Repeated images and videos are listed once, in first appearance order.
  const auto add_once = [](std::vector<std::string>& list, std::unordered_set<std::string>& listed,
                           std::string_view text) {
    // The set answers whether the text is new, and the vector keeps the order.
    if (listed.emplace(text).second) list.emplace_back(text);
  };
  std::unordered_set<std::string> listed_images;
  if (has_article) {
    for (NodeId image : html::select_within(doc, article, s.images)) {
      if (auto value = first_present_attribute(doc, image)) add_once(p.images, listed_images, *value);
    }
  }
  if (p.images.empty()) missing("images");

  std::unordered_set<std::string> listed_videos;
  // A video's own address comes before those of its sources, and frames follow after all videos
  // wherever they stand on the page. Frames are filtered by host because a page may embed other
  // things.
  for (NodeId video : html::select_within(doc, *root, s.video)) {
    if (auto src = doc.attribute(video, "src")) add_once(p.videos, listed_videos, *src);
    for (NodeId source : html::select_within(doc, video, s.source)) {
      if (auto src = doc.attribute(source, "src")) add_once(p.videos, listed_videos, *src);
    }
  }
  for (NodeId frame : html::select_within(doc, *root, s.iframe)) {
    auto src = doc.attribute(frame, "src");
    if (src && is_video_host(*src)) add_once(p.videos, listed_videos, *src);
  }
  if (p.videos.empty()) missing("videos");

  if (has_article) {
    // A variation whose id was listed before is left out; one without an id
    // is always listed.
    std::unordered_set<std::string> listed_variations;
    for (NodeId item : html::select_within(doc, article, s.variation)) {
      Subproduct sub = read_variation(doc, item);
      // Only a present id is entered in the set, so variations without one never count as
      // duplicates of each other.
      if (sub.variation_id && !listed_variations.insert(*sub.variation_id).second) continue;
      p.subproducts.push_back(std::move(sub));
    }
  }
  if (p.subproducts.empty()) missing("subproducts");

  if (has_article) {
    // The main description comes first, then the shop text sections in page order. Blank parts are
    // dropped before joining, so the blank line stands only between real text: "A" and "B" give
    // "A", an empty line, "B".
    std::vector<std::string> parts;
    if (auto description = html::select_first_within(doc, article, s.description)) {
      if (auto text = non_empty(html::element_block_text(doc, *description))) parts.push_back(std::move(*text));
    }
    for (NodeId section : html::select_within(doc, article, s.shop_text)) {
      if (auto text = non_empty(html::element_block_text(doc, section))) parts.push_back(std::move(*text));
    }
    if (!parts.empty()) {
      std::string joined = parts[0];
      for (std::size_t i = 1; i < parts.size(); ++i) joined += "\n\n" + parts[i];
      p.description = std::move(joined);
    }
  }
  // The entry is named "body" although the field is description; code that reads missing_fields
  // has to look for that name.
  if (!p.description) missing("body");
  return p;
}

}  // namespace kiv::acquisition::booth_extraction
