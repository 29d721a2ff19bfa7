// The synthetic VN3 sheets of the shared fixtures (synthetic-sheet-ja.txt,
// synthetic-sheet-en.txt: our own wording around the template's exact
// labels, headings and answers) written as PDF files laid out like the
// generator's sheets.
//
// Page 1 carries the summary table in two halves, groups 1 to 5 on the left
// and 6 to 9 on the right, a narrow gutter between them. As on the
// generator's page, each group's title stands on a row of its own, its 2 to
// 4 cells stand side by side below it, each cell's letter and label centred
// and wrapped (over 1 to 3 lines where a small enough size allows), the
// labels of the group forming one band and the answers (wrapped too) a
// second band below it, set apart by the height of the pictograms the
// generator puts between them. By default the halves are lined up, each row
// of the table holding a group of either half with space between rows; as
// on real sheets they can also be set apart (`offset_halves`): each half's
// groups follow closely, the right half offset against the left, so that
// their lines interleave and no row blank across the page parts one group
// from the next. pdftotext's plain mode interleaves the halves and the
// wrapped lines of cells side by side. The older stacked form (each half one
// column, a group's labels and then its answers one per line, and in the
// English sheet the labels of O, P and Q in three narrow cells) is kept as
// another case.
// The rest of the sheet follows in one column, over as many pages as it
// needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.hpp"
#include "support/build_paths.hpp"
#include "support/pdf_writer.hpp"
#include "support/temp_dir.hpp"

namespace kiv::test_support {

struct Vn3SheetLayout {
  // U+200B after every item marker "L." and after every item heading of the
  // detailed section, and where a heading breaks onto the next line, as
  // sheets made since December 2024 have.
  bool zero_width_spaces = false;
  // Pages of article text are added before the detailed section until the
  // sheet has at least this many pages.
  std::size_t min_pages = 0;
  // The summary in the older stacked form instead of the generator's cells.
  bool stacked_summary = false;
  // The halves of the summary not lined up, as on real sheets: each half's
  // groups follow one another closely, the right half's offset against the
  // left's, so that their lines interleave and no row blank across the page
  // parts one group from the next.
  bool offset_halves = false;
  // With `offset_halves`: the Latin lines of the summary's note set word by
  // word two character columns apart, as some sheets set them, over the
  // note's line in another script.
  bool spaced_note = false;
};

// A fixture text whose special note (in the summary and in the detailed
// section) is `lines`, one per line.
inline std::string vn3_sheet_text_with_note(std::string text, const std::vector<std::string>& lines) {
  std::string note;
  for (const std::string& line : lines) note += (note.empty() ? "" : "\n") + line;
  for (const std::string_view label : {"X Special note\n", "X. Special note\n", "X 特記事項\n", "X. 特記事項\n"}) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) continue;
    const std::size_t from = at + label.size();
    text.replace(from, text.find('\n', from) - from, note);
  }
  return text;
}

// A note as creators write one for readers of several scripts: a Latin line
// (set with wide spaces where the layout asks for it), then a line in another
// script. Numbered, a list of two points: the first point's number set apart
// like a word of its Latin line, the second's at the start of a line in the
// other script, followed by two Latin lines worded alike, whose words (and
// so the wide spaces between them) stand in the same columns.
inline std::vector<std::string> vn3_two_script_note(const std::string& language, bool numbered = false) {
  if (language == "ja") {
    if (!numbered) return {"Please read this note first.", "この特記事項を最初にお読みください。"};
    return {"1. Please read this note first.", "この特記事項を最初にお読みください。",
            "2. グッズの販売は事前にご相談ください。", "Keep this note with every copy you make,",
            "keep this note with every part you sell."};
  }
  if (!numbered) return {"Thank you for reading this note first.", "이 메모를 먼저 읽어 주셔서 감사합니다"};
  return {"1. Thank you for reading this note first.", "이 메모를 먼저 읽어 주셔서 감사합니다",
          "2. 상품을 판매하기 전에 문의해 주세요", "Keep this note with every copy you make,",
          "keep this note with every part you sell."};
}

