// Helpers the store modules share for the values they keep in the library
// database: JSON-valued columns (written with the shared compact writer,
// read back strictly) and decimal integers kept as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// The compact JSON text of a value. Fails (`Json`) when a string in it is not
// valid UTF-8, since the strict reader could never read such a text back.
ZovResult<std::string> encode_json_column(const json::Value& value);

// The compact JSON array of `texts`, in order ("[]" when empty).
ZovResult<std::string> encode_string_list(const std::vector<std::string>& texts);

// One whole JSON value (white space around it allowed, nothing else); a
// failure is `Json` with the reader's message.
ZovResult<json::Value> parse_json_column(std::string_view text);

// A JSON array whose every element is a string; any other text is `Json`.
ZovResult<std::vector<std::string>> parse_string_list_column(std::string_view text);

// A signed 64-bit decimal integer: an optional "+" or "-", then one or more
// ASCII digits and nothing else. None on any other text or on overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// "sha256:" followed by 64 hexadecimal digits of either case.
bool is_sha256_digest_any_case(std::string_view text);

// One or more ASCII digits and nothing else.
bool is_ascii_digits(std::string_view text);

// The database failure of a stored integer outside the range its reader takes.
sqlite::SqliteError integer_out_of_range(std::int64_t value, int column);

}  // namespace kiv::zov_store
