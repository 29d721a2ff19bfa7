/*
 * Turns in-memory values into the text kept in database columns and checks such text on the way
 * back. The string-list functions are built on the general JSON ones, so both share the UTF-8
 * check on writing and the parser's error on reading. JSON failures come back as
 * `ZovStoreError::json`, while the digit and digest checks simply answer no and leave the error to
 * the caller.
 */
#include "zov-store/stored_values.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace kiv::zov_store {

ZovResult<std::string> encode_json_column(const json::Value& value) {
  std::string text = json::write_compact(value);
  // Escapes are ASCII, so the text is valid exactly when every string is.
  if (!common::is_valid_utf8(text)) return Err(ZovStoreError::json("invalid UTF-8 in a JSON text"));
  return text;
}

ZovResult<std::string> encode_string_list(const std::vector<std::string>& texts) {
  json::Value array = json::Value::array();
  for (const auto& text : texts) array.push_back(text);
  return encode_json_column(array);
}

ZovResult<json::Value> parse_json_column(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(ZovStoreError::json(parsed.error().to_string()));
  return std::move(parsed).value();
}

ZovResult<std::vector<std::string>> parse_string_list_column(std::string_view text) {
  KIV_TRY(const json::Value value, parse_json_column(text));
  if (!value.is_array()) return Err(ZovStoreError::json("expected a JSON array of strings"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // One wrong element fails the whole list: `["a",1]` gives an error, not a list holding "a".
    if (!element.is_string()) return Err(ZovStoreError::json("expected a JSON array of strings"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Only one sign was removed, so "+-5" fails here, as do "" and a lone "-". Passing also proves
  // that `text` is not empty, which `text.front()` below relies on.
  if (!is_ascii_digits(digits)) return std::nullopt;
  // from_chars takes a leading "-" but not a "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow is reported in `ec`: "9223372036854775808" gives none, while "-9223372036854775808"
  // still fits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_sha256_digest_any_case(std::string_view text) {
  const auto colon = text.find(':');
  // The prefix is matched in lower case only; "SHA256:" is refused.
  if (colon == std::string_view::npos || text.substr(0, colon) != "sha256") return false;
  const std::string_view hex = text.substr(colon + 1);
  if (hex.size() != 64) return false;
  for (char c : hex) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

sqlite::SqliteError integer_out_of_range(std::int64_t value, int column) {
  return sqlite::SqliteError{0, "Integer " + std::to_string(value) + " is out of range at index " +
                                    std::to_string(column)};
}

}  // namespace kiv::zov_store
