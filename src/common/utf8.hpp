// The one UTF-8 codec of the system: the length of a well-formed sequence,
// its code point (with the replacement of ill-formed bytes), and the bytes of
// a code point. Every reader of text uses it: the strict JSON reader, the
// Unicode helpers (common/unicode.hpp) and the terms text scanner. It is
// inline because those loops run over whole documents.
//
// Well-formed means the Unicode table of well-formed byte sequences: no
// overlong forms, no encoded surrogates (U+D800-U+DFFF), nothing above
// U+10FFFF, no stray or missing continuation bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::common::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

inline constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length (1 to 4) of the well-formed sequence that starts at `p`
// (p < end), or 0 when the bytes there are not one.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const auto avail = static_cast<std::size_t>(end - p);
  if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;  // no overlong forms
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) && is_continuation(p[3]) ? 4 : 0;
  }
  // ASCII is tested last: the callers in hot loops pass only non-ASCII bytes.
  return c < 0x80 ? 1 : 0;
}

inline std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto* base = reinterpret_cast<const unsigned char*>(text.data());
  return sequence_length(base + at, base + text.size());
}

// The length of the sequence that `lead` starts in text known to be
// well-formed.
inline constexpr std::size_t length_from_lead(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The code point of a well-formed sequence of `length` bytes at `p`.
inline char32_t decode_well_formed(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

struct Decoded {
  char32_t code_point;  // U+FFFD for an ill-formed sequence
  std::size_t size;     // bytes consumed: the sequence, or the maximal subpart
  bool valid;
};

// The character at `at` (at < text.size()). An ill-formed sequence consumes
// exactly its maximal subpart: the longest prefix that could still have begun
// a well-formed sequence, and at least one byte (the Unicode recommended
// practice for U+FFFD substitution).
inline Decoded decode(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t avail = text.size() - at;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t size = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (size >= avail) return {kReplacement, size, false};
    const unsigned char b = p[size];
    if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) return {kReplacement, size, false};
    cp = (cp << 6) | (b & 0x3F);
    ++size;
  }
  return {cp, size, true};
}

// Appends the bytes of `cp`; a surrogate or a value above U+10FFFF is written
// as U+FFFD.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x800) {
    const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

}  // namespace kiv::common::utf8
