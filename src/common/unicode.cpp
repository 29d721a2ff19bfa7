#include "common/unicode.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#ifndef _WIN32
#include <locale.h>
#include <wctype.h>
#endif

#include "common/result.hpp"

#include <cstdint>

namespace kiv::common {
namespace {

struct Step {
  char32_t cp;       // the code point, or U+FFFD for an invalid sequence
  std::size_t size;  // bytes consumed (the maximal subpart when invalid)
  bool valid;
};

// Decodes one character at `pos` (pos < bytes.size()). The accepted byte
// ranges are those of the Unicode well-formed UTF-8 table, so an invalid
// sequence consumes exactly its maximal subpart: the longest prefix that
// could still have begun a well-formed sequence, and at least one byte.
Step decode_step(std::string_view bytes, std::size_t pos) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t b0 = at(pos);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }

  std::size_t size = 1;
  for (std::size_t k = 0; k < need; ++k) {
    std::size_t i = pos + size;
    if (i >= bytes.size()) return {kReplacementCharacter, size, false};
    std::uint8_t b = at(i);
    std::uint8_t min = k == 0 ? lo : 0x80;
    std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacementCharacter, size, false};
    cp = (cp << 6) | (b & 0x3F);
    ++size;
  }
  return {cp, size, true};
}

// Decodes the last character of `bytes` when it is valid, for trimming from
// the end. Returns size 0 when the tail is not a valid character.
Step decode_last(std::string_view bytes) {
  std::size_t n = bytes.size();
  for (std::size_t len = 1; len <= 4 && len <= n; ++len) {
    auto b = static_cast<std::uint8_t>(bytes[n - len]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    Step s = decode_step(bytes, n - len);
    if (s.valid && s.size == len) return s;
    break;
  }
  return {kReplacementCharacter, 0, false};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Step s = decode_step(bytes, pos);
    if (!s.valid) return false;
    pos += s.size;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    Step s = decode_step(bytes, pos);
    if (!s.valid) return std::nullopt;
    out.push_back(s.cp);
    pos += s.size;
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    Step s = decode_step(bytes, pos);
    out.push_back(s.cp);
    pos += s.size;
  }
  return out;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid stretches are copied whole, each as it ends.
  std::size_t kept_from = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Step s = decode_step(bytes, pos);
    if (!s.valid) {
      out.append(bytes.substr(kept_from, pos - kept_from));
      append_utf8(out, kReplacementCharacter);
      kept_from = pos + s.size;
    }
    pos += s.size;
  }
  out.append(bytes.substr(kept_from));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

std::size_t code_point_count(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < bytes.size(); ++count) pos += decode_step(bytes, pos).size;
  return count;
}

std::string_view truncate_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_code_points && pos < text.size(); ++n) {
    pos += decode_step(text, pos).size;
  }
  return text.substr(0, pos);
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space_start(std::string_view text) {
  while (!text.empty()) {
    Step s = decode_step(text, 0);
    if (!s.valid || !is_white_space(s.cp)) break;
    text.remove_prefix(s.size);
  }
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (!text.empty()) {
    Step s = decode_last(text);
    if (s.size == 0 || !is_white_space(s.cp)) break;
    text.remove_suffix(s.size);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

bool is_blank(std::string_view text) { return trim_white_space_start(text).empty(); }

bool is_control(char32_t cp) { return cp <= 31 || (cp >= 127 && cp <= 159); }

bool contains_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Step s = decode_step(text, pos);
    if (s.valid && is_control(s.cp)) return true;
    pos += s.size;
  }
  return false;
}

char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char to_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_upper(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  }
  return true;
}

int compare_ignore_ascii_case(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(to_ascii_lower(a[i]));
    auto y = static_cast<unsigned char>(to_ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool contains_ignore_ascii_case(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (equals_ignore_ascii_case(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool contains_lowered_ascii(std::string_view text, std::string_view lowered_needle) {
  if (lowered_needle.size() > text.size()) return false;
  const std::size_t last = text.size() - lowered_needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    std::size_t k = 0;
    while (k < lowered_needle.size() && to_ascii_lower(text[i + k]) == lowered_needle[k]) ++k;
    if (k == lowered_needle.size()) return true;
  }
  return false;
}

bool text_equals_word_ignoring_ascii_case(std::string_view text, std::string_view word) {
  return equals_ignore_ascii_case(trim_white_space(text), word);
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else {
      // append_utf8 writes a lone surrogate as U+FFFD.
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8_lossy(text)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

#ifdef _WIN32

// Windows has no C.UTF-8 locale; ICU's simple case mapping is the same
// per-code-point lower-casing.
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8_lossy(text)) append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
  return out;
}

bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) != 0; }

#else

namespace detail_unicode {

locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) fatal("the C.UTF-8 locale is not available");
    return l;
  }();
  return loc;
}

}  // namespace detail_unicode

bool is_letter(char32_t cp) { return iswalpha_l(static_cast<wint_t>(cp), detail_unicode::utf8_locale()) != 0; }

std::string to_lower(std::string_view text) {
  const locale_t loc = detail_unicode::utf8_locale();
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8_lossy(text)) {
    append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
  }
  return out;
}

#endif

std::string to_lower_full(std::string_view text) {
  // ASCII text lower-cases to ASCII in every mapping; most names are ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return to_ascii_lower(text);
  }
  const std::u16string source = utf8_to_utf16(text);
  if (source.empty()) return {};
  // Lower-casing can lengthen a text (U+0130 becomes two code units), so
  // measure first when the first guess is too small.
  std::u16string lowered(source.size() + source.size() / 4 + 8, u'\0');
  for (int round = 0; round < 2; ++round) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(),
                     static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) fatal("u_strToLower failed on valid UTF-16");
    lowered.resize(static_cast<std::size_t>(length));
    return utf16_to_utf8_lossy(lowered);
  }
  fatal("u_strToLower kept asking for more room");
}

}  // namespace kiv::common
