// Expression-parameter evidence of one prefab candidate, as the editor
// bridge measures it: the avatar's own synced expression parameters and the
// parameters that Modular Avatar Parameters components under the prefab will
// merge in at build time (an estimate of the merge, not the built cost).
//
// The records travel as "parameterBudget" of a prefab candidate in the
// production line document. Every key is always written and required when
// read; null is refused everywhere and unknown keys are refused. The readers
// check no bound: the contract below is applied to bridge receipts only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

// One synced parameter as it will exist in the built avatar.
struct ParameterEntry {
  std::string name;        // the name after any rename of the merge
  std::uint8_t bits = 0;   // 1 for a Bool, 8 for an Int or Float
  bool unique = false;     // the build gives it a name of its own

  bool operator==(const ParameterEntry&) const = default;
};
KIV_JSON_CODEC(ParameterEntry);

// One Modular Avatar Parameters component; "path" is relative to the prefab
// root, the empty text for the root object itself.
struct ParameterComponent {
  std::string path;
  std::vector<ParameterEntry> parameters;

  bool operator==(const ParameterComponent&) const = default;
};
KIV_JSON_CODEC(ParameterComponent);

struct ParameterBudget {
  bool expression_parameters_observed = false;
  std::vector<ParameterEntry> expression_parameters;
  std::vector<ParameterComponent> ma_components;
  std::uint32_t unresolved_prefix_configs = 0;
  bool truncated = false;

  bool operator==(const ParameterBudget&) const = default;
};
KIV_JSON_CODEC(ParameterBudget);

// The bounds within which a bridge receipt's budget is accepted.
inline constexpr std::size_t kMaxBudgetExpressionParameters = 256;
inline constexpr std::size_t kMaxBudgetComponents = 64;
inline constexpr std::size_t kMaxBudgetComponentParameters = 256;
inline constexpr std::size_t kMaxBudgetNameCodePoints = 256;
inline constexpr std::size_t kMaxBudgetPathCodePoints = 1024;
inline constexpr std::uint32_t kMaxBudgetUnresolvedPrefixConfigs = 4096;

// Whether a budget keeps the bridge's contract: at most 256 expression
// parameters, and any only when observed; at most 64 components, each with a
// path of at most 1024 code points and at most 256 parameters; every entry
// named with 1 to 256 code points and costing 1 or 8 bits; no control
// character (code points 0-31 and 127-159) in a name or path; at most 4096
// unresolved prefix configurations. "unique" and "truncated" are free.
bool parameter_budget_within_contract(const ParameterBudget& budget);

// The same as a receipt check: success, or the production error
// "receipt_invalid" "Parameter budget evidence exceeds its contract.".
Result<void, AppErrorV1> check_parameter_budget_evidence(const ParameterBudget& budget);

}  // namespace kiv::orchestrator
