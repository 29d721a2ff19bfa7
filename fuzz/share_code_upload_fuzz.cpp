// The upload path of the share-code reader: the picture decoder that every
// upload goes through, then the code search (a GIF frame by frame). A
// decoded upload keeps to the upload limits; a code found is a normalised
// share code and comes with the picture it was found in; failures are the
// upload's own kinds only.
#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/share_code.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "support/share_picture_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv::provider_host;
  using kiv::fuzz::check;
  const auto bytes = kiv::fuzz::byte_span(data, size);

  auto decoded = decode_share_input_image(bytes);
  if (decoded) {
    kiv::fuzz::check_decoded_picture(*decoded);
    check(decoded->pixel_count() <= kShareDecodeMaxPixels, "an upload has more pixels than the limit");
    check(sniff_picture_format(bytes).has_value(), "an upload of no known format decoded");
  } else {
    check(decoded.error() == ShareImageFailure::Invalid || decoded.error() == ShareImageFailure::TooLarge,
          "an upload failed with a kind of its own");
  }

  auto read = read_share_code_from_image(bytes);
  if (!read) {
    const auto failure = read.error();
    check(failure == ShareImageFailure::Invalid || failure == ShareImageFailure::TooLarge ||
              failure == ShareImageFailure::NoCode,
          "a share-code read failed with a kind of its own");
    return 0;
  }
  check(normalize_share_code(read->code) == read->code, "a share code read is not a normalised code");
  kiv::fuzz::check_decoded_picture(read->picture);
  return 0;
}
