/*
 * Draws a share mark onto a copy of an RGBA frame, taking positions and sizes from
 * share_mark_geometry, whose unit grows with the frame's width. With a code,
 * stamp_share_code_into_frame has draw_share_code_plate lay the plate and symbol, then tries a
 * faint copy at each top corner, then blends the badge and draws the label. That order matters,
 * because the test for a faint copy reads the picture with the plate already on it. The caller's
 * frame is not changed.
 */
#include "provider-host/share_image/share_plate.hpp"

#include <array>

#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_badge.hpp"
#include "provider-host/share_image/share_code.hpp"

namespace kiv::provider_host {

namespace detail_share_plate {

constexpr std::uint32_t kMinWidth = 512;
constexpr std::uint32_t kMinHeight = 256;
constexpr std::array<std::uint8_t, 3> kLabelColor = {45, 40, 62};
// "inside" in a 5 x 7 font; bit 0x10 is the leftmost column.
constexpr std::array<std::array<std::uint8_t, 7>, 6> kLabelGlyphs = {{
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x01, 0x01, 0x0F, 0x11, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0F},  // e
}};
// A copy is drawn 2 levels either side of its grey, so 206 gives modules of 204 on 208, and 158
// gives 156 on 160.
constexpr std::array<std::uint8_t, 2> kFaintGreys = {206, 158};

bool large_enough(const RgbaPicture& frame) { return frame.width >= kMinWidth && frame.height >= kMinHeight; }

// The symbol and its 2-module quiet zone at (x, y), modules 8L square.
void draw_symbol_block(RgbaPicture& frame, const ShareCodeSymbol& symbol, std::int64_t x, std::int64_t y,
                       std::int64_t unit, std::uint8_t dark, std::uint8_t light) {
  // The 240L by 128L block of the geometry holds a symbol of 26 by 12 modules: (26 + 4) * 8 = 240
  // and (12 + 4) * 8 = 128.
  const std::int64_t module = 8 * unit;
  // Fills the quiet zone and the light modules in one go, so the loop has just the dark modules to
  // draw. It must come first or it would cover them.
  fill_rectangle(frame, x, y, (symbol.width + 4) * module, (symbol.height + 4) * module, light, light, light, 255);
  for (int row = 0; row < symbol.height; ++row) {
    for (int column = 0; column < symbol.width; ++column) {
      if (!symbol.at(row, column)) continue;
      fill_rectangle(frame, x + (column + 2) * module, y + (row + 2) * module, module, module, dark, dark, dark, 255);
    }
  }
}

// The grey of a uniform opaque grey rectangle of one of the faint greys.
std::optional<std::uint8_t> uniform_faint_grey(const RgbaPicture& frame, std::int64_t x, std::int64_t y,
                                               std::int64_t width, std::int64_t height) {
  // The bounds are tested in signed 64-bit arithmetic before the casts below, which would turn a
  // negative position into a huge unsigned one.
  if (x < 0 || y < 0 || x + width > frame.width || y + height > frame.height) return std::nullopt;
  const std::uint8_t* first = frame.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  const std::uint8_t g = first[0];
  // The first pixel settles which grey the area must have, so most unsuitable areas are rejected
  // before the full scan.
  if (first[1] != g || first[2] != g || first[3] != 255) return std::nullopt;
  if (g != kFaintGreys[0] && g != kFaintGreys[1]) return std::nullopt;
  for (std::int64_t ty = y; ty < y + height; ++ty) {
    const std::uint8_t* p = frame.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(ty));
    for (std::int64_t i = 0; i < width; ++i, p += 4) {
      if (p[0] != g || p[1] != g || p[2] != g || p[3] != 255) return std::nullopt;
    }
  }
  return g;
}

// Glyphs are 5 units wide at a pitch of 6, so the six letters span 14L to 49L from the plate's
// left edge, clear of the symbol that starts at 64L.
void draw_label(RgbaPicture& frame, const ShareMarkGeometry& g) {
  const std::int64_t unit = g.unit;
  for (std::size_t k = 0; k < kLabelGlyphs.size(); ++k) {
    const std::int64_t glyph_x = g.plate_x + 14 * unit + 6 * unit * static_cast<std::int64_t>(k);
    for (std::size_t row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        // The mask moves right with the column: 0x16 is 10110 in binary and sets columns 0, 2 and
        // 3.
        if ((kLabelGlyphs[k][row] & (0x10 >> column)) == 0) continue;
        fill_rectangle(frame, glyph_x + column * unit, g.plate_y + 88 * unit + static_cast<std::int64_t>(row) * unit,
                       unit, unit, kLabelColor[0], kLabelColor[1], kLabelColor[2], 255);
      }
    }
  }
}

}  // namespace detail_share_plate

