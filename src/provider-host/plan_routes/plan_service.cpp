/*
 * Assembles the production-records service from the start-up configuration. A single `PlanService`
 * is filled first and then shared by pointer with the store view and the release hand-off, so they
 * work on the same stores and settings. The listing methods pass the stores' documents on and
 * reduce a store error to its text.
 */
#include "provider-host/plan_routes/plan_service.hpp"

#include "common/path_text.hpp"
#include "provider-host/plan_routes/release_handoff.hpp"
#include "provider-host/recipe_routes/project_draft_export.hpp"

#include <nlohmann/json.hpp>

#include "orchestrator/editor_targets/editor_targets.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::provider_host {

// A confirmed editor's version is read out of its executable path, and a path that names none
// gives an empty text. The none-detected, off-target and check-failed states also end as empty.
std::string production_editor_version(const ProductionEditorState& editor) {
  if (const auto* confirmed = std::get_if<EditorConfirmed>(&editor)) {
    return orchestrator::find_unity_version_in_path(common::path_from_utf8(confirmed->executable_path)).value_or("");
  }
  if (const auto* awaiting = std::get_if<EditorAwaitingConfirmation>(&editor)) return awaiting->version_text;
  return {};
}

Result<std::vector<json::Value>, std::string> PlanServiceRecordStores::list_approved_plan_documents() const {
  auto listed = orchestrator::list_approved_plans(*service_->plans);
  if (!listed) return Err(listed.error().text);
  return std::move(listed).value();
}

Result<std::vector<json::Value>, std::string> PlanServiceRecordStores::list_build_record_documents() const {
  auto listed = orchestrator::list_plan_build_records(*service_->build_records);
  if (!listed) return Err(listed.error().text);
  return std::move(listed).value();
}

std::shared_ptr<const ProductionRecordsService> build_production_records_service(
    const ProductionRecordsConfig& config, orchestrator::TaskRuntimePtr task_runtime,
    std::shared_ptr<orchestrator::Clock> clock, std::string provider_instance_id,
    std::shared_ptr<const EditorVerifier> editor_verifier) {
  auto plans = std::make_shared<PlanService>();
  plans->plans = std::make_shared<const orchestrator::ApprovedPlanStore>(config.approved_plans_folder);
  plans->build_records = std::make_shared<const orchestrator::PlanBuildRecordStore>(config.build_records_folder);
  plans->inspection_evidence =
      std::make_shared<const orchestrator::InspectionEvidenceStore>(config.inspection_evidence_folder);
  // The lambda holds its own reference to the clock, which therefore lives as long as the recipe
  // store, and it reads the time anew at each call.
  plans->recipes = std::make_shared<const orchestrator::StoredRecipeStore>(orchestrator::StoredRecipeStore{
      config.recipe_documents_folder, [clock] { return clock->format_now_rfc3339_millis(); }});
  plans->production_evidence_folder = config.production_evidence_folder;
  plans->project_path = config.project_path;
  plans->editor = config.editor;
  plans->bridge_runner = config.bridge_runner;
  plans->task_runtime = std::move(task_runtime);
  plans->provider_instance_id = std::move(provider_instance_id);
  // Copied, not moved: the draft exporter and the release hand-off below still need the clock.
  plans->clock = clock;
  plans->release_launcher = config.release_launcher;
  plans->config_flag = config.config_flag;
  // Worked out once from the same state that `editor` was copied from; code that changes one must
  // change the other.
  plans->editor_version = production_editor_version(config.editor);

  auto service = std::make_shared<ProductionRecordsService>();
  service->plans = plans;
  // Set the plan service's members before this point, because the view takes it as const.
  service->stores = std::make_shared<const PlanServiceRecordStores>(plans);
  service->project_draft_exporter = make_project_folder_draft_exporter(clock);
  service->release_handoff = make_plan_release_handoff(plans, std::move(editor_verifier), clock);
  return service;
}

}  // namespace kiv::provider_host
