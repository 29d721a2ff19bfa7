// The shape check of the SDK's review: a table of reviews, each a small
// change of one valid review.
#include "provider-host/yox_production_adapter/sdk_review_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace sdk_review_check_test {

using kiv::json::Value;

// Feeds the review check one table of cases, each starting from the same valid review and changing
// it in one respect. A case either passes, and the review must come back unchanged, or fails, and
// nothing of it may be returned. Limits are tested in pairs on both sides of the boundary. Missing
// and null reviews are checked after the table because they are not changes of a valid one.
Value valid_review() {
  return Value::parse(R"({"state":"checked","platform":"pc","overall":"Good","detail":"ok",
    "issues":[{"level":"warning","text":"Too many bones","canFix":true}],
    "stats":[{"category":"Bones","rating":"Poor","text":""}]})");
}

// Uses the level "info" and a false canFix, so the list of 64 also shows that these values are
// accepted beside the "warning" and true of the base review.
Value issue(const char* text) { return Value{{"level", "info"}, {"text", text}, {"canFix", false}}; }

TEST(SdkReviewCheck, EveryRuleDropsTheWholeReview) {
  struct Case {
    const char* name;
    std::function<void(Value&)> change;
    bool passes;
  };
  // 600 code points of three bytes each.
  std::string wide;
  // The text has 600 characters but 1800 bytes, so a limit counted in bytes would wrongly refuse
  // it. One more "a" makes 601 and must fail.
  for (int i = 0; i < 600; ++i) wide += "\xE3\x81\x82";
  const Case cases[] = {
      {"valid", [](Value&) {}, true},
      {"empty lists, empty platform and overall",
       [](Value& r) {
         // Empty lists and an empty platform or overall rating count as valid, whereas an empty
         // issue text or stat category further down does not.
         r["issues"] = Value::array();
         r["stats"] = Value::array();
         r["platform"] = "";
         r["overall"] = "";
       },
       true},
      {"overall None", [](Value& r) { r["overall"] = "None"; }, true},
      {"a seventh member", [](Value& r) { r["extra"] = 1; }, false},
      {"five members", [](Value& r) { r.erase("detail"); }, false},
      {"platform PC", [](Value& r) { r["platform"] = "PC"; }, false},
      {"platform ios", [](Value& r) { r["platform"] = "ios"; }, false},
      {"overall none", [](Value& r) { r["overall"] = "none"; }, false},
      {"state done", [](Value& r) { r["state"] = "done"; }, false},
      {"a stat rated None", [](Value& r) { r["stats"][0]["rating"] = "None"; }, false},
      {"detail of 600 wide characters", [&](Value& r) { r["detail"] = wide; }, true},
      {"detail of 601 characters", [&](Value& r) { r["detail"] = wide + "a"; }, false},
      {"detail with NUL", [](Value& r) { r["detail"] = std::string("a\0b", 3); }, false},
      {"an empty issue text", [](Value& r) { r["issues"][0]["text"] = ""; }, false},
      {"an empty stat category", [](Value& r) { r["stats"][0]["category"] = ""; }, false},
      {"an issue text with NUL", [](Value& r) { r["issues"][0]["text"] = std::string("\0", 1); }, false},
      {"canFix as text", [](Value& r) { r["issues"][0]["canFix"] = "true"; }, false},
      {"canFix as 1", [](Value& r) { r["issues"][0]["canFix"] = 1; }, false},
      {"an issue with a fourth member", [](Value& r) { r["issues"][0]["x"] = 1; }, false},
      {"a stat that is not an object", [](Value& r) { r["stats"][0] = "Bones"; }, false},
      {"64 issues",
       [](Value& r) {
         // The list is emptied first so that the issue of the base review does not count; exactly
         // 64 remain, the largest number allowed.
         r["issues"] = Value::array();
         for (int i = 0; i < 64; ++i) r["issues"].push_back(issue("x"));
       },
       true},
      {"65 issues",
       [](Value& r) {
         // One issue above the limit drops the whole review; the list is not cut to 64.
         r["issues"] = Value::array();
         for (int i = 0; i < 65; ++i) r["issues"].push_back(issue("x"));
       },
       false},
      {"issues not a list", [](Value& r) { r["issues"] = Value::object(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh review for each row keeps one change from leaking into the next.
    Value review = valid_review();
    c.change(review);
    // The copy is taken before the review is moved into the check, since the moved-from value
    // could no longer serve for comparison.
    const Value copy = review;
    auto checked = kiv::provider_host::check_sdk_review(std::move(review));
    ASSERT_EQ(checked.has_value(), c.passes);
    if (checked) {
      // An accepted review is handed back as it came, with nothing trimmed, reordered or filled
      // in.
      EXPECT_EQ(*checked, copy);
    }
  }
  // No value and a JSON null are both treated as no review.
  EXPECT_FALSE(kiv::provider_host::check_sdk_review(std::nullopt));
  EXPECT_FALSE(kiv::provider_host::check_sdk_review(Value(nullptr)));
}

}  // namespace sdk_review_check_test
