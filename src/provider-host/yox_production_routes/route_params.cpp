#include "provider-host/yox_production_routes/route_params.hpp"

#include <algorithm>

#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::provider_host {

namespace detail_route_params {

// Whether `name` is one of the space-separated words of `list`.
bool is_listed_word(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    const std::string_view word = list.substr(0, space);
    if (word == name) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace detail_route_params

Result<std::string, orchestrator::AppErrorV1> read_required_text_param(const json::Value& params,
                                                                       std::string_view key) {
  if (params.is_object()) {
    const auto it = params.find(std::string(key));
    if (it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return Err(orchestrator::new_yox_production_error("params_invalid", "Missing " + std::string(key) + "."));
}

bool has_only_allowed_keys(const json::Value& params, std::string_view allowed, std::string_view common) {
  for (const auto& [key, value] : params.items()) {
    (void)value;
    if (!detail_route_params::is_listed_word(allowed, key) && !detail_route_params::is_listed_word(common, key)) {
      return false;
    }
  }
  return true;
}

bool has_only_identifier_chars(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool are_valid_material_choices(const std::map<std::string, std::string>& choices) {
  return std::ranges::all_of(choices, [](const auto& entry) {
    const auto& [key, value] = entry;
    return !key.empty() && key.size() <= 100 && has_only_identifier_chars(key) && !value.empty() &&
           value.size() <= 256 && value.find('\0') == std::string::npos;
  });
}

}  // namespace kiv::provider_host
