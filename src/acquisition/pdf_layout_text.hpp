// The text of PDF pages read column by column, from the word boxes that
// `pdftotext -bbox-layout` writes.
//
// pdftotext's plain mode reads a page's lines across a table whose columns
// stand close together: a two-column summary comes out interleaved, and
// narrow cells side by side come out line by line across the cells. Here the
// words are laid out again by their boxes: a page region is cut at the
// vertical gap that the most text lines start right of (a column's left edge,
// to which its lines align), over the stretch of the region that no text
// crosses; each side is read in full, left before right, and each part is cut
// again the same way. What cannot be cut is read line by line, top to
// bottom, left to right.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::acquisition::pdf_text {

// One word and its box in points, y growing downwards.
struct LaidOutWord {
  double x_min = 0;
  double y_min = 0;
  double x_max = 0;
  double y_max = 0;
  std::string text;
};

// The words of one text line as pdftotext grouped them, left to right.
struct LaidOutLine {
  std::vector<LaidOutWord> words;
};

struct LaidOutPage {
  std::vector<LaidOutLine> lines;
};

// The pages of a `pdftotext -bbox-layout` document, read by a plain scan of
// its page, line and word tags (the program writes them one way only). A
// word whose box does not read is left out; everything else is ignored.
std::vector<LaidOutPage> read_bbox_layout(std::string_view xhtml);

// One page's text in column order: one text line per line, the pieces of a
// line joined by a space.
std::string column_ordered_page_text(const LaidOutPage& page);

// Every page in column order, each followed by a form feed, as pdftotext
// ends its pages.
std::string column_ordered_text(std::string_view bbox_xhtml);

}  // namespace kiv::acquisition::pdf_text
