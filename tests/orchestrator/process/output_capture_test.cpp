/*
 * Checks the bounded capture of output and the conversion of its bytes to valid UTF-8. The capture
 * cuts at a byte count, which may fall inside a character, so its text needs the lossy conversion
 * that is tested first. The truncation mark follows the kept bytes and does not count towards the
 * limit.
 */
#include "orchestrator/process/output_capture.hpp"

#include <gtest/gtest.h>

#include "common/unicode.hpp"

namespace kiv::orchestrator {
namespace output_capture_test {

TEST(OutputCaptureText, ReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in;
    std::string out;
  };
  // U+FFFD, the replacement character, as UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFFz", "a" + r + "z"},
      {"\xC3", r},                       // cut after the lead byte
      {"\xE2\x82", r},                   // cut inside a three-byte sequence: one replacement
      {"\xE2\x82z", r + "z"},
      {"\xC0\xAF", r + r},               // overlong lead bytes are invalid on their own
      {"\xED\xA0\x80", r + r + r},       // surrogates
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& c : cases) EXPECT_EQ(common::to_utf8_lossy(c.in), c.out);
}

TEST(OutputCapture, KeepsTheLimitAndMarksTheSurplus) {
  // The limit spans appends: the first fills it, so the second adds nothing but the mark.
  OutputCapture four(4);
  four.append("0123");
  four.append("456789");
  EXPECT_TRUE(four.truncated());
  EXPECT_EQ(four.text(), "0123\n...[truncated]");

  OutputCapture exact(10);
  exact.append("0123456789");
  EXPECT_FALSE(exact.truncated());
  EXPECT_EQ(exact.text(), "0123456789");

  OutputCapture none(0);
  // A full capture is not a truncated one: with limit 0 the mark waits for the first dropped byte.
  EXPECT_EQ(none.text(), "");
  none.append("x");
  EXPECT_EQ(none.text(), "\n...[truncated]");

  // Three bytes keep a, b and the lead byte C3, which alone becomes one replacement character.
  OutputCapture cut(3);
  cut.append("ab\xC3\xA9");
  EXPECT_EQ(cut.text(), "ab\xEF\xBF\xBD\n...[truncated]");
}

}  // namespace
}  // namespace kiv::orchestrator
