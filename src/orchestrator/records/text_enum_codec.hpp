// The codec of an enumeration that is read from its wire text only.
//
// The shared enumeration reader also takes the one-member object form
// {"name": null}. Records exchanged with the Unity editor bridge are never
// written that way, so their readers refuse it: a value that is not a string
// is an invalid type. Include only in the .cpp file that defines the codec.
#pragma once

#include "common/codec_impl.hpp"

namespace kiv::orchestrator::detail {

template <class E, std::size_t N>
Result<E, json::ReadError> read_enum_text(const json::Value& value, const json::EnumDesc<E, N>& desc) {
  if (!value.is_string()) return Err(json::detail::invalid_type(value, "a string"));
  return json::detail::read_enum(value, desc);
}

}  // namespace kiv::orchestrator::detail

// As KIV_JSON_ENUM, with the reader above. Place in E's namespace.
#define KIV_JSON_TEXT_ENUM(E, DESC)                                                     \
  ::kiv::json::Value to_json_value(const E& value) {                                   \
    static constexpr auto kiv_desc_ = DESC;                                             \
    return ::kiv::json::detail::write_enum(value, kiv_desc_);                           \
  }                                                                                     \
  ::kiv::Result<E, ::kiv::json::ReadError> from_json_value(                             \
      ::kiv::json::tag<E>, const ::kiv::json::Value& value, const ::kiv::json::ReadCtx&) { \
    static constexpr auto kiv_desc_ = DESC;                                             \
    return ::kiv::orchestrator::detail::read_enum_text(value, kiv_desc_);               \
  }
