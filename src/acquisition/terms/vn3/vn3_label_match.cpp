/*
 * Compares answer wordings with a normalised text at a byte offset and keeps the longest one that
 * fits. match_vn3_answer_at finds the first wording that matches and hands the rest of the list to
 * match_vn3_label_at_cursor, which may replace it; both test through matches_at. The returned
 * choice points into the caller's span, so that storage must outlive the match.
 */
#include "acquisition/terms/vn3/vn3_label_match.hpp"

#include "acquisition/terms/terms_text.hpp"
#include "common/result.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition {

namespace detail_vn3_label_match {

bool on_boundary(std::string_view text, std::size_t position) {
  // UTF-8 continuation bytes have the form 10xxxxxx: in 許 (E8 A8 B1), offset 1 gives A8 & C0 = 80,
  // so it is no boundary.
  if (position >= text.size()) return position == text.size();
  return (static_cast<unsigned char>(text[position]) & 0xC0) != 0x80;
}

// Whether `label` matches the text at the cursor within the window.
bool matches_at(std::string_view text, std::size_t cursor, std::size_t end,
                std::string_view label) {
  // Needs cursor <= end, as the unsigned difference would wrap otherwise.
  if (label.size() > end - cursor) return false;
  if (!on_boundary(text, cursor + label.size())) return false;
  return common::equals_ignore_ascii_case(text.substr(cursor, label.size()), label);
}

}  // namespace detail_vn3_label_match

Vn3LabelMatch match_vn3_label_at_cursor(std::span<const Choice> entries, std::string_view text,
                                        std::size_t cursor, std::size_t end, Vn3LabelMatch best) {
  using detail_vn3_label_match::on_boundary;
  if (end < cursor || end > text.size() || !on_boundary(text, cursor) || !on_boundary(text, end)) {
    fatal("VN3 label match outside the text's characters");
  }
  for (const Choice& entry : entries) {
    const std::string label = strip_all_whitespace(entry.text);
    if (detail_vn3_label_match::matches_at(text, cursor, end, label) && label.size() >= best.length) {
      best = Vn3LabelMatch{label.size(), &entry};
    }
  }
  return best;
}

std::optional<Vn3LabelMatch> match_vn3_answer_at(std::span<const Choice> values,
                                                 std::string_view text, std::size_t cursor,
                                                 std::size_t end) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string label = strip_all_whitespace(values[i].text);
    if (!detail_vn3_label_match::matches_at(text, cursor, end, label)) continue;
    // On "Notnecessary,butpreferred" the entry "Notnecessary" (12 bytes) matches first, then the
    // later 25-byte entry replaces it.
    return match_vn3_label_at_cursor(values.subspan(i + 1), text, cursor, end,
                                     Vn3LabelMatch{label.size(), &values[i]});
  }
  return std::nullopt;
}

}  // namespace kiv::acquisition
