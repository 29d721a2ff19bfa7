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

TEST(ColumnOrderedText, ReadsTheWordBoxesOfPdftotext) {
  const std::string xhtml =
      R"(<!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml"><head><title>&lt;page&gt;</title></head><body><doc>)"
      R"(<page width="595" height="842"><flow><block><line>)"
      R"(<word xMin="40" yMin="10" xMax="60" yMax="18">R&amp;D</word>)"
      R"(<word xMin="62" yMin="10" xMax="80" yMax="18">&#x8A31;&#21487;</word>)"
      R"(<word xMin="x" yMin="10" xMax="90" yMax="18">bad</word>)"
      R"(<word xMin="95" yMin="10" xMax="90" yMax="18">backwards</word>)"
      R"(</line></block></flow></page><page width="595" height="842"></page></doc></body></html>)";
  const auto pages = pdf_text::read_bbox_layout(xhtml);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].lines.size(), 1u);
  ASSERT_EQ(pages[0].lines[0].words.size(), 2u);
  EXPECT_EQ(pages[0].lines[0].words[0].text, "R&D");
  EXPECT_EQ(pages[0].lines[0].words[1].x_max, 80);
  EXPECT_EQ(pdf_text::column_ordered_text(xhtml), "R&D 許可\n\f\f");
  EXPECT_EQ(pdf_text::column_ordered_text(xhtml, 1), "R&D 許可\n\f");
  EXPECT_EQ(pdf_text::column_ordered_text("not a word box document"), "");

  // The reading order as pdftotext's plain text has it, but for a line
  // ending in a hyphen, which keeps it: "non-profit" is one word of the
  // template's wordings.
  const auto word = [](const std::string& text) {
    return R"(<word xMin="1" yMin="1" xMax="2" yMax="2">)" + text + "</word>";
  };
  const std::string flows = "<doc><page><flow><block><line>" + word("Terms") + word("non-") + "</line><line>" +
                            word("profit") + "</line></block></flow><flow><block><line>" + word("Next") +
                            "</line></block></flow></page><page></page></doc>";
  EXPECT_EQ(pdf_text::reading_order_text(flows), "Terms non-\nprofit\n\nNext\n\n\f\f");
  // Reading ends once the text passes the bound.
  EXPECT_EQ(pdf_text::reading_order_text(flows, 3), "Terms\n\n\f");
}

TEST(ReadWordBoxText, OnePassGivesTextPageCountAndFirstPages) {
  // Boxes as pdftotext prints them, and numbers past its six decimals.
  const auto word = [](const std::string& box, const std::string& text) {
    return "<word " + box + ">" + text + "</word>";
  };
  const std::string page =
      "<page width=\"595.000000\" height=\"842.000000\"><flow><block><line>" +
      word(R"(xMin="40.000000" yMin="33.200000" xMax="78.920000" yMax="43.200000")", "Summary") +
      word(R"(xMin="-0.500000" yMin="0.1" xMax="1234567.12345678901234" yMax="1e2")", "wide") +
      "</line></block></flow></page>";
  std::string xhtml = "<doc>";
  for (int i = 0; i < 4; ++i) xhtml += page;
  xhtml += "</doc>";

  const pdf_text::WordBoxText read = pdf_text::read_word_box_text(xhtml, SIZE_MAX, 2);
  EXPECT_EQ(read.text, pdf_text::reading_order_text(xhtml));
  EXPECT_EQ(read.page_count, 4u);
  ASSERT_EQ(read.first_pages.size(), 2u);
  EXPECT_EQ(pdf_text::column_ordered_text(read.first_pages), pdf_text::column_ordered_text(xhtml, 2));
  const std::vector<LaidOutWord>& words = read.first_pages[1].lines.at(0).words;
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].y_min, 33.2);
  EXPECT_EQ(words[0].x_max, 78.92);
  EXPECT_EQ(words[1].x_min, -0.5);
  EXPECT_EQ(words[1].y_min, 0.1);
  EXPECT_EQ(words[1].x_max, 1234567.12345678901234);
  EXPECT_EQ(words[1].y_max, 100);

  // Past the bound the text ends, and the pages are still counted.
  const pdf_text::WordBoxText bounded = pdf_text::read_word_box_text(xhtml, 20, 2);
  EXPECT_EQ(bounded.text, pdf_text::reading_order_text(xhtml, 20));
  EXPECT_EQ(bounded.text, "Summary wide\n\n\fSummary\n\n\f");
  EXPECT_EQ(bounded.page_count, 4u);
}

}  // namespace kiv::acquisition::pdf_layout_text_test
