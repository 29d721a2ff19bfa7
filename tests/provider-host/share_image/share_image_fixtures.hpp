// Pictures the share-image tests draw, and re-encoders (JPEG, WebP, GIF)
// that turn them into the uploads a user would send.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "provider-host/share_image/share_picture.hpp"

namespace kiv::share_image_test_support {

using provider_host::RgbaPicture;

// A frame like a turntable bake: a uniform opaque grey background (`grey`),
// a coloured figure in the middle and, when `band_only`, the grey only as a
// band over the top third with a colour gradient below it.
RgbaPicture draw_turntable_frame(std::uint32_t edge, std::uint8_t grey, bool band_only = false);

// A picture whose pixels all differ (a colour gradient): no uniform area.
RgbaPicture draw_gradient(std::uint32_t width, std::uint32_t height);

std::span<const std::uint8_t> as_bytes(const std::string& text);

std::string encode_jpeg(const RgbaPicture& picture, int quality);
// A greyscale progressive JPEG with one scan per DCT coefficient and bit
// plane, far more scans than any real file has.
std::string encode_jpeg_with_many_scans(std::uint32_t edge);
std::string encode_webp(const RgbaPicture& picture, float quality, bool lossless);
// An animated WebP of the pictures (all of one size), 100 ms each.
std::string encode_animated_webp(const std::vector<RgbaPicture>& frames);
// An interlaced single-frame GIF of a picture of at most 256 colours
// (grey levels of the red channel).
std::string encode_interlaced_grey_gif(const RgbaPicture& picture);
// A GIF89a of `frames` frames, each a uniform image of the given size
// (1 x 1 by default: almost nothing to decode) at (0, 0) of a screen of the
// given size.
std::string encode_tiny_frame_gif(std::uint32_t screen_width, std::uint32_t screen_height, int frames,
                                  int image_width = 1, int image_height = 1);

// One image of a GIF built by encode_gif_images: its rectangle on the
// screen, its palette indices (width * height, row by row), the index drawn
// as transparent (-1 for none) and its disposal method (0 to 3).
struct GifImage {
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<std::uint8_t> indices;
  int transparent = -1;
  int disposal = 0;
};

// A GIF89a of the images on a screen of the given size with a global
// palette of 4 colours: 0 black, 1 red, 2 green, 3 blue.
std::string encode_gif_images(int screen_width, int screen_height, const std::vector<GifImage>& images);

}  // namespace kiv::share_image_test_support
