#include "acquisition/catalog_sync/library_page.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "acquisition/html/css_selector.hpp"
#include "common/hash.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::library_page {

namespace detail_library_page {

using html::HtmlDocument;
using html::NodeId;
using html::Selector;

struct LibrarySelectors {
  Selector card = Selector::compile("li.item-card[data-product-id]");
  Selector item_link = Selector::compile("a[href*='/items/']");
  Selector card_thumbnail = Selector::compile(".item-card__thumbnail img");
  Selector img = Selector::compile("img");
  // The host part of the shop link is tested on the matches, never spliced in.
  Selector shop_link_candidate = Selector::compile("a[href]:not([href*='/items/'])");
  Selector purchase_row = Selector::compile("div.border-b");
  Selector download_button = Selector::compile(".js-download-button[data-href]");
  Selector file_label = Selector::compile(".text-14");
  Selector next_link = Selector::compile("a[rel='next']");
  Selector markers = Selector::compile(".market-items, .pager, #js-library-search-header, a.nav-item");
  Selector item_root = Selector::compile("#items[data-product-id]");
};

const LibrarySelectors& selectors() {
  static const LibrarySelectors compiled;
  return compiled;
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return non_empty(common::trim_white_space(*text));
}

// The first shop link inside `row`: an "a" whose "href" holds "." + host + "/"
// and no "/items/".
std::optional<NodeId> find_shop_link(const HtmlDocument& doc, NodeId row, std::string_view host) {
  const std::string needle = "." + std::string(host) + "/";
  for (NodeId link : html::select_within(doc, row, selectors().shop_link_candidate)) {
    if (doc.tag(link) != "a") continue;
    if (doc.attribute(link, "href")->find(needle) != std::string_view::npos) return link;
  }
  return std::nullopt;
}

// The text before a trailing "(...)" and the text inside it, when both are
// non-empty; otherwise the whole text and no variation.
std::pair<std::string, std::optional<std::string>> split_title(std::string_view collapsed) {
  const std::string_view t = common::trim_white_space_end(collapsed);
  const std::pair<std::string, std::optional<std::string>> whole{std::string(t), std::nullopt};
  if (!t.ends_with(')')) return whole;
  int depth = 0;
  std::size_t mark = std::string_view::npos;
  for (std::size_t k = t.size(); k-- > 0;) {
    if (t[k] == ')') {
      ++depth;
    } else if (t[k] == '(') {
      if (depth == 1) {
        mark = k;
        break;
      }
      --depth;
    }
  }
  if (mark == std::string_view::npos) return whole;
  const std::string_view inner = common::trim_white_space(t.substr(mark + 1, t.size() - mark - 2));
  const std::string_view outer = common::trim_white_space_end(t.substr(0, mark));
  if (inner.empty() || common::trim_white_space(outer).empty()) return whole;
  return {std::string(outer), std::string(inner)};
}

// The thumbnail of a card: the first of "data-origin", "src", "data-lazy"
// that the image has; an empty value gives none.
std::optional<std::string> card_thumbnail(const HtmlDocument& doc, NodeId card) {
  auto img = html::select_first_within(doc, card, selectors().card_thumbnail);
  if (!img) return std::nullopt;
  for (std::string_view name : {"data-origin", "src", "data-lazy"}) {
    if (auto value = doc.attribute(*img, name)) return non_empty(*value);
  }
  return std::nullopt;
}

std::vector<LibraryPageItem> read_cards(const HtmlDocument& doc) {
  std::vector<LibraryPageItem> items;
  std::unordered_set<std::string_view> taken;
  for (NodeId card : html::select_all(doc, selectors().card)) {
    const std::string_view id = *doc.attribute(card, "data-product-id");
    if (id.empty() || !taken.insert(id).second) continue;
    LibraryPageItem item;
    item.product_id = id;
    if (auto link = html::select_first_within(doc, card, selectors().item_link)) {
      item.item_url = non_empty(*doc.attribute(*link, "href"));
    }
    item.thumbnail_url = card_thumbnail(doc, card);
    item.title = trimmed_non_empty(doc.attribute(card, "data-product-name"));
    item.category = trimmed_non_empty(doc.attribute(card, "data-product-category"));
    items.push_back(std::move(item));
  }
  return items;
}

// The file labels of download buttons: in each ancestor from the button's
// parent up, the first ".text-14" below it; the first non-empty text wins.
// Every label of the page is found once, and what an ancestor gives is kept,
// so buttons that share ancestors do not search them again.
class FileLabels {
 public:
  explicit FileLabels(const HtmlDocument& doc)
      : doc_(doc), labels_(html::select_all(doc, selectors().file_label)) {}

