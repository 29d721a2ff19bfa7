/*
 * Reads and writes the parameter evidence as JSON and, as a separate step, judges it against the
 * fixed bounds. Decoding applies no bound, so a budget that decodes can still fail the contract; a
 * caller that takes a receipt has to run the check itself. The judgement works from entry to
 * component to whole budget, and any failure gives the same error.
 */
#include "orchestrator/yox_production/analyses/parameter_budget.hpp"

#include <algorithm>

#include "common/codec_impl.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kParameterEntry = json::record<ParameterEntry>(
    "ParameterEntry", Unknown::Refuse,
    field("name", &ParameterEntry::name),
    field("bits", &ParameterEntry::bits),
    field("unique", &ParameterEntry::unique));

constexpr auto kParameterComponent = json::record<ParameterComponent>(
    "ParameterComponent", Unknown::Refuse,
    field("path", &ParameterComponent::path),
    field("parameters", &ParameterComponent::parameters));

constexpr auto kParameterBudget = json::record<ParameterBudget>(
    "ParameterBudget", Unknown::Refuse,
    field("expressionParametersObserved", &ParameterBudget::expression_parameters_observed),
    field("expressionParameters", &ParameterBudget::expression_parameters),
    field("maComponents", &ParameterBudget::ma_components),
    field("unresolvedPrefixConfigs", &ParameterBudget::unresolved_prefix_configs),
    field("truncated", &ParameterBudget::truncated));

bool entry_within_contract(const ParameterEntry& entry) {
  // Counts code points, not bytes: a name of 256 three-byte characters is 768 bytes long and still
  // passes.
  const std::size_t length = common::code_point_count(entry.name);
  return length >= 1 && length <= kMaxBudgetNameCodePoints && !common::contains_control(entry.name) &&
         (entry.bits == 1 || entry.bits == 8);
}

bool entries_within_contract(const std::vector<ParameterEntry>& entries, std::size_t max_count) {
  // The size is compared first, so an oversized list is refused without walking it. An empty list
  // passes.
  return entries.size() <= max_count && std::all_of(entries.begin(), entries.end(), entry_within_contract);
}

bool component_within_contract(const ParameterComponent& component) {
  // Unlike a name, a path has no lower limit, because the empty path stands for the prefab root.
  return common::code_point_count(component.path) <= kMaxBudgetPathCodePoints &&
         !common::contains_control(component.path) &&
         entries_within_contract(component.parameters, kMaxBudgetComponentParameters);
}

}  // namespace

KIV_JSON_RECORD(ParameterEntry, kParameterEntry)
KIV_JSON_RECORD(ParameterComponent, kParameterComponent)
KIV_JSON_RECORD(ParameterBudget, kParameterBudget)

bool parameter_budget_within_contract(const ParameterBudget& budget) {
  // Entries without the observed flag contradict each other and are refused; observed with no
  // entries is valid and means the avatar has none.
  if (!budget.expression_parameters.empty() && !budget.expression_parameters_observed) return false;
  if (!entries_within_contract(budget.expression_parameters, kMaxBudgetExpressionParameters)) return false;
  if (budget.ma_components.size() > kMaxBudgetComponents) return false;
  if (!std::all_of(budget.ma_components.begin(), budget.ma_components.end(), component_within_contract)) {
    return false;
  }
  // The limit is inclusive: 4096 passes, 4097 does not.
  return budget.unresolved_prefix_configs <= kMaxBudgetUnresolvedPrefixConfigs;
}

Result<void, AppErrorV1> check_parameter_budget_evidence(const ParameterBudget& budget) {
  if (parameter_budget_within_contract(budget)) return ok;
  return Err(new_yox_production_error("receipt_invalid", "Parameter budget evidence exceeds its contract."));
}

}  // namespace kiv::orchestrator
