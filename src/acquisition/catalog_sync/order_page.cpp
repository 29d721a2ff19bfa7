#include "acquisition/catalog_sync/order_page.hpp"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "acquisition/catalog_sync/sync_records.hpp"
#include "acquisition/html/css_selector.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::order_page {

namespace detail_order_page {

using html::Selector;

constexpr std::int64_t kJapanOffsetMillis = 9LL * 60 * 60 * 1000;

// The marketplace's own patterns; "\d" there is any Unicode decimal digit,
// and the calendar reader then refuses anything but ASCII digits.
struct OrderPatterns {
  RE2 order_path{R"(/orders/\p{Nd}+/?)"};
  RE2 order_date{R"((\p{Nd}{4})/(\p{Nd}{2})/(\p{Nd}{2}) (\p{Nd}{2}):(\p{Nd}{2}):(\p{Nd}{2}))"};
  RE2 item_image{R"(/i/(\p{Nd}+)/)"};
  Selector link = Selector::compile("a[href]");
  Selector image = Selector::compile("img[src]");
  Selector marker = Selector::compile(".l-orders-index");
  Selector next = Selector::compile("a[rel='next']");

  OrderPatterns() {
    if (!order_path.ok() || !order_date.ok() || !item_image.ok()) fatal("an orders page pattern does not compile");
  }
};

const OrderPatterns& patterns() {
  static const OrderPatterns compiled;
  return compiled;
}

// Whether `href` is an order link: optionally "https://" and the accounts
// host (compared literally), then "/orders/", digits and at most one "/".
bool is_order_link(std::string_view href, std::string_view accounts_host) {
  const std::string origin = "https://" + std::string(accounts_host);
  if (href.starts_with(origin)) href.remove_prefix(origin.size());
  return RE2::FullMatch(re2::StringPiece(href.data(), href.size()), patterns().order_path);
}

std::optional<std::string> ordered_at(std::string_view text) {
  std::string g[6];
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), patterns().order_date, &g[0], &g[1], &g[2],
                         &g[3], &g[4], &g[5])) {
    return std::nullopt;
  }
  const std::string stamp = g[0] + "-" + g[1] + "-" + g[2] + "T" + g[3] + ":" + g[4] + ":" + g[5] + "Z";
  auto millis = orchestrator::parse_rfc3339_utc_timestamp(stamp);
  if (!millis) return std::nullopt;
  const std::int64_t utc = *millis - kJapanOffsetMillis;
  // A time the clock cannot hold (after the year 2262) is no order time.
  constexpr std::int64_t kLatestMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(orchestrator::SystemTime::duration::max()).count();
  if (utc < 0 || utc > kLatestMillis) return std::nullopt;
  return orchestrator::format_rfc3339_millis(orchestrator::SystemTime(std::chrono::milliseconds(utc)));
}

bool is_page_number(std::string_view text) {
  if (text.empty() || text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace detail_order_page

std::optional<ParsedOrdersPage> parse_orders_page(std::string_view html_text, std::string_view accounts_host) {
  auto doc = html::HtmlDocument::parse(html_text);
  if (!doc) return std::nullopt;
  return parse_orders_page(*doc, accounts_host);
}

std::optional<ParsedOrdersPage> parse_orders_page(const html::HtmlDocument& doc, std::string_view accounts_host) {
  using namespace detail_order_page;
  ParsedOrdersPage page;
  bool any_order_link = false;
  for (html::NodeId link : html::select_all(doc, patterns().link)) {
    if (!is_order_link(*doc.attribute(link, "href"), accounts_host)) continue;
    any_order_link = true;
    auto at = ordered_at(doc.joined_text(link, ""));
    if (!at) continue;
    for (html::NodeId img : html::select_within(doc, link, patterns().image)) {
      const std::string_view src = *doc.attribute(img, "src");
      std::string digits;
      if (!RE2::PartialMatch(re2::StringPiece(src.data(), src.size()), patterns().item_image, &digits)) continue;
      page.items.push_back(OrderedItem{"booth:" + digits, *at});
    }
  }
  if (!any_order_link && !html::has_match(doc, patterns().marker)) return std::nullopt;
  if (auto next = html::select_first(doc, patterns().next)) {
    if (auto href = doc.attribute(*next, "href")) page.next_page_url = std::string(*href);
  }
  return page;
}

Result<json::Value, std::string> ingest_orders_page(zov_store::ZovStore& store, const json::Value& params,
                                                    const AcquisitionSettings& settings) {
  using namespace detail_order_page;
  const std::string invalid = "invalid_params";
  auto read = json::from_value<catalog_sync::OrdersPageRequest>(params);
  if (!read) return Err(invalid);
  const auto& request = *read;
  if (request.schema_version != "0.1" || request.html.empty()) return Err(invalid);
  const std::string orders_url = "https://" + settings.accounts_host + "/orders";
  const std::string_view url = request.source_url;
  const bool first_page = url == orders_url;
  const bool later_page = url.starts_with(orders_url + "?page=") &&
                          is_page_number(url.substr(orders_url.size() + 6));
  if (!first_page && !later_page) return Err(invalid);

  auto page = parse_orders_page(request.html, settings.accounts_host);
  if (!page) return Err(std::string("not_an_orders_page"));
  std::vector<std::pair<std::string, std::string>> dates;
  dates.reserve(page->items.size());
  for (const auto& item : page->items) dates.emplace_back(item.product_key, item.ordered_at);
  auto recorded = zov_store::record_library_order_dates(store, dates);
  if (!recorded) return Err(std::string("store_failed"));

  json::Value out = json::Value::object();
  out["schemaVersion"] = "0.1";
  out["sourceUrl"] = request.source_url;
  out["parsedCount"] = static_cast<std::uint64_t>(page->items.size());
  out["recordedCount"] = *recorded;
  if (page->next_page_url) {
    out["nextPageUrl"] = *page->next_page_url;
  } else {
    out["nextPageUrl"] = nullptr;
  }
  return out;
}

}  // namespace kiv::acquisition::order_page
