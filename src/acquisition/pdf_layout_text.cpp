#include "acquisition/pdf_layout_text.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

namespace kiv::acquisition::pdf_text {

namespace detail_pdf_layout_text {

// A horizontal run of words of one line, with no gap in it as wide as a
// column gap, as one box; the unit the column cuts move around.
using Segment = LaidOutWord;

// Positions this close count as the same (points).
constexpr double kSameEdge = 0.5;
// A column gap is at least this share of the text height wide: wider than a
// space, which is about a quarter to a third of it.
constexpr double kGapShareOfHeight = 0.4;
// Text stretches below or above two columns stay with them while they are no
// further from them than the widest gap within them, with this much room.
constexpr double kTailGapAllowance = 1.25;
// Pages with more pieces than this are read line by line: the cut search
// grows with the square of their number, and a summary page has a few
// hundred.
constexpr std::size_t kMaxOrderedSegments = 2000;
constexpr int kMaxCutDepth = 48;

// The height of a row's text, in rows: text is lower than the row pitch, as
// on the page, so that the rows of a column stand apart by a gap narrower
// than a blank row.
constexpr double kRowTextHeight = 0.75;
// A row of this many pieces of one word each is one line of text.
constexpr std::size_t kSpreadRowWords = 5;
// Rows with text in a row that start text at a table's column.
constexpr std::size_t kHeldColumnRows = 5;

// A word of a row of layout text: its first character column, the column
// past it, and whether it starts after a gap (two or more spaces, or the
// row's leading spaces). A character column is one UTF-8 character (a byte
// that does not continue one).
struct RowWord {
  std::size_t column = 0;
  std::size_t end = 0;
  std::string_view text;
  bool after_gap = false;
};

std::vector<RowWord> row_words(std::string_view row) {
  std::vector<RowWord> words;
  std::size_t column = 0;
  std::size_t spaces = 0;
  for (std::size_t at = 0; at < row.size();) {
    if (row[at] == ' ') {
      ++column;
      ++spaces;
      ++at;
      continue;
    }
    RowWord word;
    word.column = column;
    word.after_gap = words.empty() ? spaces > 0 : spaces >= 2;
    const std::size_t start = at;
    for (; at < row.size() && row[at] != ' '; ++at) {
      if ((static_cast<unsigned char>(row[at]) & 0xC0) != 0x80) ++column;
    }
    word.end = column;
    word.text = row.substr(start, at - start);
    words.push_back(word);
    spaces = 0;
  }
  return words;
}

// The words of a line split where a gap between two words is a column gap.
void append_segments(const LaidOutLine& line, std::vector<Segment>& out) {
  double height = 0;
  for (const LaidOutWord& word : line.words) height = std::max(height, word.y_max - word.y_min);
  const double gap = kGapShareOfHeight * height;
  for (std::size_t i = 0; i < line.words.size(); ++i) {
    const LaidOutWord& word = line.words[i];
    if (i == 0 || word.x_min - out.back().x_max >= gap) {
      out.push_back(Segment{word.x_min, word.y_min, word.x_max, word.y_max, word.text});
      continue;
    }
    Segment& segment = out.back();
    segment.x_max = std::max(segment.x_max, word.x_max);
    segment.y_min = std::min(segment.y_min, word.y_min);
    segment.y_max = std::max(segment.y_max, word.y_max);
    segment.text += ' ';
    segment.text += word.text;
  }
}

bool above(const Segment& a, const Segment& b) {
  return std::tie(a.y_min, a.x_min) < std::tie(b.y_min, b.x_min);
}

// Top to bottom; pieces whose middle lies within the line above it join that
// line, left to right.
void append_rows(std::vector<Segment> segments, std::vector<std::string>& lines) {
  std::sort(segments.begin(), segments.end(), above);
  std::vector<const Segment*> row;
  double row_bottom = 0;
  const auto flush = [&] {
    std::sort(row.begin(), row.end(),
              [](const Segment* a, const Segment* b) { return a->x_min < b->x_min; });
    std::string text;
    for (const Segment* s : row) {
      if (!text.empty()) text += ' ';
      text += s->text;
    }
    lines.push_back(std::move(text));
    row.clear();
  };
  for (const Segment& s : segments) {
    if (!row.empty() && (s.y_min + s.y_max) / 2 > row_bottom) flush();
    row_bottom = row.empty() ? s.y_max : std::max(row_bottom, s.y_max);
    row.push_back(&s);
  }
  if (!row.empty()) flush();
}

// A cut at x: the pieces [first, last) of the region, in top-to-bottom
// order, that no piece crosses, with pieces on both sides.
struct Cut {
  double x = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t aligned = 0;  // pieces starting at x
};

bool is_right_of(const Segment& s, double x) { return s.x_min >= x - kSameEdge / 10; }

// The widest vertical gap between pieces of one side, top to bottom.
double widest_gap(std::vector<const Segment*> side) {
  std::sort(side.begin(), side.end(),
            [](const Segment* a, const Segment* b) { return a->y_min < b->y_min; });
  double widest = 0;
  double bottom = side.empty() ? 0 : side.front()->y_max;
  for (const Segment* s : side) {
    widest = std::max(widest, s->y_min - bottom);
    bottom = std::max(bottom, s->y_max);
  }
  return widest;
}

std::optional<Cut> best_cut(const std::vector<Segment>& region, double gap) {
  std::vector<double> edges;
  for (const Segment& s : region) edges.push_back(s.x_min);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end(),
                          [](double a, double b) { return b - a < kSameEdge / 10; }),
              edges.end());
  std::optional<Cut> best;
  for (double x : edges) {
    const auto crosses = [&](const Segment& s) { return !is_right_of(s, x) && s.x_max > x - gap; };
    for (std::size_t i = 0; i < region.size();) {
      std::size_t j = i;
      while (j < region.size() && !crosses(region[j])) ++j;
      if (j > i) {
        std::size_t aligned = 0;
        double left_top = INFINITY, left_bottom = -INFINITY, right_top = INFINITY,
               right_bottom = -INFINITY;
        for (std::size_t k = i; k < j; ++k) {
          const Segment& s = region[k];
          if (is_right_of(s, x)) {
            if (std::abs(s.x_min - x) <= kSameEdge) ++aligned;
            right_top = std::min(right_top, s.y_min);
            right_bottom = std::max(right_bottom, s.y_max);
          } else {
            left_top = std::min(left_top, s.y_min);
            left_bottom = std::max(left_bottom, s.y_max);
          }
        }
        // Two columns stand side by side: both sides have text at the same
        // height, and the right one's lines align at the cut.
        const bool side_by_side =
            std::max(left_top, right_top) < std::min(left_bottom, right_bottom);
        // The cut most lines align to wins; then the longer stretch; then the
        // one further left (edges are tried left to right).
        const Cut cut{x, i, j, aligned};
        const auto rank = [](const Cut& c) { return std::make_pair(c.aligned, c.last - c.first); };
        if (aligned >= 2 && side_by_side && (!best || rank(cut) > rank(*best))) best = cut;
      }
      i = j + 1;
    }
  }
  return best;
}

