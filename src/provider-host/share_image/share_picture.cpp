#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

RgbaPicture make_rgba_picture(std::uint32_t width, std::uint32_t height) {
  RgbaPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(std::size_t{width} * height * 4, 0);
  return picture;
}

RgbaPicture make_unset_rgba_picture(std::uint32_t width, std::uint32_t height) {
  RgbaPicture picture;
  picture.width = width;
  picture.height = height;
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
  return "share_image_invalid";
}

}  // namespace kiv::provider_host
