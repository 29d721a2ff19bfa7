// The text of PDF pages from the word boxes that `pdftotext -bbox-layout`
// writes: in pdftotext's own reading order, and read column by column.
//
// pdftotext's reading order reads a page's lines across a table whose columns
// stand close together: a two-column summary comes out interleaved, and
// narrow cells side by side come out line by line across the cells. Here the
// words are laid out again by their boxes: a page region is cut at the
// vertical gap that the most text lines start right of (a column's left edge,
// to which its lines align), over the stretch of the region that no text
// crosses; each side is read in full, left before right, and each part is cut
// again the same way. What cannot be cut is read line by line, top to
// bottom, left to right.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Reads a `pdftotext -bbox-layout` document by a plain scan of its page,
// flow, line and word tags (the program writes them one way only), in their
// order, handing each to `reader`; a word whose box does not read is left
// out, everything else is ignored. Each call returns false to end the scan.
// While `reads_words` answers false, word tags are passed over unread.
class WordBoxReader {
 public:
  virtual ~WordBoxReader() = default;
  virtual bool page() = 0;
  virtual bool flow() = 0;
  virtual bool line() = 0;
  virtual bool word(LaidOutWord word) = 0;
  virtual bool reads_words() const { return true; }
};
void scan_bbox_layout(std::string_view xhtml, WordBoxReader& reader);

// The first `max_pages` pages of a word-box document.
std::vector<LaidOutPage> read_bbox_layout(std::string_view xhtml,
                                          std::size_t max_pages = SIZE_MAX);

// The document's text in pdftotext's reading order, as its plain mode writes
// it (words of a line one space apart, a line break after every line, a
// blank line after every flow, a form feed after every page), except that a
// line ending in a hyphen keeps it. Reading stops once the text is longer
// than `max_bytes`.
std::string reading_order_text(std::string_view xhtml, std::size_t max_bytes = SIZE_MAX);

// One pass over a word-box document: the text of `reading_order_text` (with
// the same bound), the number of pages (counted to the end, also past the
// bound) and, while the text is within the bound, the first
// `laid_out_pages` pages as `read_bbox_layout` gives them.
struct WordBoxText {
  std::string text;
  std::size_t page_count = 0;
  std::vector<LaidOutPage> first_pages;
};
WordBoxText read_word_box_text(std::string_view xhtml, std::size_t max_text_bytes,
                               std::size_t laid_out_pages);

// One page's text in column order: one text line per line, the pieces of a
// line joined by a space.
std::string column_ordered_page_text(const LaidOutPage& page);

// The first `max_pages` pages in column order, each followed by a form feed.
std::string column_ordered_text(std::string_view bbox_xhtml, std::size_t max_pages = SIZE_MAX);

// The pages in column order, each followed by a form feed.
std::string column_ordered_text(const std::vector<LaidOutPage>& pages);

}  // namespace kiv::acquisition::pdf_text