void append_ordered(std::vector<Segment> region, std::vector<std::string>& lines, int depth);

void append_part(std::vector<Segment> part, std::size_t whole, std::vector<std::string>& lines,
                 int depth) {
  if (part.empty()) return;
  if (part.size() >= whole) {
    append_rows(std::move(part), lines);
    return;
  }
  append_ordered(std::move(part), lines, depth + 1);
}

void append_ordered(std::vector<Segment> region, std::vector<std::string>& lines, int depth) {
  if (region.size() < 2 || depth > kMaxCutDepth) {
    append_rows(std::move(region), lines);
    return;
  }
  std::sort(region.begin(), region.end(), above);
  std::vector<double> heights;
  for (const Segment& s : region) heights.push_back(s.y_max - s.y_min);
  std::nth_element(heights.begin(),
                   heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2),
                   heights.end());
  const double gap = kGapShareOfHeight * heights[heights.size() / 2];

  const std::optional<Cut> cut = best_cut(region, gap);
  if (!cut) {
    append_rows(std::move(region), lines);
    return;
  }
  // The columns proper: where both sides have text. Above and below it,
  // one-sided text stays with its column while it follows on as closely
  // as the columns' own lines and paragraphs do.
  std::vector<const Segment*> left, right;
  for (std::size_t k = cut->first; k < cut->last; ++k) {
    (is_right_of(region[k], cut->x) ? right : left).push_back(&region[k]);
  }
  const auto top_of = [](const std::vector<const Segment*>& side) {
    double top = INFINITY;
    for (const Segment* s : side) top = std::min(top, s->y_min);
    return top;
  };
  const auto bottom_of = [](const std::vector<const Segment*>& side) {
    double bottom = -INFINITY;
    for (const Segment* s : side) bottom = std::max(bottom, s->y_max);
    return bottom;
  };
  const double top = std::max(top_of(left), top_of(right));
  const double bottom = std::min(bottom_of(left), bottom_of(right));
  std::vector<const Segment*> core_left, core_right, over, under;
  for (std::size_t k = cut->first; k < cut->last; ++k) {
    const Segment& s = region[k];
    if (s.y_max < top)
      over.push_back(&s);
    else if (s.y_min > bottom)
      under.push_back(&s);
    else
      (is_right_of(s, cut->x) ? core_right : core_left).push_back(&s);
  }
  const double allowed =
      kTailGapAllowance * std::max(widest_gap(core_left), widest_gap(core_right));
  std::vector<Segment> before(region.begin(),
                              region.begin() + static_cast<std::ptrdiff_t>(cut->first));
  std::vector<Segment> after;
  std::vector<Segment> left_part, right_part;
  const auto keep = [&](const Segment& s) {
    (is_right_of(s, cut->x) ? right_part : left_part).push_back(s);
  };
  for (const Segment* s : core_left) keep(*s);
  for (const Segment* s : core_right) keep(*s);

  std::sort(under.begin(), under.end(),
            [](const Segment* a, const Segment* b) { return a->y_min < b->y_min; });
  double reached = bottom;
  bool detached = false;
  for (const Segment* s : under) {
    detached = detached || s->y_min - reached > allowed;
    if (detached) {
      after.push_back(*s);
    } else {
      keep(*s);
      reached = std::max(reached, s->y_max);
    }
  }
  std::sort(over.begin(), over.end(),
            [](const Segment* a, const Segment* b) { return a->y_max > b->y_max; });
  reached = top;
  detached = false;
  for (const Segment* s : over) {
    detached = detached || reached - s->y_max > allowed;
    if (detached) {
      before.push_back(*s);
    } else {
      keep(*s);
      reached = std::min(reached, s->y_min);
    }
  }
  after.insert(after.end(), region.begin() + static_cast<std::ptrdiff_t>(cut->last), region.end());

  const std::size_t whole = region.size();
  append_part(std::move(before), whole, lines, depth);
  append_part(std::move(left_part), whole, lines, depth);
  append_part(std::move(right_part), whole, lines, depth);
  append_part(std::move(after), whole, lines, depth);
}

}  // namespace detail_pdf_layout_text

