// The GIF decoder of uploaded pictures, whole and frame by frame: the first
// picture keeps to the decoder limits; every frame the frame reader gives is
// the whole logical screen with four bytes per pixel, and the reader stops
// (end or failure) and then stays at the end.
#include <algorithm>

#include "provider-host/share_image/image_decoders.hpp"
#include "support/share_picture_check.hpp"

namespace gif_picture_fuzz {

using kiv::fuzz::check;
using namespace kiv::provider_host;

// More frames than an upload may have examined, so the frame limit's
// neighbourhood is covered without an unbounded loop.
constexpr std::uint32_t kMaxFramesRead = kShareGifMaxFrames + 2;

void read_frames(std::span<const std::uint8_t> bytes) {
  auto reader = GifFrameReader::open(bytes);
  if (!reader) {
    check(reader.error() == ShareImageFailure::Invalid, "a GIF that does not open is not Invalid");
    return;
  }
  GifFrameReader& gif = **reader;
  check(gif.screen_width() >= 1 && gif.screen_height() >= 1, "an opened GIF has an empty screen");
  // Frames are read within the pixel budget of an upload, as the share-code
  // reader does, so a screen at the edge limit stays within the time limit.
  std::uint64_t pixels = 0;
  for (std::uint32_t i = 0; i < kMaxFramesRead; ++i) {
    auto frame = gif.next_frame();
    if (!frame) {
      check(frame.error() == ShareImageFailure::Invalid, "a frame that fails is not Invalid");
      return;
    }
    if (*frame == nullptr) {
      auto again = gif.next_frame();
      check(again && *again == nullptr, "a finished GIF gives another frame");
      return;
    }
    const RgbaPicture& picture = **frame;
    check(picture.width == gif.screen_width() && picture.height == gif.screen_height(),
          "a frame is not the size of the logical screen");
    kiv::fuzz::check_decoded_picture(picture);
    pixels += std::max(picture.pixel_count(), gif.last_frame_area());
    if (pixels > kShareGifMaxTotalPixels) return;
  }
}

}  // namespace gif_picture_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv::provider_host;
  const auto bytes = kiv::fuzz::byte_span(data, size);
  auto picture = decode_gif_picture(bytes);
  if (picture) {
    kiv::fuzz::check_decoded_picture(*picture);
  } else {
    kiv::fuzz::check(picture.error() == ShareImageFailure::Invalid, "a failed decode is not Invalid");
  }
  gif_picture_fuzz::read_frames(bytes);
  return 0;
}
