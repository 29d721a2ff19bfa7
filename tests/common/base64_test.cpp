/*
 * Checks the unpadded URL form and the padded standard form of base64 against fixed vectors,
 * refused texts and round trips. Encoders take raw bytes. Decoders return an optional string, so a
 * refused text is nullopt while an empty text decodes to an empty string.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kiv::common {
namespace base64_test {

struct EncodeCase {
  // A std::string keeps its own length, so the case of three zero bytes stays three bytes long.
  std::string bytes;
  const char* url;
  const char* standard;
};

// For example, fb ff splits into the six-bit groups 62, 63 and 60, the last filled with two zero
// bits, which gives "-_8" or "+/8=".
TEST(Base64, EncodesBothAlphabets) {
  const EncodeCase cases[] = {
      {"", "", ""},
      {"a", "YQ", "YQ=="},
      {"ab", "YWI", "YWI="},
      {"abc", "YWJj", "YWJj"},
      {"abcd", "YWJjZA", "YWJjZA=="},
      {"\xfb\xff", "-_8", "+/8="},
      {std::string("\x00\x00\x00", 3), "AAAA", "AAAA"},
      {"\xfb\xef\xbe\xff", "----_w", "++++/w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(encode_base64url_unpadded(c.bytes), c.url);
    EXPECT_EQ(encode_base64_standard_padded(c.bytes), c.standard);
    EXPECT_EQ(decode_base64url_unpadded(c.url), c.bytes);
    EXPECT_EQ(decode_base64_standard_padded(c.standard), c.bytes);
  }
}

TEST(Base64, UrlDecodeIsStrict) {
  // Outside the alphabet, padding, white space, a dangling character, and
  // non-zero leftover bits ("YR" would also mean "a").
  const char* refused[] = {"YR", "A", "YQ==", "YW Jj", "+/8", "YWJj\n", "YWJjZ", "YQ=", "Y\xc3\xa9"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64url_unpadded(text), std::nullopt);
  }
  EXPECT_EQ(decode_base64url_unpadded(""), std::string());
}

TEST(Base64, StandardDecodeIsStrict) {
  const char* refused[] = {"YQ", "YQ=", "YR==", "YQ===", "Y===", "====", "-_8=", "YW=j", "YW Jj", "YWJj===="};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64_standard_padded(text), std::nullopt);
  }
  EXPECT_EQ(decode_base64_standard_padded(""), std::string());
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const std::string url = encode_base64url_unpadded(bytes);
    ASSERT_EQ(url.find('='), std::string::npos);
    ASSERT_EQ(decode_base64url_unpadded(url), bytes) << "length " << i;
    ASSERT_EQ(decode_base64_standard_padded(encode_base64_standard_padded(bytes)), bytes) << "length " << i;
    // The byte is added after the checks, so pass i tests length i. As 37 is odd, 256 passes in a
    // row yield every byte value.
    bytes.push_back(static_cast<char>(i * 37 + 11));
  }
}

}  // namespace
}  // namespace kiv::common
