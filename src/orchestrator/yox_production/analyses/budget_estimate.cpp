#include "orchestrator/yox_production/analyses/budget_estimate.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"
#include "orchestrator/yox_production/analyses/outfit_pairing.hpp"
#include "orchestrator/yox_production/analyses/parameter_budget.hpp"

namespace kiv::orchestrator {

namespace detail_budget_estimate {

// The running sum over the whole selection: a shared name is charged once.
struct BitCounter {
  std::set<std::string, std::less<>> names;
  std::uint32_t total = 0;

  void add(const ParameterEntry& entry) {
    if (!entry.unique && !names.insert(entry.name).second) return;
    total += entry.bits;
  }
  void add_all(const ParameterBudget& budget, bool with_own_parameters, bool with_components) {
    if (with_own_parameters) {
      for (const auto& entry : budget.expression_parameters) add(entry);
    }
    if (with_components) {
      for (const auto& component : budget.ma_components) {
        for (const auto& entry : component.parameters) add(entry);
      }
    }
  }
};

bool has_switch(const OutfitSelection& outfit) { return !common::trim_white_space(outfit.toggle_name).empty(); }

json::Value source_item(std::string_view kind, std::string_view origin, const std::string& name, std::uint32_t bits) {
  json::Value item = json::Value::object();
  item["kind"] = std::string(kind);
  item["origin"] = std::string(origin);
  item["name"] = name;
  item["bits"] = bits;
  return item;
}

}  // namespace detail_budget_estimate

ParameterBudgetEstimate estimate_parameter_budget(const std::vector<PrefabCandidate>& prefabs,
                                                  const AssemblySelection& selection) {
  const auto avatar = std::find_if(prefabs.begin(), prefabs.end(), [&](const PrefabCandidate& p) {
    return p.is_avatar && p.path == selection.avatar_prefab;
  });
  if (avatar == prefabs.end() || !avatar->parameter_budget || !avatar->parameter_budget->expression_parameters_observed ||
      avatar->parameter_budget->truncated) {
    return {};
  }
  const auto pairs = pair_selections_with_prefab_candidates(selection.outfits, prefabs);
  for (const auto& pair : pairs) {
    if (!pair.candidate->parameter_budget || pair.candidate->parameter_budget->truncated) return {};
  }

  ParameterBudgetEstimate estimate;
  estimate.available = true;
  estimate.avatar_name = avatar->name;
  const ParameterBudget& avatar_budget = *avatar->parameter_budget;
  detail_budget_estimate::BitCounter counter;
  counter.add_all(avatar_budget, true, false);
  estimate.avatar_bits = counter.total;
  counter.add_all(avatar_budget, false, true);
  estimate.avatar_component_bits = counter.total - estimate.avatar_bits;
  estimate.avatar_unresolved_prefix_configs = avatar_budget.unresolved_prefix_configs;
  estimate.total_unresolved_prefix_configs = avatar_budget.unresolved_prefix_configs;

  std::map<std::string, std::size_t, std::less<>> switches_per_group;
  for (const auto& pair : pairs) {
    if (detail_budget_estimate::has_switch(*pair.selection) && !pair.selection->group.empty()) {
      ++switches_per_group[pair.selection->group];
    }
  }
  std::set<std::string, std::less<>> charged_groups;
  for (const auto& pair : pairs) {
    const std::uint32_t before = counter.total;
    const ParameterBudget& budget = *pair.candidate->parameter_budget;
    counter.add_all(budget, true, true);
    if (detail_budget_estimate::has_switch(*pair.selection)) {
      const std::string& group = pair.selection->group;
      if (group.empty()) {
        counter.total += 1;
      } else if (charged_groups.insert(group).second) {
        counter.total += switches_per_group[group] < 2 ? 1 : 8;
      }
    }
    estimate.outfits.push_back(OutfitParameterCost{pair.candidate->source_id, pair.candidate->name,
                                                   counter.total - before, budget.unresolved_prefix_configs});
    estimate.total_unresolved_prefix_configs += budget.unresolved_prefix_configs;
  }
  estimate.total_bits = counter.total;
  return estimate;
}

json::Value build_parameter_budget_view(const std::vector<PrefabCandidate>& prefabs,
                                        const AssemblySelection& selection) {
  const ParameterBudgetEstimate estimate = estimate_parameter_budget(prefabs, selection);
  json::Value view = json::Value::object();
  view["schemaVersion"] = "0.1";
  view["limitBits"] = kParameterLimitBits;
  if (!estimate.available) {
    view["status"] = "unknown";
    view["estimateBits"] = 0;
    view["evidence"] = "unity_source_estimate";
    view["sources"] = json::Value::array();
    view["unresolvedPrefixConfigs"] = 0;
    return view;
  }
  view["status"] = estimate.total_bits < kParameterNearLimitBits ? "fits"
                   : estimate.total_bits <= kParameterLimitBits  ? "near_limit"
                                                                 : "over_limit";
  view["estimateBits"] = estimate.total_bits;
  view["evidence"] = "unity_source_estimate";
  json::Value sources = json::Value::array();
  sources.push_back(detail_budget_estimate::source_item("expression_parameters", "avatar_base", estimate.avatar_name,
                                                        estimate.avatar_bits));
  if (estimate.avatar_component_bits != 0 || estimate.avatar_unresolved_prefix_configs != 0) {
    sources.push_back(detail_budget_estimate::source_item("ma_parameters", "avatar_base", estimate.avatar_name,
                                                          estimate.avatar_component_bits));
  }
  for (const auto& outfit : estimate.outfits) {
    if (outfit.bits != 0 || outfit.unresolved_prefix_configs != 0) {
      sources.push_back(
          detail_budget_estimate::source_item("ma_parameters", "selected_outfit", outfit.name, outfit.bits));
    }
  }
  view["sources"] = std::move(sources);
  view["unresolvedPrefixConfigs"] = estimate.total_unresolved_prefix_configs;
  return view;
}

Result<void, AppErrorV1> check_candidate_parameter_budgets(const std::vector<PrefabCandidate>& prefabs) {
  for (const auto& candidate : prefabs) {
    if (!candidate.parameter_budget) continue;
    if (auto checked = check_parameter_budget_evidence(*candidate.parameter_budget); !checked) return checked;
  }
  return {};
}

}  // namespace kiv::orchestrator
