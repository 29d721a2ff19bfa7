#include "acquisition/terms/terms_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <unicode/uniset.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <unordered_map>

#include "common/result.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace kiv::acquisition {

namespace detail_terms_text {

const UNormalizer2* nfkc() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status) || n == nullptr) fatal("ICU NFKC normaliser unavailable");
    return n;
  }();
  return instance;
}

// Characters that print nothing and that sheet generators put between words
// and after markers: zero width space, zero width non-joiner and joiner, word
// joiner and the zero width no-break space (byte order mark). NFKC keeps them
// and they are not White_Space, so they are dropped with the white space.
bool is_invisible_format_character(char32_t cp) {
  return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF;
}

bool is_dropped_from_terms_text(char32_t cp) {
  return common::is_white_space(cp) || is_invisible_format_character(cp);
}

// The NFKC form of one code point on its own, without the dropped characters.
std::string normalized_code_point(char32_t cp) {
  std::array<UChar, 2> source{};
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source.data(), source_length, 2, static_cast<UChar32>(cp), error);
  (void)error;  // a scalar value decoded from valid UTF-8 always fits
  std::array<UChar, 64> result{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = unorm2_normalize(nfkc(), source.data(), source_length, result.data(),
                                          static_cast<int32_t>(result.size()), &status);
  if (U_FAILURE(status)) fatal("ICU NFKC normalisation of one character failed");
  std::string out;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(result.data(), i, length, c);
    if (!is_dropped_from_terms_text(static_cast<char32_t>(c))) {
      common::utf8::append(out, static_cast<char32_t>(c));
    }
  }
  return out;
}

// The code points that NFKC changes when they stand alone: exactly those
// whose NFKC quick check is "No" (a "Maybe" character, such as a combining
// voiced mark, only changes together with the character before it). Held
// as a bit table for the Basic Multilingual Plane and the set itself above.
class NfkcChanges {
 public:
  NfkcChanges() {
    UErrorCode status = U_ZERO_ERROR;
    set_ = std::make_unique<icu::UnicodeSet>(icu::UnicodeString(u"[:NFKC_QC=No:]"), status);
    if (U_FAILURE(status)) fatal("ICU NFKC quick-check set unavailable");
    set_->freeze();
    for (int32_t r = 0; r < set_->getRangeCount(); ++r) {
      const UChar32 from = set_->getRangeStart(r);
      const UChar32 to = std::min<UChar32>(set_->getRangeEnd(r), 0xFFFF);
      for (UChar32 c = from; c <= to; ++c) bmp_[static_cast<std::size_t>(c)] = true;
    }
  }
  bool changes(char32_t cp) const {
    return cp <= 0xFFFF ? bmp_[cp] : set_->contains(static_cast<UChar32>(cp));
  }

 private:
  std::unique_ptr<icu::UnicodeSet> set_;
  std::bitset<0x10000> bmp_;
};

const NfkcChanges& nfkc_changes() {
  static const NfkcChanges table;
  return table;
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace detail_terms_text

const NormalizedText::Span& NormalizedText::span_of(std::size_t position) const {
  auto it = std::upper_bound(spans_.begin(), spans_.end(), position,
                             [](std::size_t p, const Span& span) { return p < span.output; });
  return *(it - 1);
}

std::size_t NormalizedText::source_begin(std::size_t position) const {
  const Span& span = span_of(position);
  if (!span.copied) return span.source;
  std::size_t at = span.source + (position - span.output);
  while (at > span.source && common::utf8::is_continuation(static_cast<unsigned char>(text_[at]))) --at;
  return at;
}

std::size_t NormalizedText::source_end(std::size_t position) const {
  const std::size_t begin = source_begin(position);
  return begin + common::utf8::length_from_lead(static_cast<unsigned char>(text_[begin]));
}

bool NormalizedText::is_boundary(std::size_t position) const {
  if (position >= normalized.size()) return position == normalized.size();
  return !common::utf8::is_continuation(static_cast<unsigned char>(normalized[position]));
}

std::optional<NormalizedText> normalize_valid_terms_text(std::string_view text) {
  using namespace detail_terms_text;
  const NfkcChanges& changes = nfkc_changes();
  // The changed forms met in this text, each normalised once.
  std::unordered_map<char32_t, std::string> changed;
  NormalizedText view;
  view.text_ = text;
  view.normalized.reserve(text.size());
  // Characters copied unchanged are gathered into one run [run, at) and
  // appended together; the run's span extends the last span when that is a
  // copy ending right where the run begins.
  std::size_t run = 0;
  auto flush = [&](std::size_t at) {
    if (run == at) return;
    const auto output = static_cast<std::uint32_t>(view.normalized.size());
    const auto source = static_cast<std::uint32_t>(run);
    const bool extends = !view.spans_.empty() && view.spans_.back().copied &&
                         output - view.spans_.back().output == source - view.spans_.back().source;
    if (!extends) view.spans_.push_back(NormalizedText::Span{output, source, true});
    view.normalized.append(text.data() + run, at - run);
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (is_ascii_white_space(lead)) {
        flush(at);
        run = at + 1;
      }
      ++at;
      continue;
    }
    const std::size_t length = common::utf8::sequence_length(text, at);
    if (length == 0) return std::nullopt;
    const char32_t cp =
        common::utf8::decode_well_formed(reinterpret_cast<const unsigned char*>(text.data()) + at, length);
    if (!changes.changes(cp)) {
      if (is_dropped_from_terms_text(cp)) {
        flush(at);
        run = at + length;
      }
      at += length;
      continue;
    }
    flush(at);
    auto found = changed.find(cp);
    if (found == changed.end()) found = changed.emplace(cp, normalized_code_point(cp)).first;
    if (!found->second.empty()) {
      view.spans_.push_back(NormalizedText::Span{static_cast<std::uint32_t>(view.normalized.size()),
                                                 static_cast<std::uint32_t>(at), false});
      view.normalized += found->second;
    }
    at += length;
    run = at;
  }
  flush(at);
  return view;
}

