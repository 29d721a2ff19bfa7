// Finding a share code in a picture: first through the visible plate (a
// light rectangle of the plate's proportions, sampled module by module),
// then by stretching faint grey differences and handing the result to a
// general DataMatrix reader (datamatrix_reader.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "provider-host/share_image/datamatrix_reader.hpp"
#include "provider-host/share_image/share_code.hpp"
#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

// The content bytes of a sampled 12 x 26 module matrix read as DataMatrix
// ECC 200; none when it does not decode.
std::optional<std::string> decode_sampled_share_matrix(const ShareCodeSymbol& matrix);

// The normalised share code of symbol content "KI1:<code>"; none otherwise.
std::optional<std::string> share_code_from_symbol_text(std::string_view text);

// The share code carried by the picture: TooLarge above 16777216 pixels,
// NoCode when neither search finds one.
ShareResult<std::string> find_share_code_in_frame(const RgbaPicture& picture);

struct ShareCodeRead {
  std::string code;
  RgbaPicture picture;  // the picture (for a GIF: the frame) it was found in
};

// Reads the share code out of uploaded bytes: TooLarge above 20971520 bytes,
// for a GIF screen above 4096, more than 120 frames or 67108864 pixels
// examined; Invalid for pictures that cannot be decoded; NoCode.
ShareResult<ShareCodeRead> read_share_code_from_image(std::span<const std::uint8_t> bytes);

namespace detail_share_code_reader {

// The calls above with a given DataMatrix reader in place of the build's
// (the tests run each library's reader over the same pictures).
std::optional<std::string> decode_sampled_matrix_with(const ShareCodeSymbol& matrix, DataMatrixReader reader);
ShareResult<std::string> find_share_code_with(const RgbaPicture& picture, DataMatrixReader reader);
ShareResult<ShareCodeRead> read_share_code_with(std::span<const std::uint8_t> bytes, DataMatrixReader reader);

}  // namespace detail_share_code_reader

}  // namespace kiv::provider_host
