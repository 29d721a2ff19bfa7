// Taking one outfit off a finished line inside its work project: the
// review shows the outfit's removal inventory from the latest inspection
// (its roots and every object beneath them, scene additions marked) with a
// digest that binds the player's confirmation to that inventory and to the
// line's present state; the job has the editor delete exactly those
// objects, then proves that exactly those went and that the Avatar and the
// other outfits stayed. A failure puts the work project back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"

namespace kiv::orchestrator {

class ProductionService;

// outfit_removal_unverified "Unity did not report the deleted object identities.".
AppErrorV1 new_outfit_removal_unverified_error();
// inspect_required "Reinspect to obtain the owned-object removal inventory.".
AppErrorV1 new_removal_inventory_unreadable_error();

// The digest binding a removal plan: SHA-256 of the compact {"runId",
// "revision", "projectFingerprint", "unityFingerprint", "selection",
// "removal"}, 64 lower-case hex digits.
std::string compute_outfit_removal_digest(const ProductionRun& line, const OutfitRemoval& removal);

// Whether `deleted` holds exactly the ids of the inventory's objects, in
// any order.
bool deleted_ids_match_inventory(const OutfitRemoval& removal, const std::vector<std::string>& deleted);

// The plan {"schemaVersion", "runId", "planDigest", "removal"} for the
// outfit of `source_id`. Changes nothing.
Result<json::Value, AppErrorV1> review_outfit_removal(const ProductionService& service, std::string_view run_id,
                                                      std::string_view source_id);

// What the apply hands its job; the job fills the slots as the snapshot
// and the revision come into being.
struct OutfitRemovalJob {
  const ProductionService& service;
  ProductionRun& line;
  TaskContext& task;
  ProtectedStepIds& ids;
  OutfitRemoval removal;
  std::string source_id;
  const ProductionRun& before;
};

// The protecting step, the removal in the editor, the check of the deleted
// identities, a fresh inspection and the check of what remains.
Result<void, AppErrorV1> run_outfit_removal_job(OutfitRemovalJob& job);

// Refusals before the job change nothing; after that the result is the run
// end's. A failure after the protecting snapshot restores it and puts the
// line's records of the assembly back.
Result<void, AppErrorV1> apply_outfit_removal(const ProductionService& service, std::string_view run_id,
                                              std::string_view source_id, std::string_view plan_digest,
                                              bool confirmed, TaskContext& task);

}  // namespace kiv::orchestrator
