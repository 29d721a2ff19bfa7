// The arms of the read-only reviews a line gets before a change ("plan",
// "planLighting", "planTextureMemory", "planOutfitRemoval",
// "faceTrackingPlan", "rollbackPlan", "revisionPlan") and of
// "previewImage". Each answers at once on the calling thread with what its
// service builds; the reviews refuse a line with Unity work admitted,
// queued or running, the preview does not.
#pragma once

#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

ProductionRouteOutcome yox_production_plan_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_plan_lighting_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_plan_texture_memory_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_plan_outfit_removal_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_face_tracking_plan_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_rollback_plan_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_revision_plan_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_preview_image_arm(const ProductionArmInput& input);

}  // namespace kiv::provider_host
