#include "acquisition/terms/pdf_text/pdf_layout_text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace kiv::acquisition::pdf_text {

namespace detail_pdf_layout_text {

// Pages with more character cells (rows times the widest row) than this are
// read row by row: every cut looks at each cell of its region once.
constexpr std::size_t kMaxOrderedCells = std::size_t{1} << 18;
// A run of this many rows without text in a half parts its bands even
// where the other half has text on each of them.
constexpr std::size_t kBandGapRows = 3;
// Cuts above and below a gutter nest at most this deep.
constexpr int kMaxPageDepth = 32;
// The summary's last group, the special note: one cell of free text.
constexpr int kSpecialNoteGroup = 9;

// A piece of text of a row: the character columns [begin, end) it covers
// (one per UTF-8 character) and its bytes. Pieces are parted by two or more
// spaces; one space stays inside a piece.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view text;
};
using Row = std::vector<Run>;

Row row_runs(std::string_view row) {
  Row runs;
  std::size_t column = 0;
  for (std::size_t at = 0; at < row.size();) {
    if (row[at] == ' ') {
      ++column;
      ++at;
      continue;
    }
    Run run{column, column, {}};
    const std::size_t start = at;
    std::size_t end = at;
    while (at < row.size()) {
      if (row[at] == ' ') {
        // Two spaces in a row, or one at the end of the row, end the piece.
        if (at + 1 >= row.size() || row[at + 1] == ' ') break;
        ++column;
        ++at;
        continue;
      }
      if ((static_cast<unsigned char>(row[at]) & 0xC0) != 0x80) ++column;
      end = ++at;
      run.end = column;
    }
    // A piece of continuation bytes alone still covers its column.
    run.end = std::max(run.end, run.begin + 1);
    column = std::max(column, run.end);
    run.text = row.substr(start, end - start);
    runs.push_back(run);
  }
  return runs;
}

// A part of a page: the rows [top, bottom) and the character columns
// [left, right). Pieces belong to it by their first column; the cuts run
// only through columns no piece of the rows covers, so no piece straddles
// an edge.
struct Region {
  std::size_t top = 0;
  std::size_t bottom = 0;
  std::size_t left = 0;
  std::size_t right = 0;
};

// Which character columns the text of a region covers, row by row, with a
// count per column of the rows up to each row that cover it, so that a
// column's blankness over any rows is one subtraction.
class Coverage {
 public:
  Coverage(const std::vector<Row>& rows, const Region& region)
      : region_(region),
        height_(region.bottom - region.top),
        width_(region.right - region.left),
        covered_(height_ * width_, 0),
        counts_((height_ + 1) * width_, 0),
        first_(height_, SIZE_MAX),
        last_(height_, 0) {
    for (std::size_t i = 0; i < height_; ++i) {
      for (const Run& run : rows[region.top + i]) {
        if (run.begin < region.left || run.begin >= region.right) continue;
        first_[i] = std::min(first_[i], run.begin);
        last_[i] = std::max(last_[i], run.end);
        for (std::size_t c = run.begin; c < std::min(run.end, region.right); ++c)
          covered_[i * width_ + (c - region.left)] = 1;
      }
      for (std::size_t k = 0; k < width_; ++k)
        counts_[(i + 1) * width_ + k] = counts_[i * width_ + k] + covered_[i * width_ + k];
    }
  }

  std::size_t height() const { return height_; }
  // Row i of the region (0 = its top) has text; its first and last column.
  bool has_text(std::size_t i) const { return first_[i] != SIZE_MAX; }
  std::size_t first(std::size_t i) const { return first_[i]; }
  std::size_t last(std::size_t i) const { return last_[i]; }
  bool blank(std::size_t i, std::size_t c) const { return !covered_[i * width_ + (c - region_.left)]; }
  // Column c is blank on the rows [top, bottom) of the region.
  bool blank_over(std::size_t c, std::size_t top, std::size_t bottom) const {
    const std::size_t k = c - region_.left;
    return counts_[bottom * width_ + k] == counts_[top * width_ + k];
  }
  // The cells of the rows [top, bottom): runs of columns covered on some of
  // them, parted by columns blank on all.
  std::vector<std::pair<std::size_t, std::size_t>> cells(std::size_t top, std::size_t bottom) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t c = region_.left; c < region_.right; ++c) {
      if (blank_over(c, top, bottom)) continue;
      if (!out.empty() && out.back().second == c) {
        out.back().second = c + 1;
      } else {
        out.emplace_back(c, c + 1);
      }
    }
    return out;
  }

 private:
  Region region_;
  std::size_t height_;
  std::size_t width_;
  std::vector<std::uint8_t> covered_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::size_t> first_;
  std::vector<std::size_t> last_;
};

