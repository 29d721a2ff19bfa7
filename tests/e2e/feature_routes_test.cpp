// The terms, list-query, catalog enrichment and release families through
// the shipped binary: without a data root, and over a data root with the
// fixture library database and stored plans and inspections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/marketplace_pages.hpp"
#include "support/temp_dir.hpp"

namespace feature_routes_e2e_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;

// Reduces a response to one string, so that a test can compare success and failure alike: "ok", or
// the error's code. A response that is not ok must carry `error.code` as a string.
std::string code(const Value& response) {
  return response["ok"] == true ? std::string("ok") : response["error"]["code"].get<std::string>();
}

// Builds the tail of a request as JSON text. It starts with a comma because it is appended to
// members already written: `with("query", {"a":1})` gives `,"kind":"query","params":{"a":1}`. An
// empty `command_id` leaves the member out altogether. `kind` and `command_id` are pasted in
// unescaped, so they must not hold quotes or backslashes.
std::string with(const std::string& kind, const Value& params, const std::string& command_id = "") {
  std::string extra = R"(,"kind":")" + kind + "\"";
  if (!command_id.empty()) extra += R"(,"commandId":")" + command_id + "\"";
  return extra + R"(,"params":)" + kiv::json::write_compact(params);
}

// The key goes in unchecked, which lets a test send a malformed id as well.
Value terms_product(const std::string& key) { return Value{{"schemaVersion", "0.1"}, {"productId", key}}; }

TEST(FeatureRoutesEndToEnd, TermsWithoutTheLibraryService) {
  LibraryMachine machine(false);
  EnvironmentProvider provider(machine.tasks(), machine.environment(false));
  // The leading zero makes the id invalid. The well-formed "booth:123" below gets "unavailable"
  // instead, so the two calls together pin the order: parameters are checked before the service is
  // found to be missing.
  EXPECT_EQ(code(provider.call("t1", "terms.getProduct", with("query", terms_product("booth:0123")))),
            "kiv.terms.invalid_params");
  const Value unavailable = provider.call("t2", "terms.getProduct", with("query", terms_product("booth:123")));
  EXPECT_EQ(code(unavailable), "kiv.terms.unavailable");
  EXPECT_EQ(unavailable["error"]["category"], "unavailable");
  EXPECT_EQ(unavailable["error"]["messageKey"], "errors.terms.failed");
  // These requests carry no params at all and must still be answered as unavailable, not as
  // invalid. The method name makes each request id distinct.
  for (const char* method : {"inspection.list", "plan.list", "record.list"}) {
    EXPECT_EQ(provider.call(std::string("u-") + method, method)["error"]["category"], "unavailable") << method;
  }
  provider.finish();
}

