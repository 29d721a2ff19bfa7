// The project drift gate of the production jobs: a job that changes the work
// project first makes sure the project is still the one its line last
// recorded, so nothing the creator changed in Unity since is overwritten.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

struct ProductionRun;
class ProductionService;
class ProductionStepRunners;
class ProductionAnalyses;
class RecipeServices;

// The service's production steps; a service built without them answers the
// production error "unavailable".
Result<const ProductionStepRunners*, AppErrorV1> require_production_steps(const ProductionService& service);
// The same for the analyses and the Recipe services.
Result<const ProductionAnalyses*, AppErrorV1> require_production_analyses(const ProductionService& service);
Result<const RecipeServices*, AppErrorV1> require_recipe_services(const ProductionService& service);

// Compares the work project with the line's recorded fingerprint. Unchanged:
// the line's `project_fingerprint` takes the current value (in memory; the
// caller saves). Changed: project_drift "The project changed. Reinspect it
// before assembly." with the line untouched. The comparison's own error is
// returned as it is.
Result<void, AppErrorV1> check_run_project_unchanged(const ProductionService& service, ProductionRun& line);

// The gate of a review that edits a completed line: the line is "succeeded"
// and still selects what Unity last observed (else inspect_required with
// `inspect_detail`), then `check_run_project_unchanged`.
Result<void, AppErrorV1> check_completed_line_unchanged(const ProductionService& service, ProductionRun& line,
                                                        std::string_view inspect_detail);

}  // namespace kiv::orchestrator
