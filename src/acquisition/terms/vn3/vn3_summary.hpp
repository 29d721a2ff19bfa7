// The summary table of a VN3 terms document: the nine groups of the template
// and, under each, its item letters with their short labels followed by the
// chosen answers. Read from the part of the normalised text before the
// detailed section, into one entry per letter "A" to "W".
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "acquisition/terms/terms_text.hpp"
#include "acquisition/terms/vn3/vn3_vocabulary.hpp"

namespace kiv::acquisition {

struct SummaryEntry {
  std::string value;  // the wording's value, or "unknown"
  std::optional<std::string> condition;
  std::string raw_text;  // the answer as written; for "unknown", the group's text or empty

  bool operator==(const SummaryEntry&) const = default;
};

// Letter -> entry; empty when no summary table was recognised.
using SummaryMap = std::map<char, SummaryEntry>;

// A text the summary table is read from: its normalised view and where the
// summary part of it ends (the start of the detailed section, or the end).
struct Vn3SummaryText {
  const NormalizedText* view = nullptr;
  std::size_t end = 0;
};

// Reads normalised [0, detailed_start). "ja" selects the Japanese titles and
// labels, any other language the English ones. A group title is found in any
// of its printings. A group ends at the first later group title or summary
// end marker after its title: read column by column, the text that follows
// the table under its left half comes before the right half.
SummaryMap read_vn3_summary(const Vocabulary& vocabulary, const NormalizedText& view,
                            std::size_t detailed_start, std::string_view language);

// The summary read from several texts of one document, in order of trust:
// each group is taken from the first text that reads it; a group no text
// reads keeps the unknown entries of the first text that found any title.
// Empty when no text has a summary table.
SummaryMap read_vn3_summary_from(const Vocabulary& vocabulary,
                                 std::span<const Vn3SummaryText> texts, std::string_view language);

// What follows the summary table on the generator's sheets, in the
// language's normalised form: the short list's first heading and the title
// of the terms for particular cases ("許諾対象データ" and "個別条件", or
// "TheDigitalContenttobelicensed" and "Termsforparticularcases"). The table,
// and its special note, end before the first of them.
std::span<const std::string_view> vn3_summary_end_markers(std::string_view language);

// The letters of the eight summary groups, in order.
inline constexpr std::string_view kVn3GroupLetters[8] = {"AB",  "CDE", "FGH", "IJKL",
                                                         "MN", "OPQR", "STU", "VW"};

}  // namespace kiv::acquisition
