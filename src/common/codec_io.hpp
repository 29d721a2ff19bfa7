// Converting records: to and from JSON values and text. Includes the full
// nlohmann header; include it only where records are converted.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"

namespace kiv::json {

// Record or enumeration -> JSON value.
template <class T>
Value to_value(const T& record) {
  return to_json_value(record);
}

// JSON value -> record or enumeration (the value was already parsed; no
// positions in messages).
template <class T>
Result<T, ReadError> from_value(const Value& value) {
  return from_json_value(tag<T>{}, value, ReadCtx{});
}

// Compact and pretty text of a record.
template <class T>
std::string to_compact(const T& record) {
  return write_compact(to_json_value(record));
}
template <class T>
std::string to_pretty(const T& record) {
  return write_pretty(to_json_value(record));
}

// Message of a failed read of stored text: the reader's message followed by
// " at line L column C" of the place it names.
std::string describe_text_error(const ReadError& error, const Value& root, const SourceMap& map);

// The same message for a document read with `parse_keeping_repeats`: the
// place is looked up in `text`, the document's text.
std::string describe_text_error(const ReadError& error, std::string_view text, const Value& root);

// Stored text -> record. The text must be one JSON value; a known member
// given twice is "duplicate field `x`"; unknown members are skipped (or
// refused) at any depth by each record's own policy. Messages carry the
// line and column of the fault, found only when there is one.
template <class T>
Result<T, std::string> from_text(std::string_view text) {
  SourceMap map;
  auto parsed = parse_keeping_repeats(text, map);
  if (!parsed) return Err(parsed.error().to_string());
  ReadCtx ctx{&map, &*parsed};
  auto read = from_json_value(tag<T>{}, *parsed, ctx);
  if (!read) return Err(describe_text_error(read.error(), text, *parsed));
  return std::move(read).value();
}

}  // namespace kiv::json
