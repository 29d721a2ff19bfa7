/*
 * Reads the request's one "projectPath" through a shared helper and answers it in three ways: as a
 * path fit for use, as the reason it is not, or as error params that echo it.
 */
#include "provider-host/recipe_routes/project_path_params.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/params/recipe_params.hpp"

namespace kiv::provider_host {

namespace detail_project_path_params {

// The text of a sole "projectPath", whatever its form (empty too).
std::optional<std::string> sole_project_path_text(const json::Value& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto params = payload.find("params");
  if (params == payload.end()) return std::nullopt;
  auto read = json::from_value<recipe::ProjectPathParams>(*params);
  if (!read) return std::nullopt;
  return std::move(read->project_path);
}

}  // namespace detail_project_path_params

std::optional<std::string> project_path_param(const json::Value& payload) {
  auto path = detail_project_path_params::sole_project_path_text(payload);
  // A fault is dropped here; `project_path_param_fault` reads the payload again to name it.
  if (!path || path_param_fault("projectPath", *path)) return std::nullopt;
  return path;
}

std::optional<std::string> project_path_param_fault(const json::Value& payload) {
  auto path = detail_project_path_params::sole_project_path_text(payload);
  if (!path) return std::nullopt;
  return path_param_fault("projectPath", *path);
}

// No path check is made, so a relative "foo", which `project_path_param` refuses, is still echoed
// and the failure can be matched to its request.
std::optional<EnvelopeParams> error_params_with_project_path(const json::Value& payload) {
  auto path = detail_project_path_params::sole_project_path_text(payload);
  if (!path || path->empty()) return std::nullopt;
  return EnvelopeParams{{"projectPath", orchestrator::ParamValue(std::move(*path))}};
}

}  // namespace kiv::provider_host
