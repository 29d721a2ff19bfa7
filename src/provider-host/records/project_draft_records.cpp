#include "provider-host/records/project_draft_records.hpp"

#include <nlohmann/json.hpp>

namespace kiv::provider_host {

namespace detail_project_draft_records {

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace detail_project_draft_records

json::Value project_draft_document_to_json(const ProjectDraftDocumentV01& document) {
  using detail_project_draft_records::text_or_null;
  json::Value origin = json::Value::object();
  origin["projectPath"] = document.origin.project_path;
  origin["projectName"] = text_or_null(document.origin.project_name);
  origin["kivIdentityStatus"] = document.origin.kiv_identity_status;
  json::Value environment = json::Value::object();
  environment["unityVersionConstraint"] = text_or_null(document.environment.unity_version_constraint);
  json::Value dependencies = json::Value::array();
  for (const auto& dependency : document.dependencies) {
    json::Value entry = json::Value::object();
    entry["packageId"] = dependency.package_id;
    entry["versionConstraint"] = dependency.version_constraint;
    if (dependency.locked_version) entry["lockedVersion"] = *dependency.locked_version;
    dependencies.push_back(std::move(entry));
  }
  json::Value out = json::Value::object();
  out["draftId"] = document.draft_id;
  out["exportedAt"] = document.exported_at;
  out["origin"] = std::move(origin);
  out["environment"] = std::move(environment);
  out["dependencies"] = std::move(dependencies);
  out["missing"] = document.missing;
  return out;
}

}  // namespace kiv::provider_host
