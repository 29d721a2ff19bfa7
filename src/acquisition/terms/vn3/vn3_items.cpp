#include "acquisition/terms/vn3/vn3_items.hpp"

#include <algorithm>
#include <vector>

#include "acquisition/terms/vn3/vn3_parser.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition {

namespace detail_vn3_items {

struct ItemMarker {
  char letter;
  std::size_t start;  // where the letter is
  std::size_t end;    // just after the full stop
};

constexpr auto npos = std::string_view::npos;

// Every non-overlapping "L." (L from A to X) in [from, to), left to right,
// cut after the first "X.".
std::vector<ItemMarker> find_item_markers(std::string_view n, std::size_t from, std::size_t to) {
  std::vector<ItemMarker> markers;
  for (std::size_t i = from; i + 1 < to; ++i) {
    if (n[i] >= 'A' && n[i] <= 'X' && n[i + 1] == '.') {
      markers.push_back(ItemMarker{n[i], i, i + 2});
      if (n[i] == 'X') break;
      ++i;
    }
  }
  return markers;
}

constexpr std::string_view kAnswerEndMarkers[] = {
    "TheUser(s)aregrantedpermission", "上記の利用の許可には", "3.Specialnote", "3.特記事項",
    "(1)", "(2)", "(3)", "(4)", "(5)", "(6)", "(7)", "(8)"};

std::size_t answer_end(std::string_view n, std::size_t from, std::size_t to) {
  std::size_t end = to;
  for (std::string_view marker : kAnswerEndMarkers) {
    const std::size_t at = find_in_range(n, marker, from, to);
    if (at != npos) end = std::min(end, at);
  }
  return end;
}

void read_special_note(const Vocabulary& vocabulary, zov_store::TermsDocument& document,
                       zov_store::TermItem& item, const NormalizedText& view, std::size_t r_start,
                       std::size_t r_end, std::span<const Vn3SummaryText> summary_texts,
                       std::string_view language) {
  const std::string_view n = view.normalized;
  const bool ja = vn3_label_language(language) == "ja";
  const std::string_view heading = ja ? "特記事項" : "Specialnote";
  if (!n.substr(r_start, r_end - r_start).starts_with(heading)) {
    item.raw_text = document_text_between(view, r_start, r_end);
    push_term_warning(document, "unknown_heading", "X");
    return;
  }
  const std::size_t p = r_start + heading.size();
  const std::string_view note = n.substr(p, r_end - p);
  item.raw_text = document_text_between(view, p, r_end);
  if (!is_none_placeholder_text(note)) document.special_note = item.raw_text;

  // The summary's note in each text that has one. A text whose columns came
  // out in another order can run the note on into other text: the summary
  // agrees when any text's note is the detailed one.
  const std::string title =
      vn3_group_titles(vocabulary, language)[8] + "X" + std::string(heading);
  bool found_any = false;
  for (const Vn3SummaryText& text : summary_texts) {
    const std::string_view s_n = text.view->normalized;
    const std::size_t found = find_in_range(s_n, title, 0, text.end);
    if (found == npos) continue;
    const std::size_t s = found + title.size();
    // The note ends at the summary's end markers, and at the end of its page:
    // a sheet without the short list goes on with other text on the next.
    std::size_t e = std::min(text.end, s_n.size());
    for (std::string_view marker : vn3_summary_end_markers(language))
      e = std::min(e, find_in_range(s_n, marker, s, e));
    if (s < e) {
      const std::size_t page_end = text.view->text().find('\f', text.view->source_begin(s));
      if (page_end != std::string_view::npos)
        e = normalized_position_from_source(*text.view, page_end, s, e);
    }
    // Both sides are compared in the per-character normalised view, so that a
    // combining sequence written the same way in the summary and in the note
    // does not look like a difference.
    const bool agrees = common::equals_ignore_ascii_case(s_n.substr(s, e - s), note);
    if (!found_any || agrees) item.summary_raw_text = document_text_between(*text.view, s, e);
    found_any = true;
    if (agrees) return;
  }
  if (!found_any) return;
  push_term_warning(document, "summary_conflict", "X");
  if (!document.special_note && !is_none_placeholder_text(*item.summary_raw_text)) {
    document.special_note = item.summary_raw_text;
  }
}

}  // namespace detail_vn3_items

void read_vn3_items(const Vocabulary& vocabulary, zov_store::TermsDocument& document,
                    const NormalizedText& view, std::size_t region_start, std::size_t region_end,
                    std::span<const Vn3SummaryText> summary_texts, std::string_view language,
                    const SummaryMap& summary) {
  using namespace detail_vn3_items;
  const std::string_view n = view.normalized;
  region_end = std::min(region_end, n.size());
  const std::vector<ItemMarker> markers = find_item_markers(n, region_start, region_end);

  for (char letter = 'A'; letter <= 'X'; ++letter) {
    const std::string letter_text(1, letter);
    zov_store::TermItem item{letter_text, vn3_term_key(vocabulary, letter), "unknown",
                             std::nullopt, "", std::nullopt};
    std::size_t index = markers.size();
    std::size_t occurrences = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
      if (markers[i].letter != letter) continue;
      if (occurrences++ == 0) index = i;
    }
    if (occurrences != 1) {
      push_term_warning(document, occurrences == 0 ? "missing_item" : "duplicate_item", letter_text);
      document.items.push_back(std::move(item));
      continue;
    }
    const std::size_t r_start = markers[index].end;
    const std::size_t r_end = index + 1 < markers.size() ? markers[index + 1].start : region_end;

    if (letter == 'X') {
      read_special_note(vocabulary, document, item, view, r_start, r_end, summary_texts, language);
      document.items.push_back(std::move(item));
      continue;
    }

    const std::optional<std::string_view> heading = vn3_heading(vocabulary, language, letter);
    const std::string_view region = n.substr(r_start, r_end - r_start);
    if (!heading || !common::starts_with_ignore_ascii_case(region, *heading)) {
      item.raw_text = document_text_between(view, r_start, r_end);
      push_term_warning(document, "unknown_heading", letter_text);
      document.items.push_back(std::move(item));
      continue;
    }
    const std::size_t p = r_start + heading->size();
    const std::size_t q = answer_end(n, p, r_end);
    item.raw_text = document_text_between(view, p, q);
    const std::string_view answer = n.substr(p, q - p);
    const Choice* wording = nullptr;
    for (const Choice& choice : vocabulary.values) {
      if (common::equals_ignore_ascii_case(strip_all_whitespace(choice.text), answer)) {
        wording = &choice;
        break;
      }
    }
    if (wording) {
      item.value = wording->value;
      item.condition = wording->condition;
    } else {
      push_term_warning(document, "unknown_wording", letter_text);
    }
    if (auto entry = summary.find(letter); entry != summary.end()) {
      item.summary_raw_text = entry->second.raw_text;
      if (entry->second.value == "unknown") {
        // The summary group could not be read: the item's own section still
        // states its answer, which stands unverified.
        push_term_warning(document, "summary_unknown_wording", letter_text);
      } else if (entry->second.value != item.value ||
                 entry->second.condition != item.condition) {
        item.value = "unknown";
        item.condition.reset();
        push_term_warning(document, "summary_conflict", letter_text);
      }
    }
    document.items.push_back(std::move(item));
  }
}

}  // namespace kiv::acquisition
