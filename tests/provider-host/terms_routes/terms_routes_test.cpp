// The terms methods: every refusal comes before the service is asked, so a
// malformed request is refused alike with and without a licence-terms
// service; a well-formed one is "unavailable" without it, and the service's
// own errors keep their code, key and category but lose their params.
#include "provider-host/terms_routes/terms_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "acquisition/terms/terms_refresh.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace terms_routes_test {

namespace ph = kiv::provider_host;
using kiv::json::Value;

Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// Reduces a response to one comparable word: "ok", or the error's code.
std::string code(const Value& response) {
  return response["ok"] == true ? std::string("ok") : response["error"]["code"].get<std::string>();
}

// kind and params are pasted in as raw JSON, so params must be valid JSON itself: the text null
// becomes a JSON null, not a string. An empty command_id leaves the member out rather than sending
// an empty string.
Value request(const std::string& kind, const std::string& params, const std::string& command_id = "cmd-1") {
  Value payload = parse(R"({"kind":")" + kind + R"(","params":)" + params + "}");
  if (!command_id.empty()) payload["commandId"] = command_id;
  return payload;
}

// `count` distinct product keys, "booth:1" upwards.
std::string key_list(int count, int repeat_last = 0) {
  std::string list = "[";
  // For count 2 and repeat_last 1 the result is ["booth:1","booth:2","booth:2"]; a repeat gives a
  // list that is well formed but holds a duplicate.
  for (int i = 1; i <= count; ++i) list += (i > 1 ? ",\"booth:" : "\"booth:") + std::to_string(i) + "\"";
  for (int i = 0; i < repeat_last; ++i) list += ",\"booth:" + std::to_string(count) + "\"";
  return list + "]";
}

// All requests run without a service, so "unavailable" means that the request passed the checks,
// and "invalid_params" that one of them stopped it.
TEST(TermsRoutes, ChecksComeBeforeTheService) {
  struct Case {
    std::string method, kind, params, command_id, expected;
  };
  // A bare member without braces, so that each case can append its own members to it.
  const std::string v = R"("schemaVersion":"0.1")";
  // The cases sit in pairs around the limits. A product number has 1 to 20 digits and no leading
  // zero, so 0 and 0123 are refused. A list holds 1 to 500 distinct keys. A command needs an id of
  // 1 to 256 characters, with letters, digits and the signs in "Aa0-.:_" accepted but not a slash;
  // a getProduct query may omit the id, and there even "a b" passes. Unknown members, another
  // schema version, the wrong kind and an unknown method are refused.
  const Case cases[] = {
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:123"})", "", "kiv.terms.unavailable"},
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:1"})", "a b", "kiv.terms.unavailable"},
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:12345678901234567890"})", "", "kiv.terms.unavailable"},
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:0123"})", "", "kiv.terms.invalid_params"},
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:0"})", "", "kiv.terms.invalid_params"},
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:"})", "", "kiv.terms.invalid_params"},
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:123456789012345678901"})", "", "kiv.terms.invalid_params"},
      {"terms.getProduct", "command", "{" + v + R"(,"productId":"booth:1"})", "c", "kiv.terms.invalid_params"},
      {"terms.getProduct", "query", R"({"schemaVersion":"0.2","productId":"booth:1"})", "", "kiv.terms.invalid_params"},
      {"terms.getProduct", "query", "{" + v + R"(,"productId":"booth:1","x":1})", "", "kiv.terms.invalid_params"},
      {"terms.getProduct", "query", "null", "", "kiv.terms.invalid_params"},
      {"terms.checkUse", "query", "{" + v + R"(,"presetId":"vrchat_personal","productIds":)" + key_list(500) + "}", "",
       "kiv.terms.unavailable"},
      {"terms.checkUse", "query", "{" + v + R"(,"presetId":"vrchat_personal","productIds":)" + key_list(501) + "}", "",
       "kiv.terms.invalid_params"},
      {"terms.checkUse", "query", "{" + v + R"(,"presetId":"vrchat_personal","productIds":)" + key_list(2, 1) + "}",
       "", "kiv.terms.invalid_params"},
      {"terms.checkUse", "query", "{" + v + R"(,"presetId":"vrchat_personal","productIds":[]})", "", "kiv.terms.invalid_params"},
      {"terms.checkUse", "query", "{" + v + R"(,"presetId":"no_such_use","productIds":["booth:1"]})", "", "kiv.terms.invalid_params"},
      {"terms.refreshProduct", "command", "{" + v + R"(,"productId":"booth:1"})", std::string(256, 'a'), "kiv.terms.unavailable"},
      {"terms.refreshProduct", "command", "{" + v + R"(,"productId":"booth:1"})", std::string(257, 'a'), "kiv.terms.invalid_params"},
      {"terms.refreshProduct", "command", "{" + v + R"(,"productId":"booth:1"})", "", "kiv.terms.invalid_params"},
      {"terms.refreshProduct", "command", "{" + v + R"(,"productId":"booth:1"})", "a/b", "kiv.terms.invalid_params"},
      {"terms.refreshLibrary", "command", "{" + v + "}", "Aa0-.:_", "kiv.terms.unavailable"},
      {"terms.refreshLibrary", "command", "{" + v + R"(,"productId":"booth:1"})", "c", "kiv.terms.invalid_params"},
      {"terms.refreshLibrary", "query", "{" + v + "}", "c", "kiv.terms.invalid_params"},
      {"terms.x", "query", "{" + v + "}", "", "kiv.terms.invalid_params"},
  };
  for (const Case& c : cases) {
    const Value answer = ph::handle_terms_request(nullptr, c.method, request(c.kind, c.params, c.command_id), "r", "corr");
    // The params are cut to 80 characters because the 500-key lists would flood the output, and
    // the command id is shown by its length for the same reason.
    EXPECT_EQ(code(answer), c.expected) << c.method << " " << c.params.substr(0, 80) << " " << c.command_id.size();
    EXPECT_EQ(answer["error"]["messageKey"], "errors.terms.failed");
    // The category follows from the code, so the table does not need a column for it.
    EXPECT_EQ(answer["error"]["category"], c.expected == "kiv.terms.unavailable" ? "unavailable" : "validation");
    EXPECT_EQ(answer["error"]["correlationId"], "corr");
  }
}

