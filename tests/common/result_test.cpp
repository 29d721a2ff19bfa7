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

// Counts live objects, so a copy, a move or an assignment that crosses
// between the value and the error side shows a missed or doubled
// destruction.
struct Tracked {
  static inline int live = 0;
  std::string text;
  explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
  Tracked(const Tracked& other) : text(other.text) { ++live; }
  Tracked(Tracked&& other) noexcept : text(std::move(other.text)) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) noexcept = default;
  ~Tracked() { --live; }
};

TEST(Result, CopiesMovesAndAssignmentsAcrossSides) {
  using R = kiv::Result<Tracked, Tracked>;
  {
    R value = Tracked("v");
    R error = kiv::Err(Tracked("e"));
    R copy = value;
    EXPECT_EQ(copy->text, "v");
    copy = error;  // value side to error side
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().text, "e");
    copy = value;  // and back
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text, "v");
    R moved = std::move(error);
    EXPECT_EQ(moved.error().text, "e");
    moved = std::move(value);
    EXPECT_EQ(moved->text, "v");
    R& same = moved;
    moved = same;  // self-assignment keeps the value
    EXPECT_EQ(moved->text, "v");
    EXPECT_EQ(Tracked::live, 4);  // value and error (both moved from), copy and moved
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(ResultDeathTest, WrongSideIsFatal) {
  kiv::Result<int, std::string> r = 3;
  EXPECT_DEATH((void)r.error(), "error\\(\\) called on a value");
}

}  // namespace
