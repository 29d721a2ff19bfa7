/*
 * Checks how the text of a PDF, laid out with spaces so that columns keep their places, is turned
 * into reading order. A table of page layouts goes through the column-aware reader, which has to
 * undo side-by-side halves, groups and cells without cutting ordinary sentences apart. A second
 * test covers the plain reader, which keeps the row order, tidies spaces and counts pages. In
 * both, a form feed ends a page.
 */
#include "acquisition/terms/pdf_text/pdf_layout_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kiv::acquisition::pdf_layout_text_test {

// A row of layout text: each piece starting at its character column (one
// per UTF-8 character).
std::string row(std::vector<std::pair<std::size_t, std::string>> pieces) {
  std::string out;
  // Counts characters written so far, not bytes, so that a piece after Japanese or Korean text
  // still starts at the column asked for.
  std::size_t columns = 0;
  for (const auto& [column, text] : pieces) {
    // Pads up to the next piece. With "A Personal" at 4 and "B Corporate" at 22, four spaces and
    // ten characters reach column 14, then eight more spaces follow. Pieces must come from left to
    // right with room between them: if the row is already past the column, nothing is added and
    // the texts touch.
    for (; columns < column; ++columns) out += ' ';
    out += text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and add no column. A three-byte
    // character such as 個 therefore counts once, and so does a zero width space.
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return out + "\n";
}

// The expected order is the left half from top to bottom, then the right half; within a half,
// group by group; within a group, its title, its labels cell by cell, then its answers. Rows that
// run across the whole page stay where they are.
TEST(LayoutText, PagesAreReadGutterBandsAndCells) {
  struct Case {
    std::string name;
    // Holds the page without its closing form feed, which the loop below adds.
    std::string page;
    // One line for each piece of a cell, ending with the form feed that the reader passes through.
    std::string text;
  };
  // In the first case "A Personal" at 4 and "Use" at 6 form one cell, "B Corporate" at 22 and
  // "Use" at 24 the next, so each label is read whole before its neighbour. The right half starts
  // at 44 and is read only after the left half's second group. Other cases guard the opposite
  // mistake: words two columns apart in a note look like narrow cells but must stay one sentence.
  // When changing a column, recount the gaps, since a shift of one or two can turn cells into
  // words or words into cells.
  const std::vector<Case> cases = {
      {"a summary page: a title across the page, two halves with a gutter, each group's title "
       "on its own row, its labels wrapped in cells side by side and its answers in a band "
       "below; the edges of the left half's cells line up through the half, and of the right "
       "half's through its first group; body text across the page below",
       row({{0, "Summary of the sheet, a title that runs across both halves of the page"}}) + "\n" +
           row({{0, "1. Main"}, {44, "6. Media"}}) +
           row({{4, "A Personal"}, {22, "B Corporate"}, {46, "O Use in"}, {58, "P Use in"}}) +
           row({{6, "Use"}, {24, "Use"}, {47, "video"}, {56, "publications"}}) + "\n" +
           row({{2, "Permitted to"}, {20, "Please contact"}, {45, "Permitted"}, {57, "Prohibited"}}) +
           row({{5, "use"}, {22, "the Licensor"}}) + "\n" +
           row({{0, "2. Upload"}, {44, "7. Derivative works of every kind"}}) +
           row({{4, "C Social"}, {22, "D Games"}, {46, "S Costume"}, {60, "T Texture"}}) + "\n" +
           row({{3, "Permitted"}, {21, "Prohibited"}, {45, "Permitted"}, {59, "Prohibited"}}) +
           "\n" + row({{0, "Body text below the table that runs across the whole width of the page"}}),
       "Summary of the sheet, a title that runs across both halves of the page\n"
       "1. Main\nA Personal\nUse\nB Corporate\nUse\nPermitted to\nuse\nPlease contact\nthe "
       "Licensor\n2. Upload\nC Social\nD Games\nPermitted\nProhibited\n"
       "6. Media\nO Use in\nvideo\nP Use in\npublications\nPermitted\nProhibited\n"
       "7. Derivative works of every kind\nS Costume\nT Texture\nPermitted\nProhibited\n"
       "Body text below the table that runs across the whole width of the page\n\f"},
      {"the longer half keeps its rows below the shorter one's end",
       row({{0, "1. Left"}, {30, "6. Right"}}) + row({{0, "A one"}, {30, "O six"}}) + "\n" +
           row({{0, "2. Left again"}}) + row({{0, "C three"}}) + "\n" +
           row({{0, "3. Last left"}}) + row({{0, "F four"}}),
       "1. Left\nA one\n2. Left again\nC three\n3. Last left\nF four\n6. Right\nO six\n\f"},
      {"halves not lined up: the other half's rows fall between one group's answers and the "
       "next group's title, so no blank row parts them; each group is read from its title on, "
       "the title on its own, its labels, then its answers",
       row({{0, "1. Main"}}) + row({{4, "A Personal"}, {22, "B Corporate"}, {44, "6. Media"}}) +
           row({{46, "O Use in"}, {58, "P Use in"}}) + row({{6, "Use"}, {24, "Use"}}) +
           row({{47, "video"}, {56, "books"}}) + "\n" + row({{45, "Permitted"}, {57, "Prohibited"}}) +
           row({{2, "Permitted"}, {21, "Please contact"}}) + row({{0, "2. Upload"}, {44, "7. Derived"}}) +
           row({{4, "C Social"}, {22, "D Games"}}) + row({{46, "S Costume"}, {60, "T Texture"}}) +
           "\n\n\n" + row({{3, "Permitted"}, {21, "Prohibited"}}) +
           row({{45, "Permitted"}, {59, "Prohibited"}}),
       "1. Main\nA Personal\nUse\nB Corporate\nUse\nPermitted\nPlease contact\n2. Upload\nC Social\n"
       "D Games\nPermitted\nProhibited\n6. Media\nO Use in\nvideo\nP Use in\nbooks\nPermitted\n"
       "Prohibited\n7. Derived\nS Costume\nT Texture\nPermitted\nProhibited\n\f"},
      {"the special note is one cell read row by row: a line whose words stand two columns "
       "apart over a line in another script is not cut at the columns blank over both",
       row({{0, "4. Editing"}, {36, "8. Others"}}) + row({{2, "I Adjust"}, {14, "J Modify"}, {38, "V Credit"}}) +
           "\n\n\n" + row({{2, "Permitted"}, {14, "Prohibited"}, {38, "Not necessary"}}) +
           row({{0, "5. Distribution"}, {36, "9. Special note"}}) +
           row({{2, "M Redistribution"}, {44, "X Special note"}}) + "\n\n\n" +
           row({{2, "Prohibited"}, {38, "Thank"}, {45, "you"}, {50, "for"}, {55, "reading."}}) +
           row({{38, "이 메모를 먼저 읽어 주셔서"}}),
       "4. Editing\nI Adjust\nJ Modify\nPermitted\nProhibited\n5. Distribution\nM Redistribution\n"
       "Prohibited\n8. Others\nV Credit\nNot necessary\n9. Special note\nX Special note\n"
       "Thank you for reading.\n이 메모를 먼저 읽어 주셔서\n\f"},
      {"a numbered special note: its points' numbers open no group, and the lines after them, "
       "words two columns apart in the same columns, are read row by row, not cut into word cells",
       row({{0, "5. Distribution"}, {36, "9. Special note"}}) +
           row({{2, "M Redistribution"}, {44, "X Special note"}}) + "\n\n\n" +
           row({{2, "Prohibited"}, {38, "1."}, {42, "Thank"}, {49, "you"}, {54, "for"}, {59, "reading."}}) +
           row({{38, "이 메모를 먼저 읽어 주셔서"}}) + row({{38, "2. 판매 전에"}, {48, "문의하세요"}}) +
           row({{38, "Keep"}, {44, "this"}, {50, "note"}, {56, "with"}, {62, "each"}, {68, "copy,"}}) +
           row({{38, "keep"}, {44, "this"}, {50, "note"}, {56, "with"}, {62, "each"}, {68, "part."}}),
       "5. Distribution\nM Redistribution\nProhibited\n9. Special note\nX Special note\n"
       "1. Thank you for reading.\n이 메모를 먼저 읽어 주셔서\n2. 판매 전에 문의하세요\n"
       "Keep this note with each copy,\nkeep this note with each part.\n\f"},
      {"narrow cells side by side between rows across them",
       row({{0, "6. Use on media and other products of any kind"}}) +
           row({{0, "O Use in"}, {20, "P Use in"}, {40, "Q Use for"}}) +
           row({{0, "video"}, {20, "books"}, {40, "goods"}}) +
           row({{0, "R Integration into software of any kind at all"}}) + row({{0, "Permitted"}}),
       "6. Use on media and other products of any kind\nO Use in\nvideo\nP Use in\nbooks\nQ Use "
       "for\ngoods\nR Integration into software of any kind at all\nPermitted\n\f"},
      {"words one space apart stay in one piece: a centred wrapped label and rows without "
       "columns stay on their rows",
       row({{0, "Terms of use"}}) + row({{0, "A B C"}}) + row({{0, "a b c"}}) + "\n" +
           row({{0, "Permitted to use in"}}) + row({{4, "activities"}}),
       "Terms of use\nA B C\na b c\nPermitted to use in\nactivities\n\f"},
      {"a character column per character, zero width spaces included",
       row({{0, "1. 利用主体"}, {15, "6. メディア"}}) +
           row({{0, "A\u200b 個人利用"}, {15, "O 映像作品"}}) +
           row({{0, "対象を限定しての公開を許可"}, {15, "許可しません"}}),
       "1. 利用主体\nA\u200b 個人利用\n対象を限定しての公開を許可\n"
       "6. メディア\nO 映像作品\n許可しません\n\f"},
  };
  for (const Case& c : cases) {
    // All cases share one check, so the name is what tells a failing layout apart. EXPECT lets the
    // remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pdf_text::column_ordered_layout_text(c.page + "\f"), c.text);
  }
  // Only the first pages are read when asked.
  EXPECT_EQ(pdf_text::column_ordered_layout_text("one\n\ftwo\n\fthree\n\f", 2), "one\n\ftwo\n\f");
}

TEST(LayoutText, RowsWithSingleSpacesAndThePageCount) {
  // Three pages: one with text, an empty one between the two form feeds, and a last one whose
  // final row has neither a newline nor a form feed.
  const std::string layout =
      "   Title    of the  page   \n\nnon-\nprofit   use\n\f\f" + row({{4, "last"}}) + "unended";
  const pdf_text::LayoutText read = pdf_text::read_layout_text(layout);
  // Runs of spaces shrink to one and spaces at the row ends go, but blank rows stay and "non-" is
  // not joined to the next row. The unended row gains a newline, though no form feed.
  EXPECT_EQ(read.text, "Title of the page\n\nnon-\nprofit use\n\f\flast\nunended\n");
  // Both the empty page and the one without a closing form feed are counted.
  EXPECT_EQ(read.page_count, 3u);
  // Reading ends once the text passes the bound; the pages are still counted.
  const pdf_text::LayoutText bounded = pdf_text::read_layout_text(layout, 18);
  // The first row and its newline make exactly 18 characters, which does not pass the bound, so
  // the blank row is still taken. That makes 19 and reading stops: the text can be longer than the
  // bound by what was read last.
  EXPECT_EQ(bounded.text, "Title of the page\n\n");
  EXPECT_EQ(bounded.page_count, 3u);
  // Empty input has no page at all, unlike the empty page between two form feeds above.
  EXPECT_EQ(pdf_text::read_layout_text("").page_count, 0u);
}

}  // namespace kiv::acquisition::pdf_layout_text_test
