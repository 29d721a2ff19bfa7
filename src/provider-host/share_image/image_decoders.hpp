// Decoders of untrusted pictures: PNG, JPEG, WebP and GIF, each one entry
// over a byte span that keeps to the share-image limits (width and height
// at most 4096, at most 128 MiB of decoder memory) before it allocates the
// picture, and answers every malformed or over-limit input with a failure
// value, never a crash or an exit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

enum class PictureFormat { Png, Jpeg, Gif, WebP };

// The format named by the leading bytes; none for anything else (BMP, ...).
std::optional<PictureFormat> sniff_picture_format(std::span<const std::uint8_t> bytes);

// The first picture of the file as RGBA. Every failure, a limit reached
// included, is Invalid.
ShareResult<RgbaPicture> decode_png_picture(std::span<const std::uint8_t> bytes);
ShareResult<RgbaPicture> decode_jpeg_picture(std::span<const std::uint8_t> bytes);
ShareResult<RgbaPicture> decode_webp_picture(std::span<const std::uint8_t> bytes);
ShareResult<RgbaPicture> decode_gif_picture(std::span<const std::uint8_t> bytes);

// A GIF read one frame at a time (never the whole file at once). Each frame
// is the logical screen as it looks after that frame, as RGBA (transparent
// where nothing was drawn yet), with the frames' disposal methods applied.
class GifFrameReader {
 public:
  // Invalid when the bytes are not a GIF.
  static ShareResult<std::unique_ptr<GifFrameReader>> open(std::span<const std::uint8_t> bytes);
  ~GifFrameReader();
  GifFrameReader(const GifFrameReader&) = delete;
  GifFrameReader& operator=(const GifFrameReader&) = delete;

  std::uint32_t screen_width() const;
  std::uint32_t screen_height() const;
  // The pixels the last frame's image data held (its rectangle, which a
  // malformed file can make larger than the screen it is clipped to).
  std::uint64_t last_frame_area() const;

  // The next frame, drawn in place over the previous one in a picture the
  // reader owns: valid until the next call of next_frame or take_frame.
  // Null at the end of the file; Invalid for a frame that cannot be decoded,
  // a screen beyond the decoder limits included.
  ShareResult<const RgbaPicture*> next_frame();

  // Moves the last frame out of the reader without a copy; the reader is at
  // its end afterwards (next_frame answers null).
  RgbaPicture take_frame();

  struct State;

 private:
  explicit GifFrameReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Decodes an uploaded or turntable picture: 1 to 20971520 bytes (else
// TooLarge), PNG, JPEG, GIF or WebP by content (else Invalid), the first
// picture within the decoder limits (else Invalid), at most 16777216 pixels
// (else TooLarge).
ShareResult<RgbaPicture> decode_share_input_image(std::span<const std::uint8_t> bytes);

}  // namespace kiv::provider_host
