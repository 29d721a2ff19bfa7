// The dependencies family through the built binary over the fixture library
// database: an observed item page whose description links two items (one
// of them in the catalog) gives two observations, ingested twice still two;
// a lookup finds one by part of its link text in another case; the
// capability table lists the family as available.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/marketplace_pages.hpp"

namespace dependencies_routes_e2e_test {

using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;

// The leading comma lets the fragment follow members already written into a request object, so it
// can also be joined after another fragment, as the observe command does after its commandId.
std::string params(const Value& p) { return R"(,"params":)" + kiv::json::write_compact(p); }

// Two calls differ only in fetchedAt, so whatever separates the two recordings later comes from
// the time alone and not from the page.
Value observe(const std::string& fetched_at) {
  // One link of each sort: the test expects item 300 to resolve to a catalog product and 424242 to
  // resolve to nothing.
  const std::string description =
      "<p>Needs <a href=\"https://booth.pm/ja/items/300\">Gamma Shader Pack</a> and "
      "<a href=\"https://booth.pm/ja/items/424242\">Hair Tool</a></p>";
  return Value{{"schemaVersion", "0.1"},
               {"productId", "booth:700"},
               {"format", "html"},
               {"sourceUrl", "https://booth.pm/ja/items/700"},
               {"body", kiv::test_support::marketplace_pages::page(
                            "<div id=items data-product-id=\"700\"><article><div class=\"js-market-item-detail-"
                            "description description\">" + description + "</div></article></div>")},
               {"fetchedAt", fetched_at}};
}

TEST(DependenciesRoutes, ObservationsOfAnIngestedPageThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  for (const char* at : {"2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"}) {
    // The constructor std::string(at, 10) keeps the first ten characters, the date, so the command
    // ids are c-2026-01-01 and c-2026-01-02. They must differ for the second pass to be a command
    // of its own.
    const Value observed = provider.call(std::string("o-") + at, "catalog.observeProduct",
                                         R"(,"kind":"command","commandId":"c-)" + std::string(at, 10) + "\"" +
                                             params(observe(at)));
    ASSERT_EQ(observed["ok"], true) << observed.dump();
  }

  const Value listed = provider.call("l", "dependencies.listByProduct", params({{"productId", "booth:700"}}));
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["operation"], "dependencies.listByProduct");
  const Value& result = listed["value"]["result"];
  EXPECT_EQ(result["productId"], "booth:700");
  EXPECT_EQ(result["productStatus"], "complete");
  const Value& observations = result["observations"];
  // Two recordings of two links would give four entries if they piled up. The assertion stops the
  // test here because the lines below index both entries.
  ASSERT_EQ(observations.size(), 2u) << listed.dump();  // the latest recording only
  EXPECT_EQ(observations[0]["depName"], "Gamma Shader Pack");
  EXPECT_EQ(observations[0]["depKind"], "shader");
  EXPECT_EQ(observations[0]["observedAt"], "2026-01-02T00:00:00Z");
  // Comparing the compact text fixes the order of the members as well as their values, so a new or
  // moved member in the resolution breaks this line.
  EXPECT_EQ(kiv::json::write_compact(observations[0]["resolution"]),
            R"({"productId":"booth:300","confirmed":false,"evidence":[{"linkText":"Gamma Shader Pack",)"
            R"("linkUrl":"https://booth.pm/ja/items/300","span":"description_link","note":null}]})");
  EXPECT_EQ(observations[1]["depName"], "Hair Tool");
  // A link without a catalog match is still reported, with a null resolution, rather than dropped.
  EXPECT_TRUE(observations[1]["resolution"].is_null()) << listed.dump();

  const Value found = provider.call("k", "dependencies.lookup", params({{"name", "shader PACK"}}));
  ASSERT_EQ(found["ok"], true) << found.dump();
  const Value& page = found["value"]["result"];
  // A total of one also shows that the earlier recording of the same link is not counted as a
  // second match.
  EXPECT_EQ(page["total"], 1);
  ASSERT_EQ(page["matches"].size(), 1u) << found.dump();
  const Value& match = page["matches"][0];
  EXPECT_EQ(match["productId"], "booth:700");
  // The observe helper does not pass this title, so a change to the shared fixtures can break this
  // line.
  EXPECT_EQ(match["productTitle"], "Initial Only");
  EXPECT_TRUE(match["availabilityStatus"].is_string());
  EXPECT_EQ(match["depName"], "Gamma Shader Pack");
  EXPECT_EQ(match["resolvedProductId"], "booth:300");
  EXPECT_EQ(kiv::json::write_compact(match["advisory"]), R"({"installSource":"booth_page","confidence":"weak"})");
  // By name alone "tool" would fit Hair Tool, so the empty result shows that depKind narrows the
  // search: both conditions must hold.
  const Value none = provider.call("n", "dependencies.lookup", params({{"name", "tool"}, {"depKind", "shader"}}));
  EXPECT_EQ(kiv::json::write_compact(none["value"]["result"]), R"({"total":0,"matches":[]})") << none.dump();

  // A product that is not known gives an error, unlike a lookup without matches, which succeeds
  // with an empty list.
  const Value unknown = provider.call("u", "dependencies.listByProduct", params({{"productId", "booth:9999"}}));
  EXPECT_EQ(unknown["error"]["code"], "kiv.catalog.product_not_found") << unknown.dump();

  const Value snapshot = provider.call("a", "application.getSnapshot", params(Value::object()));
  // Stays empty when the operation is not listed at all, so the expectation after the loop fails
  // in that case too.
  std::string availability;
  for (const Value& operation : snapshot["value"]["capabilities"]["operations"]) {
    if (operation["operationId"] == "dependencies.queries") availability = operation["availability"];
  }
  EXPECT_EQ(availability, "available");
  provider.finish();
}

}  // namespace dependencies_routes_e2e_test
