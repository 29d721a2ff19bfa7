// The catalog enrichment methods over a library database: the parameter
// readers' forms, the checks in their order, the claim, and what an observed
// page records.
#include "provider-host/catalog_routes/catalog_enrichment_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/params/catalog_enrichment_params.hpp"
#include "support/marketplace_pages.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace catalog_enrichment_routes_test {

namespace ph = kiv::provider_host;
namespace pages = kiv::test_support::marketplace_pages;
using kiv::json::Value;
using kiv::zov_store::library_db_fixture::LibraryDb;

// The text must be valid JSON, since the parse result is unwrapped without a check; tests use this
// for requests and for expected values.
Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// An item page with a title and a description and nothing else.
std::string small_item_page(const std::string& id) {
  // The id lands in data-product-id, which the observe checks compare with the requested product.
  // The description's link to item 9 is fixed, so a recorded page of this kind yields the one link
  // target booth:9.
  return pages::page("<div id=items data-product-id=\"" + id + "\"><section class=summary><h2>Item " + id +
                     "</h2></section><article><div class=\"js-market-item-detail-description description\"><p>Notes "
                     "<a href=\"https://booth.pm/ja/items/9\">nine</a></p></div></article></div>");
}

// One handler over its own library database. Members initialise in declaration order, so db and
// clock have to stay above handler, which is built from both. The test keeps its share of the
// clock in order to move the handler's time.
struct Enrichment {
  LibraryDb db;
  std::shared_ptr<kiv::orchestrator::FakeClock> clock = std::make_shared<kiv::orchestrator::FakeClock>(
      kiv::orchestrator::SystemTime(std::chrono::seconds(1767225600)));  // 2026-01-01
  ph::LibraryCatalogEnrichment handler{db.store, "booth.pm", clock, nullptr};

  Value call(const std::string& method, const std::string& kind, const Value& params,
             const std::string& command_id = "c-1") {
    Value payload = Value::object();
    payload["kind"] = kind;
    // An empty command id leaves the key out of the payload instead of sending an empty string,
    // which is how the tests form a request without a commandId.
    if (!command_id.empty()) payload["commandId"] = command_id;
    payload["params"] = params;
    return handler.handle_catalog_enrichment_request(method, payload, "r1", "corr");
  }
  Value observe(const std::string& product, const std::string& format, const std::string& url,
                const std::string& body, const std::string& fetched = "2026-01-01T00:00:00Z") {
    return call("catalog.observeProduct", "command",
                Value{{"schemaVersion", "0.1"}, {"productId", product}, {"format", format}, {"sourceUrl", url},
                      {"body", body}, {"fetchedAt", fetched}});
  }
  // The queue test needs both rows: the product itself and a membership that puts it in the
  // library as bought. The times are mere text, so nothing here may depend on parsing them.
  void library_product(const std::string& id) {
    db.exec(kiv::zov_store::library_db_fixture::product_insert(id));
    db.exec("INSERT INTO product_library_memberships(product_id, library_type, first_seen_at, last_seen_at) "
            "VALUES ('" + id + "', 'bought', 't', 't')");
  }
};

// Folds an answer into one string, so that a table can hold "ok" and error codes in the same
// column.
std::string code(const Value& response) {
  return response["ok"] == true ? std::string("ok") : response["error"]["code"].get<std::string>();
}

