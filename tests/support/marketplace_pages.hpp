// Marketplace pages for tests and benchmarks, written by small generators in
// the shapes the page readers expect: library pages in both layouts, an
// empty library, a sign-in page, search results, orders and item pages.
// Everything is made up here; nothing is copied from real pages.
#pragma once

#include <string>
#include <vector>

namespace kiv::test_support::marketplace_pages {

// Builds HTML pages as strings by plain concatenation, with no shared state and no I/O, so equal
// arguments give equal pages. The list and item builders assemble an inner body and pass it to one
// common frame that adds the head, navigation and footer; the sign-in page alone is written out
// whole. Cards are shared by the library and search pages. Arguments go into the markup as given,
// so text holding "&", "<" or a quote must arrive already encoded.
inline const char* const kHost = "booth.pm";
inline const char* const kAccountsHost = "accounts.booth.pm";

// The frame links to /library in its header, so finding that link does not tell a library page
// from the others.
inline std::string page(const std::string& body, const std::string& title = "BOOTH") {
  return "<!DOCTYPE html><html lang=ja><head><meta charset=utf-8><title>" + title +
         "</title><link rel=stylesheet href=/style.css></head><body><header><nav>"
         "<a class=nav-item href=/library>Library</a></nav></header>" +
         body + "<footer><p>&copy; pixiv</p></footer></body></html>";
}

// One purchase of the row layout: the header row with the item link (title
// and optional variation), the shop link, then a sibling with its files.
struct RowPurchase {
  std::string product_id;
  std::string title;
  // Changes the visible name only; the shop link in the row keeps its fixed address.
  std::string shop = "Sample Shop";
  std::vector<std::pair<std::string, std::string>> files;  // downloadable id, file name
};

// The item link occurs twice, around the thumbnail and around the title, so a reader that counts
// links would see one purchase as two.
inline std::string row_purchase(const RowPurchase& p) {
  std::string out =
      "<div class=\"border-b py-16\"><div class=flex><a href=\"https://booth.pm/ja/items/" +
      p.product_id + "\"><img src=\"https://booth.pximg.net/c/72x72/" + p.product_id +
      "/thumb.jpg\"></a><div><a href=\"https://booth.pm/ja/items/" + p.product_id +
      "\"><div class=text-16>" + p.title +
      "</div></a><a href=\"https://sample-shop.booth.pm/\"><span>" + p.shop +
      "</span></a></div></div></div>";
  // Opened after the header row has closed, which makes the files a sibling of that row inside the
  // purchase's outer block. It is written even when there are no files.
  out += "<div class=mt-16>";
  for (const auto& [id, name] : p.files) {
    // The download address is in data-href, while href is just "#": id "11" gives data-href
    // ".../downloadables/11".
    out += "<div class=\"flex desktop:flex-row\"><div class=min-w-0><div class=text-14>" + name +
           "</div></div><a class=\"js-download-button btn\" data-href=\"https://booth.pm/downloadables/" + id +
           "\" href=#>Download</a></div>";
  }
  out += "</div>";
  return out;
}

// An empty `next` still leaves the pager element, without a link, as on a last page.
inline std::string row_library_page(const std::vector<RowPurchase>& purchases, const std::string& next = "") {
  std::string body = "<main><div id=js-library-search-header></div><div class=l-library>";
  for (const auto& p : purchases) body += row_purchase(p);
  body += "</div>";
  body += "<div class=pager>";
  if (!next.empty()) body += "<a rel=next href=\"" + next + "\">Next</a>";
  body += "</div></main>";
  return page(body, "Library - BOOTH");
}

// The name is written both as a data attribute and as link text, so a double quote in it would end
// the attribute early. The image's src is a placeholder; the address built from the id is in
// data-origin.
inline std::string card(const std::string& id, const std::string& name, const std::string& category = "3D Models") {
  return "<li class=\"item-card l-card\" data-product-id=\"" + id + "\" data-product-name=\"" + name +
         "\" data-product-category=\"" + category + "\"><div class=item-card__wrap><div class=item-card__thumbnail>"
         "<a href=\"https://booth.pm/ja/items/" + id + "\"><img class=item-card__thumbnail-image data-origin="
         "\"https://booth.pximg.net/c/300x300/" + id + "/a.jpg\" src=\"/placeholder.png\"></a></div>"
         "<div class=item-card__summary><div class=item-card__title><a href=\"https://booth.pm/ja/items/" + id +
         "\">" + name + "</a></div><div class=item-card__shop-name>Shop " + id + "</div></div></div></li>";
}

inline std::string card_library_page(const std::vector<std::string>& ids, const std::string& next = "") {
  std::string body = "<main><ul class=market-items>";
  for (const auto& id : ids) body += card(id, "Item " + id);
  body += "</ul><div class=pager>";
  if (!next.empty()) body += "<a rel=next href=\"" + next + "\">Next</a>";
  body += "</div></main>";
  return page(body);
}

// Keeps the search header of the row layout but has neither the l-library list nor a pager.
inline std::string empty_library_page() {
  return page("<main><div id=js-library-search-header></div><p>No items</p></main>");
}

inline std::string sign_in_page() {
  return "<!DOCTYPE html><html><head><title>Sign in</title></head><body><form action=/users/sign_in>"
         "<input name=email><button>Sign in</button></form></body></html>";
}

inline std::string search_page(const std::vector<std::string>& ids, bool next = false) {
  std::string body = "<main><div class=search-result><ul class=l-row>";
  for (const auto& id : ids) body += card(id, "Search " + id);
  body += "</ul>";
  // The link is relative and fixed at page 2, whatever page the caller means this to be.
  if (next) body += "<div class=pager><a rel=next href=\"?page=2\">2</a></div>";
  body += "</div></main>";
  return page(body);
}

// One order: its number, date text as the page shows it, and product ids.
struct Order {
  // Used in the order link as well as the visible text: "77" gives /orders/77 and "Order 77".
  std::string number;
  std::string date;
  std::vector<std::string> products;
};

inline std::string orders_page(const std::vector<Order>& orders, const std::string& next = "") {
  std::string body = "<main class=l-orders-index>";
  for (const auto& o : orders) {
    body += "<a href=\"https://accounts.booth.pm/orders/" + o.number + "\"><div class=sheet><div>Order " +
            o.number + "</div><div class=u-tpg-caption1>" + o.date + "</div>";
    for (const auto& p : o.products) {
      // Product ids appear only inside image addresses, as the path part before the file name:
      // "100" gives .../i/100/x_base_resized.jpg.
      body += "<img src=\"https://booth.pximg.net/c/48x48/users/1/i/" + p + "/x_base_resized.jpg\">";
    }
    body += "</div></a>";
  }
  // Unlike in the library pages, this link has no pager element around it.
  if (!next.empty()) body += "<a rel=next href=\"" + next + "\">Next</a>";
  body += "</main>";
  return page(body);
}

// An item page; `description` is the inner HTML of the description element.
inline std::string item_page(const std::string& id, const std::string& description,
                             const std::string& json_ld = "") {
  // The two variations differ on purpose-relevant points: 11 has its id in data-product-variant
  // and the price "1,500 JPY", while 12 is sold out, has its id in an input's value and the price
  // "&yen; 3000".
  std::string body =
      "<div id=items data-product-id=\"" + id + "\" data-product-price=\"1,500\" "
      "data-shop-tracking-product-category=\"3D Models\"><article class=market-item-detail>"
      "<div class=primary-image-area><img class=market-item-detail-item-image data-origin=\"https://booth.pximg.net/"
      + id + "/1.jpg\" src=\"https://booth.pximg.net/" + id + "/1s.jpg\"></div>"
      "<section class=summary><span class=\"badge bg-primary700\">Adult</span><h2>Item " + id +
      " Title</h2><a class=shop-name href=\"https://sample-shop.booth.pm/\">Sample Shop</a></section>"
      "<div id=variations><ul><li class=variation-item><div data-product-variant=\"11\"></div>"
      "<div class=variation-name>Standard</div><div class=variation-price>1,500 JPY</div></li>"
      "<li class=\"variation-item sold-out\"><input name=\"cart_item[variation_id]\" value=\"12\">"
      "<div class=variation-name>Deluxe</div><div class=variation-price>&yen; 3000</div></li></ul></div>"
      "<div class=\"js-market-item-detail-description description\">" + description + "</div>"
      "<section class=shop__text><p>Shop notes</p></section></article>"
      "<button id=js-item-wishlist-button>42</button><span id=js-item-published-date>2024-01-01</span></div>";
  // Inserted raw after the item block; a "</script>" within the JSON would end the element early.
  // Empty text leaves the element out.
  if (!json_ld.empty()) body += "<script type=\"application/ld+json\">" + json_ld + "</script>";
  return page(body);
}

}  // namespace kiv::test_support::marketplace_pages
