// Checks shared by the play-session and game-window methods, which require
// the request payload to hold exactly their members.
#pragma once

#include <initializer_list>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

// Whether `payload` is an object of exactly the members `keys`.
bool has_exactly_members(const json::Value& payload, std::initializer_list<std::string_view> keys);

// Whether the member `key` of the object `payload` is the text `text`.
bool member_is_text(const json::Value& payload, const char* key, std::string_view text);

// Whether the member `key` of the object `payload` is a non-empty text.
bool member_is_non_empty_text(const json::Value& payload, const char* key);

}  // namespace kiv::provider_host
