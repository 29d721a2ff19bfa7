// The production router's common checks, as the wire sees them: which error
// a faulty request gets, in the order the checks run, and the envelope it
// is wrapped in.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "provider-host/yox_production_routes/production_router.hpp"
#include "routes_fixture.hpp"

namespace production_router_test {

using routes_fixture::envelope_detail;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
namespace kp = kiv::provider_host;

Value parse(const std::string& text) { return Value::parse(text); }

// Repeats one character. The default of 64 is the length of a plan digest; other lengths serve as
// texts just at or over a limit, such as 257 bytes for a material choice.
std::string digest(char c, std::size_t n = 64) { return std::string(n, c); }

// One faulty request and the single error it must get. Where a request has several faults, the
// expected detail tells which check runs first.
struct CheckCase {
  const char* name;
  std::string method;
  std::string payload;   // the request payload as JSON text
  std::string code;      // expected error code without the prefix
  std::string detail;    // expected detail
};

// The first three cases fix the order with one unknown method: a wrong kind is reported first,
// then missing params, and only a request right in both gets "method_invalid". An unknown method
// is thus measured against the command kind.
TEST(ProductionRouter, CommonChecksAnswerInTheirOrder) {
  RoutesFixture fixture;
  // The params are pasted in as raw text, so they must be complete JSON, braces included. The kind
  // is "command" unless a case says otherwise.
  auto with = [](const std::string& params, const char* kind = "command") {
    return std::string(R"({"kind":")") + kind + R"(","params":)" + params + "}";
  };
  std::string choices64 = "{";
  // Builds the keys "m0" to "m63", each with the value "s"; the test on the index leaves out the
  // comma before the first.
  for (int i = 0; i < 64; ++i) choices64 += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\":\"s\"";
  // Made while the 64-entry text still lacks its closing brace, so one more entry can be appended.
  // Closing the shorter text first would make this one invalid JSON.
  const std::string choices65 = choices64 + ",\"m64\":\"s\"}";
  choices64 += "}";
  // An open fragment: it has no leading brace and ends inside the digest's string. Each use adds
  // the brace, the digest and the closing quote, so the digest can be varied.
  const std::string plan = R"("schemaVersion":"0.1","runId":"r1","planDigest":")";
  // Already has its leading brace and a well-formed digest, but no closing brace. The cases append
  // one more member and close the object, so only that member can be at fault.
  const std::string apply = R"({"schemaVersion":"0.1","runId":"r1","recipeId":"x","choice":"recipe_wins","planDigest":")" +
                            digest('a') + "\"";
  // Keys are checked before values: an absent "runId" falls under the unknown-keys message, while
  // an empty or numeric one gets "Missing runId.". The digest is split likewise: empty is "Missing
  // planDigest.", while 63 digits or upper case gets the reviewed-digest message. An unconfirmed
  // "closeEditor" has a code of its own, and the text "yes" does not count as confirmation.
  const std::vector<CheckCase> cases = {
      {"unknown method as query", "yox.production.nothing", with("{}", "query"), "params_invalid",
       "Production method kind does not match its operation."},
      {"unknown method without params", "yox.production.nothing", R"({"kind":"command"})", "params_invalid",
       "Missing params."},
      {"unknown method with {}", "yox.production.nothing", with("{}"), "method_invalid", "Unknown production method."},
      {"kind missing", "yox.production.get", R"({"params":{}})", "params_invalid",
       "Production method kind does not match its operation."},
      {"list as command", "yox.production.list", with(R"({"schemaVersion":"0.1"})"), "params_invalid",
       "Production method kind does not match its operation."},
      {"params not an object", "yox.production.get", R"({"kind":"query","params":[]})", "params_invalid",
       "Missing params."},
      {"extra key", "yox.production.get", with(R"({"schemaVersion":"0.1","runId":"r1","x":1})", "query"),
       "params_invalid", "Unknown keys or unsupported production version."},
      {"no schemaVersion", "yox.production.get", with(R"({"runId":"r1"})", "query"), "params_invalid",
       "Unknown keys or unsupported production version."},
      {"schemaVersion 0.2", "yox.production.get", with(R"({"schemaVersion":"0.2","runId":"r1"})", "query"),
       "params_invalid", "Unknown keys or unsupported production version."},
      {"runId missing", "yox.production.get", with(R"({"schemaVersion":"0.1"})", "query"), "params_invalid",
       "Unknown keys or unsupported production version."},
      {"runId empty", "yox.production.get", with(R"({"schemaVersion":"0.1","runId":""})", "query"),
       "params_invalid", "Missing runId."},
      {"runId a number", "yox.production.get", with(R"({"schemaVersion":"0.1","runId":7})", "query"),
       "params_invalid", "Missing runId."},
      {"assemble refuses target", "yox.production.assemble",
       with("{" + plan + digest('a') + R"(","selection":{},"target":"prePatch"})"), "params_invalid",
       "Unknown keys or unsupported production version."},
      {"65 material choices", "yox.production.recipeMaterialPlan",
       with(R"({"schemaVersion":"0.1","recipeId":"x","materialChoices":)" + choices65 + "}", "query"),
       "params_invalid", "Invalid Recipe material choices."},
      {"choice value not text", "yox.production.recipeMaterialPlan",
       with(R"({"schemaVersion":"0.1","recipeId":"x","materialChoices":{"m":1}})", "query"), "params_invalid",
       "Material choices map material IDs to source IDs."},
      {"choice value 257 bytes", "yox.production.recipeMaterialPlan",
       with(R"({"schemaVersion":"0.1","recipeId":"x","materialChoices":{"m":")" + digest('v', 257) + "\"}}",
            "query"),
       "params_invalid", "Invalid Recipe material choices."},
      {"choice key 101 characters", "yox.production.recipeMaterialPlan",
       with(R"({"schemaVersion":"0.1","recipeId":"x","materialChoices":{")" + digest('k', 101) + "\":\"s\"}}",
            "query"),
       "params_invalid", "Invalid Recipe material choices."},
      {"choice key with a space", "yox.production.recipeMaterialPlan",
       with(R"({"schemaVersion":"0.1","recipeId":"x","materialChoices":{"a b":"s"}})", "query"), "params_invalid",
       "Invalid Recipe material choices."},
      {"differences false", "yox.production.applyRecipe", with(apply + R"(,"recipeDifferencesConfirmed":false})"),
       "params_invalid", "Confirm the reviewed Recipe differences explicitly."},
      {"closeEditor not confirmed", "yox.production.closeEditor",
       with(R"({"schemaVersion":"0.1","runId":"r1","confirmed":"yes"})"), "confirmation_required",
       "Confirm saving the open scenes and assets and closing Unity."},
      {"avatar id 257 bytes", "yox.production.applyRecipe",
       with(apply + R"(,"avatarGlobalObjectId":")" + digest('g', 257) + "\"}"), "params_invalid",
       "Invalid Avatar identity."},
      {"avatar id empty", "yox.production.applyRecipe", with(apply + R"(,"avatarGlobalObjectId":""})"),
       "params_invalid", "Missing avatarGlobalObjectId."},
      {"revision id with a dot", "yox.production.revisionPlan",
       with(R"({"schemaVersion":"0.1","runId":"r1","revisionId":"rev.1"})", "query"), "params_invalid",
       "Invalid version record identity."},
      {"revision id 129 bytes", "yox.production.revisionPlan",
       with(R"({"schemaVersion":"0.1","runId":"r1","revisionId":")" + digest('r', 129) + "\"}", "query"),
       "params_invalid", "Invalid version record identity."},
      {"upper-case digest", "yox.production.rollback", with("{" + plan + digest('A') + "\"}"), "params_invalid",
       "A reviewed plan digest is required."},
      {"63-digit digest", "yox.production.rollback", with("{" + plan + digest('a', 63) + "\"}"), "params_invalid",
       "A reviewed plan digest is required."},
      {"digest empty", "yox.production.rollback", with("{" + plan + "\"}"), "params_invalid",
       "Missing planDigest."},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    Value payload = parse(c.payload);
    const Value envelope =
        kp::dispatch_yox_production_request(fixture.routes, c.method, payload, "req-7", "corr-7");
    ASSERT_EQ(envelope["ok"], false) << envelope.dump();
    EXPECT_EQ(envelope["error"]["code"], "kiv.yox_production." + c.code);
    EXPECT_EQ(envelope_detail(envelope), c.detail);
    // The category is the same for all cases, also for those with "method_invalid" and
    // "confirmation_required".
    EXPECT_EQ(envelope["error"]["category"], "validation");
    EXPECT_EQ(envelope["error"]["messageKey"], "errors.yoxProduction.failed");
    EXPECT_EQ(envelope["error"]["correlationId"], "corr-7");
    EXPECT_EQ(envelope["error"]["recoverable"], true);
    EXPECT_EQ(envelope["error"]["retryable"], false);
    // The request ID stands at the top of the envelope, the correlation ID inside the error.
    EXPECT_EQ(envelope["requestId"], "req-7");
  }
  // Nothing was written by a refused request.
  EXPECT_FALSE(std::filesystem::exists(fixture.service().data_folder() / "settings.json"));
}

