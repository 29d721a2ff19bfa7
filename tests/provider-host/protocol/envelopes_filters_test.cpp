/*
 * Pins the exact JSON of response envelopes and the rules by which list filters match documents
 * and text keys become integers. The envelope tests mostly compare compact text, so a change in
 * member order fails them as well as a change in value. The filter tests run tables of inputs
 * through pure calls and share no state.
 */
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/list_filters.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace envelopes_filters_test {

using namespace kiv::provider_host;
using kiv::json::Value;
using kiv::json::write_compact;

// A null result is still written as "value":null and not left out.
TEST(Envelopes, OkEnvelopeKeepsNullValue) {
  EXPECT_EQ(write_compact(build_ok_response_envelope("r1", Value())),
            R"({"contractVersion":"0.1","requestId":"r1","ok":true,"value":null})");
}

// With an empty parameter list the error has no "params" member at all.
TEST(Envelopes, ErrorEnvelopeHasFixedFlagsAndOrderedParams) {
  EXPECT_EQ(write_compact(build_error_response_envelope("invalid", "invalid", "kiv.task.timeout",
                                                        "errors.task.timeout", "timeout", {})),
            R"({"contractVersion":"0.1","requestId":"invalid","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"kiv.task.timeout","category":"timeout","messageKey":"errors.task.timeout",)"
            R"("recoverable":true,"retryable":false,"correlationId":"invalid"}})");
  // A repeated name keeps its first place and takes its last value: b=1, a=true, b="again" gives b
  // before a, with "again".
  auto env = build_error_response_envelope("r", "c", "kiv.a.b", "errors.a.b", "conflict",
                                           {{"b", 1}, {"a", true}, {"b", "again"}});
  EXPECT_EQ(write_compact(env["error"]["params"]), R"({"b":"again","a":true})");
}

TEST(Envelopes, FromAppErrorUsesRequestCorrelation) {
  auto e = kiv::orchestrator::new_app_error("kiv.x.y", kiv::orchestrator::ErrorCategory::Internal,
                                            "errors.x.y", "stored-corr");
  // Set to show that it is not passed on: the envelope still says retryable false. The stored
  // correlation likewise gives way to the request's.
  e.retryable = true;
  // The integer 3 comes out as 3.0, so numeric params are written as floating point.
  e = kiv::orchestrator::app_error_with_param(std::move(e), "n", 3);
  auto env = build_error_response_envelope("r", "req-corr", e);
  EXPECT_EQ(write_compact(env["error"]),
            R"({"contractVersion":"0.1","code":"kiv.x.y","category":"internal","messageKey":"errors.x.y",)"
            R"("recoverable":true,"retryable":false,"correlationId":"req-corr","params":{"n":3.0}})");
}

TEST(ListFilters, PlanRecordAndInspection) {
  const Value plan = Value::parse(R"({"recipeId":"r1","status":"approved","title":"Ärger Plan"})");
  const Value bare = Value::parse(R"({"recipeId":"r1"})");
  // The filter's fields are recipe id, status and search text; an unset id or status, or an empty
  // text, doesn't restrict.
  struct Case {
    PlanListFilter f;
    const Value* doc;
    bool plan, record;
  };
  // Text is matched against the title without regard to case, beyond ASCII too: "ärger" finds
  // "Ärger Plan". The record filter matches none of the rows with a text, and a document lacking
  // the title or status asked for is refused.
  const Case cases[] = {
      {{}, &plan, true, true},
      {{"r1", "approved", ""}, &plan, true, true},
      {{"r2", std::nullopt, ""}, &plan, false, false},
      {{std::nullopt, std::nullopt, "ärger"}, &plan, true, false},
      {{std::nullopt, std::nullopt, "plan x"}, &plan, false, false},
      {{std::nullopt, std::nullopt, "a"}, &bare, false, false},
      {{std::nullopt, "approved", ""}, &bare, false, false},
      {{"r1", std::nullopt, ""}, &bare, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_plan_list_filter(c.f, *c.doc), c.plan) << write_compact(*c.doc) << c.f.text;
    EXPECT_EQ(matches_record_list_filter(c.f, *c.doc), c.record) << write_compact(*c.doc);
  }
  const Value insp = Value::parse(R"({"avatarRef":{"ref":"av"},"overallStatus":"passed"})");
  const Value flat = Value::parse(R"({"avatarRef":"av"})");
  EXPECT_TRUE(matches_inspection_list_filter({"av", "passed"}, insp));
  // An avatarRef that is a plain string doesn't match an asked-for id, even when the text is
  // equal.
  EXPECT_FALSE(matches_inspection_list_filter({"av", std::nullopt}, flat));
  EXPECT_TRUE(matches_inspection_list_filter({}, flat));
}

// A sign is allowed but needs digits after it, and the whole key must be decimal. One past
// INT64_MAX gives no entry instead of wrapping round.
TEST(ListFilters, IntegerKeyedEntries) {
  struct Case {
    const char* key;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {{"12", 12},  {"+7", 7}, {"-3", -3}, {"", std::nullopt}, {"-", std::nullopt},
                        {"1 2", std::nullopt}, {"0x1f", std::nullopt}, {"abc", std::nullopt},
                        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
                        {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : cases) {
    auto r = parse_integer_keyed_entry({c.key, "v"});
    if (!c.want) {
      EXPECT_FALSE(r) << c.key;
    } else {
      ASSERT_TRUE(r) << c.key;
      EXPECT_EQ(r->first, *c.want);
      EXPECT_EQ(r->second, "v");
    }
  }
}

}  // namespace