class PageReader {
 public:
  explicit PageReader(std::vector<Row> rows) : rows_(std::move(rows)) {}

  // The page in column order, one line per row of a cell.
  std::vector<std::string> read() {
    std::size_t width = 0;
    for (const Row& row : rows_)
      if (!row.empty()) width = std::max(width, row.back().end);
    const Region page{0, rows_.size(), 0, width};
    if (rows_.size() * (width + 1) > kMaxOrderedCells) {
      read_rows(page);
    } else {
      read_page(page, 0);
    }
    return std::move(lines_);
  }

 private:
  // Where a region can be cut side by side: the blank columns
  // [gap_begin, gap_end) over the rows [top, bottom), with text on both
  // sides at the same height.
  struct Gap {
    std::size_t gap_begin = 0;
    std::size_t gap_end = 0;
    std::size_t top = 0;
    std::size_t bottom = 0;
    std::size_t text_rows = 0;
  };

  bool has_text(std::size_t r, const Region& region) const {
    for (const Run& run : rows_[r])
      if (run.begin >= region.left && run.begin < region.right) return true;
    return false;
  }

  // Every gap of the region: for each column, the stretches of rows on
  // which it is blank, each trimmed to its rows with text, where text stands
  // on both sides at the same height; a gap found at its first column. Rows
  // are counted from the region's top.
  static std::vector<Gap> gaps_of(const Coverage& cover, const Region& region) {
    std::vector<Gap> gaps;
    const std::size_t height = cover.height();
    for (std::size_t c = region.left; c < region.right; ++c) {
      for (std::size_t i = 0; i < height;) {
        if (!cover.blank(i, c)) {
          ++i;
          continue;
        }
        std::size_t j = i;
        std::size_t text_rows = 0, top = SIZE_MAX, bottom = 0;
        std::size_t left_top = SIZE_MAX, left_bottom = 0, right_top = SIZE_MAX, right_bottom = 0;
        for (; j < height && cover.blank(j, c); ++j) {
          if (!cover.has_text(j)) continue;
          ++text_rows;
          top = std::min(top, j);
          bottom = j + 1;
          if (cover.first(j) < c) {
            left_top = std::min(left_top, j);
            left_bottom = j + 1;
          }
          if (cover.last(j) > c) {
            right_top = std::min(right_top, j);
            right_bottom = j + 1;
          }
        }
        i = j;
        const bool side_by_side = left_top != SIZE_MAX && right_top != SIZE_MAX &&
                                  std::max(left_top, right_top) < std::min(left_bottom, right_bottom);
        if (!side_by_side) continue;
        if (c > region.left && cover.blank_over(c - 1, top, bottom)) continue;  // found already
        std::size_t gap_end = c + 1;
        while (gap_end < region.right && cover.blank_over(gap_end, top, bottom)) ++gap_end;
        gaps.push_back(Gap{c, gap_end, top, bottom, text_rows});
      }
    }
    return gaps;
  }

  // A page's gutter: the gap that runs over the most rows with text, the
  // first from the left of equal ones. The gutter stands between the page's
  // halves: of the gaps that run over at least three quarters as many rows
  // as the longest, the one nearest the middle of the region's text is
  // taken, so that the edges of cells that happen to line up through a half
  // do not cut the page instead.
  std::optional<Gap> gutter_of(const Region& region) const {
    const Coverage cover(rows_, region);
    const std::vector<Gap> gaps = gaps_of(cover, region);
    if (gaps.empty()) return std::nullopt;
    std::size_t text_left = SIZE_MAX, text_right = 0;
    for (std::size_t i = 0; i < cover.height(); ++i) {
      if (!cover.has_text(i)) continue;
      text_left = std::min(text_left, cover.first(i));
      text_right = std::max(text_right, cover.last(i));
    }
    const Gap* best = &gaps.front();
    for (const Gap& gap : gaps)
      if (gap.text_rows > best->text_rows) best = &gap;
    const auto off_middle = [&](const Gap& gap) {
      const std::size_t twice = gap.gap_begin + gap.gap_end;
      return twice > text_left + text_right ? twice - (text_left + text_right)
                                            : (text_left + text_right) - twice;
    };
    const Gap* chosen = best;
    for (const Gap& gap : gaps) {
      if (4 * gap.text_rows >= 3 * best->text_rows && off_middle(gap) < off_middle(*chosen))
        chosen = &gap;
    }
    Gap found = *chosen;
    found.top += region.top;
    found.bottom += region.top;
    return found;
  }

