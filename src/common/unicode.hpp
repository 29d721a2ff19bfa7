// UTF-8 and Unicode helpers for the text rules the system applies: validity,
// code-point counts, lossy conversion, white-space trimming, control
// characters, letters, lower-casing and ASCII case folding. The byte-level
// codec is common/utf8.hpp.
//
// UTF-8 here is the strict form: no overlong encodings, no surrogates
// (U+D800-U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::common {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

bool is_valid_utf8(std::string_view bytes);

// The code points of a valid UTF-8 text, or nullopt when it is not valid.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// The code points of any byte string: each invalid sequence becomes one
// U+FFFD per maximal subpart (the WHATWG / Unicode recommended practice).
std::u32string decode_utf8_lossy(std::string_view bytes);

// The UTF-8 text of `bytes` with each maximal invalid subpart replaced by
// U+FFFD. Valid text comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of `cp`; a surrogate or a value above U+10FFFF
// is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view code_points);

// The number of code points (Unicode scalar values) of a text; an invalid
// sequence counts as the one U+FFFD it would become.
std::size_t code_point_count(std::string_view bytes);

// The first `max_code_points` code points of a valid UTF-8 text (the whole
// text when it is shorter). Never cuts a multi-byte character.
std::string_view truncate_code_points(std::string_view text, std::size_t max_code_points);

// The Unicode White_Space property: U+0009-000D, 0020, 0085, 00A0, 1680,
// 2000-200A, 2028, 2029, 202F, 205F, 3000.
bool is_white_space(char32_t cp);

// `text` without leading / trailing / both White_Space characters. Bytes that
// are not valid UTF-8 stop the trimming and are kept.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Whether every code point of `text` is White_Space (true for an empty text).
bool is_blank(std::string_view text);

// A control character: code points 0-31 and 127-159 (C0, DEL and C1).
bool is_control(char32_t cp);
// Whether a text contains a control character (invalid UTF-8 is decoded
// lossily, so it does not hide a C1 control).
bool contains_control(std::string_view text);

// Whether `cp` is a letter: general category L (ICU's, on every system).
bool is_letter(char32_t cp);
// Full Unicode lower-casing (ICU, root locale), the one lower-casing of the
// system: the multi-character and context-dependent mappings included (final
// sigma, U+0130 to "i" plus a combining dot). Invalid UTF-8 becomes U+FFFD.
std::string to_lower_full(std::string_view text);

// ASCII-only case folding: only the letters A-Z and a-z change, every other
// byte (including all of non-ASCII UTF-8) is kept as it is.
char to_ascii_lower(char c);
char to_ascii_upper(char c);
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
// Negative, zero or positive, comparing the ASCII-lower-cased bytes.
int compare_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);
bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix);
bool contains_ignore_ascii_case(std::string_view text, std::string_view needle);
// The same for a needle that is already ASCII-lower-cased: only the ASCII
// letters of `text` are lower-cased (one needle against many texts).
bool contains_lowered_ascii(std::string_view text, std::string_view lowered_needle);

// Whether `text`, trimmed of White_Space at both ends, is `word` when only
// ASCII letters are compared without regard to case (same length in bytes;
// every other character must match exactly).
bool text_equals_word_ignoring_ascii_case(std::string_view text, std::string_view word);

// Whether every surrogate of `units` is part of a pair.
bool is_valid_utf16(std::u16string_view units);

// UTF-16 code units to UTF-8, unit by unit: a surrogate pair becomes its
// code point, every unpaired surrogate becomes U+FFFD. Never fails.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// The UTF-16 code units of a text (invalid UTF-8 is decoded lossily first).
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace kiv::common
