// Base64 text encodings of bytes (RFC 4648).
//
// - base64url without padding: alphabet "A-Z a-z 0-9 - _", no "=".
// - standard base64 with padding: alphabet "A-Z a-z 0-9 + /", "=" appended
//   up to a multiple of four characters, no line breaks.
//
// Decoding is strict in both forms: every character must belong to the
// alphabet (no white space), the length must fit the form, and the unused
// low bits of the last character must be zero, so each byte string has
// exactly one accepted text. An invalid text yields std::nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv::common {

std::string encode_base64url_unpadded(std::string_view bytes);
std::optional<std::string> decode_base64url_unpadded(std::string_view text);

std::string encode_base64_standard_padded(std::string_view bytes);
std::optional<std::string> decode_base64_standard_padded(std::string_view text);

}  // namespace kiv::common
