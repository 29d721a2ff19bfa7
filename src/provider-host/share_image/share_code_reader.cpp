#include "provider-host/share_image/share_code_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "provider-host/share_image/datamatrix_reader.hpp"
#include "provider-host/share_image/image_decoders.hpp"

namespace kiv::provider_host {

namespace detail_share_code_reader {

// The spread of a pixel's colour channels (largest minus smallest).
int channel_spread(const std::uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  const int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
  return hi - lo;
}

bool is_plate_pixel(const std::uint8_t* p) {
  if (p[3] < 128 || p[0] < 228 || p[0] > 252) return false;
  return channel_spread(p) <= 12;
}

// The matrix sampled from a plate found at columns [x0, x0 + width) and rows
// [top, top + height), shifted by (dx, dy).
ShareCodeSymbol sample_plate(const RgbaPicture& picture, std::int64_t x0, std::int64_t top, std::int64_t width,
                             std::int64_t height, int dx, int dy) {
  ShareCodeSymbol matrix;
  const std::int64_t max_x = static_cast<std::int64_t>(picture.width) - 1;
  const std::int64_t max_y = static_cast<std::int64_t>(picture.height) - 1;
  for (int i = 0; i < kShareSymbolRows; ++i) {
    auto y = static_cast<std::int64_t>(std::lround((i + 2.5) * static_cast<double>(height) * 0.0625 +
                                                   static_cast<double>(top + dy)));
    y = std::clamp<std::int64_t>(y, 0, max_y);
    for (int j = 0; j < kShareSymbolColumns; ++j) {
      auto x = static_cast<std::int64_t>(std::lround((j + 10.5) * static_cast<double>(width) / 38.0 +
                                                     static_cast<double>(x0 + dx)));
      x = std::clamp<std::int64_t>(x, 0, max_x);
      const std::uint8_t* p = picture.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      matrix.dark[static_cast<std::size_t>(i * kShareSymbolColumns + j)] = p[0] + p[1] + p[2] < 720;
    }
  }
  return matrix;
}

std::optional<std::string> plate_search(const RgbaPicture& picture, DataMatrixReader reader) {
  const std::int64_t w = picture.width;
  const std::int64_t h = picture.height;
  const std::int64_t step = std::max<std::int64_t>(1, h / 200);
  const std::int64_t min_run = std::max<std::int64_t>(38, w / 6);
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> tried;
  auto plate_at = [&](std::int64_t x, std::int64_t y) {
    return is_plate_pixel(picture.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
  };
  for (std::int64_t y = 0; y < h; y += step) {
    std::int64_t x = 0;
    while (x < w) {
      if (!plate_at(x, y)) {
        ++x;
        continue;
      }
      const std::int64_t x0 = x;
      while (x < w && plate_at(x, y)) ++x;
      const std::int64_t width = x - x0;
      if (width < min_run) continue;
      const std::int64_t c = x0 + width / 2;
      std::int64_t top = y;
      while (top > 0 && plate_at(c, top - 1)) --top;
      std::int64_t bottom = y + 1;
      while (bottom < h && plate_at(c, bottom)) ++bottom;
      const std::int64_t height = bottom - top;
      if (height < 16 || width * 100 < height * 218 || height * 255 < width * 100) continue;
      auto key = std::make_tuple(x0 / 4, top / 4, width / 4, height / 4);
      if (tried.count(key) != 0) continue;
      if (tried.size() >= 32) return std::nullopt;
      tried.insert(key);
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
          auto text = decode_sampled_matrix_with(sample_plate(picture, x0, top, width, height, dx, dy), reader);
          if (!text) continue;
          if (auto code = share_code_from_symbol_text(*text)) return code;
        }
      }
    }
  }
  return std::nullopt;
}

// The band grey that a faint module of the given red level belongs to: the
// nearest of 240, 206 and 158, 0 when it is more than 16 levels from it (as
// every level halfway between two of them is).
struct FaintBandTable {
  std::array<std::uint8_t, 256> band{};
  FaintBandTable() {
    for (int red = 0; red < 256; ++red) {
      int o = 240;
      if (std::abs(red - 206) < std::min(std::abs(red - 240), std::abs(red - 158))) {
        o = 206;
      } else if (std::abs(red - 158) < std::abs(red - 240)) {
        o = 158;
      }
      band[static_cast<std::size_t>(red)] = std::abs(red - o) > 16 ? 0 : static_cast<std::uint8_t>(o);
    }
  }
};

// The stretched grey of one pixel (see stretch_faint_greys).
std::uint8_t stretched_grey(const std::uint8_t* p, const std::array<std::uint8_t, 256>& band_of_red) {
  if (p[3] < 128 || channel_spread(p) > 12) return 255;
  const int o = band_of_red[p[0]];
  if (o == 0) return 255;
  const int mean = (p[0] + p[1] + p[2]) / 3;
  return static_cast<std::uint8_t>(std::clamp(128 + 24 * (mean - o), 0, 255));
}

// Calls `visit(position, grey)` for every pixel in order, with its grey of
// stretched_grey, until `visit` answers false. Pictures are mostly runs of
// one colour, so a pixel equal to the one before reuses its grey.
template <class Visit>
void visit_stretched_greys(const RgbaPicture& picture, const std::array<std::uint8_t, 256>& band_of_red, Visit visit) {
  const auto count = static_cast<std::size_t>(picture.pixel_count());
  const std::uint8_t* p = picture.pixels.data();
  std::uint32_t last_pixel = 0;
  std::memcpy(&last_pixel, p, 4);
  std::uint8_t last_grey = stretched_grey(p, band_of_red);
  if (!visit(std::size_t{0}, last_grey)) return;
  for (std::size_t i = 1; i < count; ++i) {
    p += 4;
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, p, 4);
    if (pixel != last_pixel) {
      last_pixel = pixel;
      last_grey = stretched_grey(p, band_of_red);
    }
    if (!visit(i, last_grey)) return;
  }
}