TEST(EnrichmentParams, ReadObjectAndArrayFormsStrictly) {
  namespace ce = ph::catalog_enrichment;
  // In the array form position replaces the key: the first element is schemaVersion, the second is
  // limit.
  auto queue = kiv::json::from_value<ce::Queue>(parse(R"(["0.1",20])"));
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->limit, 20u);
  struct Case {
    const char* text;
    const char* message;
  };
  // A null message means that only the refusal is checked, not its wording. The array rows fail in
  // different ways: one element is reported as a wrong length, while a third element is reported
  // as one too many.
  const Case refused[] = {
      {R"(["0.1"])", "invalid length 1, expected struct Queue with 2 elements"},
      {R"(["0.1",20,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"schemaVersion":"0.1","limit":5,"x":1})", "unknown field `x`, expected `schemaVersion` or `limit`"},
      {R"({"schemaVersion":"0.1","limit":-1})", nullptr},
      {R"({"schemaVersion":"0.1","limit":2.5})", nullptr},
      {R"({"schemaVersion":null,"limit":2})", "invalid type: null, expected a string"},
  };
  for (const Case& c : refused) {
    auto read = kiv::json::from_value<ce::Queue>(parse(c.text));
    ASSERT_FALSE(read) << c.text;
    if (c.message) {
      EXPECT_EQ(read.error().message, c.message);
    }
  }
  // Only fetchedAt is left out, so the message has a single field it can name.
  auto observe = kiv::json::from_value<ce::Observe>(
      parse(R"({"schemaVersion":"0.1","productId":"booth:1","format":"html","sourceUrl":"u","body":"b"})"));
  ASSERT_FALSE(observe);
  EXPECT_EQ(observe.error().message, "missing field `fetchedAt`");
  EXPECT_FALSE(kiv::json::from_value<ce::Begin>(parse(R"({"schemaVersion":"0.1","productId":null})")));
}

// The steps share one database and one clock and depend on their order: the product is queued,
// claimed, gone from the queue, and claimable again once time has moved.
TEST(EnrichmentRoutes, QueueAndClaim) {
  Enrichment e;
  e.library_product("booth:7");
  struct Case {
    std::string kind;
    std::string params;
    std::string expected;
  };
  // The limit runs from 1 to 60, so 60 passes while 0 and 61 are refused. The fraction, the null
  // and the surplus array element are refused with the same code, so a caller can't tell a
  // malformed request from one out of range.
  const Case queue_cases[] = {
      {"query", R"({"schemaVersion":"0.1","limit":60})", "ok"},
      {"query", R"(["0.1",1])", "ok"},
      {"command", R"({"schemaVersion":"0.1","limit":1})", "kiv.catalog.invalid_params"},
      {"query", R"({"schemaVersion":"0.1","limit":0})", "kiv.catalog.invalid_params"},
      {"query", R"({"schemaVersion":"0.1","limit":61})", "kiv.catalog.invalid_params"},
      {"query", R"({"schemaVersion":"0.1","limit":1.5})", "kiv.catalog.invalid_params"},
      {"query", R"({"schemaVersion":"0.2","limit":1})", "kiv.catalog.invalid_params"},
      {"query", R"(["0.1",1,1])", "kiv.catalog.invalid_params"},
      {"query", "null", "kiv.catalog.invalid_params"},
  };
  for (const Case& c : queue_cases) {
    // No commandId is sent here, and the accepted rows show that a query doesn't need one.
    const Value answer = e.call("catalog.enrichmentQueue", c.kind, parse(c.params), "");
    EXPECT_EQ(code(answer), c.expected) << c.params;
    if (c.expected != "ok") {
      EXPECT_EQ(answer["error"]["messageKey"], "errors.catalog.invalidParams");
      EXPECT_FALSE(answer["error"].contains("params"));
    }
  }
  EXPECT_EQ(e.call("catalog.enrichmentQueue", "query", parse(R"({"schemaVersion":"0.1","limit":5})"))["value"],
            parse(R"({"schemaVersion":"0.1","productIds":["booth:7"]})"));

  const Value begin = parse(R"({"schemaVersion":"0.1","productId":"booth:7"})");
  // A claim has to be a command and has to carry a commandId. Each of these two requests lacks one
  // of them, and neither takes the claim, because the next request still gets it.
  EXPECT_EQ(code(e.call("catalog.beginEnrichment", "query", begin)), "kiv.catalog.invalid_params");
  EXPECT_EQ(code(e.call("catalog.beginEnrichment", "command", begin, "")), "kiv.catalog.invalid_params");
  EXPECT_EQ(e.call("catalog.beginEnrichment", "command", begin)["value"],
            parse(R"({"schemaVersion":"0.1","productId":"booth:7","claimed":true})"));
  // Losing a claim is a normal answer with claimed false, not an error. The claimed product also
  // leaves the queue, as the empty list below shows.
  EXPECT_EQ(e.call("catalog.beginEnrichment", "command", begin)["value"]["claimed"], false);
  EXPECT_EQ(e.call("catalog.enrichmentQueue", "query", parse(R"({"schemaVersion":"0.1","limit":5})"))["value"]["productIds"],
            Value::array());
  // Eight days move the clock from 1 January to 9 January, by which time the earlier claim no
  // longer holds. Without this step the next request would get false again.
  e.clock->advance(std::chrono::hours(24 * 8));
  EXPECT_EQ(e.call("catalog.beginEnrichment", "command", begin)["value"]["claimed"], true);
  // The first key has 21 digits, more than an unsigned 64-bit number can hold. The others have a
  // letter among the digits, no digits at all, and a different prefix.
  for (const char* key : {"booth:123456789012345678901", "booth:1a", "booth:", "x:1"}) {
    EXPECT_EQ(code(e.call("catalog.beginEnrichment", "command", Value{{"schemaVersion", "0.1"}, {"productId", key}})),
              "kiv.catalog.invalid_params")
        << key;
  }
  // Leading zeros pass the check on the key: the answer is a value with claimed false, where the
  // keys above got invalid_params.
  EXPECT_EQ(e.call("catalog.beginEnrichment", "command",
                   Value{{"schemaVersion", "0.1"}, {"productId", "booth:0007"}})["value"]["claimed"],
            false);
}

