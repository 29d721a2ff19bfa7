#include "provider-host/play_routes/play_route_checks.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace kiv::provider_host {

bool has_exactly_members(const json::Value& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object() || payload.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!payload.contains(std::string(key))) return false;
  }
  return true;
}

bool member_is_text(const json::Value& payload, const char* key, std::string_view text) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

bool member_is_non_empty_text(const json::Value& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace kiv::provider_host
