#include "acquisition/pdf_layout_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "common/unicode.hpp"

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

// A finite decimal number that is the whole of `text`, or none. pdftotext
// writes "-12.345600": up to 15 digits with at most 22 after the point are
// read directly (the digits as an integer divided by a power of ten, both
// exact, so rounded once, as std::from_chars rounds); anything else goes
// to std::from_chars.
std::optional<double> read_number(std::string_view text) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = text.starts_with('-');
  std::uint64_t digits = 0;
  int count = 0;
  int after_point = -1;
  std::size_t at = negative ? 1 : 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      ++count;
      if (after_point >= 0) ++after_point;
    } else if (c == '.' && after_point < 0) {
      after_point = 0;
    } else {
      break;
    }
  }
  if (at == text.size() && count > 0 && count <= 15 && after_point != 0 && after_point <= 22) {
    double value = static_cast<double>(digits);
    if (after_point > 0) value /= kPowersOfTen[after_point];
    return negative ? -value : value;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// The number in a tag's attribute `name="..."`, or none.
std::optional<double> attribute_number(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n')) continue;
    std::string_view rest = tag.substr(at + name.size());
    if (!rest.starts_with("=\"")) continue;
    rest.remove_prefix(2);
    const std::size_t close = rest.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    return read_number(rest.substr(0, close));
  }
  return std::nullopt;
}

// Text as pdftotext escapes it: the five named entities and numeric
// character references decoded; anything else is kept as it stands.
std::string decode_markup_text(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    out.append(text.substr(0, amp));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp);
    bool decoded = false;
    for (const auto& [entity, c] : kNamed) {
      if (text.starts_with(entity)) {
        out += c;
        text.remove_prefix(entity.size());
        decoded = true;
        break;
      }
    }
    const std::size_t semicolon = text.find(';');
    if (!decoded && text.starts_with("&#") && semicolon != std::string_view::npos &&
        semicolon <= 10) {
      const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
      const std::string_view digits = text.substr(hex ? 3 : 2, semicolon - (hex ? 3 : 2));
      std::uint32_t cp = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
          cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        common::append_utf8(out, static_cast<char32_t>(cp));
        text.remove_prefix(semicolon + 1);
        decoded = true;
      }
    }
    if (!decoded) {
      out += '&';
      text.remove_prefix(1);
    }
  }
  return out;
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

void scan_bbox_layout(std::string_view xhtml, WordBoxReader& reader) {
  using namespace detail_pdf_layout_text;
  for (std::size_t at = xhtml.find('<'); at != std::string_view::npos;
       at = xhtml.find('<', at + 1)) {
    const std::string_view rest = xhtml.substr(at + 1);
    const std::string_view name = rest.substr(0, rest.find_first_of(" \t\r\n/>"));
    bool more = true;
    if (name == "page") {
      more = reader.page();
    } else if (name == "flow") {
      more = reader.flow();
    } else if (name == "line") {
      more = reader.line();
    } else if (name == "word" && reader.reads_words()) {
      const std::size_t tag_end = rest.find('>');
      if (tag_end == std::string_view::npos) return;
      const std::string_view tag = rest.substr(0, tag_end);
      const std::size_t text_end = rest.find("</word>", tag_end);
      if (text_end == std::string_view::npos) return;
      const auto x_min = attribute_number(tag, "xMin");
      const auto y_min = attribute_number(tag, "yMin");
      const auto x_max = attribute_number(tag, "xMax");
      const auto y_max = attribute_number(tag, "yMax");
      std::string text = decode_markup_text(rest.substr(tag_end + 1, text_end - tag_end - 1));
      at += text_end;
      if (!x_min || !y_min || !x_max || !y_max || *x_max < *x_min || *y_max < *y_min ||
          text.empty())
        continue;
      more = reader.word(LaidOutWord{*x_min, *y_min, *x_max, *y_max, std::move(text)});
    }
    if (!more) return;
  }
}

