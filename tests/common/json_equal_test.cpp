/*
 * Checks a JSON comparison that ignores the order of object members but still minds values, array
 * order and member count.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/json_equal.hpp"

namespace json_equal_test {

TEST(JsonEqual, MemberOrderIsIgnoredAtEveryDepth) {
  using kiv::json::Value;
  const Value a = Value::parse(R"({"a":1,"b":{"x":[{"p":1,"q":2}],"y":null}})");
  const Value b = Value::parse(R"({"b":{"y":null,"x":[{"q":2,"p":1}]},"a":1})");
  EXPECT_NE(a, b);  // the ordered value compares order
  EXPECT_TRUE(kiv::json::equal_ignoring_member_order(a, b));
  EXPECT_FALSE(kiv::json::equal_ignoring_member_order(a, Value::parse(R"({"a":1,"b":{"x":[{"p":1,"q":3}],"y":null}})")));
  EXPECT_FALSE(kiv::json::equal_ignoring_member_order(Value::parse("[1,2]"), Value::parse("[2,1]")));
  // The extra member is on the second side only, so looking up just the first side's members would
  // miss it.
  EXPECT_FALSE(kiv::json::equal_ignoring_member_order(Value::parse(R"({"a":1})"), Value::parse(R"({"a":1,"b":2})")));
}

}  // namespace json_equal_test