// The accepted side of the limits refused above: 64 material choices where 65 fail, and 256 bytes
// where 257 fail for a choice value and an avatar identity. It also shows that "rollback" takes
// the "target" key which "assemble" refuses, and that a digest of digits alone is well formed.
TEST(ProductionRouter, BoundaryValuesPassTheirChecks) {
  RoutesFixture fixture;
  std::string choices64 = "{";
  for (int i = 0; i < 64; ++i) choices64 += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\":\"s\"";
  choices64 += "}";
  const std::vector<std::pair<std::string, std::string>> passing = {
      {"yox.production.recipeMaterialPlan",
       R"({"kind":"query","params":{"schemaVersion":"0.1","recipeId":"x","materialChoices":)" + choices64 + "}}"},
      {"yox.production.recipeMaterialPlan",
       R"({"kind":"query","params":{"schemaVersion":"0.1","recipeId":"x","materialChoices":{"m":")" +
           digest('v', 256) + "\"}}}"},
      {"yox.production.recipeApplyPlan", R"({"kind":"query","params":{"schemaVersion":"0.1","runId":"r","recipeId":"x","avatarGlobalObjectId":")" +
                                              digest('g', 256) + "\"}}"},
      {"yox.production.rollback", R"({"kind":"command","params":{"schemaVersion":"0.1","runId":"r","planDigest":")" +
                                       digest('0') + R"(","target":"prePatch"}})"},
      {"yox.production.closeEditor",
       R"({"kind":"command","params":{"schemaVersion":"0.1","runId":"r","confirmed":true}})"},
  };
  for (const auto& [method, payload] : passing) {
    SCOPED_TRACE(method);
    const Value envelope = kp::dispatch_yox_production_request(fixture.routes, method, parse(payload), "r", "c");
    // Past the checks: the arm answers (no operations here, or no line "r").
    const std::string code = envelope["error"]["code"];
    // Either code comes from behind the common checks. A limit set one too low would give
    // "params_invalid" instead.
    EXPECT_TRUE(code == "kiv.yox_production.unavailable" || code == "kiv.yox_production.run_not_found")
        << envelope.dump();
  }
}

