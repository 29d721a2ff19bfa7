// The PNG decoder of uploaded pictures: any bytes either fail or give a
// picture within the decoder limits with four bytes per pixel; failures are
// always Invalid.
#include "provider-host/share_image/image_decoders.hpp"
#include "support/share_picture_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv::provider_host;
  auto picture = decode_png_picture(kiv::fuzz::byte_span(data, size));
  if (!picture) {
    kiv::fuzz::check(picture.error() == ShareImageFailure::Invalid, "a failed decode is not Invalid");
    return 0;
  }
  kiv::fuzz::check_decoded_picture(*picture);
  return 0;
}
