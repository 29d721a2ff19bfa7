// A prefab that an inspection of the work project found and that may become
// the line's avatar or an outfit, as the line document keeps it under
// "prefabs" and a bridge receipt reports it.
//
// The first eight keys are always written and required; the last five are
// written only when present, and a missing or null one reads as none (also
// when the array form stops after eight to twelve values). Unknown keys are
// skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/analyses/candidate_footprint.hpp"
#include "orchestrator/yox_production/analyses/parameter_budget.hpp"

namespace kiv::orchestrator {

struct PrefabCandidate {
  std::string source_id;
  std::string path;  // the prefab's asset path in the work project
  std::string name;  // its root object's name
  bool is_avatar = false;
  bool has_skinned_mesh = false;
  bool has_merge_armature = false;
  bool has_missing_scripts = false;
  std::vector<std::string> humanoid_bones;
  std::optional<std::string> preview;
  std::optional<ParameterBudget> parameter_budget;
  std::optional<std::string> prefab_guid;
  std::optional<std::vector<std::string>> object_paths;
  std::optional<CandidateFootprint> footprint;

  bool operator==(const PrefabCandidate&) const = default;
};
KIV_JSON_CODEC(PrefabCandidate);

// The receipt check over a bridge receipt's candidates: every present
// budget keeps the contract of `parameter_budget_within_contract`, else the
// first one outside it fails with "receipt_invalid".
Result<void, AppErrorV1> check_parameter_budget_evidence(const std::vector<PrefabCandidate>& candidates);

}  // namespace kiv::orchestrator
