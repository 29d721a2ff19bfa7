// The reader of the marketplace's library pages (purchases, gifts, free
// downloads) and the product observations their items become.
//
// Two layouts are read: cards (one element per product, its data in
// attributes) and rows (a header row per purchase, followed by the elements
// holding its download buttons). The reader only reads the text it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/html/html_document.hpp"
#include "zov-store/product_observations.hpp"

namespace kiv::acquisition::library_page {

struct LibraryDownloadable {
  std::string downloadable_id;  // decimal digits
  std::string anchor_text;      // the file label beside the button; may be empty

  bool operator==(const LibraryDownloadable&) const = default;
};

// One product of a page. Every optional text, when present, is non-empty.
struct LibraryPageItem {
  std::string product_id;
  std::vector<LibraryDownloadable> downloadables;
  std::optional<std::string> title;
  std::optional<std::string> shop_name;
  std::optional<std::string> shop_url;
  std::optional<std::string> variation_name;
  std::optional<std::string> category;
  std::optional<std::string> item_url;
  std::optional<std::string> thumbnail_url;

  bool operator==(const LibraryPageItem&) const = default;
};

struct LibraryPage {
  std::vector<LibraryPageItem> items;  // first appearance order, no product twice
  std::optional<std::string> next_link;  // as written in the page

  bool operator==(const LibraryPage&) const = default;
};

// The page's products and next link, or none when the page is not a library
// page (also for a page the HTML reader refuses as too large or too deep).
std::optional<LibraryPage> parse_library_page_items(std::string_view html,
                                                    std::string_view marketplace_host);
// The same over a page already parsed, so that one parse serves several readers.
std::optional<LibraryPage> parse_library_page_items(const html::HtmlDocument& doc,
                                                    std::string_view marketplace_host);

// Whether the page holds an element matching "#items[data-product-id]" (a
// marketplace item page). A page the HTML reader refuses is not one.
bool is_item_page(std::string_view html);
bool is_item_page(const html::HtmlDocument& doc);

// The downloadables of an item as the library store takes them, in order;
// an id too large for a signed 64-bit number is left out.
std::vector<zov_store::ProductDownloadable> to_product_downloadables(
    const std::vector<LibraryDownloadable>& downloadables);

// "sha256:" and the 64 lower-case hex digits of the SHA-256 of `bytes`.
std::string format_sha256_content_hash(std::string_view bytes);

// The run of ASCII digits right after the first "/items/", or none.
std::optional<std::string> item_id_from_items_url(std::string_view url);

// The product observation of one item: what a library page tells, the rest
// absent and named in the missing fields so that fuller observations stay.
zov_store::ProductObservation build_library_item_product_upsert(
    const LibraryPageItem& item, std::string_view content_hash, std::string_view observed_at,
    const std::optional<std::string>& run_id, const std::optional<std::string>& library_type,
    std::string_view marketplace_host);

}  // namespace kiv::acquisition::library_page
