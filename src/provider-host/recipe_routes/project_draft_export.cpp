/*
 * Turns a listed Unity project folder into a draft recipe document and answers the request for it.
 * The handler checks the services and the path, then that an environment manager lists the
 * project, and only then lets the exporter read the folder. The exporter works through its
 * interface; the one defined here fills the document from a project inspection and names the parts
 * it could not supply. The handler then converts the document to JSON and wraps it with the
 * operation's name.
 */
#include "provider-host/recipe_routes/project_draft_export.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "orchestrator/time/time_ordered_uuid.hpp"
#include "project-manager/projects/project_inspection.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/recipe_routes/project_path_params.hpp"

namespace kiv::provider_host {

namespace detail_project_draft_export {

// What a project folder never says about a recipe.
constexpr std::string_view kAlwaysMissing[] = {"assets",      "instances",   "relations",  "wardrobeGroups",
                                               "targetAvatar", "assetRoles", "assetLabels", "sourceRefs",
                                               "titleSemantics"};

// Without a default case, compilers can warn when a status is added to the enum. Until it is
// handled, such a value would leave the switch and read as "absent".
std::string_view identity_status_text(project_manager::KivIdentityFinding::Status status) {
  switch (status) {
    case project_manager::KivIdentityFinding::Status::Present:
      return "present";
    case project_manager::KivIdentityFinding::Status::Unreadable:
      return "unreadable";
    case project_manager::KivIdentityFinding::Status::Absent:
      break;
  }
  return "absent";
}

// The project inspection's readers do the file work: bounded reads, links
// not followed, problems kept as diagnostics rather than failures.
class ProjectFolderDraftExporter final : public ProjectDraftExporter {
 public:
  // The clock must not be null, since an export dereferences it unchecked. It is shared, so the
  // exporter may outlive its maker.
  explicit ProjectFolderDraftExporter(std::shared_ptr<const orchestrator::Clock> clock) : clock_(std::move(clock)) {}
  // Constant for this exporter; the handler still asks, because it knows only the interface.
  bool is_available() const override { return true; }

  // Returns a document on every path. A folder with problems gives a sparser draft, not an error;
  // the error side of the result belongs to the interface.
  Result<ProjectDraftDocumentV01, orchestrator::AppErrorV1> export_project_draft(
      std::string_view project_path) const override {
    const project_manager::ProjectInspectionV01 inspection = project_manager::inspect_project_folder(project_path, {});
    ProjectDraftDocumentV01 document;
    // The id is new for each export, so exporting one project twice gives two separate drafts.
    document.draft_id = "project-draft-" + orchestrator::make_time_ordered_uuid_text();
    document.exported_at = clock_->format_now_rfc3339_millis();
    document.origin.project_path = std::string(project_path);
    // An empty name leaves the field unset, so a reader can tell "no name known" from a name.
    if (!inspection.name.empty()) document.origin.project_name = inspection.name;
    document.origin.kiv_identity_status = std::string(identity_status_text(inspection.kiv_identity.status));
    document.environment.unity_version_constraint = inspection.unity_version;
    std::map<std::string, std::string> locked;
    // `emplace` keeps the first version if a package id occurs twice. The map serves only for
    // lookup, so a locked package that is not also a dependency does not enter the draft.
    for (const auto& package : inspection.locked) locked.emplace(package.package_id, package.version);
    for (const auto& package : inspection.dependencies) {
      // Keeps the declared version beside the locked one. A package declared as "^1.2.0" and
      // locked at "1.2.3" carries both; without a lock entry `locked_version` stays empty.
      DraftDependencyV01 dependency{package.package_id, package.version, std::nullopt};
      if (const auto it = locked.find(package.package_id); it != locked.end()) dependency.locked_version = it->second;
      document.dependencies.push_back(std::move(dependency));
    }
    // The nine fixed parts come first; the Unity version joins them as a tenth only when the
    // inspection found none.
    for (std::string_view part : kAlwaysMissing) document.missing.emplace_back(part);
    if (!inspection.unity_version) document.missing.emplace_back("environmentUnityVersion");
    return document;
  }