  std::string text_for(NodeId button) {
    std::vector<NodeId> walked;
    NodeId found = html::kNoNode;
    for (NodeId up = doc_.parent(button); up != html::kNoNode; up = doc_.parent(up)) {
      if (auto known = by_ancestor_.find(up); known != by_ancestor_.end()) {
        found = known->second;
        break;
      }
      walked.push_back(up);
      const NodeId label = first_label_below(up);
      if (label != html::kNoNode && !text(label).empty()) {
        found = label;
        break;
      }
    }
    // Each ancestor walked without a label text of its own gives what its
    // nearest ancestor with one gives.
    for (NodeId up : walked) by_ancestor_.emplace(up, found);
    return found == html::kNoNode ? std::string() : text(found);
  }

 private:
  // The first label inside `scope` (never `scope` itself), in document order.
  NodeId first_label_below(NodeId scope) const {
    auto it = std::lower_bound(labels_.begin(), labels_.end(), scope + 1);
    return it != labels_.end() && *it < doc_.subtree_end(scope) ? *it : html::kNoNode;
  }

  const std::string& text(NodeId label) {
    auto [it, added] = texts_.try_emplace(label);
    if (added) it->second = html::collapse_whitespace(doc_, label);
    return it->second;
  }

  const HtmlDocument& doc_;
  std::vector<NodeId> labels_;  // document order
  std::unordered_map<NodeId, NodeId> by_ancestor_;
  std::unordered_map<NodeId, std::string> texts_;
};

// The digits right after the first "/downloadables/".
std::optional<std::string> downloadable_id(std::string_view href) {
  constexpr std::string_view kMarker = "/downloadables/";
  const std::size_t at = href.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + kMarker.size();
  const std::size_t start = end;
  while (end < href.size() && href[end] >= '0' && href[end] <= '9') ++end;
  if (end == start) return std::nullopt;
  return std::string(href.substr(start, end - start));
}

// Pass 1 of the row layout: the downloadables listed after each purchase row.
std::unordered_map<std::string, std::vector<LibraryDownloadable>> read_row_downloadables(
    const HtmlDocument& doc) {
  std::unordered_map<std::string, std::vector<LibraryDownloadable>> by_product;
  FileLabels labels(doc);
  for (NodeId row : html::select_all(doc, selectors().purchase_row)) {
    auto link = html::select_first_within(doc, row, selectors().item_link);
    if (!link) continue;
    auto product = item_id_from_items_url(*doc.attribute(*link, "href"));
    if (!product) continue;
    std::vector<LibraryDownloadable> files;
    std::unordered_set<std::string> listed;
    const NodeId parent = doc.parent(row);
    for (NodeId sib = doc.subtree_end(row); sib < doc.size() && doc.parent(sib) == parent;
         sib = doc.subtree_end(sib)) {
      if (!doc.is_element(sib)) continue;
      if (doc.has_class(sib, "border-b")) break;
      for (NodeId button : html::select_within(doc, sib, selectors().download_button)) {
        auto id = downloadable_id(*doc.attribute(button, "data-href"));
        if (!id || !listed.insert(*id).second) continue;
        files.push_back(LibraryDownloadable{*id, labels.text_for(button)});
      }
    }
    if (files.empty()) continue;
    auto& list = by_product[*product];
    list.insert(list.end(), files.begin(), files.end());
  }
  return by_product;
}

std::optional<std::string> first_image_src(const HtmlDocument& doc, NodeId link) {
  auto img = html::select_first_within(doc, link, selectors().img);
  if (!img) return std::nullopt;
  return trimmed_non_empty(doc.attribute(*img, "src"));
}

// The last character of an element's collapsed text, found without
// collapsing it: for each position, the last text node before it that holds
// more than white space.
class TextEnds {
 public:
  explicit TextEnds(const HtmlDocument& doc) : doc_(doc), last_before_(doc.size() + 1, html::kNoNode) {
    NodeId last = html::kNoNode;
    for (NodeId id = 0; id < doc.size(); ++id) {
      last_before_[id] = last;
      if (doc.is_text(id) && !common::trim_white_space_end(doc.text(id)).empty()) last = id;
    }
    last_before_[doc.size()] = last;
  }

