/*
 * Turns terms text into NFKC form without white space and leads positions in that form back to the
 * text it came from. normalize_terms_text handles one code point at a time and records where its
 * output and its source bytes start; source_begin, source_end and document_text_between read those
 * two parallel lists, so a label found in the normalised text can yield the wording as the
 * document prints it. strip_all_whitespace normalises a whole string in one pass and keeps no
 * positions.
 */
#include "acquisition/terms_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

#include "common/result.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition {

namespace detail_terms_text {

// The instance belongs to ICU and must not be closed here.
const UNormalizer2* nfkc() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status) || n == nullptr) fatal("ICU NFKC normaliser unavailable");
    return n;
  }();
  return instance;
}

// Length of the UTF-8 sequence that starts with `lead` (valid text).
std::size_t utf8_length(unsigned char lead) {
  // Relies on `lead` being a true lead byte: a continuation byte (0x80 to 0xBF) would be counted
  // as a sequence of two.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// `length` comes from utf8_length, and the whole sequence must lie inside `text`. E7 84 A1 gives
// 0x7000 | 0x100 | 0x21 = U+7121.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Appends the NFKC form of one code point, without White_Space.
void append_normalized_code_point(std::string& out, char32_t cp) {
  const UNormalizer2* n = nfkc();
  std::array<UChar, 32> scratch{};
  UErrorCode status = U_ZERO_ERROR;
  // ICU answers a negative length when the character has no decomposition. Otherwise the scratch
  // text is not used, because it is decomposed: "が" yields "か" and a voicing mark, which the
  // normalisation below joins again.
  if (unorm2_getDecomposition(n, static_cast<UChar32>(cp), scratch.data(),
                              static_cast<int32_t>(scratch.size()), &status) < 0 &&
      U_SUCCESS(status)) {
    // No mapping: the character alone is its own NFKC form.
    if (!common::is_white_space(cp)) common::append_utf8(out, cp);
    return;
  }
  std::array<UChar, 2> source{};
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source.data(), source_length, 2, static_cast<UChar32>(cp), error);
  (void)error;  // a scalar value decoded from valid UTF-8 always fits
  // One character can become several: "㍿" gives the four characters "株式会社". An expansion too long
  // for the buffer counts as a failure and ends the process.
  std::array<UChar, 64> result{};
  status = U_ZERO_ERROR;
  const int32_t length = unorm2_normalize(n, source.data(), source_length, result.data(),
                                          static_cast<int32_t>(result.size()), &status);
  if (U_FAILURE(status)) fatal("ICU NFKC normalisation of one character failed");
  // White space is tested after the mapping because the mapping can create it: U+00A8 becomes a
  // space and U+0308, and just U+0308 is kept.
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(result.data(), i, length, c);
    if (!common::is_white_space(static_cast<char32_t>(c))) {
      common::append_utf8(out, static_cast<char32_t>(c));
    }
  }
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace detail_terms_text

// Finds the last entry that starts at or before `position`; the text must have at least one entry.
// For "㍿ A" the output starts are {0, 12} and the source starts {0, 4}, so position 5 belongs to
// entry 0 and position 12 to entry 1.
std::size_t NormalizedText::entry_of(std::size_t position) const {
  auto it = std::upper_bound(output_starts_.begin(), output_starts_.end(),
                             static_cast<std::uint32_t>(position));
  return static_cast<std::size_t>(it - output_starts_.begin()) - 1;
}

std::size_t NormalizedText::source_begin(std::size_t position) const {
  return source_starts_[entry_of(position)];
}

// The end is exclusive and covers the whole source character, even when `position` is in the
// middle of its expansion.
std::size_t NormalizedText::source_end(std::size_t position) const {
  const std::size_t begin = source_begin(position);
  return begin + detail_terms_text::utf8_length(static_cast<unsigned char>(text_[begin]));
}

// The end of the text is a boundary, anything past it is not. Boundaries are those of the
// normalised text, so one may fall between two characters that share a source character.
bool NormalizedText::is_boundary(std::size_t position) const {
  if (position >= normalized.size()) return position == normalized.size();
  return (static_cast<unsigned char>(normalized[position]) & 0xC0) != 0x80;
}