TEST(FeatureRoutesEndToEnd, TermsEnrichmentListsAndReleaseOverADataRoot) {
  LibraryMachine machine;
  // The records are written before the provider starts, so they are in place whenever it reads the
  // folder.
  const fs::path records = machine.data_root / "production-records";
  kiv::test_support::write_text(records / "plans" / "p2.json",
                                R"({"planId":"p2","recipeId":"r","status":"approved","title":"Blue Coat"})");
  kiv::test_support::write_text(records / "plans" / "p1.json",
                                R"({"planId":"p1","recipeId":"r","status":"draft","title":"Red Hat"})");
  kiv::test_support::write_text(
      records / "inspections" / "i1.json",
      R"({"inspectionId":"i1","avatarRef":{"ref":"a"},"overallStatus":"pass","performedAt":"2026-01-01T00:00:00Z"})");
  kiv::test_support::write_text(
      records / "inspections" / "i2.json",
      R"({"inspectionId":"i2","avatarRef":{"ref":"b"},"overallStatus":"warn","performedAt":"2026-02-01T00:00:00Z"})");
  EnvironmentProvider provider(machine.tasks(), machine.environment());

  // Terms: the product's detail.
  const Value detail = provider.call("t1", "terms.getProduct", with("query", terms_product("booth:123")));
  ASSERT_EQ(code(detail), "ok") << detail.dump();
  EXPECT_EQ(detail["value"]["productId"], "booth:123");

  // Lists.
  const Value plans = provider.call("l1", "plan.list", R"(,"params":{"text":"blue"})");
  // "blue" finds "Blue Coat", so the text filter ignores case, and `total` counts the matches
  // only. Comparing the whole value also pins the entry's shape: the title is left out, and
  // `approvedAt` is null although the stored plan has no such member.
  EXPECT_EQ(plans["value"], Value::parse(R"({"total":1,"entries":[{"planId":"p2","recipeId":"r",
    "status":"approved","approvedAt":null}]})")) << plans.dump();
  const Value inspections = provider.call("l2", "inspection.list", R"(,"params":null)");
  EXPECT_EQ(inspections["value"]["total"], 2);
  // i2 was performed in February and i1 in January: the later inspection comes first. Null params
  // mean no filter, hence the total of 2.
  EXPECT_EQ(inspections["value"]["entries"][0]["inspectionId"], "i2");
  EXPECT_EQ(inspections["value"]["schemaVersion"], "0.1");
  // Unlike the text filter of plans, a status must be spelled exactly: "PASS" is refused, not
  // matched to "pass" or answered with an empty list.
  EXPECT_EQ(code(provider.call("l3", "inspection.list", R"(,"params":{"overallStatus":"PASS"})")),
            "kiv.inspection.invalid_params");

  // Enrichment: queue, claim twice, observe the item page.
  const Value queue = provider.call("e1", "catalog.enrichmentQueue",
                                    with("query", Value{{"schemaVersion", "0.1"}, {"limit", 60}}));
  ASSERT_EQ(code(queue), "ok") << queue.dump();
  // Only the presence of booth:700 matters, so other products in the queue or a different order do
  // not break the test.
  bool queued = false;
  for (const Value& key : queue["value"]["productIds"]) queued = queued || key == "booth:700";
  EXPECT_TRUE(queued) << queue.dump();
  // Both claims send the same params under different command ids, so the second is a command of
  // its own. A product already claimed is no error: the answer is a normal value with `claimed`
  // false.
  const Value begin = Value{{"schemaVersion", "0.1"}, {"productId", "booth:700"}};
  EXPECT_EQ(provider.call("e2", "catalog.beginEnrichment", with("command", begin, "c1"))["value"]["claimed"], true);
  EXPECT_EQ(provider.call("e3", "catalog.beginEnrichment", with("command", begin, "c2"))["value"]["claimed"], false);
  // The id 700 stands in three places that have to agree: the product id, the source address and
  // the page's `data-product-id`.
  const Value observe{{"schemaVersion", "0.1"},
                      {"productId", "booth:700"},
                      {"format", "html"},
                      {"sourceUrl", "https://booth.pm/ja/items/700"},
                      {"body", kiv::test_support::marketplace_pages::page(
                                   "<div id=items data-product-id=\"700\"><article><div class=\"js-market-item-detail-"
                                   "description description\"><p>Notes</p></div></article></div>")},
                      {"fetchedAt", "2026-01-01T00:00:00Z"}};
  const Value observed = provider.call("e4", "catalog.observeProduct", with("command", observe, "c3"));
  EXPECT_EQ(observed["value"], Value::parse(R"({"schemaVersion":"0.1","productId":"booth:700"})")) << observed.dump();

  // Release: the state of a line that does not exist.
  const Value state = provider.call("r1", "yox.production.releaseState",
                                    with("query", Value{{"schemaVersion", "0.1"}, {"runId", "no-such-line"}}));
  EXPECT_EQ(code(state), "kiv.yox_production.run_not_found") << state.dump();
  const Value test = provider.call("r2", "yox.production.localTest",
                                   with("command", Value{{"schemaVersion", "0.1"}, {"runId", "no-such-line"}}));
  EXPECT_EQ(code(test), "kiv.yox_production.run_not_found") << test.dump();
  // No run "x" is set up here, yet the answer is about the rights and not `run_not_found`: the
  // confirmation is checked before the run is looked up.
  const Value upload = provider.call(
      "r3", "yox.production.upload",
      with("command", Value{{"schemaVersion", "0.1"}, {"runId", "x"}, {"avatarName", "Blue"}, {"rightsConfirmed", false}}));
  EXPECT_EQ(code(upload), "kiv.yox_production.rights_unconfirmed") << upload.dump();
  EXPECT_EQ(upload["error"]["params"]["detail"], "Confirm that you have the rights to upload this content.");
  provider.finish();
}

}  // namespace feature_routes_e2e_test