std::vector<LaidOutPage> read_bbox_layout(std::string_view xhtml, std::size_t max_pages) {
  class Collector final : public WordBoxReader {
   public:
    explicit Collector(std::size_t max_pages) : max_pages_(max_pages) {}
    std::vector<LaidOutPage> pages;
    bool page() override {
      if (pages.size() == max_pages_) return false;
      pages.emplace_back();
      line_open_ = false;
      return true;
    }
    // A flow, as a page, ends the line: the words after it belong to none,
    // as in the reading order.
    bool flow() override {
      line_open_ = false;
      return true;
    }
    bool line() override {
      line_open_ = !pages.empty();
      if (line_open_) pages.back().lines.emplace_back();
      return true;
    }
    bool word(LaidOutWord word) override {
      if (line_open_) pages.back().lines.back().words.push_back(std::move(word));
      return true;
    }

   private:
    std::size_t max_pages_;
    bool line_open_ = false;
  } collector(max_pages);
  scan_bbox_layout(xhtml, collector);
  return std::move(collector.pages);
}

std::string reading_order_text(std::string_view xhtml, std::size_t max_bytes) {
  return read_word_box_text(xhtml, max_bytes, 0).text;
}

WordBoxText read_word_box_text(std::string_view xhtml, std::size_t max_text_bytes,
                               std::size_t laid_out_pages) {
  // As pdftotext writes its plain text: the words of a line one space apart,
  // every line ended, a blank line after every flow, a form feed after every
  // page. Once the text is past its bound, what is open is closed and only
  // pages are counted.
  class Writer final : public WordBoxReader {
   public:
    Writer(std::size_t max_bytes, std::size_t laid_out_pages)
        : max_bytes_(max_bytes), laid_out_pages_(laid_out_pages) {}
    WordBoxText read;
    bool page() override {
      ++read.page_count;
      if (full_) return true;
      finish();
      page_open_ = true;
      laying_out_ = read.first_pages.size() < laid_out_pages_;
      if (laying_out_) read.first_pages.emplace_back();
      if (read.text.size() > max_bytes_) stop();
      return true;
    }
    bool flow() override {
      if (full_) return true;
      end_flow();
      flow_open_ = page_open_;
      return true;
    }
    bool line() override {
      if (full_) return true;
      end_line();
      line_open_ = page_open_;
      words_ = 0;
      if (laying_out_) read.first_pages.back().lines.emplace_back();
      return true;
    }
    bool word(LaidOutWord word) override {
      if (!line_open_ || full_) return true;
      if (words_++ > 0) read.text += ' ';
      read.text += word.text;
      if (laying_out_) read.first_pages.back().lines.back().words.push_back(std::move(word));
      if (read.text.size() > max_bytes_) stop();
      return true;
    }
    bool reads_words() const override { return !full_; }
    void finish() {
      end_flow();
      if (page_open_) read.text += '\f';
      page_open_ = false;
      laying_out_ = false;
    }

   private:
    void stop() {
      finish();
      full_ = true;
    }
    void end_line() {
      if (line_open_) read.text += '\n';
      line_open_ = false;
    }
    void end_flow() {
      end_line();
      if (flow_open_) read.text += '\n';
      flow_open_ = false;
    }
    std::size_t max_bytes_;
    std::size_t laid_out_pages_;
    bool full_ = false;
    bool page_open_ = false;
    bool flow_open_ = false;
    bool line_open_ = false;
    bool laying_out_ = false;
    std::size_t words_ = 0;
  } writer(max_text_bytes, laid_out_pages);
  scan_bbox_layout(xhtml, writer);
  writer.finish();
  return std::move(writer.read);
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

std::string column_ordered_text(std::string_view bbox_xhtml, std::size_t max_pages) {
  return column_ordered_text(read_bbox_layout(bbox_xhtml, max_pages));
}

std::string column_ordered_text(const std::vector<LaidOutPage>& pages) {
  std::string text;
  for (const LaidOutPage& page : pages) {
    text += column_ordered_page_text(page);
    text += '\f';
  }
  return text;
}

}  // namespace kiv::acquisition::pdf_text
