// The assembly of a line: binds the chosen Avatar prefab and outfits in the
// work project, creates their switches, applies the chosen garment fits and,
// for a Recipe, replays its recorded lighting values, SDK fixes and
// Avatar Optimizer setting. The prepared project is protected by a snapshot
// first and put back, with the line's facts, when anything fails. A
// successful assembly also leaves a copy of the line, written once, in
// "records/<runId>-<first 16 digest digits>.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"
#include "orchestrator/yox_recipe_apply/recipe_apply.hpp"

namespace kiv::orchestrator {

class ProductionService;

// What the assembly job is asked to do, as its callers (the confirmed plan,
// the Recipe application) build it.
struct AssemblyRequest {
  AssemblySelection selection;
  std::vector<AppliedFit> fits;
  // The Avatar already in the scene to build on, with the outfit sources to
  // write onto it (and a key when a separate copy is to be made).
  std::optional<RecipeApplyTarget> target;
  // The Recipe's lighting, SDK fixes, fits and optimizer flag to replay.
  std::optional<RecipeAdjustments> adjustments;
  std::string plan_digest;  // of the reviewed plan
  // The observed Avatar is not the requested one: the work scene is rebuilt
  // before binding.
  bool new_base = false;
};

// Unity must show the reviewed Recipe outcome on the target: the requested
// Avatar prefab and every requested outfit unchanged, and the target's
// Avatar identity (another one when a copy was asked for).
// "recipe_result_unverified" otherwise.
Result<void, AppErrorV1> check_recipe_outcome(const json::Value& result, const AssemblySelection& requested,
                                              const RecipeApplyTarget& target);

// "<data folder>/records/<runId>-<first 16 characters of the digest>.json".
std::filesystem::path assembly_record_path(const ProductionService& service, std::string_view run_id,
                                           std::string_view plan_digest);

// Refusals record nothing (an opaque creator patch, a changed project).
// After that the result is the run end's. The line keeps the request's
// selection and digest even after a failure; a failure behind the
// protecting snapshot restores it and puts the facts back ("recovery"
// "restored"), or says it could not ("restore_failed: <code>", keeping the
// revision recorded before assembling).
Result<void, AppErrorV1> run_assembly_job(const ProductionService& service, ProductionRun& line,
                                          const AssemblyRequest& request, TaskContext& task);

// The body of the assemble command: checks that the reviewed plan is still
// the one the line would carry out (Recipe differences confirmed and free
// of missing prefabs, the selection allowed by the last inspection, the
// same plan digest as exact text, an unchanged project), decides whether a
// new base is needed or which observed outfits to write over, and runs the
// assembly. Every refusal leaves the stored line as it was.
Result<void, AppErrorV1> confirm_assembly_plan(const ProductionService& service, std::string_view run_id,
                                               const AssemblySelection& selection, std::string_view plan_digest,
                                               bool differences_confirmed, TaskContext& task);

// The assembly job as the Recipe application runs it; answers the line as
// the production routes send it.
class ProductionAssemblyJob final : public RecipeAssemblyJob {
 public:
  Result<json::Value, AppErrorV1> run_assembly_job(const ProductionService& service, ProductionRun& line,
                                                   const RecipeAssemblyRequest& request,
                                                   TaskContext& task) const override;
};

}  // namespace kiv::orchestrator
