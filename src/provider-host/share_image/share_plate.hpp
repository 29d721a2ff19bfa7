// Drawing a share code into a frame: a light plate in one corner with the
// badge, the word "inside" and the symbol drawn 2 grey levels around the
// plate colour, and faint copies of the symbol over uniform grey bands at
// the top corners.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

// 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
enum class ShareCorner { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

inline constexpr std::uint8_t kSharePlateGrey = 240;

// Where the mark goes in a frame of the given size (all in pixels).
struct ShareMarkGeometry {
  std::int64_t unit = 1;      // L
  std::int64_t margin = 0;    // m
  std::int64_t plate_x = 0;
  std::int64_t plate_y = 0;
  std::int64_t plate_width = 0;   // 304L
  std::int64_t plate_height = 0;  // 128L
  std::int64_t block_width = 0;   // 240L: symbol and quiet zone
  std::int64_t block_height = 0;  // 128L
};

ShareMarkGeometry share_mark_geometry(std::uint32_t width, std::uint32_t height, ShareCorner corner);

// The frame with the plate and the symbol at the corner (no badge, label or
// faint copies). Dimensions for a frame below 512 x 256 or too small for the
// plate and its margins; CodeInvalid for a code that does not normalise.
ShareResult<RgbaPicture> draw_share_code_plate(const RgbaPicture& frame, std::string_view code, ShareCorner corner);

// The share image's frame: with a code, the plate, the faint copies, the
// badge and the label; without one, only the badge in the corner.
// Dimensions, CodeInvalid, or Encode when the badge cannot be decoded.
ShareResult<RgbaPicture> stamp_share_code_into_frame(const RgbaPicture& frame, std::optional<std::string_view> code,
                                                     ShareCorner corner);

}  // namespace kiv::provider_host
