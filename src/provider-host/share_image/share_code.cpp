/*
 * Turns short ASCII text into a 12 x 26 DataMatrix module matrix, with a stricter entry point that
 * validates a share code and adds its prefix. Text becomes data codewords, which are padded to 16
 * and followed by 14 Reed-Solomon codewords. RegionPlacement then says which bit of which codeword
 * each of the 10 x 24 inner modules shows, and a border of finder and timing modules goes around
 * them. The field tables and the placement do not depend on the text, so each is built once on
 * first use and shared read-only.
 */
#include "provider-host/share_image/share_code.hpp"

#include <vector>

namespace kiv::provider_host {

namespace detail_share_code {

constexpr int kDataCodewords = 16;
constexpr int kEccCodewords = 14;
// The region has 10 * 24 = 240 modules, exactly the 30 codewords of 8 bits.
constexpr int kRegionRows = 10;
constexpr int kRegionColumns = 24;

// GF(256) with the DataMatrix field polynomial x^8 + x^5 + x^3 + x^2 + 1.
struct GaloisField {
  std::array<int, 256> exp{};
  std::array<int, 256> log{};
  GaloisField() {
    int value = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<std::size_t>(i)] = value;
      log[static_cast<std::size_t>(value)] = i;
      value <<= 1;
      // Reduces by the field polynomial once the value leaves 8 bits: 128 doubles to 256, and 256
      // ^ 0x12D = 45, so exp[8] is 45.
      if (value >= 256) value ^= 0x12D;
    }
    exp[255] = exp[0];
  }
  int multiply(int a, int b) const {
    // Zero has no logarithm; log[0] is just the initial 0 and must not be used.
    if (a == 0 || b == 0) return 0;
    // Multiplies by adding logarithms, which repeat every 255: 2 * 128 has logarithms 1 + 7 = 8
    // and gives 45.
    return exp[static_cast<std::size_t>((log[static_cast<std::size_t>(a)] + log[static_cast<std::size_t>(b)]) % 255)];
  }
};

const GaloisField& galois_field() {
  static const GaloisField field;
  return field;
}

// ASCII encodation: a pair of digits is one codeword (130 + value), any other
// character below 128 is its code plus one.
std::optional<std::vector<int>> ascii_codewords(std::string_view text) {
  std::vector<int> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 128) return std::nullopt;
    // Digits pair from the left, so "123" gives 142 and then 52 for the lone 3.
    if (c >= '0' && c <= '9' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      out.push_back(130 + (c - '0') * 10 + (text[i + 1] - '0'));
      ++i;
    } else {
      out.push_back(c + 1);
    }
  }
  return out;
}

// Pads to the symbol's capacity: 129 first, then the 253-state randomised pad.
void pad_codewords(std::vector<int>& codewords) {
  bool first = true;
  while (static_cast<int>(codewords.size()) < kDataCodewords) {
    if (first) {
      codewords.push_back(129);
      first = false;
      continue;
    }
    // The pad depends on the 1-based position of the codeword about to be added. Position 3 gives
    // 149 * 3 % 253 + 1 = 195, and 129 + 195 = 324 wraps to 70.
    int position = static_cast<int>(codewords.size()) + 1;
    int pseudo = ((149 * position) % 253) + 1;
    int value = 129 + pseudo;
    if (value > 254) value -= 254;
    codewords.push_back(value);
  }
}

// The 14 Reed-Solomon codewords: the remainder of data * x^14 divided by the
// generator (x - a^1) ... (x - a^14).
std::vector<int> reed_solomon(const std::vector<int>& data) {
  const GaloisField& gf = galois_field();
  std::vector<int> generator{1};
  for (int i = 1; i <= kEccCodewords; ++i) {
    std::vector<int> next(generator.size() + 1, 0);
    int root = gf.exp[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < generator.size(); ++j) {
      // Multiplies the generator by (x - root); in this field subtraction is XOR, so no signs
      // appear. The result grows by one coefficient a round, to 15.
      next[j] ^= generator[j];
      next[j + 1] ^= gf.multiply(generator[j], root);
    }
    generator = std::move(next);
  }
  // generator[0] is the leading coefficient (1), then descending powers.
  std::vector<int> remainder(kEccCodewords, 0);
  for (int value : data) {
    // One step of long division with the remainder as a shift register, highest power first. The
    // leading term cancels because generator[0] is 1, so only the 14 lower coefficients are
    // applied.
    int factor = value ^ remainder[0];
    for (int j = 0; j + 1 < kEccCodewords; ++j) {
      remainder[static_cast<std::size_t>(j)] =
          remainder[static_cast<std::size_t>(j + 1)] ^ gf.multiply(factor, generator[static_cast<std::size_t>(j + 1)]);
    }
    remainder[kEccCodewords - 1] = gf.multiply(factor, generator[kEccCodewords]);
  }
  return remainder;
}

