#include "zov-store/inline_text.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "common/codec_io.hpp"

namespace kiv::zov_store::inline_text_test {

// Texts on both sides of the in-place size, through every way of making
// and changing a value.
TEST(ZovInlineText, EveryTextSurvivesCopiesMovesAndAssignments) {
  const std::string texts[] = {"",
                               "a",
                               "Assets\\a b\\x.unitypackage",
                               std::string(InlineText::kInlineBytes, 'i'),
                               std::string(InlineText::kInlineBytes + 1, 'h'),
                               "アバター/素材/" + std::string(300, 'z') + ".unitypackage",
                               std::string("nul\0inside", 10)};
  for (const std::string& text : texts) {
    for (const std::string& before : texts) {
      InlineText value(before);
      value.assign(text);
      EXPECT_EQ(value.view(), text);
      EXPECT_EQ(value.size(), text.size());
      EXPECT_EQ(value.empty(), text.empty());
      EXPECT_TRUE(value == text);
      EXPECT_EQ(value == InlineText(before), text == before);

      InlineText copy(value);
      InlineText assigned(before);
      assigned = value;
      InlineText moved(std::move(copy));
      InlineText move_assigned(before);
      move_assigned = std::move(assigned);
      EXPECT_EQ(moved.str(), text);
      EXPECT_EQ(move_assigned.str(), text);
      EXPECT_EQ(value.str(), text);
      EXPECT_TRUE(copy.empty());
      EXPECT_TRUE(assigned.empty());
    }
    InlineText self(text);
    const InlineText& same = self;
    self = same;
    EXPECT_EQ(self.view(), text);
    EXPECT_EQ(json::write_compact(json::to_value(self)), json::write_compact(json::Value(text)));
    auto read = json::from_value<InlineText>(json::Value(text));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, self);
  }
  EXPECT_FALSE(json::from_value<InlineText>(json::Value(nullptr)));
}

// Assigning a part of the value's own text: the old storage is read before
// it is given up, from the heap to in place and within either.
TEST(ZovInlineText, AssignsAPartOfItsOwnText) {
  const std::string long_text = std::string(60, 'L') + "tail";
  const struct {
    std::string text;
    std::size_t from;
    std::size_t length;
  } cases[] = {
      {long_text, 60, 4},                  // heap -> in place
      {long_text, 1, 55},                  // heap -> heap
      {"in place text", 3, 6},             // in place -> in place, overlapping
      {std::string(48, 'x') + "y", 0, 48},  // the longest in-place part of a heap text
  };
  for (const auto& c : cases) {
    InlineText value(c.text);
    value.assign(value.view().substr(c.from, c.length));
    EXPECT_EQ(value.view(), c.text.substr(c.from, c.length));
  }
}

}  // namespace kiv::zov_store::inline_text_test
