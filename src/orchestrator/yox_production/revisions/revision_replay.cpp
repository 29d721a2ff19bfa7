/*
 * Works out the smallest set of steps that brings a line to a recorded version, by comparing the
 * version with the line's records and with the selection last observed in the scene. Choices
 * decide the materials, which feed into the assembly decision; both then decide whether the scene
 * is rebuilt and whether the optimizer must be switched. The other functions make a revision for
 * lines that have only a snapshot, summarise a state for the user and name the failing step in an
 * error.
 */
#include "orchestrator/yox_production/revisions/revision_replay.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/line_filters.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_revision_replay {

// Sorting makes the comparison ignore the order of choices, but repeats still count: b,a equals
// a,b, while a,a differs from a.
std::vector<std::string> sorted_choice_keys(const std::vector<SourceChoice>& choices) {
  std::vector<std::string> keys = format_source_choice_keys(choices);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Outfit order matters here. The size test must come before std::equal, which would otherwise read
// past the end of a shorter b.
bool selections_match(const AssemblySelection& a, const AssemblySelection& b) {
  return a.avatar_prefab == b.avatar_prefab && a.outfits.size() == b.outfits.size() &&
         std::equal(a.outfits.begin(), a.outfits.end(), b.outfits.begin(), outfit_selections_equal);
}

// Whether the target keeps every observed outfit: same source, same prefab,
// and a switch name that is not cleared.
bool target_keeps_observed_outfits(const AssemblySelection& observed, const AssemblySelection& target) {
  if (observed.outfits.empty()) return true;
  if (target.outfits.empty()) return false;
  return std::all_of(observed.outfits.begin(), observed.outfits.end(), [&](const OutfitSelection& seen) {
    return std::any_of(target.outfits.begin(), target.outfits.end(), [&](const OutfitSelection& wanted) {
      // The switch names need not be equal. A blank observed name accepts anything, and a filled
      // one only requires that the target's name is not blank.
      return wanted.source_id == seen.source_id && wanted.prefab_path == seen.prefab_path &&
             (common::is_blank(seen.toggle_name) || !common::is_blank(wanted.toggle_name));
    });
  });
}

// A fact that cannot be parsed is treated like an absent one, so the plan then never asks for a
// rebuild.
std::optional<AssemblySelection> read_observed_selection(const ProductionRun& line) {
  const json::Value* value = find_line_fact(line.result, {"observedSelection"});
  if (value == nullptr) return std::nullopt;
  auto read = from_json_value(json::tag<AssemblySelection>{}, *value, json::ReadCtx{});
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// The prefab file name without every trailing ".prefab".
std::string prefab_display_name(std::string_view path) {
  // A path without a slash is used whole. "Assets/X/Body.prefab.prefab" gives "Body".
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kPrefab = ".prefab";
  while (name.ends_with(kPrefab)) name.remove_suffix(kPrefab.size());
  return std::string(name);
}

std::string candidate_or_file_name(const ProductionRun& line, std::string_view path) {
  for (const PrefabCandidate& candidate : line.prefabs) {
    if (candidate.path == path) return candidate.name;
  }
  return prefab_display_name(path);
}

}  // namespace detail_revision_replay

RevisionReplayPlan build_revision_replay_plan(const ProductionRun& line, const ProductionRevision& revision) {
  using namespace detail_revision_replay;
  const RevisionState& state = revision.state;
  RevisionReplayPlan plan;

  // A version without recorded choices says nothing about materials, so they are left as they are.
  if (!state.choices.empty()) plan.materials = sorted_choice_keys(state.choices) != sorted_choice_keys(line.choices);

  const AssemblySelection* target = nullptr;
  // A selection without outfits is no target: nothing is assembled, and the optimizer is not
  // wanted either.
  if (state.selection && !state.selection->outfits.empty()) {
    target = &*state.selection;
    // Changed materials force a new assembly even if the selection is the same.
    if (plan.materials) {
      plan.assembly = true;
    } else {
      plan.assembly = !(line.selection && selections_match(*line.selection, *target));
    }
  }

  const bool line_optimizer = line.optimizer && line.optimizer->enabled;
  const std::optional<AssemblySelection> observed = read_observed_selection(line);
  // Tracks what the optimizer will be once the steps before it have run, not what it is now. The
  // action is chosen against this value at the end.
  bool current_optimizer = line_optimizer;
  if (plan.materials) {
    plan.rebuild = false;
    current_optimizer = false;  // the material change drops the optimizer
  } else if (!observed) {
    plan.rebuild = false;
    current_optimizer = plan.assembly ? false : line_optimizer;
  } else if (target == nullptr) {
    // With no target, outfits seen in the scene still have to go, so rebuild is set while assembly
    // stays false.
    plan.rebuild = !observed->outfits.empty();
    current_optimizer = plan.rebuild ? false : line_optimizer;
  } else if (!plan.assembly) {
    plan.rebuild = false;
  } else if (observed->avatar_prefab == target->avatar_prefab && target_keeps_observed_outfits(*observed, *target)) {
    // The target only adds to what is there, so it can be assembled onto the existing Avatar and
    // the optimizer keeps its state. Observed A with target A and B ends here; observed A and B
    // with target A goes to the rebuild below.
    plan.rebuild = false;
  } else {
    plan.rebuild = true;
    current_optimizer = false;
  }

  // Example: the line has the optimizer on and the version wants it on, but a rebuild has set the
  // current value to false, so the action is Enable and not Unchanged.
  const bool wanted_optimizer = target != nullptr && state.optimizer;
  if (wanted_optimizer != current_optimizer) {
    plan.optimizer = wanted_optimizer ? OptimizerAction::Enable : OptimizerAction::Disable;
  }
  plan.lighting = state.lighting;
  plan.sdk_fixes = exclude_applied_sdk_fixes(state.sdk_fixes, line);
  return plan;
}

// The id is derived from the snapshot id, so repeated reads of the same line give the same
// revision id. Without snapshot sources the choices and sources stay empty, and the replay plan
// then leaves the materials alone.
std::optional<ProductionRevision> build_legacy_revision(const ProductionRun& line) {
  if (!line.revisions.empty() || !line.snapshot_id) return std::nullopt;
  RevisionState state;
  if (line.snapshot_sources) {
    state.choices = line.snapshot_sources->choices;
    for (const PreparedSource& source : line.snapshot_sources->sources) {
      state.sources.push_back(revision_source_from(source));
    }
  }
  state.selection = line.snapshot_selection;
  ProductionRevision revision;
  revision.id = "rev-legacy-" + *line.snapshot_id;
  revision.before = ProductionStepKind::Assembly;
  revision.taken_at = line.created_at;
  revision.edited_in_unity = false;
  // The summary must be built before the state is moved into the revision on the next line.
  revision.summary = build_revision_summary(line, state);
  revision.state = std::move(state);
  return revision;
}

RevisionSummary build_revision_summary(const ProductionRun& line, const RevisionState& state) {
  using namespace detail_revision_replay;
  RevisionSummary summary;
  if (state.selection) {
    const json::Value* name = find_line_fact(line.result, {"avatarName"});
    // An avatar name that is missing, empty or not a string falls back to the prefab candidate's
    // name, and then to the file name.
    if (name != nullptr && name->is_string() && !name->get_ref<const std::string&>().empty()) {
      summary.avatar = name->get<std::string>();
    } else {
      summary.avatar = candidate_or_file_name(line, state.selection->avatar_prefab);
    }
    for (const OutfitSelection& outfit : state.selection->outfits) {
      summary.outfits.push_back(candidate_or_file_name(line, outfit.prefab_path));
    }
  }
  summary.sources = collect_prepared_source_item_names(line.sources);
  summary.sdk_fixes = state.sdk_fixes;
  summary.lighting_materials = static_cast<std::uint32_t>(state.lighting.size());
  summary.optimizer = state.optimizer;
  return summary;
}

// Prefers the text parameter "detail" over the code as the explanation. Step "assembly" with
// detail "disk full" gives "The restore's assembly step failed: disk full".
AppErrorV1 rewrap_error_as_yox_production_error(AppErrorV1 error, std::string_view step_key) {
  std::string detail = error.code;
  if (error.params) {
    auto found = error.params->find("detail");
    if (found != error.params->end()) {
      if (const auto* text = std::get_if<std::string>(&found->second)) detail = *text;
    }
  }
  // This is a view into error.code, so the error has to stay unmoved until the new one is built.
  std::string_view short_code = error.code;
  if (short_code.starts_with(kYoxProductionCodePrefix)) short_code.remove_prefix(kYoxProductionCodePrefix.size());
  std::string message = "The restore's ";
  message += step_key;
  message += " step failed: ";
  message += detail;
  return new_yox_production_error(short_code, std::move(message));
}

}  // namespace kiv::orchestrator
