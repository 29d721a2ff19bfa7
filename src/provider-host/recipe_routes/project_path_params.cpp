#include "provider-host/recipe_routes/project_path_params.hpp"

#include <nlohmann/json.hpp>

namespace kiv::provider_host {

std::optional<std::string> project_path_param(const json::Value& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto params = payload.find("params");
  if (params == payload.end() || !params->is_object() || params->size() != 1) return std::nullopt;
  const auto path = params->find("projectPath");
  if (path == params->end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
  return path->get<std::string>();
}

std::optional<EnvelopeParams> error_params_with_project_path(const json::Value& payload) {
  auto path = project_path_param(payload);
  if (!path) return std::nullopt;
  return EnvelopeParams{{"projectPath", orchestrator::ParamValue(std::move(*path))}};
}

}  // namespace kiv::provider_host
