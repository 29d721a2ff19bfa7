#include "common/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace kiv::common {
namespace unicode_test {

// Invalid input and the U+FFFD count / result of the lossy conversion
// (maximal subparts, as in the Unicode standard's examples).
struct LossyCase {
  std::string bytes;
  std::string lossy;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Unicode, LossyConversionReplacesMaximalSubparts) {
  const LossyCase cases[] = {
      {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                // overlong
      {"\xE0\x80\xAF", R + R + R},        // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},        // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},                // truncated at the end
      {"\xF0\x9F\x98" "x", R + "x"},      // truncated before ASCII
      {"\xFF\xFE", R + R},
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
    const bool valid = c.bytes == c.lossy;
    EXPECT_EQ(is_valid_utf8(c.bytes), valid);
    EXPECT_EQ(decode_utf8(c.bytes).has_value(), valid);
    EXPECT_EQ(code_point_count(c.bytes), decode_utf8_lossy(c.bytes).size());
    EXPECT_EQ(encode_utf8(decode_utf8_lossy(c.bytes)), c.lossy);
  }
}

TEST(Unicode, DecodesAndCountsCodePoints) {
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\u20AC\U0001F600"));
  EXPECT_EQ(code_point_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(truncate_code_points("a\xC3\xA9\xE2\x82\xAC", 2), "a\xC3\xA9");
  EXPECT_EQ(truncate_code_points("ab", 5), "ab");

  std::string out;
  for (char32_t cp : {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    append_utf8(out, cp);
  }
  EXPECT_EQ(decode_utf8(out), std::u32string(U"\x7F\x80\u07FF\u0800\uFFFF\U00010000\U0010FFFF"));
  EXPECT_EQ(encode_utf8(std::u32string{0xD800, 0x110000}), R + R);
}

TEST(Unicode, WhiteSpaceIsExactlyTheUnicodeProperty) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                            0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t not_white[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x180E,
                                0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0xFEFF, 0x2FFF, 0x3001};
  for (char32_t cp : white) EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  for (char32_t cp : not_white) EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  int count = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) count += is_white_space(cp) ? 1 : 0;
  EXPECT_EQ(count, 25);
}

TEST(Unicode, TrimsWhiteSpace) {
  struct Case {
    std::string text, start, end, both;
  };
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";
  const std::string zwsp = "\xE2\x80\x8B";  // U+200B, not White_Space
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {ideographic + "x y" + nbsp, "x y" + nbsp, ideographic + "x y", "x y"},
      {zwsp + " x " + zwsp, zwsp + " x " + zwsp, zwsp + " x " + zwsp, zwsp + " x " + zwsp},
      {" \xFFx\xC2 ", "\xFFx\xC2 ", " \xFFx\xC2", "\xFFx\xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_white_space_start(c.text), c.start);
    EXPECT_EQ(trim_white_space_end(c.text), c.end);
    EXPECT_EQ(trim_white_space(c.text), c.both);
    EXPECT_EQ(is_blank(c.text), c.both.empty());
  }
}

TEST(Unicode, ControlCharacters) {
  for (unsigned cp : {0u, 9u, 10u, 31u, 127u, 128u, 159u}) EXPECT_TRUE(is_control(cp)) << cp;
  for (unsigned cp : {32u, 126u, 160u, 0x200Bu, 0xFFFDu}) EXPECT_FALSE(is_control(cp)) << cp;
  EXPECT_TRUE(contains_control("a\x1f"));
  EXPECT_TRUE(contains_control("a\xC2\x85"));  // U+0085, a C1 control
  EXPECT_FALSE(contains_control("a\xC3\xA9 b"));
  EXPECT_FALSE(contains_control("\x85"));  // a lone continuation byte is U+FFFD, not U+0085
}

TEST(Unicode, AsciiCaseFolding) {
  EXPECT_EQ(to_ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");  // É is not ASCII: unchanged
  EXPECT_EQ(to_ascii_upper("aBc-\xC3\xA9"), "ABC-\xC3\xA9");
  EXPECT_TRUE(equals_ignore_ascii_case("Unity.EXE", "unity.exe"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  EXPECT_EQ(compare_ignore_ascii_case("abc", "ABD"), -1);
  EXPECT_EQ(compare_ignore_ascii_case("ABC", "abc"), 0);
  EXPECT_EQ(compare_ignore_ascii_case("abcd", "ABC"), 1);
  EXPECT_EQ(compare_ignore_ascii_case("a", "\xC3\xA9"), -1);  // bytes compare unsigned
  EXPECT_TRUE(starts_with_ignore_ascii_case("HTTPS://x", "https://"));
  EXPECT_TRUE(ends_with_ignore_ascii_case("Setup.EXE", ".exe"));
  EXPECT_FALSE(ends_with_ignore_ascii_case("exe", ".exe"));
  EXPECT_TRUE(contains_ignore_ascii_case("My ALVR Server", "alvr"));
  EXPECT_FALSE(contains_ignore_ascii_case("My AL VR", "alvr"));
  EXPECT_TRUE(contains_ignore_ascii_case("x", ""));
}

TEST(Unicode, FullLowerCasingUsesContextAndMultiCharacterMappings) {
  EXPECT_EQ(to_lower_full("Cute DRESS"), "cute dress");
  // Final sigma: a capital sigma ending a word becomes U+03C2, inside one U+03C3.
  EXPECT_EQ(to_lower_full("\u039F\u0394\u039F\u03A3 \u03A3\u0391"),
            "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1");
  // U+0130 lower-cases to "i" followed by a combining dot above.
  EXPECT_EQ(to_lower_full("\u0130X"), "i\u0307x");
  // Fullwidth Latin letters have lower-case forms; kana and ideographs do not.
  EXPECT_EQ(to_lower_full("\uFF21\uFF22\u3000\u30C9\u30EC\u30B9\u670D"),
            "\uFF41\uFF42\u3000\u30C9\u30EC\u30B9\u670D");
  EXPECT_EQ(to_lower_full("A\xFF"), "a\uFFFD");
  EXPECT_EQ(to_lower_full(""), "");
}

// Both builds take letters and case from ICU; this table runs on each, so
// they answer alike (the C library's tables of the Linux build differed for
// thousands of code points: digits of other scripts counted as letters).
TEST(Unicode, LettersAndLowerCasingAreIcusOnEverySystem) {
  const std::pair<char32_t, bool> letters[] = {
      {U'A', true},        {U'z', true},        {U'1', false},       {U'_', false},      {U'\u00AA', true},
      {U'\u00E9', true},   {U'\u0345', false},   {U'\u0660', false},  {U'\u0966', false}, {U'\u2160', false},
      {U'\u3005', true},   {U'\u3042', true},   {U'\u30FC', true},   {U'\u4E00', true},  {U'\uFF10', false},
      {U'\uFF21', true},   {U'\u3000', false},  {U'\uFF01', false},  {U'\U0001F600', false},
      {U'\U00020000', true}, {U'\U0010FFFF', false}};
  for (const auto& [cp, letter] : letters) {
    EXPECT_EQ(is_letter(cp), letter) << std::hex << static_cast<std::uint32_t>(cp);
  }
  const std::pair<std::string, std::string> lowered[] = {
      {"SL\u0130MEVR.EXE", "sli\u0307mevr.exe"},
      // A sigma before ".exe" is not final: the full stop is case-ignorable
      // and a cased letter follows.
      {"\u03A3\u03A3.exe", "\u03C3\u03C3.exe"},
      {"\u03A3\u03A3", "\u03C3\u03C2"},
      {"\u01C5", "\u01C6"},    // title-case DŽ
      {"\u2126\u212A", "\u03C9k"},  // Ohm and Kelvin signs
      {"\u1E9E", "\u00DF"},    // capital sharp s
      {"\u216B", "\u217B"},    // Roman numeral twelve
      {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},
      {"\u30EB\u30DF\u30CA", "\u30EB\u30DF\u30CA"},
  };
  for (const auto& [text, lower] : lowered) EXPECT_EQ(to_lower_full(text), lower) << text;
}

TEST(Unicode, WordEqualityTrimsAndFoldsOnlyAscii) {
  EXPECT_TRUE(text_equals_word_ignoring_ascii_case(" ADULT\n", "adult"));
  EXPECT_FALSE(text_equals_word_ignoring_ascii_case("adults", "adult"));
  EXPECT_FALSE(text_equals_word_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä against ä
  EXPECT_TRUE(text_equals_word_ignoring_ascii_case("\xC3\xA4", "\xC3\xA4"));
}

TEST(Unicode, Utf16ConversionReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  const char16_t lone_high[] = {u'x', 0xD83D, u'y'};
  EXPECT_EQ(utf16_to_utf8_lossy({lone_high, 3}), "x\xEF\xBF\xBDy");
  const char16_t reversed[] = {0xDE00, 0xD83D};
  EXPECT_EQ(utf16_to_utf8_lossy({reversed, 2}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80"), u"a\U0001F600");
}

}  // namespace
}  // namespace kiv::common
