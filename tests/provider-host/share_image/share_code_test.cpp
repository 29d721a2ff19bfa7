/*
 * Checks a share code from text to DataMatrix symbol and back. A code is normalised, encoded into
 * a 12 x 26 matrix of modules, and that matrix is read in two independent ways: drawn as an image
 * for a general DataMatrix library, and passed module by module to decode_sampled_share_matrix.
 * Both must give the prefix "KI1:" followed by the normalised code. The remaining tests cover
 * refused codes, a blank and a damaged matrix, and symbol text with a wrong prefix or length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include "provider-host/share_image/datamatrix_reader.hpp"
#else
// Has to stand before the ZXing include, as a macro only affects headers read after it.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif

#include "provider-host/share_image/share_code.hpp"
#include "provider-host/share_image/share_code_reader.hpp"

namespace share_code_test {

using kiv::provider_host::encode_share_code_symbol;
using kiv::provider_host::normalize_share_code;
using kiv::provider_host::ShareCodeSymbol;
using kiv::provider_host::ShareImageFailure;

// The symbol drawn clean (4 pixels a module, 4-module quiet zone) and read
// by a DataMatrix library's own reader, as any phone reader would read it:
// zxing-cpp, or libdmtx in the Windows build, which has no zxing-cpp.
std::string read_with_library(const ShareCodeSymbol& symbol) {
  const int scale = 4;
  const int quiet = 4;
  const int width = (symbol.width + 2 * quiet) * scale;
  const int height = (symbol.height + 2 * quiet) * scale;
  // Starts all white, so only dark modules need painting and the quiet zone is left as it is. A 12
  // x 26 symbol gives (26 + 8) * 4 = 136 by (12 + 8) * 4 = 80 pixels.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width * height), 255);
  for (int row = 0; row < symbol.height; ++row) {
    for (int column = 0; column < symbol.width; ++column) {
      if (!symbol.at(row, column)) continue;
      for (int y = 0; y < scale; ++y) {
        for (int x = 0; x < scale; ++x) {
          image[static_cast<std::size_t>(((row + quiet) * scale + y) * width + (column + quiet) * scale + x)] = 0;
        }
      }
    }
  }
#ifdef _WIN32
  const auto texts = kiv::provider_host::read_datamatrix_with_libdmtx({image.data(), width, height, width},
                                                                      kiv::provider_host::DataMatrixScan::Search);
  // Exactly one text counts as a read; none, or several, is reported as unreadable.
  return texts.size() == 1 ? texts[0] : "<unreadable>";
#else
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
  auto result = ZXing::ReadBarcode(ZXing::ImageView(image.data(), width, height, ZXing::ImageFormat::Lum), hints);
  if (!result.isValid()) return "<unreadable>";
  EXPECT_EQ(result.symbologyIdentifier().substr(0, 2), "]d");
  // Takes the raw bytes rather than the decoded text, so no character-set conversion can affect
  // the comparison.
  return std::string(result.bytes().begin(), result.bytes().end());
#endif
}

TEST(ShareCode, NormalisesLowerCaseAndRefusesEverythingElse) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // The inputs ending in '-' and in the byte C3 have the right length of 12, so only the check of
  // each character can refuse them.
  const std::vector<Case> cases = {
      {"0123456789ab", "0123456789AB"},
      {"zyxwvtsrqpnm", "ZYXWVTSRQPNM"},
      {"0123456789AI", std::nullopt},   // I is not a digit of the alphabet
      {"0123456789AL", std::nullopt},
      {"0123456789AO", std::nullopt},
      {"0123456789AU", std::nullopt},
      {"0123456789A", std::nullopt},    // 11 characters
      {"0123456789ABC", std::nullopt},  // 13 characters
      {"0123456789A-", std::nullopt},
      {"0123456789A\xC3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_share_code(c.input), c.expected) << c.input;
  }
}

TEST(ShareCode, SymbolIsTwelveByTwentySixAndReadsBackThroughTheLibrary) {
  // Digit runs exercise the digit-pair codewords and leave room for pads;
  // letters fill all 16 data codewords.
  const std::vector<std::string> codes = {"0123456789AB", "ABCDEFGHJKMN", "ZZZZZZZZZZZZ", "00000000000X",
                                          "a0b1c2d3e4f5"};
  for (const std::string& code : codes) {
    auto symbol = encode_share_code_symbol(code);
    ASSERT_TRUE(symbol) << code;
    EXPECT_EQ(symbol->height, 12);
    EXPECT_EQ(symbol->width, 26);
    // The prefix and code make 16 characters. With digit pairs "KI1:0123456789AB" needs 4 + 5 + 2
    // = 11 codewords and leaves 5 pads. The lower-case code must come back in upper case.
    const std::string expected = "KI1:" + *normalize_share_code(code);
    EXPECT_EQ(read_with_library(*symbol), expected);
    EXPECT_EQ(kiv::provider_host::decode_sampled_share_matrix(*symbol), expected);
    // Finder: solid left column and bottom row; timing along the top and right.
    for (int row = 0; row < 12; ++row) EXPECT_TRUE(symbol->at(row, 0));
    for (int column = 0; column < 26; ++column) {
      EXPECT_TRUE(symbol->at(11, column));
      EXPECT_EQ(symbol->at(0, column), column % 2 == 0);
    }
  }
}

TEST(ShareCode, InvalidCodesAreRefusedAndDamagedMatricesDoNotDecode) {
  auto refused = encode_share_code_symbol("0123456789AI");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ShareImageFailure::CodeInvalid);

  auto symbol = encode_share_code_symbol("0123456789AB");
  ASSERT_TRUE(symbol);
  ShareCodeSymbol blank;
  EXPECT_FALSE(kiv::provider_host::decode_sampled_share_matrix(blank));
  // A few flipped modules are corrected by the error-correction codewords.
  ShareCodeSymbol damaged = *symbol;
  // Modules are stored row by row, so this is row 2, column 5. A 12 x 26 symbol has 10 * 24 = 240
  // inner modules, or 30 codewords, 14 of them for error correction, which can repair 7 wrong
  // ones; two flipped modules spoil at most two.
  damaged.dark[2 * 26 + 5] = !damaged.dark[2 * 26 + 5];
  damaged.dark[6 * 26 + 14] = !damaged.dark[6 * 26 + 14];
  EXPECT_EQ(kiv::provider_host::decode_sampled_share_matrix(damaged), "KI1:0123456789AB");
}

TEST(ShareCode, SymbolTextMustCarryThePrefixAndAValidCode) {
  // Lower case after the prefix is accepted and normalised.
  EXPECT_EQ(kiv::provider_host::share_code_from_symbol_text("KI1:0123456789ab"), "0123456789AB");
  EXPECT_FALSE(kiv::provider_host::share_code_from_symbol_text("KI2:0123456789AB"));
  EXPECT_FALSE(kiv::provider_host::share_code_from_symbol_text("KI1:0123456789ABC"));
  EXPECT_FALSE(kiv::provider_host::share_code_from_symbol_text("0123456789AB"));
}

}  // namespace share_code_test
