// Share codes and their DataMatrix symbol.
//
// A share code is 12 Crockford base32 digits in upper case. A share image
// carries the text "KI1:" followed by the code in a DataMatrix ECC 200
// symbol of the one rectangular size 12 rows by 26 columns (one 10 x 24 data
// region: 16 data and 14 error-correction codewords). The encoder here makes
// exactly that size; general encoders pick the size themselves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kShareCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view kShareSymbolPrefix = "KI1:";
inline constexpr std::size_t kShareCodeLength = 12;
inline constexpr int kShareSymbolRows = 12;
inline constexpr int kShareSymbolColumns = 26;

// The code with ASCII lower-case letters turned to upper case, when it is
// then exactly 12 characters of the alphabet; none otherwise.
std::optional<std::string> normalize_share_code(std::string_view text);

// The module matrix of a symbol, row by row; true is a dark module.
struct ShareCodeSymbol {
  int width = kShareSymbolColumns;
  int height = kShareSymbolRows;
  std::array<bool, kShareSymbolRows * kShareSymbolColumns> dark{};

  bool at(int row, int column) const { return dark[static_cast<std::size_t>(row * width + column)]; }
};

// The 12 x 26 symbol of "KI1:" and the normalised code; CodeInvalid when the
// code does not normalise.
ShareResult<ShareCodeSymbol> encode_share_code_symbol(std::string_view code);

// The 12 x 26 ECC 200 symbol of arbitrary ASCII text (at most 16 data
// codewords after encodation); none when it does not fit.
std::optional<ShareCodeSymbol> encode_datamatrix_12x26(std::string_view text);

}  // namespace kiv::provider_host