// Whether every pixel stretches to the same grey (an all-white picture when
// nothing is near a band grey): such a picture holds no symbol. Stops at the
// first pixel that differs, so a picture with anything in it costs little.
bool faint_greys_uniform(const RgbaPicture& picture, const std::array<std::uint8_t, 256>& band_of_red) {
  std::uint8_t first_grey = 0;
  bool uniform = true;
  visit_stretched_greys(picture, band_of_red, [&](std::size_t i, std::uint8_t grey) {
    if (i == 0) first_grey = grey;
    uniform = grey == first_grey;
    return uniform;
  });
  return uniform;
}

// The faint search's picture: module greys drawn 2 levels around one of
// the band greys become 80 and 176, the band itself 128, anything else white;
// one byte a pixel, rows top to bottom.
std::unique_ptr<std::uint8_t[]> stretch_faint_greys(const RgbaPicture& picture,
                                                    const std::array<std::uint8_t, 256>& band_of_red) {
  auto out = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(picture.pixel_count()));
  std::uint8_t* grey = out.get();
  visit_stretched_greys(picture, band_of_red, [&](std::size_t i, std::uint8_t value) {
    grey[i] = value;
    return true;
  });
  return out;
}

std::optional<std::string> read_any_datamatrix(const std::uint8_t* data, int width, int height, int stride,
                                               DataMatrixReader reader) {
  for (const std::string& text : reader(GreyView{data, width, height, stride}, DataMatrixScan::Search)) {
    if (auto code = share_code_from_symbol_text(text)) return code;
  }
  return std::nullopt;
}

