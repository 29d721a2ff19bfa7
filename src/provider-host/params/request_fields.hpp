// The members of a request payload that sit beside its params: "kind" and
// "commandId". Each is read as a record of its own (the object form only,
// other members left to the method), so that one member's fault never
// changes how the other one is judged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::provider_host {

// {"kind": text}
struct RequestKind {
  std::string kind;

  bool operator==(const RequestKind&) const = default;
};
KIV_JSON_CODEC(RequestKind);

// {"commandId": text}
struct RequestCommandId {
  std::string command_id;

  bool operator==(const RequestCommandId&) const = default;
};
KIV_JSON_CODEC(RequestCommandId);

// Whether `payload` is an object whose "kind" is the text `kind`.
bool request_kind_is(const json::Value& payload, std::string_view kind);

// The payload's "commandId" when it is a text (possibly empty).
std::optional<std::string> request_command_id(const json::Value& payload);

// The payload's "commandId" when it is a non-empty text.
std::optional<std::string> non_empty_command_id(const json::Value& payload);

}  // namespace kiv::provider_host
