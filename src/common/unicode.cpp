#include "common/unicode.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "common/result.hpp"
#include "common/utf8.hpp"

#include <cstdint>

namespace kiv::common {
namespace {

// Decodes the last character of `bytes` when it is valid, for trimming from
// the end. Returns size 0 when the tail is not a valid character.
utf8::Decoded decode_last(std::string_view bytes) {
  std::size_t n = bytes.size();
  for (std::size_t len = 1; len <= 4 && len <= n; ++len) {
    if (utf8::is_continuation(static_cast<unsigned char>(bytes[n - len]))) continue;  // look further back
    const utf8::Decoded s = utf8::decode(bytes, n - len);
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
    const std::size_t n = utf8::sequence_length(bytes, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const utf8::Decoded s = utf8::decode(bytes, pos);
    if (!s.valid) return std::nullopt;
    out.push_back(s.code_point);
    pos += s.size;
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const utf8::Decoded s = utf8::decode(bytes, pos);
    out.push_back(s.code_point);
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
    const utf8::Decoded s = utf8::decode(bytes, pos);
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

void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

std::size_t code_point_count(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < bytes.size(); ++count) pos += utf8::decode(bytes, pos).size;
  return count;
}

std::string_view truncate_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_code_points && pos < text.size(); ++n) {
    pos += utf8::decode(text, pos).size;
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
    const utf8::Decoded s = utf8::decode(text, 0);
    if (!s.valid || !is_white_space(s.code_point)) break;
    text.remove_prefix(s.size);
  }
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (!text.empty()) {
    const utf8::Decoded s = decode_last(text);
    if (s.size == 0 || !is_white_space(s.code_point)) break;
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
    const utf8::Decoded s = utf8::decode(text, pos);
    if (s.valid && is_control(s.code_point)) return true;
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

bool is_valid_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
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

// Letters and case come from ICU on every system, so that both builds answer
// alike (the C library's tables differ from system to system).
bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) != 0; }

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