NormalizedText normalize_terms_text(std::string_view text) {
  using namespace detail_terms_text;
  NormalizedText view;
  view.text_ = text;
  view.normalized.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t before = view.normalized.size();
    std::size_t length = 1;
    if (lead < 0x80) {
      if (!is_ascii_white_space(lead)) view.normalized.push_back(static_cast<char>(lead));
    } else {
      length = utf8_length(lead);
      append_normalized_code_point(view.normalized, decode_at(text, at, length));
    }
    // Characters without output get no entry. This keeps output_starts_ strictly ascending, as the
    // binary search in entry_of needs.
    if (view.normalized.size() != before) {
      view.output_starts_.push_back(static_cast<std::uint32_t>(before));
      view.source_starts_.push_back(static_cast<std::uint32_t>(at));
    }
    at += length;
  }
  return view;
}

std::string strip_all_whitespace(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii) {
    // ASCII is its own NFKC form.
    out.reserve(text.size());
    for (char c : text) {
      if (!detail_terms_text::is_ascii_white_space(static_cast<unsigned char>(c))) out.push_back(c);
    }
    return out;
  }
  // utf8_length and decode_at need valid UTF-8, so the conversion comes before them.
  const std::string valid = common::to_utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) fatal("ICU NFKC normaliser unavailable");
  std::string composed;
  icu::StringByteSink<std::string> sink(&composed, static_cast<int32_t>(valid.size()));
  // Normalising the whole string lets neighbours combine: "か" followed by U+3099 becomes "が",
  // while normalize_terms_text, taking each alone, leaves two characters.
  n->normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                   nullptr, status);
  if (U_FAILURE(status)) fatal("ICU NFKC normalisation failed");
  out.reserve(composed.size());
  for (std::size_t at = 0; at < composed.size();) {
    const std::size_t length =
        detail_terms_text::utf8_length(static_cast<unsigned char>(composed[at]));
    if (!common::is_white_space(detail_terms_text::decode_at(composed, at, length))) {
      out.append(composed, at, length);
    }
    at += length;
  }
  return out;
}

// Positions past the end are clamped; one inside a character ends the process. For "Contact: A B",
// normalised to "Contact:AB", the range 8 to 10 gives "A B" with its inner space.
std::string document_text_between(const NormalizedText& view, std::size_t from, std::size_t to) {
  if (!view.is_boundary(std::min(from, view.normalized.size())) ||
      !view.is_boundary(std::min(to, view.normalized.size()))) {
    fatal("terms text position off a character boundary");
  }
  to = std::min(to, view.normalized.size());
  if (from >= to) return {};
  const std::size_t begin = view.source_begin(from);
  // `to` is exclusive, so the last byte inside the range is looked up; `to` itself could belong to
  // the next character.
  const std::size_t end = view.source_end(to - 1);
  return std::string(common::trim_white_space(view.text().substr(begin, end - begin)));
}

std::size_t find_in_range(std::string_view normalized, std::string_view needle, std::size_t from,
                          std::size_t to) {
  to = std::min(to, normalized.size());
  // `from > to` is tested first because the unsigned difference would otherwise wrap.
  if (from > to || needle.size() > to - from) return std::string_view::npos;
  // Cutting only the tail makes a match end by `to` while its position still counts from the start
  // of the text.
  const std::size_t at = normalized.substr(0, to).find(needle, from);
  return at;
}

// Both labels must be given in normalised form. The end label is searched after the start label,
// and a missing label or an empty field gives none.
std::optional<std::string> labelled_field_text(const NormalizedText& view, std::size_t from,
                                               std::string_view start_label,
                                               std::string_view end_label) {
  const std::string_view n = view.normalized;
  const std::size_t start = find_in_range(n, start_label, from, n.size());
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t p = start + start_label.size();
  const std::size_t q = find_in_range(n, end_label, p, n.size());
  if (q == std::string_view::npos) return std::nullopt;
  std::string text = document_text_between(view, p, q);
  if (text.empty()) return std::nullopt;
  return text;
}

// Compares the whole text, so "No special notes." matches as "Nospecialnotes.", and blank text
// counts as a placeholder too.
bool is_none_placeholder_text(std::string_view text) {
  const std::string stripped = strip_all_whitespace(text);
  for (std::string_view word :
       {std::string_view(""), std::string_view("none"), std::string_view("none."),
        std::string_view("nospecialnotes."), std::string_view("無し"), std::string_view("なし")}) {
    if (common::equals_ignore_ascii_case(stripped, word)) return true;
  }
  return false;
}

}  // namespace kiv::acquisition
