// Properties every decoded share-image picture keeps: a size within the
// decoder limits and exactly four bytes per pixel.
#pragma once

#include <cstdint>
#include <span>

#include "provider-host/share_image/share_picture.hpp"
#include "support/fuzz_check.hpp"

namespace kiv::fuzz {

inline void check_decoded_picture(const provider_host::RgbaPicture& picture) {
  using namespace provider_host;
  check(picture.width >= 1 && picture.height >= 1, "a decoded picture is empty");
  check(picture.width <= kShareDecodeMaxEdge && picture.height <= kShareDecodeMaxEdge,
        "a decoded picture is wider or taller than the decoder limit");
  check(picture.pixels.size() == picture.pixel_count() * 4, "a decoded picture does not hold 4 bytes per pixel");
  check(picture.pixels.size() <= kShareDecoderMaxMemory, "a decoded picture is larger than the decoder memory limit");
}

inline std::span<const std::uint8_t> byte_span(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

}  // namespace kiv::fuzz
