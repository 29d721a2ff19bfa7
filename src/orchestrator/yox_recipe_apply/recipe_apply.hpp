// Applying a saved Recipe to an inspected production line, in two steps:
// the review answers a plan (targets, conflicts, differences, the fits
// carried over and a digest binding all of it), and the apply reviews
// again, refuses when anything the user saw has changed, updates the line
// with the Recipe's materials, sources and pins, and hands the assembly
// job the selection to assemble, the target and the fits to write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::orchestrator {

class ProductionService;

struct RecipeApplyReviewRequest {
  std::string run_id;
  std::string recipe_id;
  std::optional<std::string> avatar_global_object_id;
  TextMap material_choices;
};

struct RecipeApplyRequest {
  RecipeApplyReviewRequest review;
  RecipeApplyChoice choice = RecipeApplyChoice::RecipeWins;
  std::string plan_digest;
  bool recipe_differences_confirmed = false;
};

// What the assembly job is given for a Recipe application.
struct RecipeAssemblyRequest {
  AssemblySelection selection;
  RecipeApplyTarget target;
  // The asset resolution's adjustments (its fit mapping), when it has any.
  std::optional<RecipeAdjustments> asset_adjustments;
  std::string confirmed_plan_digest;
  bool fresh_base = false;  // always false for a Recipe application
  std::vector<AppliedFit> fits;
};

// The production assembly job as Recipe application calls it; the job
// saves the line itself.
class RecipeAssemblyJob {
 public:
  virtual ~RecipeAssemblyJob() = default;
  virtual Result<json::Value, AppErrorV1> run_assembly_job(const ProductionService& service, ProductionRun& line,
                                                           const RecipeAssemblyRequest& request,
                                                           TaskContext& task) const = 0;
};

// The plan of applying the Recipe; changes nothing on disk.
Result<RecipeApplyPlan, AppErrorV1> review_recipe_application(const ProductionService& service,
                                                              const RecipeApplyReviewRequest& request);

// Reviews again, checks the confirmation and the digest, updates the line
// and runs the assembly job, whose answer it returns.
Result<json::Value, AppErrorV1> apply_recipe_to_line(const ProductionService& service, const RecipeAssemblyJob& job,
                                                     const RecipeApplyRequest& request, TaskContext& task);

// The selection to assemble for `choice`: the Recipe's for a new avatar,
// else the current one with the Recipe's outfits merged in by source.
Result<AssemblySelection, AppErrorV1> choose_apply_selection(const RecipeApplyPlan& plan, RecipeApplyChoice choice);

RecipeApplyTarget build_recipe_apply_target(const RecipeApplyPlan& plan, RecipeApplyChoice choice,
                                            const AssemblySelection& selection);

}  // namespace kiv::orchestrator
