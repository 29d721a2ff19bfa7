/*
 * Computes which materials of an assembled line would get new brightness limits, and ties that
 * answer to the project state with a digest. The review path turns the plan into JSON for display;
 * the apply path calls the same analysis again, compares digests and then picks entries by
 * material path. No function here writes to the project or keeps state between calls, so each plan
 * reflects the line and files at the time of the call.
 */
#include "orchestrator/yox_production/lighting/lighting_plan.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

// The cheap phase check comes first, then the stored facts, then the fingerprint comparison, and
// the material files are read last. That order means limits are read only from a project that
// still matches its last check.
Result<LightingPlan, AppErrorV1> analyze_line_lighting(const ProductionService& service, const ProductionRun& line) {
  if (line.phase != "succeeded") {
    return Err(
        new_yox_production_error("result_not_ready", "Assemble the Avatar before aligning material lighting."));
  }
  KIV_TRY(std::vector<MaterialUse> uses, read_material_use_facts(line));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY(FingerprintComparison drift, steps->compare_work_project_fingerprint(service, line));
  if (!drift.equal) {
    return Err(new_yox_production_error(
        "project_drift", "The work project changed since its last check. Reinspect it before planning lighting."));
  }
  KIV_TRY(MaterialLimitsMap limits, read_material_light_limits(common::path_from_utf8(line.project_root), uses));
  LightingPlan plan;
  plan.analysis = analyze_material_lighting(uses, limits);
  // The digest takes in the current fingerprint as well as the analysis, so the same proposals on
  // a changed project do not pass as the reviewed plan.
  KIV_TRY(plan.plan_digest, lighting_plan_digest(line, drift.current, plan.analysis));
  return plan;
}

// Every key is present in every review: a missing reference or reason becomes null, and empty
// lists stay empty arrays.
json::Value lighting_plan_review_json(std::string_view run_id, const LightingPlan& plan) {
  json::Value review = json::Value::object();
  review["schemaVersion"] = "0.1";
  review["runId"] = std::string(run_id);
  review["planDigest"] = plan.plan_digest;
  review["reference"] = plan.analysis.reference ? json::to_value(*plan.analysis.reference) : json::Value(nullptr);
  review["referenceReason"] =
      plan.analysis.reference_reason ? json::Value(*plan.analysis.reference_reason) : json::Value(nullptr);
  review["entries"] = json::Value::array();
  for (const LightingEntry& entry : plan.analysis.entries) review["entries"].push_back(json::to_value(entry));
  review["skipped"] = json::Value::array();
  for (const LightingSkip& skip : plan.analysis.skipped) review["skipped"].push_back(json::to_value(skip));
  return review;
}

// Only reads; the digest in the returned review is what a later apply has to send back.
Result<json::Value, AppErrorV1> build_lighting_limits_review(const ProductionService& service,
                                                             std::string_view run_id) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(LightingPlan plan, analyze_line_lighting(service, line));
  return lighting_plan_review_json(line.run_id, plan);
}

Result<std::vector<LightingEntry>, AppErrorV1> choose_reviewed_lighting_entries(
    const LightingPlan& plan, const std::vector<std::string>& materials) {
  std::vector<LightingEntry> chosen;
  // Holds views into the strings of `materials`, which outlive this call's set.
  std::set<std::string_view> named;
  for (const std::string& material : materials) {
    // Insertion reports false for a path seen before, so ["a", "a"] fails on the second "a"
    // instead of writing that material twice.
    if (!named.insert(material).second) {
      return Err(new_yox_production_error("materials_invalid", "Name each material once."));
    }
    const auto& entries = plan.analysis.entries;
    // Paths must match exactly, letter case included. A material the plan skipped is not among the
    // entries and is therefore refused.
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const LightingEntry& entry) { return entry.material == material; });
    if (found == entries.end()) {
      return Err(new_yox_production_error("materials_invalid", material + " is not a reviewed lighting entry."));
    }
    chosen.push_back(*found);
  }
  // Reached with nothing chosen only when `materials` itself was empty, as an unknown name has
  // already returned.
  if (chosen.empty()) {
    return Err(new_yox_production_error("materials_invalid", "Choose at least one reviewed material."));
  }
  // The proposed pair comes from the avatar's purchased material files and
  // is written into the outfit's files: only plain bounded numbers pass.
  for (const LightingEntry& entry : chosen) {
    if (!is_bounded_json_number_text(entry.proposed.min) || !is_bounded_json_number_text(entry.proposed.max)) {
      return Err(new_yox_production_error("material_invalid",
                                          "A recorded lighting value is malformed: " + entry.material));
    }
  }
  return chosen;
}

}  // namespace kiv::orchestrator
