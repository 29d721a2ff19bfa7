// Message texts and small non-template steps of the record codec.
#include <nlohmann/json.hpp>

#include "common/codec_impl.hpp"

#include <fmt/format.h>

namespace kiv::json {

namespace detail {

// Text in double quotes with backslash escapes, as a reading error quotes a
// string it did not accept.
std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace detail

std::string describe_text_error(const ReadError& error, const Value& root, const SourceMap& map) {
  Position pos = map.root_end;
  if (error.where) {
    pos = *error.where;
  } else if (error.at != nullptr && error.at != &root) {
    const auto& table = error.at_key ? map.key_end : map.value_end;
    if (auto it = table.find(error.at); it != table.end()) pos = it->second;
  }
  return fmt::format("{} at line {} column {}", error.message, pos.line, pos.column);
}

std::string describe_text_error(const ReadError& error, std::string_view text, const Value& root) {
  const Position pos = error.where ? *error.where : locate(text, root, error.at, error.at_key);
  return fmt::format("{} at line {} column {}", error.message, pos.line, pos.column);
}

namespace detail {

std::string describe_found(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Value::value_t::string:
      return "string " + quoted_for_message(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "unknown";
  }
}

std::string list_names(const std::string_view* names, std::size_t count) {
  switch (count) {
    case 0:
      return "nothing";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

ReadError invalid_type(const Value& value, std::string_view expected) {
  return ReadError{fmt::format("invalid type: {}, expected {}", describe_found(value), expected), &value};
}

ReadError invalid_value(const Value& value, std::string_view expected) {
  return ReadError{fmt::format("invalid value: {}, expected {}", describe_found(value), expected), &value};
}

ReadError invalid_length(const Value& at, std::size_t n, std::string_view expected) {
  return ReadError{fmt::format("invalid length {}, expected {}", n, expected), &at};
}

ReadError missing_field(const Value& object, std::string_view key) {
  return ReadError{fmt::format("missing field `{}`", key), &object};
}

ReadError unknown_field(const Value& value, std::string_view key, const std::string_view* names,
                        std::size_t count) {
  std::string msg = count == 0 ? fmt::format("unknown field `{}`, there are no fields", key)
                               : fmt::format("unknown field `{}`, expected {}", key,
                                             list_names(names, count));
  return ReadError{std::move(msg), &value, true};
}

ReadError unknown_variant(const Value& at, bool at_key, std::string_view text,
                          const std::string_view* names, std::size_t count) {
  return ReadError{fmt::format("unknown variant `{}`, expected {}", text, list_names(names, count)),
                   &at, at_key};
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

void append_member(Value& object, std::string_view key, Value&& value) {
  // Keys of one record are distinct, so the member goes straight to the end
  // without the ordered map's search for an existing key.
  object.get_ref<Value::object_t&>().emplace_back(std::string(key), std::move(value));
}

void reserve_members(Value& object, std::size_t count) {
  object.get_ref<Value::object_t&>().reserve(count);
}

const std::vector<SourceMap::Repeat>* repeats_of(const ReadCtx& ctx, const Value& object) {
  if (ctx.source == nullptr || ctx.source->repeats.empty()) return nullptr;
  const Value* key = (&object == ctx.root) ? nullptr : &object;
  auto it = ctx.source->repeats.find(key);
  return it == ctx.source->repeats.end() ? nullptr : &it->second;
}

}  // namespace detail
}  // namespace kiv::json