// The standard module placement of ECC 200 over one data region. Each cell
// holds codeword * 10 + bit (bit 1 is the most significant), 1 for the fixed
// dark corner fill, 0 for a light one.
class RegionPlacement {
 public:
  // Cells start at -1, meaning not placed yet; place relies on this to avoid covering a module
  // twice.
  RegionPlacement() : cells_(static_cast<std::size_t>(kRegionRows * kRegionColumns), -1) { place(); }
  int cell(int row, int column) const { return cells_[static_cast<std::size_t>(row * kRegionColumns + column)]; }

 private:
  static constexpr int nrow = kRegionRows;
  static constexpr int ncol = kRegionColumns;
  std::vector<int> cells_;

  int& at(int row, int column) { return cells_[static_cast<std::size_t>(row * ncol + column)]; }
  // Stores one bit's position, wrapping modules that fall off the top or left to the opposite side
  // with the shift the standard prescribes. Here a row wrap moves the column by 4 - 14 % 8 = -2,
  // so (-2, 2) lands on (8, 0). The row goes first, as its shift may push the column below zero.
  void module(int row, int column, int chr, int bit) {
    if (row < 0) {
      row += nrow;
      column += 4 - ((nrow + 4) % 8);
    }
    if (column < 0) {
      column += ncol;
      row += 4 - ((ncol + 4) % 8);
    }
    // Codeword 3, bit 8 is stored as 38. Codewords count from 1, so the smallest value is 11 and
    // cannot be confused with the fill values 0 and 1.
    at(row, column) = 10 * chr + bit;
  }
  // The usual shape of a codeword: rows of two, three and three modules, with (row, column) as the
  // lower right one, which holds bit 8.
  void utah(int row, int column, int chr) {
    module(row - 2, column - 2, chr, 1);
    module(row - 2, column - 1, chr, 2);
    module(row - 1, column - 2, chr, 3);
    module(row - 1, column - 1, chr, 4);
    module(row - 1, column, chr, 5);
    module(row, column - 2, chr, 6);
    module(row, column - 1, chr, 7);
    module(row, column, chr, 8);
  }
  // The corner shapes replace the usual one where a codeword is split between corners of the
  // region; place picks them by the sweep position and the region's size.
  void corner1(int chr) {
    module(nrow - 1, 0, chr, 1);
    module(nrow - 1, 1, chr, 2);
    module(nrow - 1, 2, chr, 3);
    module(0, ncol - 2, chr, 4);
    module(0, ncol - 1, chr, 5);
    module(1, ncol - 1, chr, 6);
    module(2, ncol - 1, chr, 7);
    module(3, ncol - 1, chr, 8);
  }
  void corner2(int chr) {
    module(nrow - 3, 0, chr, 1);
    module(nrow - 2, 0, chr, 2);
    module(nrow - 1, 0, chr, 3);
    module(0, ncol - 4, chr, 4);
    module(0, ncol - 3, chr, 5);
    module(0, ncol - 2, chr, 6);
    module(0, ncol - 1, chr, 7);
    module(1, ncol - 1, chr, 8);
  }
  void corner3(int chr) {
    module(nrow - 3, 0, chr, 1);
    module(nrow - 2, 0, chr, 2);
    module(nrow - 1, 0, chr, 3);
    module(0, ncol - 2, chr, 4);
    module(0, ncol - 1, chr, 5);
    module(1, ncol - 1, chr, 6);
    module(2, ncol - 1, chr, 7);
    module(3, ncol - 1, chr, 8);
  }
  void corner4(int chr) {
    module(nrow - 1, 0, chr, 1);
    module(nrow - 1, ncol - 1, chr, 2);
    module(0, ncol - 3, chr, 3);
    module(0, ncol - 2, chr, 4);
    module(0, ncol - 1, chr, 5);
    module(1, ncol - 3, chr, 6);
    module(1, ncol - 2, chr, 7);
    module(1, ncol - 1, chr, 8);
  }
  // Sweeps the region in diagonals, up to the right and then down to the left, numbering codewords
  // in the order they are placed. That order must stay as it is, since readers follow the same
  // one.
  void place() {
    int chr = 1;
    int row = 4;
    int column = 0;
    do {
      if (row == nrow && column == 0) corner1(chr++);
      if (row == nrow - 2 && column == 0 && ncol % 4 != 0) corner2(chr++);
      if (row == nrow - 2 && column == 0 && ncol % 8 == 4) corner3(chr++);
      if (row == nrow + 4 && column == 2 && ncol % 8 == 0) corner4(chr++);
      do {
        // The bounds are tested before at, because the sweep also runs through positions outside
        // the region.
        if (row < nrow && column >= 0 && at(row, column) < 0) utah(row, column, chr++);
        row -= 2;
        column += 2;
      } while (row >= 0 && column < ncol);
      row += 1;
      column += 3;
      do {
        if (row >= 0 && column < ncol && at(row, column) < 0) utah(row, column, chr++);
        row += 2;
        column -= 2;
      } while (row < nrow && column >= 0);
      row += 3;
      column += 1;
    } while (row < nrow || column < ncol);
    if (at(nrow - 1, ncol - 1) < 0) {
      at(nrow - 1, ncol - 1) = 1;
      at(nrow - 2, ncol - 2) = 1;
    }
    for (int& c : cells_) {
      if (c < 0) c = 0;
    }
  }
};