// The fixture text of a language ("ja" or "en").
inline std::string vn3_synthetic_sheet_text(const std::string& language) {
  return read_text(KIV_SHARED_DIR + "/fixtures/vn3/synthetic-sheet-" + language + ".txt");
}

namespace detail_vn3_sheet_pdf {

constexpr double kSize = 8;
constexpr double kLine = 11;
constexpr double kLeft = 40;
constexpr double kColumnWidth = 248;
// The stacked form's right column starts 4 points right of the widest the
// left one gets.
constexpr double kRightColumn = 292;
// The generator's halves: 250 points wide each, 10 points of gutter.
constexpr double kHalfWidth = 250;
constexpr double kRightHalf = 300;
// A cell's text keeps this far from its edges.
constexpr double kCellPadding = 6;
// The pictograms between a group's labels and its answers.
constexpr double kPictogramHeight = 16;
// Where the halves are not lined up: pictograms about a centimetre high.
constexpr double kOffsetPictogramHeight = 28;
constexpr double kAnswerSize = 6;
constexpr double kBodyWidth = 510;
constexpr double kTop = 765;
constexpr double kBottom = 50;

// Breaks a text into lines no wider than `width` at font size `size`: Latin
// text between words, CJK text between any two characters.
inline std::vector<std::u32string> wrap(const std::u32string& text, double width,
                                        double size = kSize) {
  std::vector<std::u32string> tokens;
  std::u32string token;
  for (char32_t cp : text) {
    if (cp == U' ') {
      tokens.push_back(token + U' ');
      token.clear();
    } else if (cp >= 0x2E80) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
      tokens.push_back(std::u32string(1, cp));
    } else {
      token += cp;
    }
  }
  if (!token.empty()) tokens.push_back(token);
  std::vector<std::u32string> lines;
  std::u32string line;
  const auto trimmed = [](std::u32string t) {
    while (!t.empty() && t.back() == U' ') t.pop_back();
    return t;
  };
  for (const std::u32string& t : tokens) {
    if (!line.empty() && placed_text_width(trimmed(line + t), size) > width) {
      lines.push_back(trimmed(line));
      line = t;
    } else {
      line += t;
    }
  }
  if (!trimmed(line).empty()) lines.push_back(trimmed(line));
  return lines;
}

inline std::u32string u32(std::string_view text) { return common::decode_utf8_lossy(text); }

// The number of a group title line ("N. title", or "Ｎ．title" as licence
// 1.00 prints them), or 0.
inline int group_title_number(std::string_view line) {
  if (line.size() > 3 && line[0] >= '1' && line[0] <= '9' && line[1] == '.' && line[2] == ' ' && line != "1. 0")
    return line[0] - '0';
  if (line.size() > 6 && line.substr(0, 2) == "\xEF\xBC" && static_cast<unsigned char>(line[2]) >= 0x91 &&
      static_cast<unsigned char>(line[2]) <= 0x99 && line.substr(3, 3) == "\xEF\xBC\x8E")
    return static_cast<unsigned char>(line[2]) - 0x90;
  return 0;
}

inline bool is_group_title(std::string_view line) { return group_title_number(line) != 0; }

inline bool is_item_line(std::string_view line) {
  return line.size() > 2 && line[0] >= 'A' && line[0] <= 'X' && line[1] == '.';
}

// The text of one cell: its lines at one size, each centred.
struct CellText {
  double size = kSize;
  std::vector<std::u32string> lines;
  double height() const { return 1.25 * size * static_cast<double>(lines.size()); }
};

// A label at the largest size from 7 down to 5 points at which it takes at
// most three lines (at 5 points when none does).
inline CellText fitted_label(const std::u32string& text, double width) {
  CellText cell;
  for (double size = 7; size >= 5; size -= 0.5) {
    cell = CellText{size, wrap(text, width, size)};
    if (cell.lines.size() <= 3) break;
  }
  return cell;
}

