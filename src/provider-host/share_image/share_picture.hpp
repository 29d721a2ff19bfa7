// The pictures and failures of the share images: RGBA pictures with 8 bits
// per channel, the limits every decoder keeps to, and the short failure codes
// that the share-image methods turn into production errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace kiv::provider_host {

// The bytes of a picture. They come zeroed from the system (calloc, which
// leaves a large block to the system's zero pages instead of writing it):
// a blank picture costs nothing until it is drawn, a decoder writes each
// pixel once, and a file that fails after the header of a large picture
// never touches the memory reserved for it.
class PictureBytes {
 public:
  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  PictureBytes() = default;
  PictureBytes(const PictureBytes& other);
  PictureBytes(PictureBytes&& other) noexcept;
  PictureBytes& operator=(const PictureBytes& other);
  PictureBytes& operator=(PictureBytes&& other) noexcept;
  ~PictureBytes();

  // Bytes past the old size are zero.
  void resize(std::size_t size);
  void assign(const std::uint8_t* first, const std::uint8_t* last);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
  std::uint8_t* begin() { return bytes_; }
  std::uint8_t* end() { return bytes_ + size_; }
  const std::uint8_t* begin() const { return bytes_; }
  const std::uint8_t* end() const { return bytes_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

  friend bool operator==(const PictureBytes& a, const PictureBytes& b);

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Rows top to bottom, 4 bytes (red, green, blue, alpha) per pixel, no padding.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PictureBytes pixels;

  std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t{y} * width + x) * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t{y} * width + x) * 4;
  }
};

// A blank (all zero) picture of the given size.
RgbaPicture make_rgba_picture(std::uint32_t width, std::uint32_t height);

enum class ShareImageFailure {
  TooLarge,     // "share_image_too_large"
  Invalid,      // "share_image_invalid"
  NoCode,       // "share_image_no_code"
  Dimensions,   // "share_image_dimensions"
  CodeInvalid,  // "share_code_invalid"
  Encode,       // "share_image_encode"
};

// The short code of a failure ("share_image_invalid", ...).
std::string_view share_image_failure_code(ShareImageFailure failure);

template <class T>
using ShareResult = Result<T, ShareImageFailure>;

// Uploaded pictures.
inline constexpr std::uint64_t kShareUploadMaxBytes = 20971520;
// Any decoded picture.
inline constexpr std::uint32_t kShareDecodeMaxEdge = 4096;
inline constexpr std::uint64_t kShareDecodeMaxPixels = 16777216;
inline constexpr std::uint64_t kShareDecoderMaxMemory = 134217728;
// Animated uploads.
inline constexpr std::uint32_t kShareGifMaxFrames = 120;
inline constexpr std::uint64_t kShareGifMaxTotalPixels = 67108864;
// Exported share images.
inline constexpr std::uint64_t kShareExportMaxBytes = 8388608;
// Progressive JPEG scans decoded before a file is refused: real files have
// about ten, a hostile one can make every scan cost a full pass.
inline constexpr int kShareJpegMaxScans = 100;

}  // namespace kiv::provider_host
