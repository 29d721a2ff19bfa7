// Pixel operations of the share images: resampling (Lanczos3 and area
// averaging), straight-alpha source-over blending and rectangle fills.
#pragma once

#include <cstdint>

#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

// Lanczos3 resampling to exactly width x height; when a dimension shrinks the
// filter's support widens by the scale so that every source pixel counts.
RgbaPicture resize_lanczos3(const RgbaPicture& source, std::uint32_t width, std::uint32_t height);

// Each output pixel is the average of the source area it covers (partial
// pixels weighted by their covered share).
RgbaPicture resize_area_average(const RgbaPicture& source, std::uint32_t width, std::uint32_t height);

// Blends `source` onto `target` with its top-left corner at (x, y), source
// over destination with straight alpha; parts outside `target` are skipped.
void blend_source_over(RgbaPicture& target, const RgbaPicture& source, std::int64_t x, std::int64_t y);

// Fills the rectangle (clipped to the picture) with one colour.
void fill_rectangle(RgbaPicture& target, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                    std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha);

}  // namespace kiv::provider_host
