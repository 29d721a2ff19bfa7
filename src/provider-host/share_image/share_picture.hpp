// The pictures and failures of the share images: RGBA pictures with 8 bits
// per channel, the limits every decoder keeps to, and the short failure codes
// that the share-image methods turn into production errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kiv::provider_host {

// The allocator of picture bytes: growing the bytes leaves the new ones
// uninitialised, so a decoder writes each pixel once (not zeros first) and a
// file that fails after its header never touches most of the memory it
// reserved.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    // Nothing to do for bytes (not even a per-byte no-op the optimiser
    // might keep).
    if constexpr (!std::is_trivially_default_constructible_v<U>) ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using PictureBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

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

// A picture of the given size whose bytes are not initialised: for writers
// that set every pixel.
RgbaPicture make_unset_rgba_picture(std::uint32_t width, std::uint32_t height);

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
