// The arms of "yox.production.list" (every stored line with the lane state,
// the usable sources and editors), "yox.production.get" (one line with its
// live state, current fit changes, usual step durations and progress) and
// "yox.production.setCapacity". Each answers at once; "list" also runs on
// the read workers and answers the same there.
#pragma once

#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

ProductionRouteOutcome yox_production_list_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_get_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_set_capacity_arm(const ProductionArmInput& input);

// The list entry of one line after its live state was added:
// {"runId","phase","sourceNames"} (the item names of its first three
// prepared sources), then "projectGone": true when its work project folder
// cannot be read, and "recipeId" when its saved Recipe still loads.
json::Value summarize_line_for_list(const orchestrator::ProductionRun& line,
                                    const orchestrator::ProductionService& service);

// One {"sourceId","moved","missing","changesDigest"} per garment.
json::Value present_fit_changes(std::string_view run_id, const std::vector<orchestrator::GarmentFitChanges>& changes);

}  // namespace kiv::provider_host
