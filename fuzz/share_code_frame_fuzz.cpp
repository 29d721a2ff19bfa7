// The share-code search over a picture (the plate read, then the faint
// search): the first four bytes give the width and height (each 1 to
// kMaxEdge), the rest are the RGBA pixels, repeated to fill the picture
// (zero when there is none). The search answers a normalised code or
// NoCode, never anything else at this size.
#include <algorithm>
#include <cstring>

#include "provider-host/share_image/share_code.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "support/fuzz_check.hpp"

namespace share_code_frame_fuzz {

// Small enough to keep each run quick, large enough for a plate (at least
// 38 pixels wide) with room around it.
constexpr std::uint32_t kMaxEdge = 320;

kiv::provider_host::RgbaPicture picture_of(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t width = 1 + (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8) % kMaxEdge;
  const std::uint32_t height = 1 + (std::uint32_t{data[2]} | std::uint32_t{data[3]} << 8) % kMaxEdge;
  auto picture = kiv::provider_host::make_rgba_picture(width, height);
  const std::uint8_t* pixels = data + 4;
  const std::size_t count = size - 4;
  if (count == 0) return picture;
  for (std::size_t done = 0; done < picture.pixels.size();) {
    const std::size_t n = std::min(count, picture.pixels.size() - done);
    std::memcpy(picture.pixels.data() + done, pixels, n);
    done += n;
  }
  return picture;
}

}  // namespace share_code_frame_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv::provider_host;
  if (size < 4) return 0;
  const RgbaPicture picture = share_code_frame_fuzz::picture_of(data, size);
  auto code = find_share_code_in_frame(picture);
  if (!code) {
    kiv::fuzz::check(code.error() == ShareImageFailure::NoCode, "a small picture's search failed with another kind");
    return 0;
  }
  kiv::fuzz::check(normalize_share_code(*code) == *code, "a share code found is not a normalised code");
  return 0;
}