// The reader's search over a whole picture. The library's detector misses a
// small symbol far from the middle of a large picture, so when the picture
// as a whole gives nothing, the reader locates symbol-like rectangles itself
// and hands the library a window centred on each: rows are scanned every
// (height / 200) pixels for runs of pixels clearly off the background
// (module greys, |v - 128| >= 24, not white) at least a twelfth of the width
// long; the run's middle column gives the rectangle's height; rectangles of a
// symbol block's proportions (1.5 to 2.5 times as wide as high) are tried,
// at most 32 of them, each with a quarter of its size as margin.
std::optional<std::string> read_datamatrix_anywhere(const std::uint8_t* data, int width, int height,
                                                    DataMatrixReader reader) {
  if (auto code = read_any_datamatrix(data, width, height, width, reader)) return code;
  auto module_pixel = [&](int x, int y) {
    const std::uint8_t v = data[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return v != 255 && std::abs(static_cast<int>(v) - 128) >= 24;
  };
  const int step = std::max(1, height / 200);
  const int min_run = std::max(24, width / 12);
  std::set<std::tuple<int, int, int, int>> tried;
  for (int y = 0; y < height; y += step) {
    int x = 0;
    while (x < width) {
      if (!module_pixel(x, y)) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && module_pixel(x, y)) ++x;
      const int run = x - x0;
      if (run < min_run) continue;
      const int c = x0 + run / 2;
      int top = y;
      while (top > 0 && module_pixel(c, top - 1)) --top;
      int bottom = y + 1;
      while (bottom < height && module_pixel(c, bottom)) ++bottom;
      const int rect_height = bottom - top;
      if (rect_height < 12 || run * 10 < rect_height * 15 || run * 10 > rect_height * 25) continue;
      auto key = std::make_tuple(x0 / 4, top / 4, run / 4, rect_height / 4);
      if (tried.count(key) != 0) continue;
      if (tried.size() >= 32) return std::nullopt;
      tried.insert(key);
      const int left = std::max(0, x0 - run / 4);
      const int right = std::min(width, x + run / 4);
      const int upper = std::max(0, top - rect_height / 4);
      const int lower = std::min(height, bottom + rect_height / 4);
      const std::uint8_t* start =
          data + static_cast<std::size_t>(upper) * static_cast<std::size_t>(width) + static_cast<std::size_t>(left);
      if (auto code = read_any_datamatrix(start, right - left, lower - upper, width, reader)) return code;
    }
  }
  return std::nullopt;
}

std::optional<std::string> faint_search(const RgbaPicture& picture, DataMatrixReader reader) {
  static const FaintBandTable table;
  // A picture of one grey holds no symbol: the reads below would only find
  // nothing slowly.
  if (faint_greys_uniform(picture, table.band)) return std::nullopt;
  const auto stretched = stretch_faint_greys(picture, table.band);
  const std::uint8_t* grey = stretched.get();
  const auto w = static_cast<int>(picture.width);
  const auto h = static_cast<int>(picture.height);
  if (auto code = read_datamatrix_anywhere(grey, w, h, reader)) return code;
  const int crop_height = std::min(h, 2 * w / 5);
  if (w < 44 || crop_height < 17) return std::nullopt;
  const int crop_width = 3 * w / 4;
  const int origins[4][2] = {{0, 0}, {0, h - crop_height}, {w - crop_width, 0}, {w - crop_width, h - crop_height}};
  for (const auto& origin : origins) {
    const std::uint8_t* start = grey + static_cast<std::size_t>(origin[1]) * static_cast<std::size_t>(w) +
                                static_cast<std::size_t>(origin[0]);
    if (auto code = read_any_datamatrix(start, crop_width, crop_height, w, reader)) return code;
  }
  return std::nullopt;
}

std::optional<std::string> decode_sampled_matrix_with(const ShareCodeSymbol& matrix, DataMatrixReader reader) {
  // Rendered clean, 4 pixels a module, with a 4-module quiet zone.
  constexpr int kScale = 4;
  constexpr int kQuiet = 4;
  const int width = (matrix.width + 2 * kQuiet) * kScale;
  const int height = (matrix.height + 2 * kQuiet) * kScale;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width * height), 255);
  for (int row = 0; row < matrix.height; ++row) {
    for (int column = 0; column < matrix.width; ++column) {
      if (!matrix.at(row, column)) continue;
      for (int y = 0; y < kScale; ++y) {
        std::uint8_t* line = image.data() + static_cast<std::size_t>(((row + kQuiet) * kScale + y) * width);
        std::fill_n(line + (column + kQuiet) * kScale, kScale, std::uint8_t{0});
      }
    }
  }
  auto texts = reader(GreyView{image.data(), width, height, width}, DataMatrixScan::Pure);
  if (texts.empty()) return std::nullopt;
  return std::move(texts.front());
}

