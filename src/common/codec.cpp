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

ReadError missing_trailing_element(const Value& array, std::size_t index, std::string_view name,
                                   std::size_t count) {
  return invalid_length(array, index, struct_with_elements(name, count));
}

namespace {

std::optional<std::size_t> codec_find_key(const RecordShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (shape.keys[i] == key) return i;
  }
  return std::nullopt;
}

Result<void, ReadError> codec_read_object(void* rec, const Value& j, const ReadCtx& ctx,
                                          const RecordShape& shape) {
  // Which fields were given; records have few fields, so the flags usually
  // live on the stack.
  constexpr std::size_t kInline = 64;
  bool inline_flags[kInline] = {};
  std::vector<bool> heap_flags;
  if (shape.count > kInline) heap_flags.assign(shape.count, false);
  auto filled = [&](std::size_t i) -> bool { return shape.count > kInline ? heap_flags[i] : inline_flags[i]; };
  auto fill = [&](std::size_t i) {
    if (shape.count > kInline) {
      heap_flags[i] = true;
    } else {
      inline_flags[i] = true;
    }
  };

  const auto* repeats = repeats_of(ctx, j);
  std::size_t repeat_at = 0;
  // A known key given again in stored text is refused where it came.
  auto check_repeats = [&](std::size_t seen) -> Result<void, ReadError> {
    if (!repeats) return ok;
    while (repeat_at < repeats->size() && (*repeats)[repeat_at].seen_after <= seen) {
      const auto& rep = (*repeats)[repeat_at++];
      if (codec_find_key(shape, rep.key)) {
        ReadError e{"duplicate field `" + rep.key + "`"};
        e.where = rep.key_end;
        return Err(std::move(e));
      }
    }
    return ok;
  };
  std::size_t index = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++index) {
    KIV_TRY_VOID(check_repeats(index));
    const std::string& key = it.key();
    auto fi = codec_find_key(shape, key);
    if (!fi) {
      if (shape.unknown == Unknown::Refuse) {
        return Err(unknown_field(it.value(), key, shape.keys, shape.count));
      }
      continue;
    }
    KIV_TRY_VOID(shape.thunks[*fi].read(shape.desc, rec, &it.value(), j, Missing::Key, ctx));
    fill(*fi);
  }
  KIV_TRY_VOID(check_repeats(index));
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (filled(i)) continue;
    KIV_TRY_VOID(shape.thunks[i].read(shape.desc, rec, nullptr, j, Missing::Key, ctx));
  }
  return ok;
}

Result<void, ReadError> codec_read_array(void* rec, const Value& j, const ReadCtx& ctx,
                                         const RecordShape& shape) {
  const std::size_t n = j.size();
  for (std::size_t i = 0; i < shape.count; ++i) {
    const Value* element = i < n ? &j[i] : nullptr;
    KIV_TRY_VOID(shape.thunks[i].read(shape.desc, rec, element, j, Missing::TrailingElement, ctx));
  }
  if (n > shape.count) return Err(invalid_length(j, n, "fewer elements in array"));
  return ok;
}

}  // namespace

Result<void, ReadError> read_record_into(void* rec, const Value& j, const ReadCtx& ctx,
                                         const RecordShape& shape) {
  if (j.is_object()) return codec_read_object(rec, j, ctx, shape);
  if (j.is_array() && shape.accepts_array) return codec_read_array(rec, j, ctx, shape);
  return Err(invalid_type(j, std::string("struct ").append(shape.name)));
}

Value write_record_from(const void* rec, const RecordShape& shape) {
  Value out = Value::object();
  std::size_t count = 0;
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (shape.thunks[i].write(shape.desc, rec, nullptr)) ++count;
  }
  reserve_members(out, count);
  for (std::size_t i = 0; i < shape.count; ++i) shape.thunks[i].write(shape.desc, rec, &out);
  return out;
}

}  // namespace detail
}  // namespace kiv::json
