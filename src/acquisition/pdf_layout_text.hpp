// The text of PDF pages from what `pdftotext -fixed` writes (its physical
// layout at a fixed character pitch): row by row, and read column by column.
//
// A page's rows run across a table whose columns stand close together: a
// two-column summary comes out interleaved, and narrow cells side by side
// come out line by line across the cells. Here the pieces of text are laid
// out again by their boxes: a page region is cut at the vertical gap that the
// most text lines start right of (a column's left edge, to which its lines
// align), over the stretch of the region that no text crosses; each side is
// read in full, left before right, and each part is cut again the same way.
// What cannot be cut is read line by line, top to bottom, left to right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::acquisition::pdf_text {

// One word and its box (in points, or in character columns and text rows),
// y growing downwards.
struct LaidOutWord {
  double x_min = 0;
  double y_min = 0;
  double x_max = 0;
  double y_max = 0;
  std::string text;
};

// The words of one text line, left to right.
struct LaidOutLine {
  std::vector<LaidOutWord> words;
};

struct LaidOutPage {
  std::vector<LaidOutLine> lines;
};

// One page of layout text (without its form feed) as boxes in character
// columns and text rows: a box per run of text on a row. pdftotext sets each
// piece of text (a line of a text block) at the character column of its x
// position, so that a column keeps its character column down the page, and
// the words of a piece one space apart. A run ends at two or more spaces, and
// at one space before a word that starts at the character column of a
// column, on the rows of that column and one more above and below: a column
// is a character column at which at least two rows of the page start text
// after two or more spaces or after the row's leading spaces. (A piece whose
// characters are about as narrow as the pitch ends one space before the
// next.) Words farther apart than the pitch are pieces of their own: a row
// of five or more pieces of one word each is read as one run, but for a
// break before a character column at which five or more rows with text in
// a row start text after a gap (a table's column).
LaidOutPage read_layout_page(std::string_view page);

// A layout text document read: its text, each row with its runs of
// spaces made one and no space at its ends, each page followed by a form
// feed, reading stopping once the text is longer than `max_text_bytes`; the
// number of pages (its form feeds, counted to the end, also past the bound,
// and a last page without one).
struct LayoutText {
  std::string text;
  std::size_t page_count = 0;
};
LayoutText read_layout_text(std::string_view layout, std::size_t max_text_bytes = SIZE_MAX);

// The first `max_pages` pages of a layout text document in column order,
// each followed by a form feed.
std::string column_ordered_layout_text(std::string_view layout, std::size_t max_pages = SIZE_MAX);

// One page's text in column order: one text line per line, the pieces of a
// line joined by a space.
std::string column_ordered_page_text(const LaidOutPage& page);

}  // namespace kiv::acquisition::pdf_text
