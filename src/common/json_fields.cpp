#include "common/json_fields.hpp"

#include "common/json.hpp"

namespace kiv::json {

namespace {
void member_key(ObjectTextWriter& w, std::string_view key) {
  if (!w.first) w.out += ',';
  w.first = false;
  append_string(w.out, key);
  w.out += ':';
}
}  // namespace

void write_json_string_field(ObjectTextWriter& w, std::string_view key, std::string_view text) {
  member_key(w, key);
  append_string(w.out, text);
}

void write_json_optional_string_field(ObjectTextWriter& w, std::string_view key,
                                      const std::optional<std::string>& text) {
  member_key(w, key);
  if (text) {
    append_string(w.out, *text);
  } else {
    w.out += "null";
  }
}

void write_json_bool_field(ObjectTextWriter& w, std::string_view key, bool value) {
  member_key(w, key);
  w.out += value ? "true" : "false";
}

void write_json_string_list_field(ObjectTextWriter& w, std::string_view key,
                                  std::span<const std::string_view> texts) {
  member_key(w, key);
  w.out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) w.out += ',';
    append_string(w.out, texts[i]);
  }
  w.out += ']';
}

}  // namespace kiv::json
