// The marketplace's orders page: for every product it shows, the time of its
// order, stored beside the product in the library database (only for
// products already in a library; the later of two dates stays).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/acquisition_settings.hpp"
#include "acquisition/html/html_document.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::order_page {

struct OrderedItem {
  std::string product_key;  // "booth:" and the digits of an item image URL
  std::string ordered_at;   // UTC, shared millisecond form

  bool operator==(const OrderedItem&) const = default;
};

struct ParsedOrdersPage {
  std::vector<OrderedItem> items;
  std::optional<std::string> next_page_url;  // as written

  bool operator==(const ParsedOrdersPage&) const = default;
};

// The page's ordered items and next link; none when it is not an orders page.
std::optional<ParsedOrdersPage> parse_orders_page(std::string_view html, std::string_view accounts_host);
// The same over a page already parsed.
std::optional<ParsedOrdersPage> parse_orders_page(const html::HtmlDocument& doc, std::string_view accounts_host);

// "catalog.ingestOrdersPage": the `OrdersPageResult` object, or
// "invalid_params", "not_an_orders_page" or "store_failed".
Result<json::Value, std::string> ingest_orders_page(zov_store::ZovStore& store, const json::Value& params,
                                                    const AcquisitionSettings& settings);

}  // namespace kiv::acquisition::order_page
