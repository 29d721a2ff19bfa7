// The expression-parameter bits an assembled avatar will synchronise: the
// avatar prefab's own parameters and components plus what each selected
// outfit adds, with shared names charged once, per-instance names every
// time and one bit per switch (eight for an exclusive group of two or
// more). The plan review shows it against the 256-bit limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

inline constexpr std::uint32_t kParameterLimitBits = 256;
// A total from here up to the limit is "near_limit".
inline constexpr std::uint32_t kParameterNearLimitBits = 231;

struct OutfitParameterCost {
  std::string source_id;
  std::string name;
  std::uint32_t bits = 0;
  std::uint32_t unresolved_prefix_configs = 0;

  bool operator==(const OutfitParameterCost&) const = default;
};

// With `available` false every other member is empty or 0.
struct ParameterBudgetEstimate {
  bool available = false;
  std::string avatar_name;
  std::vector<OutfitParameterCost> outfits;
  std::uint32_t avatar_bits = 0;
  std::uint32_t avatar_component_bits = 0;
  std::uint32_t avatar_unresolved_prefix_configs = 0;
  std::uint32_t total_bits = 0;
  std::uint32_t total_unresolved_prefix_configs = 0;

  bool operator==(const ParameterBudgetEstimate&) const = default;
};

// Available only when the avatar candidate's budget was observed and not
// truncated and every paired outfit candidate has an untruncated budget.
ParameterBudgetEstimate estimate_parameter_budget(const std::vector<PrefabCandidate>& prefabs,
                                                  const AssemblySelection& selection);

// {"schemaVersion","limitBits","status","estimateBits","evidence","sources",
//  "unresolvedPrefixConfigs"}; status "unknown" without an estimate.
json::Value build_parameter_budget_view(const std::vector<PrefabCandidate>& prefabs,
                                        const AssemblySelection& selection);

// Success when every candidate has no budget or one within the contract,
// else receipt_invalid "Parameter budget evidence exceeds its contract.".
Result<void, AppErrorV1> check_candidate_parameter_budgets(const std::vector<PrefabCandidate>& prefabs);

}  // namespace kiv::orchestrator