TEST(EnrichmentRoutes, ObserveChecksInOrder) {
  Enrichment e;
  const std::string html = small_item_page("55");
  const std::string json_body = R"({"id":55,"name":"Dress"})";
  struct Case {
    std::string product, format, url, body, fetched, expected;
  };
  // The nine invalid_params rows each break one thing: the body, the time (second 60, or a date
  // alone), the format, or the address, which must match the format's suffix, scheme, language and
  // exact path. Next comes a page without an item, then a page for item 55 sent as booth:56, whose
  // address is in order, so only the comparison of ids can refuse it. The accepted rows stand
  // last, JSON before HTML, because the checks below read what the HTML row left.
  const Case cases[] = {
      {"booth:55", "html", "https://booth.pm/ja/items/55", "", "2026-01-01T00:00:00Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "https://booth.pm/ja/items/55", html, "2026-01-01T23:59:60Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "https://booth.pm/ja/items/55", html, "2026-01-01", "kiv.catalog.invalid_params"},
      {"booth:55", "xml", "https://booth.pm/ja/items/55", html, "2026-01-01T00:00:00Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "https://booth.pm/ja/items/55.json", html, "2026-01-01T00:00:00Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "https://booth.pm/ja/items/55/", html, "2026-01-01T00:00:00Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "https://booth.pm/ja/items/55?x=1", html, "2026-01-01T00:00:00Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "https://booth.pm/fr/items/55", html, "2026-01-01T00:00:00Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "http://booth.pm/ja/items/55", html, "2026-01-01T00:00:00Z", "kiv.catalog.invalid_params"},
      {"booth:55", "html", "https://booth.pm/zh-tw/items/55", "<html></html>", "2026-01-01T00:00:00Z",
       "kiv.catalog.invalid_product"},
      {"booth:56", "html", "https://booth.pm/en/items/56", html, "2026-01-01T00:00:00Z", "kiv.catalog.product_mismatch"},
      {"booth:55", "json", "https://booth.pm/ko/items/55.json", json_body, "2026-01-01T00:00:00.5Z", "ok"},
      {"booth:55", "html", "https://booth.pm/zh-cn/items/55", html, "2026-01-01T00:00:00Z", "ok"},
  };
  for (const Case& c : cases) {
    const Value answer = e.observe(c.product, c.format, c.url, c.body, c.fetched);
    EXPECT_EQ(code(answer), c.expected) << c.url << " " << c.fetched;
  }
  // Two observations of booth:55 were accepted, yet there is one row: the second replaced the
  // first, and the refused rows added none. Version, address and time below all come from the last
  // case, with fetchedAt stored as observed_at.
  EXPECT_EQ(e.db.count("products"), 1);
  EXPECT_EQ(e.db.text("SELECT processor_version FROM products"), "catalog-enrichment/0.1-html");
  EXPECT_EQ(e.db.text("SELECT source_url FROM products"), "https://booth.pm/zh-cn/items/55");
  EXPECT_EQ(e.db.text("SELECT observed_at FROM products"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(e.db.text("SELECT target_ids FROM product_description_links"), R"(["booth:9"])");
}

TEST(EnrichmentRoutes, JsonPageWithoutDescriptionAndLargestBody) {
  Enrichment e;
  std::string body = R"({"id":9,"name":"Coat"})";
  // The object takes 22 bytes, so 4,999,978 spaces bring the body to exactly 5,000,000. Trailing
  // spaces keep it valid JSON, which leaves size as the only thing under test.
  body += std::string(5'000'000 - body.size(), ' ');
  const Value answer = e.observe("booth:9", "json", "https://booth.pm/en/items/9.json", body);
  ASSERT_EQ(code(answer), "ok") << answer.dump();
  EXPECT_EQ(answer["value"], parse(R"({"schemaVersion":"0.1","productId":"booth:9"})"));
  EXPECT_EQ(e.db.count("products"), 1);
  EXPECT_EQ(e.db.count("product_description_links"), 0);
  // One more space makes 5,000,001 bytes, so the limit itself is still allowed and the first byte
  // past it is not.
  EXPECT_EQ(code(e.observe("booth:9", "json", "https://booth.pm/en/items/9.json", body + " ")),
            "kiv.catalog.invalid_params");
}

// An item page as the marketplace writes it: the price attribute without a
// currency, variation prices in yen, a sold-out variation and one whose
// price names no currency. The product is recorded, the yen prices as JPY,
// the unreadable prices left out, and each variation's availability
// classified.
TEST(EnrichmentRoutes, AnItemPageWrittenTheMarketplacesWayIsRecorded) {
  Enrichment e;
  // The first variation has its yen mark before the number and the second after it. The third
  // spells out jpy in lower case, which isn't read as a currency.
  const std::string html = pages::page(
      "<div id=items data-product-id=\"31\" data-product-price=\"2,500\"><article>"
      "<section class=summary><h2>Coat</h2></section><div id=variations><ul>"
      "<li class=variation-item><div data-product-variant=\"1\"></div><div class=variation-name>Quest</div>"
      "<div class=variation-price>\xC2\xA5 2,500</div></li>"
      "<li class=\"variation-item sold-out\"><div data-product-variant=\"2\"></div><div class=variation-name>PC</div>"
      "<div class=variation-price>3,000\xE5\x86\x86</div></li>"
      "<li class=variation-item><div data-product-variant=\"3\"></div><div class=variation-name>Set</div>"
      "<div class=variation-price>500 jpy</div></li></ul></div></article></div>");
  const Value answer = e.observe("booth:31", "html", "https://booth.pm/ja/items/31", html);
  ASSERT_EQ(code(answer), "ok") << answer.dump();

  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when there is no such product. Both must hold before the double dereference.
  auto detail = kiv::zov_store::read_catalog_product_detail(*e.db.store, "booth:31");
  ASSERT_TRUE(detail && *detail) << (detail ? "" : detail.error().to_string());
  const auto& product = **detail;
  EXPECT_EQ(product.title, "Coat");
  EXPECT_FALSE(product.price);  // "2,500" without a currency
  ASSERT_EQ(product.subproducts.size(), 3u);
  using Status = kiv::zov_store::AvailabilityStatus;
  // A null amount stands for a variation that must have no price. Amounts stay text with their
  // comma, and the third row shows that an unreadable price doesn't make a variation unavailable.
  const struct {
    const char* amount;
    Status status;
  } want[] = {{"2,500", Status::Available}, {"3,000", Status::Unavailable}, {nullptr, Status::Available}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& sub = product.subproducts[i];
    if (want[i].amount) {
      ASSERT_TRUE(sub.price) << i;
      EXPECT_EQ(sub.price->amount, want[i].amount);
      EXPECT_EQ(sub.price->currency, "JPY");
    } else {
      EXPECT_FALSE(sub.price) << i;
    }
    EXPECT_EQ(sub.availability_status, want[i].status) << i;
  }
  // The list is compared as text, so its order counts too. It names price_currency because the
  // price attribute had only a number; title is not in it, since the heading supplied one.
  EXPECT_EQ(e.db.text("SELECT missing_fields FROM products WHERE product_id = 'booth:31'"),
            R"(["category","shop_name","likes","published_date","price_currency","availability","images",)"
            R"("videos","body","single_price"])");
}

}  // namespace catalog_enrichment_routes_test
