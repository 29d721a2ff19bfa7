// The arms of the production methods that put Unity Editor work on an
// existing line (open, closeEditor, delete, reinspect, sdkFix, setOptimizer,
// changeSources, rollback, assemble, applyRecipe, removeOutfit,
// applyLighting, restoreRevision, faceTrackingPatch, applyTextureMemory)
// and of the two that start a new line (prepare, prepareRecipe).
//
// Each arm checks its parameters in a fixed order (the order decides which
// error a request with two faults gets), applies the gates that protect
// the line's Unity project, fills one `UnityWorkCommand` and submits it on
// the Unity work lane. The answer comes at once and names the accepted
// task; the work's outcome reaches the front end as task events.
#pragma once

#include "provider-host/yox_production_routes/production_router.hpp"
#include "provider-host/yox_production_routes/unity_work_command.hpp"

namespace kiv::provider_host {

ProductionRouteOutcome yox_production_unity_work_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_prepare_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_prepare_recipe_arm(const ProductionArmInput& input);

// Submits `command` for its line and answers {"schemaVersion","operation",
// "runId","taskId"}; the task carries the request's "correlationId" when it
// is a text. The runtime's refusal passes unchanged and nothing is queued.
// A non-empty outfit source id of at most 256 characters without NUL.
bool is_outfit_source_id(std::string_view id);

// "platform" then "targetRank" of a texture-memory request: params_invalid
// "Choose PC or Android.", "Choose a target texture rank." or, for
// "very_poor" and "unknown", "Choose Excellent, Good, Medium or Poor.".
Result<TextureOptions, orchestrator::AppErrorV1> read_texture_options_param(const json::Value& params);

ProductionRouteOutcome submit_unity_work(const ProductionArmInput& input, UnityWorkCommand command);

}  // namespace kiv::provider_host