// Places cells side by side across [x, x + width): each cell's lines centred
// across the cell, and (when `middle`) the cells' blocks centred in a band of
// `height` whose top is `top`, else set from its top.
inline void place_band(std::vector<PlacedText>& page, const std::vector<CellText>& cells, double x,
                       double width, double top, double height, bool middle) {
  const double cell_width = width / static_cast<double>(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const CellText& cell = cells[i];
    double y = top - (middle ? (height - cell.height()) / 2 : 0) - cell.size;
    for (const std::u32string& line : cell.lines) {
      const double cell_x = x + cell_width * static_cast<double>(i);
      page.push_back(PlacedText{cell_x + (cell_width - placed_text_width(line, cell.size)) / 2, y,
                                cell.size, line});
      y -= 1.25 * cell.size;
    }
  }
}

inline double band_height(const std::vector<CellText>& cells) {
  double height = 0;
  for (const CellText& cell : cells) height = std::max(height, cell.height());
  return height;
}

inline bool is_latin(const std::u32string& text) {
  return std::all_of(text.begin(), text.end(), [](char32_t cp) { return cp < 0x2E80; });
}

// A group of the summary: its title, its label cells and its answer cells
// (for the special note, one cell of the note's lines).
struct GroupCells {
  std::u32string title;
  std::vector<CellText> labels;
  std::vector<CellText> answers;
};

// With `spaced_note`, the note's Latin lines are wrapped narrower, to leave
// room for `place_spaced_note`'s wide spaces.
inline GroupCells group_cells(const std::vector<std::vector<std::string>>& groups, std::size_t g,
                              bool spaced_note = false) {
  const std::vector<std::string>& lines = groups[g];
  // Groups 1-8: the title, n labels, n answers; group 9: the title, its
  // one label and the note's lines.
  const std::size_t cells = g < 8 ? (lines.size() - 1) / 2 : 1;
  const double cell_width = kHalfWidth / static_cast<double>(cells) - 2 * kCellPadding;
  GroupCells out{u32(lines[0]), {}, {}};
  for (std::size_t i = 0; i < cells; ++i) out.labels.push_back(fitted_label(u32(lines[1 + i]), cell_width));
  if (g >= 8) {
    CellText note{kAnswerSize, {}};
    for (std::size_t i = 2; i < lines.size(); ++i) {
      const std::u32string line = u32(lines[i]);
      const double width = spaced_note && is_latin(line) ? 0.7 * cell_width : cell_width;
      for (std::u32string& piece : wrap(line, width, kAnswerSize)) note.lines.push_back(std::move(piece));
    }
    out.answers.push_back(std::move(note));
  } else {
    for (std::size_t i = 0; i < cells; ++i)
      out.answers.push_back(CellText{kAnswerSize, wrap(u32(lines[1 + cells + i]), cell_width, kAnswerSize)});
  }
  return out;
}

// The note's cell, each line from the cell's left, its Latin lines set word
// by word two character columns of the layout text apart (5 points at the
// answers' size).
inline void place_spaced_note(std::vector<PlacedText>& page, const CellText& note, double x, double top) {
  double y = top - note.size;
  for (const std::u32string& line : note.lines) {
    double word_x = x + kCellPadding;
    if (!is_latin(line)) {
      page.push_back(PlacedText{word_x, y, note.size, line});
    } else {
      for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(U' ', at), line.size());
        const std::u32string word = line.substr(at, end - at);
        page.push_back(PlacedText{word_x, y, note.size, word});
        word_x += placed_text_width(word, note.size) + 5;
        at = end + 1;
      }
    }
    y -= 1.25 * note.size;
  }
}

