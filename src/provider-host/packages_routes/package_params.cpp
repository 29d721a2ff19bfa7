#include "provider-host/packages_routes/package_params.hpp"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/winpath.hpp"
#include "provider-host/params/path_params.hpp"

namespace kiv::provider_host {

namespace {

// The "params" object of the payload, or null when absent or not an object.
const json::Value* params_object(const json::Value& payload) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find("params");
  if (it == payload.end() || !it->is_object()) return nullptr;
  return &*it;
}

bool only_keys(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
  }
  return true;
}

// The member `key` as a non-empty text.
std::optional<std::string> package_params_text_member(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Null: absent text. A non-empty text. Anything else is invalid (outer none).
std::optional<std::optional<std::string>> nullable_text(const json::Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return std::optional<std::string>(value.get<std::string>());
}

// An array of at least one non-empty text without repeats.
std::optional<std::vector<std::string>> distinct_texts(const json::Value& value) {
  if (!value.is_array() || value.empty()) return std::nullopt;
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    const auto& text = element.get_ref<const std::string&>();
    if (text.empty() || !seen.insert(text).second) return std::nullopt;
    texts.push_back(text);
  }
  return texts;
}

// The digest rule of both package-list readers: required and non-empty in
// apply mode, absent in preview mode. Answers the digest (empty in preview).
std::optional<std::string> digest_member(const json::Value& object, bool require_digest) {
  const bool present = object.contains("confirmedDigest");
  if (!require_digest) {
    if (present) return std::nullopt;
    return std::string();
  }
  return package_params_text_member(object, "confirmedDigest");
}

}  // namespace

std::optional<RemovePackagesParams> read_remove_params(const json::Value& payload,
                                                       bool require_digest) {
  const json::Value* params = params_object(payload);
  if (params == nullptr || !only_keys(*params, {"packageIds", "confirmedDigest", "projectPath"})) {
    return std::nullopt;
  }
  if (require_digest != params->contains("confirmedDigest")) return std::nullopt;
  auto project_path = package_params_text_member(*params, "projectPath");
  if (!project_path || path_param_fault("projectPath", *project_path)) return std::nullopt;
  const auto ids = params->find("packageIds");
  if (ids == params->end()) return std::nullopt;
  auto package_ids = distinct_texts(*ids);
  if (!package_ids) return std::nullopt;
  auto digest = digest_member(*params, require_digest);
  if (!digest) return std::nullopt;
  return RemovePackagesParams{std::move(*project_path), std::move(*package_ids), std::move(*digest)};
}

std::optional<InstallPackagesParams> read_install_params(const json::Value& payload,
                                                         bool require_digest) {
  const json::Value* params = params_object(payload);
  if (params == nullptr || !only_keys(*params, {"packages", "confirmedDigest", "projectPath"})) {
    return std::nullopt;
  }
  if (require_digest != params->contains("confirmedDigest")) return std::nullopt;
  auto project_path = package_params_text_member(*params, "projectPath");
  if (!project_path || path_param_fault("projectPath", *project_path)) return std::nullopt;
  const auto list = params->find("packages");
  if (list == params->end() || !list->is_array() || list->empty()) return std::nullopt;
  std::vector<project_manager::PackageRequestV1> packages;
  std::unordered_set<std::string> seen;
  for (const auto& element : *list) {
    if (!element.is_object() || element.size() != 2 || !element.contains("version")) {
      return std::nullopt;
    }
    auto package_id = package_params_text_member(element, "packageId");
    if (!package_id) return std::nullopt;
    auto version = nullable_text(element["version"]);
    if (!version) return std::nullopt;
    if (!seen.insert(*package_id).second) return std::nullopt;
    packages.push_back({std::move(*package_id), std::move(*version)});
  }
  auto digest = digest_member(*params, require_digest);
  if (!digest) return std::nullopt;
  return InstallPackagesParams{std::move(*project_path), std::move(packages), std::move(*digest)};
}

bool has_empty_params(const json::Value& payload) {
  const json::Value* params = params_object(payload);
  return params != nullptr && params->empty();
}

std::optional<std::vector<std::string>> read_text_params(
    const json::Value& payload, std::initializer_list<std::string_view> keys) {
  const json::Value* params = params_object(payload);
  if (params == nullptr || params->size() != keys.size()) return std::nullopt;
  std::vector<std::string> texts;
  for (const std::string_view key : keys) {
    auto text = package_params_text_member(*params, key);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<std::string> payload_empty_text_fault(const json::Value& payload, std::string_view key) {
  const std::string* text = payload_text_param(payload, key);
  if (text == nullptr || !text->empty()) return std::nullopt;
  return "\"" + std::string(key) + "\" is empty";
}

std::optional<CreateProjectParams> read_create_project_params(const json::Value& payload) {
  const json::Value* params = params_object(payload);
  if (params == nullptr || params->size() != 3) return std::nullopt;
  auto parent = package_params_text_member(*params, "parent");
  auto name = package_params_text_member(*params, "name");
  const auto template_it = params->find("template");
  if (!parent || !name || template_it == params->end()) return std::nullopt;
  auto template_id = nullable_text(*template_it);
  if (!template_id) return std::nullopt;
  return CreateProjectParams{std::move(*parent), std::move(*name), std::move(*template_id)};
}

std::optional<std::string> create_project_params_refusal(const CreateProjectParams& params) {
  if (auto fault = winpath::portable_file_name_fault(params.name)) return "the project name is refused: " + std::string(*fault);
  return path_param_fault("parent", params.parent);
}

std::optional<std::string> create_project_params_fault(const json::Value& payload) {
  if (auto fault = payload_path_param_fault(payload, "parent")) return fault;
  if (payload_empty_text_fault(payload, "name")) {
    return "the project name is refused: " + std::string(*winpath::portable_file_name_fault(""));
  }
  return std::nullopt;
}

std::optional<RepoCatalogParams> read_repo_catalog_params(const json::Value& payload) {
  const json::Value* params = params_object(payload);
  if (params == nullptr || params->size() != 2) return std::nullopt;
  const auto repo = params->find("repoId");
  const auto ids = params->find("packageIds");
  if (repo == params->end() || ids == params->end()) return std::nullopt;
  auto repo_id = nullable_text(*repo);
  if (!repo_id) return std::nullopt;
  RepoCatalogParams out{std::move(*repo_id), {}};
  if (!ids->is_null()) {
    auto package_ids = distinct_texts(*ids);
    if (!package_ids) return std::nullopt;
    out.package_ids = std::move(*package_ids);
  }
  return out;
}

}  // namespace kiv::provider_host
