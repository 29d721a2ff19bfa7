// Single-frame share images: one turntable frame as a 1024 x 1024 PNG with
// the share code's plate in the bottom-right corner.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

inline constexpr std::uint32_t kSharePngEdge = 1024;

// The frame as an 8-bit RGBA PNG with default settings; Encode on failure.
ShareResult<std::string> encode_share_frame_png(const RgbaPicture& frame);

// Decodes the frame's PNG, resizes it to 1024 x 1024 (Lanczos3), stamps it
// at the bottom-right corner with the code (or only the badge) and encodes
// it. The decoder's, the stamp's and the encoder's failures are returned.
ShareResult<std::string> render_share_png_from_frame(std::span<const std::uint8_t> frame_png,
                                                     std::optional<std::string_view> code);

}  // namespace kiv::provider_host