 private:
  std::shared_ptr<const orchestrator::Clock> clock_;
};

json::Value export_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                         std::string_view message_key, std::string_view category, EnvelopeParams params = {}) {
  return build_error_response_envelope(request_id, correlation_id, code, message_key, category, params);
}

}  // namespace detail_project_draft_export

json::Value handle_recipe_export_request(const ProductionRecordsService* orchestration,
                                         const project_manager::ProjectService* projects, const json::Value& payload,
                                         std::string_view request_id, std::string_view correlation_id) {
  using detail_project_draft_export::export_error;
  // Captures by reference, so it may be used only within this call. It answers for a missing
  // exporter, a missing project service and an exporter that says it is not available.
  auto unavailable = [&] {
    return export_error(request_id, correlation_id, "kiv.recipe_export.unavailable", "errors.recipeExport.unavailable",
                        "unavailable");
  };
  if (orchestration == nullptr || !orchestration->project_draft_exporter) return unavailable();
  const ProjectDraftExporter& exporter = *orchestration->project_draft_exporter;

  // An empty result may mean params of the wrong form or a path that cannot be used. The second
  // read tells them apart: an unusable path gives a reason to report, a wrong form gives empty
  // error params.
  const auto path = project_path_param(payload);
  if (!path) {
    auto fault = project_path_param_fault(payload);
    return export_error(request_id, correlation_id, "kiv.recipe_export.invalid_params",
                        "errors.recipeExport.invalidParams", "validation",
                        fault ? reason_params(std::move(*fault)) : EnvelopeParams{});
  }
  const std::string& project_path = *path;
  // Tested after the path, so a bad path is reported as such even when the project service is
  // absent.
  if (projects == nullptr) return unavailable();

  // Only a project a registered environment manager lists, byte for byte.
  const auto listed = project_manager::inspect_unity_project(projects->vcc_settings_candidates,
                                                              projects->alcom_settings_candidates, *projects->clock);
  // The texts must be equal, so a trailing separator or a different case is enough for no match.
  // The exporter is not called until a match is found, which keeps a request from having an
  // arbitrary folder exported.
  const bool known = std::any_of(listed.projects.begin(), listed.projects.end(),
                                 [&](const project_manager::ProjectInspectionV01& p) { return p.path == project_path; });
  if (!known) {
    return export_error(request_id, correlation_id, "kiv.project.project_not_found", "errors.project.projectNotFound",
                        "validation");
  }
  // Asked only after the listing, so an unlisted path gets "project_not_found" even from an
  // exporter that is not available.
  if (!exporter.is_available()) return unavailable();
  auto exported = exporter.export_project_draft(project_path);
  if (!exported) {
    const auto& error = exported.error();
    return export_error(request_id, correlation_id, error.code, error.message_key,
                        orchestrator::to_string(error.category));
  }
  json::Value document = project_draft_document_to_json(*exported);
  // This version belongs to the draft, and it is set last so that it ends the document. The "0.1"
  // below is that of the value around it.
  document["schemaVersion"] = "kiv.recipe-export/v0.1";
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["operation"] = "recipe.exportProjectDraft";
  value["result"] = std::move(document);
  return build_ok_response_envelope(request_id, std::move(value));
}

namespace detail_project_draft_export {

// Unpacks a table call into the plain arguments of the handler, which can thus also be called
// without a `MethodCall`.
json::Value export_project_draft(const RecipeExportServices& services, const MethodCall& call) {
  return handle_recipe_export_request(services.orchestration, services.projects, call.payload, call.request_id,
                                      call.correlation_id);
}

constexpr RecipeExportMethodRow kRecipeExportMethods[] = {
    {"recipe.exportProjectDraft", MethodKind::Command, HostService::ProjectDraftExport, "recipe.exportProjectDraft",
     export_project_draft},
};

}  // namespace detail_project_draft_export

std::span<const RecipeExportMethodRow> recipe_export_method_table() {
  return detail_project_draft_export::kRecipeExportMethods;
}

// Callers get only the interface, so the class can change without touching them.
std::shared_ptr<const ProjectDraftExporter> make_project_folder_draft_exporter(
    std::shared_ptr<const orchestrator::Clock> clock) {
  return std::make_shared<const detail_project_draft_export::ProjectFolderDraftExporter>(std::move(clock));
}

}  // namespace kiv::provider_host