// Computes positions without checking that the plate fits, so on a small frame plate_x or plate_y
// can be negative. Callers compare the sizes themselves. A 1024 x 1024 frame at the bottom right
// gives unit 1, margin 80 and a plate at (640, 816).
ShareMarkGeometry share_mark_geometry(std::uint32_t width, std::uint32_t height, ShareCorner corner) {
  ShareMarkGeometry g;
  // The division truncates: widths up to 2047 give 1 and 2048 gives 2. The lower bound keeps
  // frames narrower than 1024 from getting a zero-sized mark.
  g.unit = std::max<std::int64_t>(1, width / 1024);
  // Dividing before multiplying keeps the margin a multiple of 8: a shorter side of 256 gives 2 *
  // 8 = 16.
  g.margin = 8 * (std::min(width, height) / 100);
  g.plate_width = 304 * g.unit;
  g.plate_height = 128 * g.unit;
  g.block_width = 240 * g.unit;
  g.block_height = 128 * g.unit;
  const bool left = corner == ShareCorner::TopLeft || corner == ShareCorner::BottomLeft;
  const bool top = corner == ShareCorner::TopLeft || corner == ShareCorner::TopRight;
  g.plate_x = left ? g.margin : static_cast<std::int64_t>(width) - g.margin - g.plate_width;
  g.plate_y = top ? g.margin : static_cast<std::int64_t>(height) - g.margin - g.plate_height;
  return g;
}

ShareResult<RgbaPicture> draw_share_code_plate(const RgbaPicture& frame, std::string_view code, ShareCorner corner) {
  namespace d = detail_share_plate;
  if (!d::large_enough(frame)) return Err(ShareImageFailure::Dimensions);
  KIV_TRY(ShareCodeSymbol symbol, encode_share_code_symbol(code));
  const ShareMarkGeometry g = share_mark_geometry(frame.width, frame.height, corner);
  // The unit follows the width alone, so a wide, low frame can pass the first check and fail here:
  // 4096 x 256 has unit 4 and a plate 512 high.
  if (static_cast<std::int64_t>(frame.width) < g.plate_width + 2 * g.margin ||
      static_cast<std::int64_t>(frame.height) < g.plate_height + 2 * g.margin) {
    return Err(ShareImageFailure::Dimensions);
  }
  RgbaPicture out = frame;
  fill_rectangle(out, g.plate_x, g.plate_y, g.plate_width, g.plate_height, kSharePlateGrey, kSharePlateGrey,
                 kSharePlateGrey, 255);
  // The 240L block starts 64L into the 304L plate and so ends flush with its right edge, leaving
  // the left strip for the badge and label.
  d::draw_symbol_block(out, symbol, g.plate_x + 64 * g.unit, g.plate_y, g.unit, kSharePlateGrey - 2,
                       kSharePlateGrey + 2);
  return out;
}

ShareResult<RgbaPicture> stamp_share_code_into_frame(const RgbaPicture& frame, std::optional<std::string_view> code,
                                                     ShareCorner corner) {
  namespace d = detail_share_plate;
  // Repeated here because the path without a code does not go through draw_share_code_plate.
  if (!d::large_enough(frame)) return Err(ShareImageFailure::Dimensions);
  const ShareMarkGeometry g = share_mark_geometry(frame.width, frame.height, corner);
  RgbaPicture out;
  if (code) {
    KIV_TRY(out, draw_share_code_plate(frame, *code, corner));
    KIV_TRY(ShareCodeSymbol symbol, encode_share_code_symbol(*code));
    const std::int64_t positions[2] = {g.margin, static_cast<std::int64_t>(frame.width) - g.margin - g.block_width};
    for (std::int64_t x : positions) {
      // Reads out, not frame: a plate at a top corner is no longer a faint grey, so no copy lands
      // on it. On a 512 x 512 frame the two blocks overlap (40 to 280 and 232 to 472), so a copy
      // at the left also rules out the one at the right.
      auto grey = d::uniform_faint_grey(out, x, g.margin, g.block_width, g.block_height);
      if (!grey) continue;
      d::draw_symbol_block(out, symbol, x, g.margin, g.unit, static_cast<std::uint8_t>(*grey - 2),
                           static_cast<std::uint8_t>(*grey + 2));
    }
  } else {
    out = frame;
  }
  auto badge = decode_png_picture(share_badge_png());
  if (!badge) return Err(ShareImageFailure::Encode);
  const auto badge_edge = static_cast<std::uint32_t>(48 * g.unit);
  RgbaPicture scaled = resize_lanczos3(*badge, badge_edge, badge_edge);
  if (code) {
    // The badge covers 8L to 56L across and 24L to 72L down the plate, above the label that starts
    // at 88L.
    blend_source_over(out, scaled, g.plate_x + 8 * g.unit, g.plate_y + 24 * g.unit);
    d::draw_label(out, g);
  } else {
    const bool left = corner == ShareCorner::TopLeft || corner == ShareCorner::BottomLeft;
    const bool top = corner == ShareCorner::TopLeft || corner == ShareCorner::TopRight;
    // With no plate to sit on, the badge itself keeps the margin: at the right of a 1024 x 1024
    // frame x is 1024 - 80 - 48 = 896.
    const std::int64_t x = left ? g.margin : static_cast<std::int64_t>(frame.width) - g.margin - 48 * g.unit;
    const std::int64_t y = top ? g.margin : static_cast<std::int64_t>(frame.height) - g.margin - 48 * g.unit;
    blend_source_over(out, scaled, x, y);
  }
  return out;
}

}  // namespace kiv::provider_host