// The missing service is found before the kind is looked at, so even a bogus kind without params
// gets "unavailable". The whole envelope is compared: this error has its own category and message
// key, and no params with a detail.
TEST(ProductionRouter, NoServiceAnswersUnavailableWhateverTheParameters) {
  const Value envelope = kp::dispatch_yox_production_request(nullptr, "yox.production.get",
                                                             parse(R"({"kind":"bogus"})"), "req-1", "corr-1");
  EXPECT_EQ(envelope, parse(R"({"contractVersion":"0.1","requestId":"req-1","ok":false,"error":{"contractVersion":"0.1",
    "code":"kiv.yox_production.unavailable","category":"unavailable","messageKey":"errors.yoxProduction.unavailable",
    "recoverable":true,"retryable":false,"correlationId":"corr-1"}})"));
}

TEST(ProductionRouter, TableKeepsItsKindsAndNameLengths) {
  std::set<std::string> names;
  for (const auto& row : kp::production_method_table()) {
    // The prefix has 15 characters, so "get" gives 18, the lower bound, and "recipeMaterialPlan"
    // gives 33, the upper one. The excluded lengths 20 and 29 mean that no name has 5 or 14
    // characters.
    const std::string full = "yox.production." + std::string(row.name);
    // The insertion reports false for a name already in the set, so a duplicate row fails here
    // under its own name.
    EXPECT_TRUE(names.insert(full).second) << full;
    EXPECT_GE(full.size(), 18u) << full;
    EXPECT_LE(full.size(), 33u) << full;
    EXPECT_NE(full.size(), 20u) << full;
    EXPECT_NE(full.size(), 29u) << full;
    // Compares addresses, not contents: the lookup must return the table's own row. For that the
    // loop has to bind by reference, since a copy would have another address.
    EXPECT_EQ(kp::find_production_method(full), &row);
    EXPECT_TRUE(std::string(row.required).starts_with("schemaVersion")) << full;
  }
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(kp::find_production_method("yox.production.upload"), nullptr);
  // Names are matched with their case, so "GET" does not find "get".
  EXPECT_EQ(kp::find_production_method("yox.production.GET"), nullptr);
  // These 18 names are the queries; the other 26 of the 44 rows must be commands. A new query has
  // to be added here too, or the loop below expects it to be a command.
  const std::vector<std::string> queries = {"get", "list", "plan", "listFits", "getRecipe", "listRecipes",
                                            "recipeImage", "previewImage", "rollbackPlan", "planLighting",
                                            "revisionPlan", "recipeSharePlan", "recipeApplyPlan",
                                            "faceTrackingPlan", "planOutfitRemoval", "planTextureMemory",
                                            "previewRecipeShare", "recipeMaterialPlan"};
  for (const auto& row : kp::production_method_table()) {
    const bool query = std::find(queries.begin(), queries.end(), std::string(row.name)) != queries.end();
    EXPECT_EQ(row.kind == kp::ProductionMethodKind::Query, query) << row.name;
  }
}

