#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace result_test {

kiv::Result<int, std::string> parse_positive(int v) {
  if (v <= 0) return kiv::Err(std::string("not positive"));
  return v;
}

kiv::Result<int, std::string> doubled(int v) {
  KIV_TRY(int x, parse_positive(v));
  return x * 2;
}

kiv::Result<void, std::string> check(int v) {
  KIV_TRY_VOID(parse_positive(v));
  return kiv::ok;
}

TEST(Result, ValueErrorAndPropagation) {
  EXPECT_EQ(*doubled(4), 8);
  ASSERT_FALSE(doubled(-1));
  EXPECT_EQ(doubled(-1).error(), "not positive");
  EXPECT_TRUE(check(1));
  EXPECT_EQ(check(0).error(), "not positive");
}

TEST(Result, MoveOnlyValues) {
  kiv::Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(7);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

TEST(ResultDeathTest, WrongSideIsFatal) {
  kiv::Result<int, std::string> r = 3;
  EXPECT_DEATH((void)r.error(), "error\\(\\) called on a value");
}

}  // namespace
