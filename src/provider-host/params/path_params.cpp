#include "provider-host/params/path_params.hpp"

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::provider_host {

std::optional<std::string> path_param_fault(std::string_view key, std::string_view text) {
  const std::string name = "\"" + std::string(key) + "\"";
  if (text.empty()) return name + " is empty";
  if (text.find('\0') != std::string_view::npos) return name + " holds a NUL character";
  if (!common::is_valid_utf8(text)) return name + " is not valid UTF-8";
  if (!common::is_absolute_path_text(text)) return name + " is not an absolute path";
  return std::nullopt;
}

const std::string* payload_text_param(const json::Value& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto params = payload.find("params");
  if (params == payload.end() || !params->is_object()) return nullptr;
  const auto member = params->find(key);
  if (member == params->end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

std::optional<std::string> payload_path_param_fault(const json::Value& payload, std::string_view key) {
  const std::string* text = payload_text_param(payload, key);
  if (text == nullptr) return std::nullopt;
  return path_param_fault(key, *text);
}

EnvelopeParams reason_params(std::string reason) {
  return {{"reason", orchestrator::ParamValue(std::move(reason))}};
}

}  // namespace kiv::provider_host