// The summary as the generator sets it, a table whose rows each hold a
// group of either half (1 and 6, 2 and 7, ..., 5 alone): the titles on one
// row, then the labels, the pictograms and the answers, each across both
// halves. Returns the lowest y reached.
inline double place_cell_summary(std::vector<PlacedText>& page,
                                 const std::vector<std::vector<std::string>>& all_groups) {
  const auto group_cells = [&](std::size_t g) { return detail_vn3_sheet_pdf::group_cells(all_groups, g); };
  const auto& groups = all_groups;
  double y = kTop;
  for (std::size_t row = 0; row < 5 && row < groups.size(); ++row) {
    std::vector<std::pair<double, GroupCells>> halves{{kLeft, group_cells(row)}};
    if (row + 5 < groups.size()) halves.emplace_back(kRightHalf, group_cells(row + 5));
    double labels = 0;
    double answers = 0;
    for (const auto& [x, group] : halves) {
      page.push_back(PlacedText{x, y - kSize, kSize, group.title});
      labels = std::max(labels, band_height(group.labels));
      answers = std::max(answers, band_height(group.answers));
    }
    y -= kLine;
    for (const auto& [x, group] : halves) {
      place_band(page, group.labels, x, kHalfWidth, y, labels, true);
      place_band(page, group.answers, x, kHalfWidth, y - labels - kPictogramHeight, answers, false);
    }
    y -= labels + kPictogramHeight + answers + 10;
  }
  return y;
}

// The baselines between one group's last line of answers and the next
// group's title (in points, the title's first).
using GroupBoundary = std::pair<double, double>;

// One half's groups one below the other from `top`, `gap` points between
// one group's answers and the next title; with `spaced_note`, the last
// group is the special note, set as `place_spaced_note` does. Adds the
// boundaries between its groups to `boundaries`; returns the lowest y
// reached.
inline double place_half_groups(std::vector<PlacedText>& page, std::vector<GroupBoundary>& boundaries,
                                const std::vector<GroupCells>& groups, double x, double top, double gap,
                                bool spaced_note) {
  double y = top;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const GroupCells& group = groups[g];
    if (g > 0) {
      double last = top;
      for (const PlacedText& piece : page)
        if (piece.x >= x && piece.x < x + kHalfWidth) last = std::min(last, piece.y);
      boundaries.emplace_back(y - kSize, last);
    }
    page.push_back(PlacedText{x, y - kSize, kSize, group.title});
    y -= kLine;
    const double labels = band_height(group.labels);
    const double answers = band_height(group.answers);
    place_band(page, group.labels, x, kHalfWidth, y, labels, true);
    const double answer_top = y - labels - kOffsetPictogramHeight;
    if (spaced_note && g + 1 == groups.size()) {
      place_spaced_note(page, group.answers[0], x, answer_top);
    } else {
      place_band(page, group.answers, x, kHalfWidth, answer_top, answers, false);
    }
    y = answer_top - answers - gap;
  }
  return y;
}

// How many boundaries of one half are left open: where the lines of both
// halves between the next title and the answers above it (their baselines)
// leave a step of more than `kMaxStep` points, pdftotext sets a blank row.
inline std::size_t open_boundaries(const std::vector<GroupBoundary>& boundaries,
                                   const std::vector<PlacedText>& pieces) {
  constexpr double kMaxStep = 8;
  std::size_t open = 0;
  for (const auto& [title, last] : boundaries) {
    std::vector<double> baselines{title, last};
    for (const PlacedText& piece : pieces)
      if (piece.y > title && piece.y < last) baselines.push_back(piece.y);
    std::sort(baselines.begin(), baselines.end());
    for (std::size_t i = 1; i < baselines.size(); ++i) {
      if (baselines[i] - baselines[i - 1] > kMaxStep) {
        ++open;
        break;
      }
    }
  }
  return open;
}

