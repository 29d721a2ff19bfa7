// The JSON layer: the value type, the strict text reader and the writers.
//
// Every JSON document of the system goes through this file. The value type
// is nlohmann::ordered_json (members keep their insertion order; inserting a
// present key replaces the value in place). Text is read only by the strict
// reader here: exactly one value, nesting at most 128 levels deep, strict
// UTF-8, error positions. Text is written only by the writers here: compact,
// two-space pretty and canonical (sorted keys), all with the same string
// escapes and the same float layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace kiv::json {

using Value = nlohmann::ordered_json;

// The deepest nesting of arrays and objects the reader accepts.
inline constexpr std::size_t kMaxDepth = 128;

// A place in a text: 1-based line, and 1-based column counted in bytes.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// A failure of the text reader. `to_string()` is the message followed by
// " at line L column C".
struct ParseError {
  std::string message;
  Position position;
  std::string to_string() const;
};

// Where the values of a parsed document stood in its text, for readers that
// report positions (stored files). Keys are the addresses of values inside
// the parsed document; they stay valid while the document is not changed
// (moving the root value keeps its children in place; look the root up
// through `root_end`).
struct SourceMap {
  // Position just after each value other than the root.
  std::unordered_map<const Value*, Position> value_end;
  // Position just after the key of the member that holds this value (for a
  // repeated key: its first occurrence; the value is the last one given).
  std::unordered_map<const Value*, Position> key_end;
  // A member key that occurred again in the same object.
  struct Repeat {
    std::size_t member_index;  // index of the kept member the repeat refers to
    std::size_t seen_after;    // how many distinct members the object had when the repeat came
    std::string key;
    Position key_end;          // just after the repeated key
  };
  // Repeats per object (keyed by the object's address; the root by nullptr).
  std::unordered_map<const Value*, std::vector<Repeat>> repeats;
  Position root_end;
};

// Strict read of one JSON text. A repeated member keeps the position of its
// first occurrence and the value of its last one.
Result<Value, ParseError> parse(std::string_view text);

// As `parse`, except that a member key repeated in the root object is an
// error ("duplicate field `key`", at the end of the repeated key); repeats
// deeper down keep the rule above. For documents whose top level is a record
// read from the value (protocol frames), cheaper than a source map.
Result<Value, ParseError> parse_unique_root_keys(std::string_view text);

// As `parse`, and fills `map` with the positions of the parsed values.
Result<Value, ParseError> parse(std::string_view text, SourceMap& map);

// As `parse(text, map)`, but fills only `map.repeats` (with the positions of
// the repeated keys): the read of stored documents, whose positions matter
// only once something in them is reported. Find those with `locate`. As fast
// as `parse` on documents without repeats.
Result<Value, ParseError> parse_keeping_repeats(std::string_view text, SourceMap& map);

// Where a value of `root` stood in `text`, the text `root` was parsed from:
// just after the value, or with `after_key` just after the key of the member
// that holds it (for a repeated key, its first occurrence). For the root, an
// element asked with `after_key`, or a value not inside `root`: just after
// the root value. These are the places a full source map holds; finding one
// reads the text up to it once.
Position locate(std::string_view text, const Value& root, const Value* at, bool after_key = false);

// Compact text: no white space; strings with the escapes of `append_string`;
// floats in `format_float`'s layout.
std::string write_compact(const Value& value);
void append_compact(std::string& out, const Value& value);

// Two-space indented text (as a human-edited file would be), same scalars.
std::string write_pretty(const Value& value);

// Canonical text: compact, with the members of every object in ascending
// order of their keys' UTF-8 bytes. Used for digests.
std::string write_canonical(const Value& value);

// Appends `text` as a quoted JSON string: \" \\ \b \t \n \f \r, other
// characters below 0x20 as \u00xx (lower-case hex), everything else as is.
void append_string(std::string& out, std::string_view text);

// The text of a float: shortest round-trip digits, positional when the
// decimal exponent is in [-5, 15] (whole values keep ".0"), else d.ddde+N;
// NaN and the infinities are "null".
std::string format_float(double value);

// Removes member `key` from an object by moving the LAST member into its
// slot (the order some stored documents rely on). Returns whether the key
// was present. No effect on a value that is not an object.
bool swap_remove(Value& object, std::string_view key);

// The text of `object`'s member `key`; empty when `object` is no object or
// the member is missing or no text.
std::string text_member(const Value& object, std::string_view key);

}  // namespace kiv::json
