// Writers of the share images: 8-bit RGBA PNG and animated GIF89a.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

// The picture as an 8-bit RGBA PNG with the codec's default settings;
// Encode on failure.
ShareResult<std::string> encode_rgba_png(const RgbaPicture& picture);

struct GifColor {
  std::uint8_t red = 0, green = 0, blue = 0;
};

// An animated GIF written frame by frame into memory: a square logical
// screen without a global palette that repeats forever. Each frame covers
// the whole screen with its own 256-entry palette, is not interlaced, stays
// in place (disposal 1), has no transparent colour and no user-input flag.
class AnimatedGifWriter {
 public:
  enum class Outcome { Ok, TooLarge, Failed };

  // Writing stops with TooLarge once the output passes `max_bytes`.
  AnimatedGifWriter(std::uint32_t edge, std::uint64_t max_bytes);
  ~AnimatedGifWriter();
  AnimatedGifWriter(const AnimatedGifWriter&) = delete;
  AnimatedGifWriter& operator=(const AnimatedGifWriter&) = delete;

  // `indices` holds edge * edge palette entries; `delay` is in hundredths
  // of a second.
  Outcome add_frame(std::span<const std::uint8_t> indices, const std::array<GifColor, 256>& palette,
                    std::uint16_t delay);
  // Writes the trailer; the bytes when everything succeeded.
  Outcome finish();
  const std::string& bytes() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kiv::provider_host