  // The last byte of the element's collapsed text; none when it is empty.
  std::optional<char> last_byte(NodeId element) const {
    const NodeId last = last_before_[doc_.subtree_end(element)];
    if (last == html::kNoNode || last <= element) return std::nullopt;
    return common::trim_white_space_end(doc_.text(last)).back();
  }

 private:
  const HtmlDocument& doc_;
  std::vector<NodeId> last_before_;
};

std::vector<LibraryPageItem> read_rows(const HtmlDocument& doc, std::string_view host) {
  auto downloadables = read_row_downloadables(doc);
  std::vector<LibraryPageItem> items;
  std::unordered_map<std::string, std::size_t> index;
  const TextEnds ends(doc);
  for (NodeId link : html::select_all(doc, selectors().item_link)) {
    const std::string_view href = *doc.attribute(link, "href");
    auto product = item_id_from_items_url(href);
    if (!product) continue;
    auto found = index.find(*product);
    // A repeated product's link only fills a missing title, or a missing
    // variation when its text ends with ")": its text is read only then, so
    // that links nested in each other are not read again and again.
    const std::optional<char> last = ends.last_byte(link);
    const bool text_counts = found == index.end() ||
                             (last && (!items[found->second].title ||
                                       (!items[found->second].variation_name && *last == ')')));
    std::optional<std::string> title;
    std::optional<std::string> variation;
    const std::string text = text_counts && last ? html::collapse_whitespace(doc, link) : std::string();
    if (!text.empty()) {
      auto split = split_title(text);
      title = non_empty(split.first);
      variation = std::move(split.second);
    }
    if (found == index.end()) {
      LibraryPageItem item;
      item.product_id = *product;
      item.title = std::move(title);
      item.variation_name = std::move(variation);
      NodeId row = doc.parent(link);
      while (row != html::kNoNode && !doc.has_class(row, "border-b")) row = doc.parent(row);
      if (row != html::kNoNode) {
        if (auto shop = find_shop_link(doc, row, host)) {
          for (NodeId t = *shop + 1; t < doc.subtree_end(*shop); ++t) {
            if (!doc.is_text(t)) continue;
            item.shop_name = non_empty(common::trim_white_space(doc.text(t)));
            break;
          }
          item.shop_url = non_empty(*doc.attribute(*shop, "href"));
        }
      }
      item.item_url = non_empty(common::trim_white_space(href));
      item.thumbnail_url = first_image_src(doc, link);
      if (auto files = downloadables.find(*product); files != downloadables.end()) {
        item.downloadables = std::move(files->second);
        downloadables.erase(files);
      }
      index.emplace(*product, items.size());
      items.push_back(std::move(item));
      continue;
    }
    LibraryPageItem& item = items[found->second];
    if (!item.item_url) item.item_url = non_empty(common::trim_white_space(href));
    if (!item.title) item.title = std::move(title);
    if (!item.variation_name) item.variation_name = std::move(variation);
    if (!item.thumbnail_url) item.thumbnail_url = first_image_src(doc, link);
  }
  return items;
}

}  // namespace detail_library_page