const RegionPlacement& region_placement() {
  static const RegionPlacement placement;
  return placement;
}

}  // namespace detail_share_code

std::optional<std::string> normalize_share_code(std::string_view text) {
  // The length is checked first, so empty text is refused here.
  if (text.size() != kShareCodeLength) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // I, L, O and U are not in the alphabet and are rejected, not mapped to similar digits.
    if (kShareCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
  }
  return out;
}

std::optional<ShareCodeSymbol> encode_datamatrix_12x26(std::string_view text) {
  namespace d = detail_share_code;
  auto data = d::ascii_codewords(text);
  // Must precede padding, which only adds codewords and would leave a longer list as it is.
  if (!data || data->size() > static_cast<std::size_t>(d::kDataCodewords)) return std::nullopt;
  d::pad_codewords(*data);
  std::vector<int> codewords = *data;
  std::vector<int> ecc = d::reed_solomon(*data);
  // The error-correction codewords follow the data without interleaving, so placement numbers 17
  // to 30 refer to them.
  codewords.insert(codewords.end(), ecc.begin(), ecc.end());

  ShareCodeSymbol symbol;
  auto set = [&](int row, int column, bool dark) {
    symbol.dark[static_cast<std::size_t>(row * symbol.width + column)] = dark;
  };
  // Both loops write the four corners and agree on them: the top right is light, the other three
  // are dark.
  for (int column = 0; column < kShareSymbolColumns; ++column) {
    set(0, column, column % 2 == 0);                     // timing along the top
    set(kShareSymbolRows - 1, column, true);             // solid finder along the bottom
  }
  for (int row = 0; row < kShareSymbolRows; ++row) {
    set(row, 0, true);                                   // solid finder along the left
    set(row, kShareSymbolColumns - 1, row % 2 == 1);     // timing along the right
  }
  const d::RegionPlacement& placement = d::region_placement();
  for (int row = 0; row < d::kRegionRows; ++row) {
    for (int column = 0; column < d::kRegionColumns; ++column) {
      int cell = placement.cell(row, column);
      bool dark = false;
      if (cell == 1) {
        dark = true;
      } else if (cell >= 10) {
        // Splits the cell value again: 38 is codewords[2] and bit 8, a shift of 0, while bit 1
        // shifts by 7 to the top bit.
        int value = codewords[static_cast<std::size_t>(cell / 10 - 1)];
        int bit = cell % 10;
        dark = ((value >> (8 - bit)) & 1) != 0;
      }
      set(row + 1, column + 1, dark);
    }
  }
  return symbol;
}

ShareResult<ShareCodeSymbol> encode_share_code_symbol(std::string_view code) {
  auto normalised = normalize_share_code(code);
  if (!normalised) return Err(ShareImageFailure::CodeInvalid);
  // The prefix takes 4 codewords and the code at most 12, fewer when digits pair up, so a
  // normalised code fits the 16.
  auto symbol = encode_datamatrix_12x26(std::string(kShareSymbolPrefix) + *normalised);
  if (!symbol) return Err(ShareImageFailure::CodeInvalid);
  return *symbol;
}

}  // namespace kiv::provider_host
