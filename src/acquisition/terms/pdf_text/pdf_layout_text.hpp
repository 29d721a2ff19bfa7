// The text of PDF pages from what `pdftotext -fixed` writes (its physical
// layout at a fixed character pitch): row by row, and read column by column.
//
// pdftotext sets each piece of text at the character column of its x
// position, on rows in the order of the pieces' tops, and the words of a
// piece one space apart. A licence sheet's summary table stands in two
// halves, and in each half a group's cells stand side by side, their labels
// wrapped in one band and their answers in a band below; row by row, the
// halves and the wrapped lines of cells side by side interleave. So a page
// is read in the table's own order: cut first at its gutter (the gap of
// blank character columns with text on both sides that runs over the most
// rows), each half then cut at its group-title rows (a row whose first piece
// begins with a group number, "N." or full width "Ｎ．": the halves do not
// line up, so rows of the other half fill the space between groups and no
// blank row parts them), each group's title row read on its own and the rest
// cut into bands at its blank rows, each band into its cells at the
// character columns no text of the band covers (over the rows where such a
// gap runs, the rows above and below it read on their own), and each cell
// read whole, row by row. The special-note group ("9.") is one cell of free
// text, read row by row to the end of its half, numbered lines and all.
// Text separated by one space stays together:
// only two or more spaces part pieces of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::acquisition::pdf_text {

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

// One page of layout text (without its form feed) in column order: one line
// per row of a cell (or of text read row by row), the pieces of text on it
// joined by a space. A page larger than a few hundred thousand character
// cells is read row by row.
std::string column_ordered_page_text(std::string_view page);

}  // namespace kiv::acquisition::pdf_text
