// Member steps for records written straight to text, without building a
// JSON value first (e.g. a download checkpoint file). Each step appends one
// member to an object being written: "," unless it is the first, the key as
// an escaped string, ":", then the value; the same escapes as every writer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv::json {

// The open object's writer state. Call begin() before the first member and
// end() after the last.
struct ObjectTextWriter {
  std::string& out;
  bool first = true;

  void begin() { out += '{'; first = true; }
  void end() { out += '}'; }
};

void write_json_string_field(ObjectTextWriter& w, std::string_view key, std::string_view text);
// An absent text is written as null.
void write_json_optional_string_field(ObjectTextWriter& w, std::string_view key,
                                      const std::optional<std::string>& text);
void write_json_bool_field(ObjectTextWriter& w, std::string_view key, bool value);
// An array of strings, in the order given, "[]" when empty.
void write_json_string_list_field(ObjectTextWriter& w, std::string_view key,
                                  std::span<const std::string_view> texts);

}  // namespace kiv::json
