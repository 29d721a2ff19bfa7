/*
 * Manages picture bytes by hand over calloc, malloc and free, and supplies blank pictures and
 * failure codes. Each buffer is the sole owner of its block: copies get their own, moves hand the
 * block over and leave the source empty. Bytes between size and capacity may hold old data, so
 * growing into them clears them first.
 */
#include "provider-host/share_image/share_picture.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kiv::provider_host {

PictureBytes::PictureBytes(const PictureBytes& other) { assign(other.begin(), other.end()); }

PictureBytes::PictureBytes(PictureBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PictureBytes& PictureBytes::operator=(const PictureBytes& other) {
  if (this != &other) assign(other.begin(), other.end());
  return *this;
}

PictureBytes& PictureBytes::operator=(PictureBytes&& other) noexcept {
  if (this != &other) {
    std::free(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PictureBytes::~PictureBytes() { std::free(bytes_); }

void PictureBytes::resize(std::size_t size) {
  if (size <= capacity_) {
    // After a shrink the block still holds old values: going from 8 bytes to 4 and back to 8
    // clears bytes 4 to 7.
    if (size > size_) std::memset(bytes_ + size_, 0, size - size_);
    size_ = size;
    return;
  }
  // The old block is freed only after the new one exists, so a failed allocation leaves the buffer
  // unchanged.
  auto* grown = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (grown == nullptr) throw std::bad_alloc();
  if (size_ > 0) std::memcpy(grown, bytes_, size_);
  std::free(bytes_);
  bytes_ = grown;
  size_ = size;
  capacity_ = size;
}

void PictureBytes::assign(const std::uint8_t* first, const std::uint8_t* last) {
  const auto size = static_cast<std::size_t>(last - first);
  if (size > capacity_) {
    auto* fresh = static_cast<std::uint8_t*>(std::malloc(size));
    if (fresh == nullptr) throw std::bad_alloc();
    std::free(bytes_);
    bytes_ = fresh;
    capacity_ = size;
  }
  // memmove, because the range may lie in this same buffer when the block is reused.
  if (size > 0) std::memmove(bytes_, first, size);
  size_ = size;
}

bool operator==(const PictureBytes& a, const PictureBytes& b) {
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.bytes_, b.bytes_, a.size_) == 0);
}

// The width is widened before multiplying: in 32 bits, 32768 x 32768 x 4 = 4294967296 would wrap
// to 0.
RgbaPicture make_rgba_picture(std::uint32_t width, std::uint32_t height) {
  RgbaPicture picture;
  picture.width = width;
  picture.height = height;
  // Fresh bytes from the picture allocator are zero.
  picture.pixels.resize(std::size_t{width} * height * 4);
  return picture;
}

std::string_view share_image_failure_code(ShareImageFailure failure) {
  switch (failure) {
    case ShareImageFailure::TooLarge: return "share_image_too_large";
    case ShareImageFailure::Invalid: return "share_image_invalid";
    case ShareImageFailure::NoCode: return "share_image_no_code";
    case ShareImageFailure::Dimensions: return "share_image_dimensions";
    case ShareImageFailure::CodeInvalid: return "share_code_invalid";
    case ShareImageFailure::Encode: return "share_image_encode";
  }
  // Only a value outside the enumerators gets here.
  return "share_image_invalid";
}

}  // namespace kiv::provider_host