  // The rows of a band to cut into cells: of the stretches of rows over which
  // a gap runs, the one with the most cells, then with the most rows with
  // text: a title row across the cells' edges, or rows below them that leave
  // only a narrow last cell apart, stay outside; a short title within the
  // first cell is read with it.
  std::optional<std::pair<std::size_t, std::size_t>> cell_rows_of(const Region& region) const {
    const Coverage cover(rows_, region);
    std::optional<std::pair<std::size_t, std::size_t>> best;
    std::pair<std::size_t, std::size_t> best_rank{0, 0};  // cells, rows with text
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    for (const Gap& gap : gaps_of(cover, region)) {
      const std::pair<std::size_t, std::size_t> rows{gap.top, gap.bottom};
      if (std::find(seen.begin(), seen.end(), rows) != seen.end()) continue;
      seen.push_back(rows);
      const std::pair<std::size_t, std::size_t> rank{cover.cells(gap.top, gap.bottom).size(),
                                                     gap.text_rows};
      if (!best || rank > best_rank) {
        best = std::make_pair(region.top + gap.top, region.top + gap.bottom);
        best_rank = rank;
      }
    }
    return best;
  }

  void emit_row(std::size_t r, const Region& region) {
    std::string line;
    for (const Run& run : rows_[r]) {
      if (run.begin < region.left || run.begin >= region.right) continue;
      if (!line.empty()) line += ' ';
      line.append(run.text);
    }
    if (!line.empty()) lines_.push_back(std::move(line));
  }

  void read_rows(const Region& region) {
    for (std::size_t r = region.top; r < region.bottom; ++r) emit_row(r, region);
  }

  // A page, or the part of it above or below a gutter: its gutter cut, each
  // side read as a half; without one, the whole read as a half.
  void read_page(const Region& region, int depth) {
    if (region.top >= region.bottom) return;
    const std::optional<Gap> gutter = depth < kMaxPageDepth ? gutter_of(region) : std::nullopt;
    if (!gutter) {
      read_half(region);
      return;
    }
    read_page(Region{region.top, gutter->top, region.left, region.right}, depth + 1);
    read_half(Region{gutter->top, gutter->bottom, region.left, gutter->gap_begin});
    read_half(Region{gutter->top, gutter->bottom, gutter->gap_end, region.right});
    read_page(Region{gutter->bottom, region.bottom, region.left, region.right}, depth + 1);
  }

  // The group number (1 to 9) a row of a region begins with: its first
  // piece in the region starts with a digit, ASCII or full width, and a full
  // stop, ASCII or full width, that no digit follows (a version such as
  // "1.10" is no title).
  std::optional<int> group_number(std::size_t r, const Region& region) const {
    for (const Run& run : rows_[r]) {
      if (run.begin < region.left || run.begin >= region.right) continue;
      std::string_view text = run.text;
      int number = 0;
      if (!text.empty() && text[0] >= '1' && text[0] <= '9') {
        number = text[0] - '0';
        text.remove_prefix(1);
      } else if (text.size() >= 3 && text.substr(0, 2) == "\xEF\xBC" &&
                 static_cast<unsigned char>(text[2]) >= 0x91 && static_cast<unsigned char>(text[2]) <= 0x99) {
        number = static_cast<unsigned char>(text[2]) - 0x90;  // U+FF11 .. U+FF19
        text.remove_prefix(3);
      } else {
        return std::nullopt;
      }
      if (text.starts_with(".")) {
        text.remove_prefix(1);
      } else if (text.starts_with("\xEF\xBC\x8E")) {  // U+FF0E
        text.remove_prefix(3);
      } else {
        return std::nullopt;
      }
      if (!text.empty() && text[0] >= '0' && text[0] <= '9') return std::nullopt;
      return number;
    }
    return std::nullopt;
  }

  // A half: cut first at its group-title rows, since the two halves of a
  // summary page do not line up: rows of the other half fall between one
  // group's answers and the next group's title, so no run of blank rows
  // parts them here. Each group is then read on its own, its title row
  // first; the special-note group, one cell of free text, row by row, since
  // a note set with wide spaces between words would otherwise be cut into
  // word cells at the columns blank over it and the line below. The special
  // note is a half's last group: the rest of the half after its title is
  // note text, and a numbered note's "1." or "2." opens no group.
  void read_half(const Region& region) {
    std::size_t part = region.top;
    std::optional<int> title;  // the group number of the open part's title row
    for (std::size_t r = region.top; r < region.bottom && title != kSpecialNoteGroup; ++r) {
      const std::optional<int> number = group_number(r, region);
      if (!number) continue;
      read_group(Region{part, r, region.left, region.right}, title);
      part = r;
      title = number;
    }
    read_group(Region{part, region.bottom, region.left, region.right}, title);
  }