LaidOutPage read_layout_page(std::string_view page) {
  using namespace detail_pdf_layout_text;
  std::vector<std::vector<RowWord>> rows;
  for (std::size_t at = 0; at < page.size();) {
    const std::size_t end = std::min(page.find('\n', at), page.size());
    rows.push_back(row_words(page.substr(at, end - at)));
    at = end + 1;
  }
  // The columns: where at least two rows start text after a gap, with the
  // first and last of those rows.
  struct Column {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t rows = 0;
    std::size_t run = 0;  // rows with text in a row that start here, up to the last
  };
  std::map<std::size_t, Column> columns;
  // Where five or more rows with text in a row start text after a gap: a
  // column that words set apart by their own spacing do not make.
  std::set<std::pair<std::size_t, std::size_t>> held;  // row, character column
  std::size_t previous_text_row = SIZE_MAX;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].empty()) continue;
    for (const RowWord& word : rows[r]) {
      if (!word.after_gap) continue;
      Column& column = columns[word.column];
      column.run = column.rows > 0 && column.last == previous_text_row ? column.run + 1 : 1;
      if (column.rows++ == 0) column.first = r;
      column.last = r;
      if (column.run == kHeldColumnRows) {
        for (std::size_t back = r, found = 0; found < kHeldColumnRows; --back) {
          if (rows[back].empty()) continue;
          held.emplace(back, word.column);
          ++found;
        }
      } else if (column.run > kHeldColumnRows) {
        held.emplace(r, word.column);
      }
    }
    previous_text_row = r;
  }
  // A column's rows reach one row further up and down: the row that set its
  // character column can be its first or last.
  for (auto& [at, column] : columns) {
    if (column.first > 0) --column.first;
    if (column.last + 1 < rows.size()) ++column.last;
  }
  const auto starts_column = [&](std::size_t at, std::size_t row) {
    const auto found = columns.find(at);
    return found != columns.end() && found->second.rows >= 2 && found->second.first <= row &&
           row <= found->second.last;
  };
  LaidOutPage laid_out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].empty()) continue;
    LaidOutLine& line = laid_out.lines.emplace_back();
    const auto top = static_cast<double>(r);
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const RowWord& word = rows[r][i];
      if (i == 0 || word.after_gap || starts_column(word.column, r)) {
        line.words.push_back(LaidOutWord{static_cast<double>(word.column), top,
                                         static_cast<double>(word.end), top + kRowTextHeight,
                                         std::string(word.text)});
        continue;
      }
      LaidOutWord& piece = line.words.back();
      piece.x_max = static_cast<double>(word.end);
      piece.text += ' ';
      piece.text += word.text;
    }
    // Words whose spaces are wider than the pitch stand apart each at its
    // own character column: a row of many pieces of one word each is a line
    // of such text, read as one piece up to the column of a table.
    const bool spread = line.words.size() >= kSpreadRowWords &&
                        std::all_of(line.words.begin(), line.words.end(), [](const LaidOutWord& w) {
                          return w.text.find(' ') == std::string::npos;
                        });
    if (spread) {
      std::vector<LaidOutWord> runs;
      for (LaidOutWord& piece : line.words) {
        if (runs.empty() || held.contains({r, static_cast<std::size_t>(piece.x_min)})) {
          runs.push_back(std::move(piece));
          continue;
        }
        runs.back().x_max = piece.x_max;
        runs.back().text += ' ';
        runs.back().text += piece.text;
      }
      line.words = std::move(runs);
    }
  }
  return laid_out;
}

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
    text += column_ordered_page_text(read_layout_page(layout.substr(at, end - at)));
    text += '\f';
    at = end + 1;
  }
  return text;
}
std::string column_ordered_page_text(const LaidOutPage& page) {
  using namespace detail_pdf_layout_text;
  std::vector<Segment> segments;
  for (const LaidOutLine& line : page.lines) {
    if (!line.words.empty()) append_segments(line, segments);
  }
  std::vector<std::string> lines;
  if (segments.size() > kMaxOrderedSegments) {
    append_rows(std::move(segments), lines);
  } else {
    append_ordered(std::move(segments), lines, 0);
  }
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace kiv::acquisition::pdf_text
