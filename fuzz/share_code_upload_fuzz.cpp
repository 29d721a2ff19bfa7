// The upload path of the share-code reader: the picture decoder that every
// upload goes through, then the code search (a GIF frame by frame). A code
// found is a normalised share code and comes with a picture within the
// upload limits; failures are the upload's own kinds only. A still picture
// that the read refuses is refused by the decoder alone with the same kind
// (a read that decoded it ran that decoder already, so a picture at the size
// limit is decoded once); a GIF's first picture, which the frame reader
// draws without that decoder, is decoded by it as well.
#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/share_code.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "support/share_picture_check.hpp"

namespace share_code_upload_fuzz {

using kiv::fuzz::check;
using namespace kiv::provider_host;

ShareResult<RgbaPicture> checked_decode(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_share_input_image(bytes);
  if (decoded) {
    kiv::fuzz::check_decoded_picture(*decoded);
    check(decoded->pixel_count() <= kShareDecodeMaxPixels, "an upload has more pixels than the limit");
    check(sniff_picture_format(bytes).has_value(), "an upload of no known format decoded");
  } else {
    check(decoded.error() == ShareImageFailure::Invalid || decoded.error() == ShareImageFailure::TooLarge,
          "an upload failed with a kind of its own");
  }
  return decoded;
}

}  // namespace share_code_upload_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv::provider_host;
  using kiv::fuzz::check;
  const auto bytes = kiv::fuzz::byte_span(data, size);
  const bool gif = sniff_picture_format(bytes) == PictureFormat::Gif;

  auto read = read_share_code_from_image(bytes);
  if (gif) (void)share_code_upload_fuzz::checked_decode(bytes);
  if (!read) {
    const auto failure = read.error();
    check(failure == ShareImageFailure::Invalid || failure == ShareImageFailure::TooLarge ||
              failure == ShareImageFailure::NoCode,
          "a share-code read failed with a kind of its own");
    if (!gif && failure != ShareImageFailure::NoCode) {
      auto decoded = share_code_upload_fuzz::checked_decode(bytes);
      check(!decoded && decoded.error() == failure, "a refused still picture is not refused alike by its decoder");
    }
    return 0;
  }
  check(normalize_share_code(read->code) == read->code, "a share code read is not a normalised code");
  kiv::fuzz::check_decoded_picture(read->picture);
  check(read->picture.pixel_count() <= kShareDecodeMaxPixels, "a picture read has more pixels than the limit");
  return 0;
}