  void read_group(const Region& region, std::optional<int> title) {
    if (region.top >= region.bottom) return;
    if (title == kSpecialNoteGroup) {
      read_rows(region);
      return;
    }
    if (title) emit_row(region.top, region);
    read_bands(Region{region.top + (title ? 1 : 0), region.bottom, region.left, region.right});
  }

  // A part of a half: its bands, parted by rows without text in the half.
  // pdftotext puts each line of the page on a row of its own in the order of
  // their heights, so a line of the other half whose height falls between
  // two lines of a cell leaves a row without text here: a run of rows
  // without text parts bands only when a row of it is blank across the page
  // or it is at least three rows long.
  void read_bands(const Region& region) {
    std::size_t band = region.bottom;  // where the open band began
    for (std::size_t r = region.top; r < region.bottom;) {
      if (has_text(r, region)) {
        if (band == region.bottom) band = r;
        ++r;
        continue;
      }
      std::size_t end = r;
      bool blank_across = false;
      for (; end < region.bottom && !has_text(end, region); ++end)
        blank_across = blank_across || rows_[end].empty();
      if (band != region.bottom && (blank_across || end - r >= kBandGapRows || end == region.bottom)) {
        read_band(Region{band, r, region.left, region.right}, 0);
        band = region.bottom;
      }
      r = end;
    }
    if (band != region.bottom) read_band(Region{band, region.bottom, region.left, region.right}, 0);
  }

  // A band: its rows over which gaps run (see cell_rows_of) are cut into
  // cells at every column blank on all of them, each cell read whole; the
  // rows above and below are read the same way.
  void read_band(const Region& region, int depth) {
    if (region.top >= region.bottom) return;
    const auto rows = depth < kMaxPageDepth ? cell_rows_of(region) : std::nullopt;
    if (!rows) {
      read_rows(region);
      return;
    }
    read_band(Region{region.top, rows->first, region.left, region.right}, depth + 1);
    const Region stretch{rows->first, rows->second, region.left, region.right};
    const Coverage cover(rows_, stretch);
    for (const auto& [from, to] : cover.cells(0, cover.height())) {
      read_rows(Region{stretch.top, stretch.bottom, from, to});
    }
    read_band(Region{rows->second, region.bottom, region.left, region.right}, depth + 1);
  }

  std::vector<Row> rows_;
  std::vector<std::string> lines_;
};

}  // namespace detail_pdf_layout_text

LayoutText read_layout_text(std::string_view layout, std::size_t max_text_bytes) {
  LayoutText read;
  std::size_t at = 0;
  // Rows are read while the text is within the bound; then only the form
  // feeds are counted.
  for (; at < layout.size() && read.text.size() <= max_text_bytes;) {
    const std::size_t end = std::min(layout.find_first_of("\n\f", at), layout.size());
    const std::string_view row = layout.substr(at, end - at);
    bool first = true;
    for (std::size_t word = row.find_first_not_of(' '); word != std::string_view::npos;) {
      const std::size_t word_end = std::min(row.find(' ', word), row.size());
      if (!first) read.text += ' ';
      read.text.append(row.substr(word, word_end - word));
      first = false;
      word = row.find_first_not_of(' ', word_end);
    }
    if (end < layout.size() && layout[end] == '\f') {
      if (!row.empty()) read.text += '\n';
      read.text += '\f';
      ++read.page_count;
    } else if (end < layout.size() || !row.empty()) {
      read.text += '\n';
    }
    at = end + 1;
  }
  for (; at < layout.size(); ++at) {
    at = std::min(layout.find('\f', at), layout.size());
    if (at < layout.size()) ++read.page_count;
  }
  if (!layout.empty() && layout.back() != '\f') ++read.page_count;
  return read;
}

std::string column_ordered_layout_text(std::string_view layout, std::size_t max_pages) {
  std::string text;
  for (std::size_t at = 0, pages = 0; at < layout.size() && pages < max_pages; ++pages) {
    const std::size_t end = std::min(layout.find('\f', at), layout.size());
    text += column_ordered_page_text(layout.substr(at, end - at));
    text += '\f';
    at = end + 1;
  }
  return text;
}
std::string column_ordered_page_text(std::string_view page) {
  using namespace detail_pdf_layout_text;
  std::vector<Row> rows;
  for (std::size_t at = 0; at < page.size();) {
    const std::size_t end = std::min(page.find('\n', at), page.size());
    rows.push_back(row_runs(page.substr(at, end - at)));
    at = end + 1;
  }
  std::string text;
  for (const std::string& line : PageReader(std::move(rows)).read()) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace kiv::acquisition::pdf_text