TEST(ProductionRouter, SiblingHandlersAnswerFirst) {
  RoutesFixture fixture;
  // A copy, so the added handler does not reach the fixture's own routes.
  auto routes = std::make_shared<kp::YoxProductionRoutes>(*fixture.routes);
  // Inserted at the front, so it is asked before the handlers that came with the copy. An empty
  // optional means the method is not taken and the request goes on.
  routes->siblings.insert(routes->siblings.begin(), [](const kp::YoxProductionRoutes&, std::string_view method,
                                                       const Value&) -> std::optional<kp::ProductionRouteOutcome> {
    if (method != "yox.production.releaseState") return std::nullopt;
    return kp::ProductionRouteOutcome(Value::parse(R"({"state":"none"})"));
  });
  const std::shared_ptr<const kp::YoxProductionRoutes> shared = routes;
  // The payload is an empty object with no kind. It is answered all the same, so a sibling's
  // answer comes before the common checks.
  const Value taken =
      kp::dispatch_yox_production_request(shared, "yox.production.releaseState", Value::object(), "r", "c");
  EXPECT_EQ(taken["value"], Value::parse(R"({"state":"none"})"));
  // The same empty payload for a method the handler leaves alone now meets the kind check, which
  // shows that the request was passed on.
  const Value passed = kp::dispatch_yox_production_request(shared, "yox.production.get", Value::object(), "r", "c");
  EXPECT_EQ(envelope_detail(passed), "Production method kind does not match its operation.");
}

}  // namespace production_router_test