// The summary with halves not lined up: the left half's groups from the
// table's top, the right half's from an offset below it, each half's groups
// 3 points apart. Of the offsets tried, the first where the other half's
// lines fill the space between every group's answers and the next title is
// taken (the one with the fewest boundaries left open when none is, as for
// one boundary of the Japanese sheet). Returns the lowest y reached.
inline double place_offset_summary(std::vector<PlacedText>& page,
                                   const std::vector<std::vector<std::string>>& all_groups, bool spaced_note) {
  std::vector<GroupCells> left;
  std::vector<GroupCells> right;
  for (std::size_t g = 0; g < all_groups.size(); ++g)
    (g < 5 ? left : right).push_back(group_cells(all_groups, g, spaced_note));
  constexpr double kGroupGap = 3;
  std::vector<PlacedText> best;
  std::size_t best_open = SIZE_MAX;
  double best_lowest = kTop;
  for (double offset = 0; offset <= 60 && best_open > 0; offset += 1.5) {
    std::vector<PlacedText> both;
    std::vector<GroupBoundary> left_boundaries;
    std::vector<GroupBoundary> right_boundaries;
    double lowest = place_half_groups(both, left_boundaries, left, kLeft, kTop, kGroupGap, false);
    std::vector<PlacedText> right_pieces;
    lowest = std::min(lowest, place_half_groups(right_pieces, right_boundaries, right, kRightHalf, kTop - offset,
                                                kGroupGap, spaced_note));
    both.insert(both.end(), right_pieces.begin(), right_pieces.end());
    const std::size_t open = open_boundaries(left_boundaries, both) + open_boundaries(right_boundaries, both);
    if (open < best_open) {
      best = std::move(both);
      best_open = open;
      best_lowest = lowest;
    }
  }
  page.insert(page.end(), best.begin(), best.end());
  return best_lowest;
}

// The summary in the stacked form; returns the lowest y reached.
inline double place_stacked_summary(std::vector<PlacedText>& page,
                                    const std::vector<std::vector<std::string>>& groups) {
  double lowest = kTop;
  for (int column = 0; column < 2; ++column) {
    const double x = column == 0 ? kLeft : kRightColumn;
    const std::size_t from = column == 0 ? 0 : 5;
    const std::size_t to = column == 0 ? std::min<std::size_t>(5, groups.size()) : groups.size();
    double y = kTop;
    for (std::size_t g = from; g < to; ++g) {
      std::size_t narrow_lines = 0;
      for (const std::string& line : groups[g]) {
        const bool narrow = line.size() > 2 &&
                            (line[0] == 'O' || line[0] == 'P' || line[0] == 'Q') &&
                            line[1] == ' ' && static_cast<unsigned char>(line[2]) < 0x80;
        if (narrow) {
          // Three narrow cells side by side.
          const double cell_x = x + (line[0] - 'O') * 85;
          const auto wrapped = wrap(u32(line), 75);
          for (std::size_t k = 0; k < wrapped.size(); ++k)
            page.push_back(
                PlacedText{cell_x, y - static_cast<double>(k) * kLine, kSize, wrapped[k]});
          narrow_lines = std::max(narrow_lines, wrapped.size());
          if (line[0] == 'Q') y -= kLine * static_cast<double>(narrow_lines + 1);
          continue;
        }
        for (const std::u32string& piece : wrap(u32(line), kColumnWidth)) {
          page.push_back(PlacedText{x, y, kSize, piece});
          y -= kLine;
        }
      }
      y -= kLine;
    }
    lowest = std::min(lowest, y);
  }
  return lowest;
}

}  // namespace detail_vn3_sheet_pdf

