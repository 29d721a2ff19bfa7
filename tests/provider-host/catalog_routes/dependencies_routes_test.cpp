/*
 * Exercises the dependency endpoints at three levels: the parameter readers on JSON text, the
 * result records as compact JSON, and the request handler over a fake query service. The reader
 * tables pin which message a bad request yields, and for lookups which parameter it names. The
 * handler test then shows such refusals as coded errors that carry no params member. Test and
 * service share one fake, so the test changes its state between calls and reads back the lookup it
 * recorded, which makes the order of those calls matter.
 */
#include "provider-host/catalog_routes/dependencies_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/params/dependency_params.hpp"
#include "support/fake_host_services.hpp"

namespace dependencies_routes_test {

namespace ph = kiv::provider_host;
using kiv::json::Value;

// The parse result is unwrapped without a check, so each table text must be well-formed JSON. The
// bad input under test is a wrong shape or value, not broken syntax.
Value parse(const char* text) { return kiv::json::parse(text).value(); }

TEST(DependencyParams, LookupReaderTable) {
  struct Case {
    const char* params;
    const char* parameter;  // nullptr: accepted
    const char* message;
    // Set only for the unknown-key row, where the key itself is the parameter and the message is
    // empty.
    bool key_not_allowed = false;
  };
  // Limit is accepted from 1 to 200: the 200 row passes, while 0 and 201 fail on range. 10.0 is
  // refused for being written as a float, and 18446744073709551615 (2^64 - 1), too large for a
  // signed 64-bit integer, counts as no integer rather than out of range. Of two unknown keys the
  // one written first, b, is reported although a sorts earlier.
  const std::vector<Case> cases = {
      {R"({"name":"lilToon"})", nullptr, nullptr},
      {R"({"name":"x","depKind":null,"limit":200,"offset":0})", nullptr, nullptr},
      {R"([])", "params", "expected an object"},
      {R"({})", "name", "required"},
      {R"({"name":null})", "name", "required"},
      {R"({"name":5})", "name", "expected a string"},
      {R"({"name":""})", "name", "minLength 1"},
      {R"({"name":"x","depKind":"Shader"})", "depKind", "Shader is outside the frozen ZOV v0.2 closed set"},
      {R"({"name":"x","depKind":3})", "depKind", "expected a string or null"},
      {R"({"name":"x","limit":0})", "limit", "out of range 1\u20132" "00"},
      {R"({"name":"x","limit":201})", "limit", "out of range 1\u20132" "00"},
      {R"({"name":"x","limit":-4})", "limit", "out of range 1\u20132" "00"},
      {R"({"name":"x","limit":10.0})", "limit", "expected an integer"},
      {R"({"name":"x","limit":18446744073709551615})", "limit", "expected an integer"},
      {R"({"name":"x","offset":-1})", "offset", "out of range (minimum 0)"},
      {R"({"name":"x","offset":"3"})", "offset", "expected an integer"},
      {R"({"name":"x","b":1,"a":2})", "b", "", true},
  };
  for (const Case& c : cases) {
    auto read = ph::parse_dependencies_lookup_params(parse(c.params));
    if (c.parameter == nullptr) {
      EXPECT_TRUE(read) << c.params;
      continue;
    }
    // Fatal on purpose: the lines below read error(), which exists only on a failed read. A row
    // that is wrongly accepted therefore ends the whole test, and later rows do not run.
    ASSERT_FALSE(read) << c.params;
    EXPECT_EQ(read.error().parameter, c.parameter) << c.params;
    EXPECT_EQ(read.error().message, c.message) << c.params;
    EXPECT_EQ(read.error().key_not_allowed, c.key_not_allowed) << c.params;
  }
  // The blanks around the name survive, so the reader does not trim. Left-out members become no
  // kind, limit 50 and offset 0.
  const auto defaults = ph::parse_dependencies_lookup_params(parse(R"({"name":" x "})")).value();
  EXPECT_EQ(defaults, (ph::DependenciesLookupParams{" x ", std::nullopt, 50, 0}));
  // Kinds are matched by their lower-case wire spelling, which is why the table refuses Shader
  // with a capital.
  EXPECT_EQ(ph::parse_dependencies_lookup_params(parse(R"({"name":"x","depKind":"tool_package"})"))->dep_kind,
            ph::DependencyKind::ToolPackage);
}

TEST(DependencyParams, ListByProductReaderTable) {
  struct Case {
    const char* params;
    const char* message;  // nullptr: accepted
  };
  // The empty string is refused for its length before the pattern is tried, and a missing
  // productId gets the same message as a number. The prefix is case-sensitive and needs at least
  // one digit after it, with nothing but digits to the end.
  const std::vector<Case> cases = {
      {R"({"productId":"booth:0012"})", nullptr},
      {R"({"productId":"booth:"})", "must match ^booth:[0-9]+$"},
      {R"({"productId":"booth:12a"})", "must match ^booth:[0-9]+$"},
      {R"({"productId":"BOOTH:12"})", "must match ^booth:[0-9]+$"},
      {R"({"productId":12})", "required, a namespaced string"},
      {R"({"productId":""})", "minLength 1"},
      {R"({})", "required, a namespaced string"},
      {R"(null)", "expected an object"},
  };
  for (const Case& c : cases) {
    auto read = ph::parse_dependencies_list_by_product_params(parse(c.params));
    if (c.message == nullptr) {
      // The one accepted row has its expected value written here, so another accepted row would
      // need a value of its own. The leading zeros of 0012 are kept because the id stays text.
      EXPECT_EQ(read.value(), "booth:0012");
    } else {
      ASSERT_FALSE(read) << c.params;
      EXPECT_EQ(read.error().message, c.message) << c.params;
    }
  }
  EXPECT_TRUE(ph::parse_dependencies_list_by_product_params(parse(R"({"productId":"booth:1","x":1})")).error().key_not_allowed);
}

TEST(DependencyRecords, WireForms) {
  // The status is not assigned, so the complete in the expected text is the record's default.
  ph::DependenciesListByProductResultV05 listed;
  listed.product_id = "booth:1";
  ph::DependencyObservationV05 observation;
  observation.dep_kind = ph::DependencyKind::Shader;
  observation.dep_name = "lilToon";
  observation.raw_quote = "lilToon";
  observation.source_span = ph::DependencySourceSpan::Title;
  observation.extraction_method = ph::ExtractionMethod::Title;
  observation.extracted_by = "x/1";
  observation.observed_at = "t";
  listed.observations.push_back(observation);
  // The list already holds a copy of the observation, so this changes only the second entry. The
  // expected text thus covers both a null resolution and a filled one.
  observation.resolution = ph::ResolutionV05{"booth:2", false, {}};
  listed.observations.push_back(observation);
  // The comparison is on text, so member order counts too. Empty optionals are written as null
  // rather than left out, and an empty evidence list as [].
  EXPECT_EQ(kiv::json::to_compact(listed),
            R"({"productId":"booth:1","productStatus":"complete","observations":[)"
            R"({"depKind":"shader","depName":"lilToon","versionHint":null,"rawQuote":"lilToon","sourceSpan":"title",)"
            R"("extractionMethod":"title","extractedBy":"x/1","observedAt":"t","resolution":null},)"
            R"({"depKind":"shader","depName":"lilToon","versionHint":null,"rawQuote":"lilToon","sourceSpan":"title",)"
            R"("extractionMethod":"title","extractedBy":"x/1","observedAt":"t",)"
            R"("resolution":{"productId":"booth:2","confirmed":false,"evidence":[]}}]})");
  ph::DependenciesLookupResultV05 found;
  // The total stands apart from the list: 3 is written although one match is present, as for a
  // page cut from a longer result.
  found.total = 3;
  // A match with only its product id set shows the defaults on the wire: unknown availability,
  // kind other, span body and method prose.
  found.matches.push_back(ph::DependencyMatchV05{});
  found.matches[0].product_id = "booth:1";
  EXPECT_EQ(kiv::json::to_compact(found),
            R"({"total":3,"matches":[{"productId":"booth:1","productTitle":null,"availabilityRaw":null,)"
            R"("availabilityStatus":"unknown","depKind":"other","depName":"","versionHint":null,"rawQuote":"",)"
            R"("sourceSpan":"body","extractionMethod":"prose","resolvedProductId":null,"advisory":null}]})");
}

TEST(DependenciesRoutes, ChecksInOrderAndAnswers) {
  // The flag makes the fake report itself available; the last check of this test builds one with
  // false.
  auto queries = std::make_shared<kiv::test::FakeDependencyQueries>(true);
  // The fake knows booth:1 alone, so booth:9 in the table below is the unknown product.
  queries->products.push_back(ph::DependenciesListByProductResultV05{"booth:1", ph::DependencyProductStatus::Missing, {}});
  queries->matches.total = 0;
  auto service = std::make_shared<ph::AcquisitionService>();
  service->dependency_queries = queries;
  auto call = [&](const ph::AcquisitionService* s, const char* method, const Value& payload) {
    return ph::handle_dependencies_request(s, method, payload, "r", "c");
  };
  // Nested pairs that start with a string become JSON objects, so this is {"params":{"name":"x"}}.
  const Value with_name{{"params", {{"name", "x"}}}};
  struct Case {
    const char* name;
    const ph::AcquisitionService* service;
    const char* method;
    Value payload;
    const char* code;
    const char* message_key;
    const char* category;
  };
  ph::AcquisitionService without;
  // The order of checks shows in the rows that are wrong in two ways: without queries, an unknown
  // method still answers unavailable, so availability is decided before the method name. The bad
  // limit and the bare prefix share one code, since the reader's own message is not part of what
  // is compared here.
  const std::vector<Case> cases = {
      {"no service", nullptr, "dependencies.lookup", with_name, "kiv.catalog.unavailable", "errors.catalog.unavailable",
       "unavailable"},
      {"no queries", &without, "dependencies.nope", with_name, "kiv.catalog.unavailable",
       "errors.catalog.unavailable", "unavailable"},
      {"unknown method", service.get(), "dependencies.nope", with_name, "kiv.provider.unknown_method",
       "errors.provider.unknownMethod", "validation"},
      {"no params", service.get(), "dependencies.lookup", Value::object(), "kiv.catalog.invalid_params",
       "errors.catalog.invalidParams", "validation"},
      {"bad limit", service.get(), "dependencies.lookup", {{"params", {{"name", "x"}, {"limit", 0}}}},
       "kiv.catalog.invalid_params", "errors.catalog.invalidParams", "validation"},
      {"bare prefix", service.get(), "dependencies.listByProduct", {{"params", {{"productId", "booth:"}}}},
       "kiv.catalog.invalid_params", "errors.catalog.invalidParams", "validation"},
      {"unknown product", service.get(), "dependencies.listByProduct", {{"params", {{"productId", "booth:9"}}}},
       "kiv.catalog.product_not_found", "errors.catalog.productNotFound", "validation"},
  };
  for (const Case& c : cases) {
    const Value answer = call(c.service, c.method, c.payload);
    const Value& error = answer["error"];
    EXPECT_EQ(error["code"], c.code) << c.name;
    EXPECT_EQ(error["messageKey"], c.message_key) << c.name;
    EXPECT_EQ(error["category"], c.category) << c.name;
    EXPECT_EQ(error["recoverable"], true) << c.name;
    EXPECT_EQ(error["retryable"], false) << c.name;
    // The name of the offending parameter is not passed on to the caller in a params member.
    EXPECT_FALSE(error.contains("params")) << c.name;
  }

  const Value looked = call(service.get(), "dependencies.lookup", with_name);
  EXPECT_EQ(kiv::json::write_compact(looked["value"]),
            R"({"schemaVersion":"0.6","operation":"dependencies.lookup","result":{"total":0,"matches":[]}})");
  // The fake recorded what the handler passed on: a request with only a name arrives with the
  // reader's defaults filled in.
  EXPECT_EQ(queries->last_lookup, (ph::DependenciesLookupParams{"x", std::nullopt, 50, 0}));
  const Value listed = call(service.get(), "dependencies.listByProduct", {{"params", {{"productId", "booth:1"}}}});
  EXPECT_EQ(kiv::json::write_compact(listed["value"]["result"]),
            R"({"productId":"booth:1","productStatus":"missing","observations":[]})");

  // The service's refusal is answered as it is.
  queries->refusal = ph::DependencyQueryRefusal{"kiv.catalog.store_failed", "errors.catalog.storeFailed", "internal"};
  const Value refused = call(service.get(), "dependencies.lookup", with_name);
  EXPECT_EQ(refused["error"]["code"], "kiv.catalog.store_failed");
  EXPECT_EQ(refused["error"]["category"], "internal");

  // An unavailable service refuses before the name is looked at.
  auto off = std::make_shared<ph::AcquisitionService>();
  off->dependency_queries = std::make_shared<kiv::test::FakeDependencyQueries>(false);
  EXPECT_EQ(call(off.get(), "dependencies.nope", with_name)["error"]["code"], "kiv.catalog.unavailable");
}

}  // namespace dependencies_routes_test
