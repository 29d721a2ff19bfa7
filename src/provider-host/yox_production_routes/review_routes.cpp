/*
 * Turns review requests for a production line, and requests for one preview picture, into calls on
 * the production service. Each arm reads its parameters, returns the first error it meets and
 * otherwise passes on what the service builds. The review arms get their line through
 * read_idle_run_id, which also refuses a line that has work on the lane; the preview arm reads
 * "runId" directly and so works during a job. Where an arm places that call among its other checks
 * decides which error a request with several faults receives.
 */
#include "provider-host/yox_production_routes/review_routes.hpp"

#include <utility>

#include "orchestrator/yox_production/face_tracking/creator_patch.hpp"
#include "orchestrator/yox_production/lighting/lighting_plan.hpp"
#include "orchestrator/yox_production/lines/line_preview_read.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/outfit_removal/outfit_removal.hpp"
#include "orchestrator/yox_production/plan_review/plan_review.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/revisions/restore_review.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/texture_memory/texture_plan.hpp"
#include "provider-host/yox_production_routes/line_view.hpp"
#include "provider-host/yox_production_routes/route_params.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"
#include "provider-host/yox_production_routes/unity_work_routes.hpp"

namespace kiv::provider_host {

namespace detail_review_routes {

namespace ko = orchestrator;
using ko::AppErrorV1;

// "runId", then the busy test every review applies.
Result<std::string, AppErrorV1> read_idle_run_id(const ProductionArmInput& input) {
  // The id is read first because the lane is asked about this one line, so a missing "runId" is
  // reported as params_invalid and never as busy. Work on other lines does not matter here.
  KIV_TRY(std::string run_id, read_required_text_param(input.params, "runId"));
  if (input.routes.lanes->is_run_in_admission_set(run_id)) {
    return Err(ko::new_yox_production_error("busy", "This line has work running or waiting."));
  }
  return run_id;
}

}  // namespace detail_review_routes

// Checks run from cheap to costly: the id and the lane, then the selection, then the stored line
// and its phase, and only then the review itself.
ProductionRouteOutcome yox_production_plan_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string run_id, detail_review_routes::read_idle_run_id(input));
  KIV_TRY(orchestrator::AssemblySelection selection, orchestrator::read_selection_param(input.params["selection"]));
  const orchestrator::ProductionService& service = *input.routes.service;
  KIV_TRY(orchestrator::ProductionRun line, orchestrator::read_production_run(service, run_id));
  // The phase is taken from the line after the lane's live state has been applied, not from the
  // stored record alone. The annotated copy serves only this test; the review below gets the id
  // and not this record.
  if (annotate_line_with_live_state(std::move(line), *input.routes.lanes).phase == "inspect_required") {
    return Err(orchestrator::new_yox_production_error("inspect_required", "Reinspect interrupted work before planning."));
  }
  return orchestrator::review_assembly_plan(service, run_id, selection);
}

ProductionRouteOutcome yox_production_plan_lighting_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string run_id, detail_review_routes::read_idle_run_id(input));
  return orchestrator::build_lighting_limits_review(*input.routes.service, run_id);
}

// The options are read before the line, so a bad platform or rank is reported even when the line
// is busy.
ProductionRouteOutcome yox_production_plan_texture_memory_arm(const ProductionArmInput& input) {
  KIV_TRY(TextureOptions options, read_texture_options_param(input.params));
  KIV_TRY(std::string run_id, detail_review_routes::read_idle_run_id(input));
  return orchestrator::build_texture_memory_review(*input.routes.service, run_id, options.platform,
                                                   options.target_rank);
}

ProductionRouteOutcome yox_production_plan_outfit_removal_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string source_id, read_required_text_param(input.params, "sourceId"));
  // The form of the id is tested before the line is looked at, so a malformed "sourceId" on a busy
  // line gives params_invalid and not busy.
  if (!is_outfit_source_id(source_id)) {
    return Err(orchestrator::new_yox_production_error("params_invalid", "Invalid outfit source identity."));
  }
  KIV_TRY(std::string run_id, detail_review_routes::read_idle_run_id(input));
  return orchestrator::review_outfit_removal(*input.routes.service, run_id, source_id);
}

// Here the line comes first: a request without "menuId" for a busy line is answered with busy, and
// the missing menu shows only once the line is idle.
ProductionRouteOutcome yox_production_face_tracking_plan_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string run_id, detail_review_routes::read_idle_run_id(input));
  KIV_TRY(std::string menu_id, read_required_text_param(input.params, "menuId"));
  return orchestrator::review_face_tracking_patch(*input.routes.service, run_id, menu_id);
}

ProductionRouteOutcome yox_production_rollback_plan_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string run_id, detail_review_routes::read_idle_run_id(input));
  const orchestrator::ProductionService& service = *input.routes.service;
  // The review is built by the step runners the service holds. When they cannot be had, the error
  // returns here, so the pointer is used only after success.
  KIV_TRY(const orchestrator::ProductionStepRunners* steps, orchestrator::require_production_steps(service));
  return steps->build_restore_review(service, run_id);
}

ProductionRouteOutcome yox_production_revision_plan_arm(const ProductionArmInput& input) {
  // "revisionId" was checked by the router before "runId" is read.
  KIV_TRY(std::string run_id, detail_review_routes::read_idle_run_id(input));
  // `revision_id` is optional in the shared input and is dereferenced next. An empty one means the
  // router called this arm without its check, which is a programming error and not a bad request,
  // so it ends in fatal instead of an error answer.
  if (!input.revision_id) fatal("revisionPlan without the version record identity the router checked");
  return orchestrator::review_line_restore(*input.routes.service, run_id, *input.revision_id);
}

// Without the busy test, pictures can be fetched while a job of the same line is queued or
// running.
ProductionRouteOutcome yox_production_preview_image_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string run_id, read_required_text_param(input.params, "runId"));
  KIV_TRY(std::string path, read_required_text_param(input.params, "path"));
  // The path comes from the request, so its form is checked before the service reads any file for
  // it.
  if (!orchestrator::is_valid_preview_path(path)) {
    return Err(orchestrator::new_yox_production_error("params_invalid",
                                                      "A preview path names a PNG under .kiv/previews."));
  }
  KIV_TRY(std::string bytes, orchestrator::read_line_preview_image(*input.routes.service, run_id, path));
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["runId"] = run_id;
  // The id and path are echoed as received, so a caller with several requests open can match each
  // picture to its request.
  answer["path"] = path;
  // The picture members come from the shared builder, which keeps the media type and encoding in
  // one place; they are moved out because the base64 text can be large.
  json::Value image = preview_image_result(bytes);
  answer["mediaType"] = std::move(image["mediaType"]);
  answer["data"] = std::move(image["data"]);
  return answer;
}

}  // namespace kiv::provider_host
