// The arms of the saved fit methods: "yox.production.listFits",
// "yox.production.saveFit", "yox.production.renameFit" and
// "yox.production.deleteFit". All answer at once on the calling thread;
// only saveFit looks at the Unity work lane (a busy line is refused).
#pragma once

#include <vector>

#include "common/json.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

ProductionRouteOutcome yox_production_list_fits_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_save_fit_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_rename_fit_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_delete_fit_arm(const ProductionArmInput& input);

// One {"fitId","name","createdAt","updatedAt","garment","avatar",
// "objectCount"} per fit, in the given order; the objects are not listed.
json::Value summarize_saved_fits(const std::vector<orchestrator::StoredFit>& fits);

}  // namespace kiv::provider_host