TEST(TermsRoutes, ServiceAnswersAndErrors) {
  kiv::zov_store::library_db_fixture::LibraryDb db;
  auto service = std::make_shared<kiv::acquisition::terms_refresh::TermsRefreshService>();
  // The store is set before the service is shared below through a pointer to const, which no
  // longer allows changing it.
  service->store = db.store;
  const std::shared_ptr<const ph::LicenceTermsService> terms = service;
  const Value detail = ph::handle_terms_request(
      terms, "terms.getProduct", request("query", R"({"schemaVersion":"0.1","productId":"booth:5"})"), "r", "c");
  ASSERT_EQ(code(detail), "ok") << detail.dump();
  EXPECT_EQ(detail["value"]["productId"], "booth:5");
  const Value check = ph::handle_terms_request(
      terms, "terms.checkUse",
      request("query", R"({"schemaVersion":"0.1","presetId":"outfit_for_sale","productIds":["booth:5","booth:2"]})"),
      "r", "c");
  ASSERT_EQ(code(check), "ok") << check.dump();
  EXPECT_EQ(check["value"]["presetId"], "outfit_for_sale");
  // The request names booth:5 before booth:2, and the answer keeps that order; a sorted list would
  // start with booth:2.
  EXPECT_EQ(check["value"]["products"][0]["productId"], "booth:5");
  const Value missing = ph::handle_terms_request(
      terms, "terms.refreshProduct", request("command", R"({"schemaVersion":"0.1","productId":"booth:5"})"), "r", "c");
  // The same key was answered by getProduct above, but a refresh is refused for a product that the
  // store does not hold.
  EXPECT_EQ(code(missing), "kiv.terms.product_not_found");
  // This is the same category that a missing service gives, so a caller has to look at the code to
  // tell the two apart.
  EXPECT_EQ(missing["error"]["category"], "unavailable");
  EXPECT_FALSE(missing["error"].contains("params"));
}

}  // namespace terms_routes_test
