#include "acquisition/pdf_layout_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::acquisition::pdf_layout_text_test {

using pdf_text::column_ordered_page_text;
using pdf_text::LaidOutLine;
using pdf_text::LaidOutPage;
using pdf_text::LaidOutWord;

// Text at 8 points: a character 4.448 wide, a space 2.224, a line 8 high.
constexpr double kChar = 4.448;
constexpr double kSpace = 2.224;

// One line of pieces, each starting at its own x; the words of a piece
// stand one space apart. `top` counts lines of 11 points down from 100.
LaidOutLine line(int top, std::vector<std::pair<double, std::string>> pieces) {
  LaidOutLine out;
  const double y = 100 + 11 * top;
  for (const auto& [x0, text] : pieces) {
    double x = x0;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(start, end - start);
      const double width = kChar * static_cast<double>(word.size());
      out.words.push_back(LaidOutWord{x, y, x + width, y + 8, word});
      x += width + kSpace;
      start = end + 1;
    }
  }
  return out;
}

LaidOutPage page(std::vector<LaidOutLine> lines) { return LaidOutPage{std::move(lines)}; }

TEST(ColumnOrderedText, ColumnsAndCellsAreReadWhole) {
  struct Case {
    std::string name;
    LaidOutPage page;
    std::string text;
  };
  const double right = 150;  // the right column's edge; left text ends 4 points before it at most
  const std::vector<Case> cases = {
      {"two columns close together, a title above and a note set apart below",
       page({line(0, {{40, "Title of the whole page across both columns"}}),
             line(2, {{40, "1. Left group"}, {right, "6. Right group"}}),
             line(3, {{40, "A one"}, {right, "O six"}}),
             line(4, {{40, "Permitted to use in all of"}, {right, "Prohibited"}}),  // ends at 144.5
             line(5, {{40, "B two"}}), line(9, {{40, "Note below"}})}),
       "Title of the whole page across both columns\n1. Left group\nA one\nPermitted to use in all "
       "of\nB two\n"
       "6. Right group\nO six\nProhibited\nNote below\n"},
      {"a left column longer than the right keeps its tail",
       page({line(0, {{40, "1. Left"}, {right, "6. Right"}}),
             line(1, {{40, "A one"}, {right, "O six"}}),
             line(3, {{40, "2. Left again"}, {right, "P seven"}}), line(4, {{40, "C three"}}),
             line(6, {{40, "3. Last left"}}), line(7, {{40, "F four"}})}),
       "1. Left\nA one\n2. Left again\nC three\n3. Last left\nF four\n6. Right\nO six\nP seven\n"},
      {"narrow cells side by side with wrapped labels",
       page({line(0, {{40, "6. Use on media and other products of any kind"}}),
             line(1, {{40, "O Use in"}, {100, "P Use in"}, {160, "Q Use for"}}),
             line(2, {{40, "video"}, {100, "books"}, {160, "goods"}}),
             line(3, {{40, "R Integration into software of any kind at all"}}),
             line(4, {{40, "Permitted"}})}),
       "6. Use on media and other products of any kind\nO Use in\nvideo\nP Use in\nbooks\nQ Use "
       "for\ngoods\n"
       "R Integration into software of any kind at all\nPermitted\n"},
      {"letters and labels one space apart stay on their lines",
       page({line(0, {{40, "A Personal Use"}}), line(1, {{40, "B Corporate Use"}}),
             line(2, {{40, "C Upload"}}), line(3, {{40, "Permitted"}})}),
       "A Personal Use\nB Corporate Use\nC Upload\nPermitted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(column_ordered_page_text(c.page), c.text);
  }
}

// A row of layout text: each piece starting at its character column (one
// per UTF-8 character).
std::string row(std::vector<std::pair<std::size_t, std::string>> pieces) {
  std::string out;
  std::size_t columns = 0;
  for (const auto& [column, text] : pieces) {
    for (; columns < column; ++columns) out += ' ';
    out += text;
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return out + "\n";
}

TEST(LayoutText, ColumnsAreCutAtTheirCharacterColumn) {
  struct Case {
    std::string name;
    std::string page;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the row that set the right column stands one space from it; a body row below, with a "
       "word at that column after one space, stays whole",
       row({{0, "Heading of the page"}}) + "\n" + row({{0, "1. Left"}, {20, "6. Right"}}) +
           row({{0, "A Modified material"}, {20, "Publicizing is"}}) +
           row({{0, "B two"}, {20, "permitted"}}) + "\n" +
           row({{0, "Body text that runs on and on"}}),
       "Heading of the page\n1. Left\nA Modified material\nB two\n"
       "6. Right\nPublicizing is\npermitted\n"
       "Body text that runs on and on\n\f"},
      {"a character column per character, zero width spaces included",
       row({{0, "1. 利用主体"}, {14, "6. メディア"}}) +
           row({{0, "A\u200b 個人利用"}, {14, "O 映像作品"}}) +
           row({{0, "対象を限定しての公開を許可"}, {14, "許可しません"}}),
       "1. 利用主体\nA\u200b 個人利用\n対象を限定しての公開を許可\n"
       "6. メディア\nO 映像作品\n許可しません\n\f"},
      {"words set apart each at its own column (spaces wider than the pitch) stay on their rows",
       row({{0, "the"}, {6, "licence"}, {16, "permits"}, {26, "use"}, {32, "of"}}) +
           row({{0, "data"}, {6, "in"}, {12, "private"}, {22, "and"}, {28, "works"}}),
       "the licence permits use of\ndata in private and works\n\f"},
      {"words one space apart on a page without columns stay on their rows",
       row({{0, "Terms of use"}}) + row({{0, "A B C"}}) + row({{0, "a b c"}}),
       "Terms of use\nA B C\na b c\n\f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pdf_text::column_ordered_layout_text(c.page + "\f"), c.text);
  }
  // Only the first pages are read when asked.
  EXPECT_EQ(pdf_text::column_ordered_layout_text("one\n\ftwo\n\fthree\n\f", 2), "one\n\ftwo\n\f");
}

TEST(LayoutText, RowsWithSingleSpacesAndThePageCount) {
  const std::string layout =
      "   Title    of the  page   \n\nnon-\nprofit   use\n\f\f" + row({{4, "last"}}) + "unended";
  const pdf_text::LayoutText read = pdf_text::read_layout_text(layout);
  EXPECT_EQ(read.text, "Title of the page\n\nnon-\nprofit use\n\f\flast\nunended\n");
  EXPECT_EQ(read.page_count, 3u);
  // Reading ends once the text passes the bound; the pages are still counted.
  const pdf_text::LayoutText bounded = pdf_text::read_layout_text(layout, 18);
  EXPECT_EQ(bounded.text, "Title of the page\n\n");
  EXPECT_EQ(bounded.page_count, 3u);
  EXPECT_EQ(pdf_text::read_layout_text("").page_count, 0u);
}

}  // namespace kiv::acquisition::pdf_layout_text_test