std::optional<std::string> item_id_from_items_url(std::string_view url) {
  constexpr std::string_view kMarker = "/items/";
  const std::size_t at = url.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + kMarker.size();
  const std::size_t start = end;
  while (end < url.size() && url[end] >= '0' && url[end] <= '9') ++end;
  if (end == start) return std::nullopt;
  return std::string(url.substr(start, end - start));
}

std::optional<LibraryPage> parse_library_page_items(std::string_view html_text,
                                                    std::string_view marketplace_host) {
  auto doc = html::HtmlDocument::parse(html_text);
  if (!doc) return std::nullopt;
  return parse_library_page_items(*doc, marketplace_host);
}

std::optional<LibraryPage> parse_library_page_items(const html::HtmlDocument& doc,
                                                    std::string_view marketplace_host) {
  using namespace detail_library_page;
  LibraryPage page;
  if (html::has_match(doc, selectors().card)) {
    page.items = read_cards(doc);
  } else {
    page.items = read_rows(doc, marketplace_host);
  }
  if (auto next = html::select_first(doc, selectors().next_link)) {
    if (auto href = doc.attribute(*next, "href")) page.next_link = non_empty(*href);
  }
  if (page.items.empty() && !page.next_link && !html::has_match(doc, selectors().markers)) {
    return std::nullopt;
  }
  return page;
}

bool is_item_page(std::string_view html_text) {
  auto doc = html::HtmlDocument::parse(html_text);
  return doc && is_item_page(*doc);
}

bool is_item_page(const html::HtmlDocument& doc) {
  return html::has_match(doc, detail_library_page::selectors().item_root);
}

std::vector<zov_store::ProductDownloadable> to_product_downloadables(
    const std::vector<LibraryDownloadable>& downloadables) {
  std::vector<zov_store::ProductDownloadable> files;
  for (const LibraryDownloadable& file : downloadables) {
    std::int64_t id = 0;
    bool fits = true;
    for (char c : file.downloadable_id) {
      const int digit = c - '0';
      if (id > (INT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      id = id * 10 + digit;
    }
    if (fits) files.push_back(zov_store::ProductDownloadable{id, file.anchor_text});
  }
  return files;
}

std::string format_sha256_content_hash(std::string_view bytes) {
  return common::sha256_digest_text(bytes);
}

zov_store::ProductObservation build_library_item_product_upsert(
    const LibraryPageItem& item, std::string_view content_hash, std::string_view observed_at,
    const std::optional<std::string>& run_id, const std::optional<std::string>& library_type,
    std::string_view marketplace_host) {
  zov_store::ProductObservation o;
  o.product_id = "booth:" + item.product_id;
  o.native_product_id = item.product_id;
  if (!item.item_url) {
    o.source_url = "https://" + std::string(marketplace_host) + "/en/items/" + item.product_id;
  } else if (item.item_url->starts_with("https://") || item.item_url->starts_with("http://")) {
    o.source_url = *item.item_url;
  } else {
    std::string_view rest = *item.item_url;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    o.source_url = "https://" + std::string(marketplace_host) + "/" + std::string(rest);
  }
  for (std::string_view locale : {"en", "ja", "ko", "zh-cn", "zh-tw"}) {
    if (o.source_url.find("/" + std::string(locale) + "/") != std::string::npos) {
      o.source_locale = std::string(locale);
      break;
    }
  }
  o.library_type = library_type;
  o.variant_name = item.variation_name;
  o.source_category = item.category;
  o.title = item.title;
  o.shop_name = item.shop_name;
  o.shop_url = item.shop_url;
  if (item.thumbnail_url) o.image_urls.push_back(*item.thumbnail_url);
  o.content_hash = std::string(content_hash);
  o.observed_at = std::string(observed_at);
  o.run_id = run_id;
  o.processor_version = "catalog-sync/0.1";
  o.missing_fields = {"price", "availability", "adult_badge", "shop_name"};
  if (!item.title) o.missing_fields.emplace_back("title");
  if (!item.thumbnail_url) o.missing_fields.emplace_back("images");
  o.status = zov_store::ProductStatus::Complete;
  o.adult = false;
  return o;
}

}  // namespace kiv::acquisition::library_page
