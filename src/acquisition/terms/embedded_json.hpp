// Reading of the JSON documents built into the program (the VN3 vocabulary
// and the terms presets): the strict text reader, each record's own reader,
// and a key repeated anywhere refused, whether the record reads it or not.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "common/codec_io.hpp"
#include "common/result.hpp"

namespace kiv::acquisition {

template <class T>
Result<T, std::string> read_embedded_json(std::string_view text) {
  json::SourceMap map;
  auto parsed = json::parse_keeping_repeats(text, map);
  if (!parsed) return Err(parsed.error().to_string());
  // The first repeated key in text order.
  const json::SourceMap::Repeat* first = nullptr;
  for (const auto& [object, repeats] : map.repeats) {
    for (const auto& repeat : repeats) {
      if (!first || std::tie(repeat.key_end.line, repeat.key_end.column) <
                        std::tie(first->key_end.line, first->key_end.column)) {
        first = &repeat;
      }
    }
  }
  if (first) {
    return Err(json::ParseError{"duplicate field `" + first->key + "`", first->key_end}.to_string());
  }
  const json::ReadCtx ctx{&map, &*parsed};
  auto read = from_json_value(json::tag<T>{}, *parsed, ctx);
  if (!read) return Err(json::describe_text_error(read.error(), text, *parsed));
  return std::move(read).value();
}

// Ends the process: a built-in document that does not read is a broken build.
[[noreturn]] inline void fatal_embedded_document(std::string_view what, const std::string& error) {
  const std::string message = std::string(what) + ": " + error;
  fatal(message.c_str());
}

}  // namespace kiv::acquisition