ShareResult<std::string> find_share_code_with(const RgbaPicture& picture, DataMatrixReader reader) {
  if (picture.pixel_count() > kShareDecodeMaxPixels) return Err(ShareImageFailure::TooLarge);
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != picture.pixel_count() * 4) {
    return Err(ShareImageFailure::NoCode);
  }
  if (auto code = plate_search(picture, reader)) return std::move(*code);
  if (auto code = faint_search(picture, reader)) return std::move(*code);
  return Err(ShareImageFailure::NoCode);
}

}  // namespace detail_share_code_reader

std::vector<std::string> read_datamatrix(const GreyView& picture, DataMatrixScan scan) {
#ifdef KIV_DATAMATRIX_LIBDMTX
  return read_datamatrix_with_libdmtx(picture, scan);
#else
  return read_datamatrix_with_zxing(picture, scan);
#endif
}

std::optional<std::string> decode_sampled_share_matrix(const ShareCodeSymbol& matrix) {
  return detail_share_code_reader::decode_sampled_matrix_with(matrix, read_datamatrix);
}

std::optional<std::string> share_code_from_symbol_text(std::string_view text) {
  if (text.substr(0, kShareSymbolPrefix.size()) != kShareSymbolPrefix) return std::nullopt;
  return normalize_share_code(text.substr(kShareSymbolPrefix.size()));
}

ShareResult<std::string> find_share_code_in_frame(const RgbaPicture& picture) {
  return detail_share_code_reader::find_share_code_with(picture, read_datamatrix);
}

ShareResult<ShareCodeRead> detail_share_code_reader::read_share_code_with(std::span<const std::uint8_t> bytes,
                                                                       DataMatrixReader reader) {
  if (bytes.size() > kShareUploadMaxBytes) return Err(ShareImageFailure::TooLarge);
  if (sniff_picture_format(bytes) == PictureFormat::Gif) {
    auto gif = GifFrameReader::open(bytes);
    if (!gif) return Err(ShareImageFailure::Invalid);
    if ((*gif)->screen_width() > kShareDecodeMaxEdge || (*gif)->screen_height() > kShareDecodeMaxEdge) {
      return Err(ShareImageFailure::TooLarge);
    }
    std::uint32_t examined = 0;
    std::uint64_t pixels = 0;
    for (;;) {
      auto frame = (*gif)->next_frame();
      if (!frame) return Err(ShareImageFailure::Invalid);
      if (*frame == nullptr) return Err(ShareImageFailure::NoCode);
      if (examined == kShareGifMaxFrames) return Err(ShareImageFailure::TooLarge);
      ++examined;
      // A frame's image data larger than the screen still had to be
      // decoded: it counts with its own size.
      pixels += std::max((*frame)->pixel_count(), (*gif)->last_frame_area());
      if (pixels > kShareGifMaxTotalPixels) return Err(ShareImageFailure::TooLarge);
      auto code = find_share_code_with(**frame, reader);
      if (code) return ShareCodeRead{std::move(*code), (*gif)->take_frame()};
    }
  }
  KIV_TRY(RgbaPicture picture, decode_share_input_image(bytes));
  KIV_TRY(std::string code, find_share_code_with(picture, reader));
  return ShareCodeRead{std::move(code), std::move(picture)};
}

ShareResult<ShareCodeRead> read_share_code_from_image(std::span<const std::uint8_t> bytes) {
  return detail_share_code_reader::read_share_code_with(bytes, read_datamatrix);
}

}  // namespace kiv::provider_host
