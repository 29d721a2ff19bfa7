/*
 * Checks the creator's choice of SDK fixes against the line's last check, then runs the fix steps
 * and undoes them on failure. The fixable texts are read from the line's stored result, so a
 * choice is only accepted while that result offers it. The gates run before the line is claimed;
 * after that, success and failure both go through the shared run end.
 */
#include "orchestrator/yox_production/jobs/sdk_fix_job.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"

namespace kiv::orchestrator {

std::vector<std::string> fixable_sdk_items(const ProductionRun& line) {
  std::vector<std::string> items;
  const json::Value* issues = &line.result;
  // Walks result.facts.sdkReview.issues by pointer, without copying. A missing member or a
  // non-object on the way gives the empty list instead of an exception.
  for (const char* member : {"facts", "sdkReview", "issues"}) {
    if (!issues->is_object()) return items;
    auto found = issues->find(member);
    if (found == issues->end()) return items;
    issues = &*found;
  }
  if (!issues->is_array()) return items;
  for (const json::Value& issue : *issues) {
    if (!issue.is_object()) continue;
    auto can_fix = issue.find("canFix");
    auto text = issue.find("text");
    // The type is tested before get<bool>, which throws on other types. A "canFix" of 1 or "true"
    // as text does not count.
    if (can_fix == issue.end() || !can_fix->is_boolean() || !can_fix->get<bool>()) continue;
    if (text == issue.end() || !text->is_string()) continue;
    items.push_back(text->get<std::string>());
  }
  return items;
}

Result<void, AppErrorV1> run_sdk_fix_job(const ProductionService& service, std::string_view run_id,
                                         const std::vector<std::string>& items, TaskContext& task) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  if (line.phase != "succeeded" && line.phase != "ready") {
    return Err(new_yox_production_error("inspect_required", "Check the work project again before fixing it with the SDK."));
  }
  const std::vector<std::string> fixable = fixable_sdk_items(line);
  const std::set<std::string> distinct(items.begin(), items.end());
  const bool offered = std::all_of(items.begin(), items.end(), [&](const std::string& item) {
    return std::find(fixable.begin(), fixable.end(), item) != fixable.end();
  });
  // all_of is true for an empty list, so emptiness needs its own test. Duplicates show as a
  // smaller set: two equal items give 1 distinct against 2 chosen.
  if (items.empty() || items.size() > kMaxSdkFixItems || distinct.size() != items.size() || fixable.empty() ||
      !offered) {
    return Err(new_yox_production_error(
        "sdk_fix_unavailable", "Choose items the SDK's last check offers a fix for. Check the work project again if it changed."));
  }
  KIV_TRY_VOID(check_run_project_unchanged(service, line));

  // Copied before the line is claimed, so the steps get the phase the line had when it passed the
  // gate.
  const std::string kept_phase = line.phase;
  claim_line_for_job(line, task);

  ProtectedStepIds ids;
  Result<void, AppErrorV1> outcome = steps->run_sdk_fix_steps(service, line, task, items, kept_phase, ids);
  // The same ids object goes to the steps and then to the undo. Unlike a refused save, a failure
  // here has no exception from the undo.
  if (!outcome) undo_protected_job_failure(service, line, ids);
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
