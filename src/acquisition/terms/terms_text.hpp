// The normalised view of a licence-terms document. Text extracted from a PDF
// breaks lines, spaces and widens characters wherever the page layout put
// them, while the template's labels are fixed phrases; so labels are matched
// in a view where every character is folded to NFKC on its own and every
// Unicode White_Space character is removed, together with the invisible
// format characters (U+200B, U+200C, U+200D, U+2060, U+FEFF) that sheet
// generators put after markers and headings; whatever is kept for people to
// read is cut from the document's own text through an offset map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::acquisition {

// The normalised view and its map back to the document text. Positions are
// byte offsets into `normalized` on character boundaries.
//
// The map is a list of 32-bit spans (the text is bounded well below 4 GiB):
// a run of document characters copied unchanged is one span whose bytes map
// one to one; a character that changes (NFKC can make up to 18 characters of
// one) is one span of its own, all its output mapping to it. So the map costs
// a few bytes per changed character, never one entry per output byte.
class NormalizedText {
 public:
  std::string normalized;

  // The document text the view was made from; it must outlive the view.
  std::string_view text() const { return text_; }

  // The document bytes [begin, end) of the character behind normalised byte
  // `position` (< normalized.size()).
  std::size_t source_begin(std::size_t position) const;
  std::size_t source_end(std::size_t position) const;

  // Whether `position` (at most normalized.size()) lies on a character boundary.
  bool is_boundary(std::size_t position) const;

 private:
  friend std::optional<NormalizedText> normalize_valid_terms_text(std::string_view text);

  struct Span {
    std::uint32_t output;  // where the span's output begins in `normalized`
    std::uint32_t source;  // where its first character begins in the text
    bool copied;           // a run copied unchanged (bytes map one to one)
  };
  const Span& span_of(std::size_t position) const;

  std::string_view text_;
  std::vector<Span> spans_;  // ascending in both offsets
};

// Walks the text character by character: each character normalised to NFKC
// on its own, White_Space and the invisible format characters dropped. None
// when the text is not valid UTF-8.
std::optional<NormalizedText> normalize_valid_terms_text(std::string_view text);
// The same for a text known to be valid UTF-8 (invalid text ends the process).
NormalizedText normalize_terms_text(std::string_view text);

// NFKC of the whole text (composition crosses characters), every White_Space
// code point and invisible format character removed. Invalid UTF-8 is read as
// U+FFFD.
std::string strip_all_whitespace(std::string_view text);

// The document characters behind normalised [from, to), partly covered
// characters whole, without the invisible format characters and trimmed of
// White_Space; empty when from >= to or from is past the end. Positions off a
// character boundary end the process.
std::string document_text_between(const NormalizedText& view, std::size_t from, std::size_t to);

// The text without the invisible format characters the normalised view
// drops (U+200B, U+200C, U+200D, U+2060, U+FEFF); texts cut from a document
// for people to read are given without them.
std::string without_invisible_format_characters(std::string_view text);

// The first normalised position in [from, to) whose document character
// begins at or after `source_offset`, or `to` (at most the view's length)
// when there is none: where the normalised text reaches a place of the
// document text, such as a page end.
std::size_t normalized_position_from_source(const NormalizedText& view, std::size_t source_offset,
                                            std::size_t from, std::size_t to);

// Finds `start_label` at or after `from`, then `end_label` after it; the
// document text between them, or none when a label is missing or the text is
// empty.
std::optional<std::string> labelled_field_text(const NormalizedText& view, std::size_t from,
                                               std::string_view start_label,
                                               std::string_view end_label);

// Whether a text only says that there is none: after strip_all_whitespace, and
// ignoring ASCII case, "", "none", "none.", "nospecialnotes.", "無し" or "なし".
bool is_none_placeholder_text(std::string_view text);
// The same test, under the name the terms baseline uses for special notes.
inline bool is_blank_special_note(std::string_view text) { return is_none_placeholder_text(text); }

// The first occurrence of `needle` in normalised [from, to) (the whole match
// inside), or npos.
std::size_t find_in_range(std::string_view normalized, std::string_view needle, std::size_t from,
                          std::size_t to);

// The last occurrence of `needle` in normalised text, or npos.
std::size_t find_last(std::string_view normalized, std::string_view needle);

}  // namespace kiv::acquisition
