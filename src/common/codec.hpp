// The record codec's light interface: what code that USES records needs.
//
// This header is what a record's own header needs; code that converts
// records includes codec_io.hpp.
//
// Every record type is one C++ struct with one descriptor table (see
// codec_impl.hpp) that drives its value writer, its text writers and its
// reader. A record's header declares the struct and, with KIV_JSON_CODEC(T),
// the two functions the codec finds by argument-dependent lookup; its .cpp
// file holds the descriptor and defines them with KIV_JSON_RECORD /
// KIV_JSON_ENUM. Headers that only pass records around never see
// <nlohmann/json.hpp>.
//
// Reading follows one set of rules everywhere: exact, case-sensitive keys;
// the object or the positional array form of a record; per-record handling
// of unknown keys; enumerations as a string or a one-member object; and
// fixed message texts ("missing field `x`", "unknown variant `y`, expected
// ...", "invalid type: ..., expected ...", "invalid length N, expected ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::json {

// Selects a record or enumeration type in overloads found by ADL.
template <class T>
struct tag {};

// A reading failure. `message` is the whole text callers show; `at` names
// the value (or, with `at_key`, the member key) where it was found, so a
// reader of stored text can add " at line L column C".
struct ReadError {
  std::string message;
  const Value* at = nullptr;
  bool at_key = false;
  // Set when the place is known directly (a repeated member in stored text).
  std::optional<Position> where;
};

// What a read knows about where its value came from. With a source map
// (reads of stored text) repeated members are detected and errors carry
// positions; without one (parsed request params) a repeated key simply kept
// its last value.
struct ReadCtx {
  const SourceMap* source = nullptr;
  const Value* root = nullptr;  // the document root the source map describes
};

}  // namespace kiv::json

// Declares the codec functions of record or enumeration T. Place it in T's
// own namespace, after T.
#define KIV_JSON_CODEC(T)                                                            \
  ::kiv::json::Value to_json_value(const T& value);                                 \
  ::kiv::Result<T, ::kiv::json::ReadError> from_json_value(                          \
      ::kiv::json::tag<T>, const ::kiv::json::Value& value, const ::kiv::json::ReadCtx& ctx)