// The pages of a fixture text laid out as described above.
inline std::vector<std::vector<PlacedText>> vn3_sheet_pages(const std::string& sheet_text,
                                                            const Vn3SheetLayout& layout = {}) {
  using namespace detail_vn3_sheet_pdf;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= sheet_text.size();) {
    const std::size_t end = std::min(sheet_text.find('\n', start), sheet_text.size());
    lines.push_back(sheet_text.substr(start, end - start));
    start = end + 1;
  }
  std::size_t first = 0;
  while (first < lines.size() && !is_group_title(lines[first])) ++first;
  // The table ends with the blank line after group 9's note.
  std::size_t last = first;
  while (last < lines.size() && group_title_number(lines[last]) != 9) ++last;
  while (last < lines.size() && !lines[last].empty()) ++last;
  // Group 9's lines are its note: a numbered note's "1. ..." is no title.
  std::vector<std::vector<std::string>> groups;
  for (std::size_t i = first; i < last; ++i) {
    if (lines[i].empty()) continue;
    const bool in_note = !groups.empty() && group_title_number(groups.back()[0]) == 9;
    if (!in_note && is_group_title(lines[i])) groups.emplace_back();
    groups.back().push_back(lines[i]);
  }

  std::vector<std::vector<PlacedText>> pages(1);
  auto& page = pages.back();
  page.push_back(PlacedText{kLeft, 800, 10, u32(lines.at(0))});
  page.push_back(PlacedText{kLeft, 786, kSize, u32(lines.at(1))});
  const double lowest = layout.stacked_summary  ? place_stacked_summary(page, groups)
                        : layout.offset_halves ? place_offset_summary(page, groups, layout.spaced_note)
                                               : place_cell_summary(page, groups);

  // The rest in one column: the short list (licence 1.10: the content, the
  // licensor) set apart below the table, the agreement from the next page on.
  double y = lowest - 2 * kLine;
  bool detailed = false;
  std::size_t detailed_markers = 0;
  const auto place = [&](const std::u32string& text) {
    if (y < kBottom) {
      pages.emplace_back();
      y = 800;
    }
    if (!text.empty()) pages.back().push_back(PlacedText{kLeft, y, kSize, text});
    y -= kLine;
  };
  bool short_list = true;
  for (std::size_t i = last; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (short_list && !line.empty()) {
      // Each heading of the short list is followed by one line of content.
      const auto heading = [](std::string_view text) {
        return text == "許諾対象データ" || text == "The Digital Content to be licensed" ||
               text == "権利者および権利者への問い合わせ先" ||
               text == "Licensor(s) and their contact information";
      };
      if (!heading(line) && !(i > 0 && heading(lines[i - 1]))) {
        short_list = false;
        pages.emplace_back();
        y = 800;
      }
    }
    if (line == "個別条件" || line == "Terms for particular cases") {
      if (++detailed_markers == 2) {
        // Article text up to the wanted page count, before the detailed section.
        for (int n = 1; pages.size() < layout.min_pages; ++n) {
          place(u32("Article text " + std::to_string(n) +
                    ", a made-up clause of the standard terms that this "
                    "synthetic sheet repeats to fill its pages."));
        }
        detailed = true;
      }
    }
    if (detailed && layout.zero_width_spaces && is_item_line(line)) {
      // "L." and the heading each followed by U+200B, and one where the
      // heading breaks.
      const std::u32string heading = u32(line.substr(2));
      const auto wrapped = wrap(U"L." + heading, kBodyWidth);
      for (std::size_t k = 0; k < wrapped.size(); ++k) {
        std::u32string piece = wrapped[k];
        if (k == 0)
          piece = std::u32string(1, static_cast<char32_t>(line[0])) + U".\u200B" + piece.substr(2);
        place(piece + U"\u200B");
      }
      continue;
    }
    const auto wrapped = wrap(u32(line), kBodyWidth);
    if (wrapped.empty()) place(U"");
    for (const std::u32string& piece : wrapped) place(piece);
  }
  return pages;
}

inline std::string vn3_sheet_pdf(const std::string& sheet_text, const Vn3SheetLayout& layout = {}) {
  return make_placed_text_pdf(vn3_sheet_pages(sheet_text, layout));
}

}  // namespace kiv::test_support