NormalizedText normalize_terms_text(std::string_view text) {
  auto view = normalize_valid_terms_text(text);
  if (!view) fatal("terms text is not valid UTF-8");
  return std::move(*view);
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
  const std::string valid = common::to_utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) fatal("ICU NFKC normaliser unavailable");
  std::string composed;
  icu::StringByteSink<std::string> sink(&composed, static_cast<int32_t>(valid.size()));
  n->normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                   nullptr, status);
  if (U_FAILURE(status)) fatal("ICU NFKC normalisation failed");
  out.reserve(composed.size());
  for (std::size_t at = 0; at < composed.size();) {
    const std::size_t length = common::utf8::length_from_lead(static_cast<unsigned char>(composed[at]));
    if (!detail_terms_text::is_dropped_from_terms_text(common::utf8::decode_well_formed(
            reinterpret_cast<const unsigned char*>(composed.data()) + at, length))) {
      out.append(composed, at, length);
    }
    at += length;
  }
  return out;
}

std::string document_text_between(const NormalizedText& view, std::size_t from, std::size_t to) {
  if (!view.is_boundary(std::min(from, view.normalized.size())) ||
      !view.is_boundary(std::min(to, view.normalized.size()))) {
    fatal("terms text position off a character boundary");
  }
  to = std::min(to, view.normalized.size());
  if (from >= to) return {};
  const std::size_t begin = view.source_begin(from);
  const std::size_t end = view.source_end(to - 1);
  return std::string(common::trim_white_space(
      without_invisible_format_characters(view.text().substr(begin, end - begin))));
}

std::string without_invisible_format_characters(std::string_view text) {
  // Each of them is three bytes led by 0xE2 or 0xEF in UTF-8.
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if ((lead == 0xE2 || lead == 0xEF) && at + 3 <= text.size() &&
        common::utf8::sequence_length(text, at) == 3 &&
        detail_terms_text::is_invisible_format_character(
            common::utf8::decode_well_formed(reinterpret_cast<const unsigned char*>(text.data()) + at, 3))) {
      at += 3;
      continue;
    }
    out.push_back(text[at++]);
  }
  return out;
}

std::size_t normalized_position_from_source(const NormalizedText& view, std::size_t source_offset,
                                            std::size_t from, std::size_t to) {
  to = std::min(to, view.normalized.size());
  // The characters' document offsets grow with their positions.
  while (from < to) {
    const std::size_t middle = from + (to - from) / 2;
    if (view.source_begin(middle) >= source_offset) {
      to = middle;
    } else {
      from = middle + 1;
    }
  }
  return from;
}

std::size_t find_in_range(std::string_view normalized, std::string_view needle, std::size_t from,
                          std::size_t to) {
  to = std::min(to, normalized.size());
  if (from > to || needle.size() > to - from) return std::string_view::npos;
  if (needle.size() < 8) return normalized.substr(0, to).find(needle, from);
  // Labels often begin with a byte that is everywhere in Japanese text (the
  // lead byte of kana); skip through the text by the needle's last bytes.
  const auto begin = normalized.begin() + static_cast<std::ptrdiff_t>(from);
  const auto end = normalized.begin() + static_cast<std::ptrdiff_t>(to);
  const auto found =
      std::search(begin, end, std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  return found == end ? std::string_view::npos
                      : static_cast<std::size_t>(found - normalized.begin());
}

std::size_t find_last(std::string_view normalized, std::string_view needle) {
  if (needle.size() < 8) return normalized.rfind(needle);
  // As find_in_range, from the end: the text is searched backwards for the
  // reversed needle, skipping by its bytes instead of comparing it at every
  // position (a marker near the start of a long text is otherwise found last).
  const auto found = std::search(normalized.rbegin(), normalized.rend(),
                                 std::boyer_moore_horspool_searcher(needle.rbegin(), needle.rend()));
  if (found == normalized.rend()) return std::string_view::npos;
  return static_cast<std::size_t>(normalized.rend() - found) - needle.size();
}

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
