/*
 * Rebuilds the summary table from flattened text, where a group prints its title, then its
 * lettered labels, then its answers. read_vn3_summary bounds each group, walks the labels and then
 * the answers with a cursor, and stores the answers only when the whole group was read; otherwise
 * all its letters become unknown. read_vn3_summary_from does this for several texts and picks one
 * reading per group.
 */
#include "acquisition/terms/vn3/vn3_summary.hpp"

#include <algorithm>
#include <vector>

#include "acquisition/terms/vn3/vn3_label_match.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition {

namespace detail_vn3_summary {

// Counted in code points, not bytes: 2000 of them take about 6000 bytes in Japanese text.
constexpr std::size_t kMaxUnknownRawCharacters = 2000;

std::string group_text(const NormalizedText& view, std::size_t from, std::size_t to) {
  const std::string text = document_text_between(view, from, to);
  return std::string(common::truncate_code_points(text, kMaxUnknownRawCharacters));
}

void mark_group_unknown(SummaryMap& map, std::string_view letters, const std::string& raw) {
  for (char letter : letters) map[letter] = SummaryEntry{"unknown", std::nullopt, raw};
}

// The first occurrence of any printing of a group title in [from, to), or npos.
std::size_t find_group_title(std::span<const std::string_view> printings, std::string_view n,
                             std::size_t from, std::size_t to) {
  // npos is the largest size_t, so a printing that is not found never wins the minimum, and npos
  // remains when none is found.
  std::size_t first = std::string_view::npos;
  for (std::string_view printing : printings)
    first = std::min(first, find_in_range(n, printing, from, to));
  return first;
}

}  // namespace detail_vn3_summary

std::span<const std::string_view> vn3_summary_end_markers(std::string_view language) {
  static constexpr std::string_view kJapanese[] = {"許諾対象データ", "個別条件"};
  static constexpr std::string_view kEnglish[] = {"TheDigitalContenttobelicensed",
                                                  "Termsforparticularcases"};
  if (vn3_label_language(language) == "ja") return kJapanese;
  return kEnglish;
}

SummaryMap read_vn3_summary(const Vocabulary& vocabulary, const NormalizedText& view,
                            std::size_t detailed_start, std::string_view language) {
  using detail_vn3_summary::group_text;
  using detail_vn3_summary::mark_group_unknown;
  constexpr auto npos = std::string_view::npos;
  const std::string_view n = view.normalized;
  const std::size_t d = std::min(detailed_start, n.size());
  std::vector<std::vector<std::string_view>> titles;
  for (std::size_t g = 0; g < 9; ++g)
    titles.push_back(vn3_group_title_printings(vocabulary, language, g));

  SummaryMap map;
  // The ninth title, that of the special note, is left out: alone it does not make a summary
  // table.
  const bool any_title =
      std::any_of(titles.begin(), titles.begin() + 8, [&](const auto& printings) {
        return detail_vn3_summary::find_group_title(printings, n, 0, d) != npos;
      });
  if (!any_title) return map;

  for (std::size_t g = 0; g < 8; ++g) {
    const std::string_view letters = kVn3GroupLetters[g];
    const std::size_t h = detail_vn3_summary::find_group_title(titles[g], n, 0, d);
    if (h == npos) {
      mark_group_unknown(map, letters, "");
      continue;
    }
    std::size_t e = d;
    // Taking the nearest of all later titles, not just the next one, still ends the group when the
    // next title is missing. Index 8 is what closes the last group, VW.
    for (std::size_t later = g + 1; later < 9; ++later) {
      e = std::min(e, detail_vn3_summary::find_group_title(titles[later], n, h, d));
    }
    for (std::string_view marker : vn3_summary_end_markers(language))
      e = std::min(e, find_in_range(n, marker, h, d));
    // Label pass: every label of the group, in letter order.
    std::size_t c = h;
    bool labels_found = true;
    for (char letter : letters) {
      const std::optional<std::string_view> label = vn3_summary_label(vocabulary, language, letter);
      std::size_t at = npos;
      std::string needle;
      if (label) {
        // The letter is part of the needle: for A the English text must hold "APersonalUse".
        // Moving c past each hit forces the labels to follow in letter order.
        needle = std::string(1, letter).append(*label);
        at = find_in_range(n, needle, c, e);
      }
      if (at == npos) {
        labels_found = false;
        break;
      }
      c = at + needle.size();
    }
    if (!labels_found) {
      mark_group_unknown(map, letters, group_text(view, h, e));
      continue;
    }
    // Answer pass: the answers follow all labels, in letter order, and fill
    // the group up to its end.
    std::size_t a = c;
    // Held back until the whole group is read, so that a failure at a late letter leaves no
    // half-filled group.
    std::vector<SummaryEntry> pending;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const auto match = match_vn3_answer_at(vocabulary.values, n, a, e);
      if (!match) break;
      pending.push_back(SummaryEntry{match->choice->value, match->choice->condition,
                                     document_text_between(view, a, a + match->length)});
      a += match->length;
    }
    // For AB, "PermittedProhibited" moves a by 9 and then 10 bytes; if the next title starts
    // there, a equals e and both answers are stored. Text left over before e makes the group
    // unknown.
    if (pending.size() == letters.size() && a == e) {
      for (std::size_t i = 0; i < letters.size(); ++i) map[letters[i]] = std::move(pending[i]);
    } else {
      mark_group_unknown(map, letters, group_text(view, c, e));
    }
  }
  return map;
}

SummaryMap read_vn3_summary_from(const Vocabulary& vocabulary,
                                 std::span<const Vn3SummaryText> texts, std::string_view language) {
  std::vector<SummaryMap> readings;
  for (const Vn3SummaryText& text : texts) {
    readings.push_back(read_vn3_summary(vocabulary, *text.view, text.end, language));
  }
  SummaryMap map;
  for (std::string_view letters : kVn3GroupLetters) {
    const SummaryMap* chosen = nullptr;
    for (const SummaryMap& reading : readings) {
      if (reading.empty()) continue;
      if (!chosen) chosen = &reading;
      // The first letter speaks for the group, since read_vn3_summary marks a group unknown as a
      // whole.
      if (reading.at(letters.front()).value != "unknown") {
        chosen = &reading;
        break;
      }
    }
    if (!chosen) return {};
    for (char letter : letters) map[letter] = chosen->at(letter);
  }
  return map;
}

}  // namespace kiv::acquisition
