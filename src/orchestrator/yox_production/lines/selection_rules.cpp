/*
 * Checks source choices and assembly selections, and compares a selection with the one observed in
 * the work project. The rule functions stop at the first broken rule and return its code with a
 * text for the user. The observed selection is read from the line's result;
 * validate_selection_against_observed uses it to choose how strict to be and to refuse unannounced
 * removals, while the functions at the end use it to tell whether a request shows in the project.
 * Lines are taken as const and no file is touched.
 */
#include "orchestrator/yox_production/lines/selection_rules.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_selection_rules {

// Some texts answer more than one rule: kSourcesRoles also covers an empty or overlong list, and
// kOutfitOnePrefab covers a repeated source as well as one with the wrong role.
constexpr std::string_view kSourcesRoles = "Select one Avatar package and at least one outfit package.";
constexpr std::string_view kSourcesIds = "Duplicate or empty source identity.";
constexpr std::string_view kReinspect = "Reinspect before planning or assembly.";
constexpr std::string_view kRelationships = "Current Avatar relationships need inspection.";
constexpr std::string_view kAvatarInvalid = "Select an observed Avatar prefab from the Avatar input.";
constexpr std::string_view kAvatarScripts = "The Avatar has missing scripts. Supply its actual dependencies.";
constexpr std::string_view kOutfitScripts = "An outfit has missing scripts. Supply its dependencies.";
constexpr std::string_view kOutfitCount = "Select the outfit prefabs.";
constexpr std::string_view kOutfitOnePrefab = "Each selected outfit input needs exactly one explicit prefab.";
constexpr std::string_view kOutfitUnconfirmed = "Some selected outfit inputs have no confirmed prefab.";
constexpr std::string_view kOutfitInvalid = "The outfit prefab is not an observed candidate for this source.";
constexpr std::string_view kLabel = "Switch labels must be short, single-line text.";
constexpr std::string_view kGroupName = "A switch group name is 1-32 letters, digits, '_' or '-'.";
constexpr std::string_view kGroupNeedsSwitch = "Only an outfit with a switch can join a switch group.";
constexpr std::string_view kGroupOneActive = "At most one switch of a group can be on by default.";
constexpr std::string_view kStaticNeedsBone = "A static accessory needs an explicit bone target.";
constexpr std::string_view kBoneAttachment =
    "Bone attachment needs a static accessory and an observed humanoid bone.";
constexpr std::string_view kRemovalByOmission =
    "An existing outfit cannot be removed by omitting it from the selection.";
constexpr std::string_view kRemovalByClearing = "An existing switch cannot be removed by clearing its name.";
constexpr std::string_view kTargetChanged =
    "An existing outfit has a different object identity. Choose a new Avatar to change its prefab.";

Result<void, AppErrorV1> refuse(std::string_view code, std::string_view detail) {
  return Err(new_yox_production_error(code, std::string(detail)));
}

// Written as ASCII ranges because std::isalnum depends on the locale and is undefined for negative
// char values. The bytes of a non-ASCII letter match no range, so a name holding one is refused.
bool is_group_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A template because selection outfits and Recipe outfits are separate types that share the
// members group, toggle_name and active.
template <class Outfit>
Result<void, AppErrorV1> check_switch_groups(const std::vector<Outfit>& outfits) {
  std::map<std::string, std::size_t, std::less<>> active_per_group;
  for (const Outfit& outfit : outfits) {
    // An outfit without a group is independent of the others: it needs no switch, and several such
    // outfits may be active together.
    if (outfit.group.empty()) continue;
    // size() counts bytes, which equals characters for a name that passes, since the allowed
    // characters are all ASCII.
    if (outfit.group.size() > kMaxSwitchGroupChars ||
        !std::all_of(outfit.group.begin(), outfit.group.end(), is_group_name_char)) {
      return refuse("menu_invalid", kGroupName);
    }
    if (common::is_blank(outfit.toggle_name)) return refuse("menu_invalid", kGroupNeedsSwitch);
    // Only active outfits are counted, because && stops before the increment for the others. In
    // one group, active, inactive, active counts 1, stays at 1, then reaches 2 and is refused.
    if (outfit.active && ++active_per_group[outfit.group] >= 2) return refuse("menu_invalid", kGroupOneActive);
  }
  return ok;
}

// Tests the role held by the line's prepared sources. Callers pass Auto beside the role they want,
// so a source still marked Auto can serve as avatar or as outfit.
bool source_has_role(const ProductionRun& line, std::string_view source_id, SourceRole a, SourceRole b) {
  return std::any_of(line.sources.begin(), line.sources.end(), [&](const PreparedSource& source) {
    return source.source_id == source_id && (source.role == a || source.role == b);
  });
}

}  // namespace detail_selection_rules

Result<void, AppErrorV1> validate_production_source_choices(const std::vector<SourceChoice>& choices) {
  namespace d = detail_selection_rules;
  if (choices.empty() || choices.size() > kMaxSourceChoices) return d::refuse("sources_invalid", d::kSourcesRoles);
  const auto count = [&](SourceRole role) {
    return std::count_if(choices.begin(), choices.end(), [&](const SourceChoice& c) { return c.role == role; });
  };
  const auto avatars = count(SourceRole::Avatar);
  // A second explicit avatar is wrong whatever the Auto sources turn out to be, so this is tested
  // before Auto relaxes the rule below.
  if (avatars > 1) return d::refuse("sources_invalid", d::kSourcesRoles);
  // An Auto source may yet fill a missing role, so completeness is demanded only when there is
  // none. Avatar with Outfit passes, and so does a single Auto; two Outfits without an Avatar are
  // refused.
  if (count(SourceRole::Auto) == 0 && (avatars != 1 || count(SourceRole::Outfit) == 0)) {
    return d::refuse("sources_invalid", d::kSourcesRoles);
  }
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].source_id.empty()) return d::refuse("sources_invalid", d::kSourcesIds);
    // Compares with the earlier choices only, so each pair is seen once. The size check above
    // bounds the cost of the nested loop.
    for (std::size_t j = 0; j < i; ++j) {
      if (choices[j].source_id == choices[i].source_id) return d::refuse("sources_invalid", d::kSourcesIds);
    }
  }
  return ok;
}

Result<void, AppErrorV1> validate_selection_switch_groups(const std::vector<OutfitSelection>& outfits) {
  return detail_selection_rules::check_switch_groups(outfits);
}

// Applies the same check to Recipe outfits, so both forms accept the same group names and the same
// active switches.
Result<void, AppErrorV1> validate_outfit_switch_groups(const std::vector<RecipeOutfit>& outfits) {
  return detail_selection_rules::check_switch_groups(outfits);
}

// Works from the line to the avatar, then through the outfits in order, then over the selection as
// a whole; the first failure decides the code. With require_all_outfit_inputs set, sources marked
// Outfit must also be represented in the selection.
Result<void, AppErrorV1> validate_assembly_selection(const ProductionRun& line, const AssemblySelection& selection,
                                                     bool require_all_outfit_inputs) {
  namespace d = detail_selection_rules;
  // Tested first because the checks below rely on the prefabs and sources recorded in the line.
  if (line.phase != "ready" && line.phase != "succeeded") return d::refuse("inspect_required", d::kReinspect);

  // A matching path is not enough. The candidate must be marked as an avatar, and its source must
  // be Auto or Avatar, so an avatar prefab found in a source the user marked as Outfit is refused.
  // The iterator is used again below for the avatar's bones.
  const auto avatar = std::find_if(line.prefabs.begin(), line.prefabs.end(), [&](const PrefabCandidate& c) {
    return c.path == selection.avatar_prefab && c.is_avatar &&
           d::source_has_role(line, c.source_id, SourceRole::Auto, SourceRole::Avatar);
  });
  if (avatar == line.prefabs.end()) return d::refuse("avatar_invalid", d::kAvatarInvalid);
  if (avatar->has_missing_scripts) return d::refuse("missing_scripts", d::kAvatarScripts);

  if (selection.outfits.empty() || selection.outfits.size() > kMaxSelectionOutfits) {
    return d::refuse("outfits_invalid", d::kOutfitCount);
  }
  for (std::size_t i = 0; i < selection.outfits.size(); ++i) {
    const OutfitSelection& outfit = selection.outfits[i];
    // A source may supply one outfit at most. The range holds the earlier outfits and is empty for
    // the first. The avatar's source is not excluded, so an Auto source can supply both the avatar
    // and one outfit.
    const bool repeated = std::any_of(selection.outfits.begin(), selection.outfits.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const OutfitSelection& earlier) { return earlier.source_id == outfit.source_id; });
    if (repeated || !d::source_has_role(line, outfit.source_id, SourceRole::Auto, SourceRole::Outfit)) {
      return d::refuse("outfits_invalid", d::kOutfitOnePrefab);
    }
    // Source and path must match on the same candidate; a path observed under another source does
    // not count.
    const auto candidate = std::find_if(line.prefabs.begin(), line.prefabs.end(), [&](const PrefabCandidate& c) {
      return c.source_id == outfit.source_id && c.path == outfit.prefab_path && !c.is_avatar;
    });
    if (candidate == line.prefabs.end()) return d::refuse("outfit_invalid", d::kOutfitInvalid);
    if (candidate->has_missing_scripts) return d::refuse("missing_scripts", d::kOutfitScripts);
    // Length is counted in code points, so a label of 10 Japanese characters counts as 10 although
    // it takes 30 bytes in UTF-8. An empty label passes, since it means no switch.
    if (common::code_point_count(outfit.toggle_name) > kMaxSwitchLabelChars ||
        common::contains_control(outfit.toggle_name)) {
      return d::refuse("menu_invalid", d::kLabel);
    }
    // A prefab holding a Merge Armature is merged wherever it hangs, so it is
    // no static accessory: the work project could never show it attached.
    if (outfit.mode == BindingMode::AttachToBone) {
      // The bone must equal, as exact text, an entry in the chosen avatar's own list. A bone
      // accepted for one avatar can therefore be refused after switching to another.
      const bool observed_bone = std::find(avatar->humanoid_bones.begin(), avatar->humanoid_bones.end(),
                                           outfit.bone) != avatar->humanoid_bones.end();
      if (candidate->has_skinned_mesh || candidate->has_merge_armature || !observed_bone) {
        return d::refuse("binding_invalid", d::kBoneAttachment);
      }
    } else if (!candidate->has_skinned_mesh && !candidate->has_merge_armature) {
      // In the other modes the prefab needs a skinned mesh or a Merge Armature. One with neither
      // is accepted only through AttachToBone. The bone field is not examined here, so a leftover
      // value does no harm to a merged outfit.
      return d::refuse("binding_invalid", d::kStaticNeedsBone);
    }
  }
  KIV_TRY_VOID(validate_selection_switch_groups(selection.outfits));
  if (require_all_outfit_inputs) {
    for (const PreparedSource& source : line.sources) {
      // Only sources marked Outfit must appear. An Auto source may be left out, as nothing says it
      // holds an outfit.
      if (source.role != SourceRole::Outfit) continue;
      const bool chosen = std::any_of(selection.outfits.begin(), selection.outfits.end(),
                                      [&](const OutfitSelection& o) { return o.source_id == source.source_id; });
      if (!chosen) return d::refuse("outfits_invalid", d::kOutfitUnconfirmed);
    }
  }
  return ok;
}

// Has three outcomes: an error when the fact is there but does not read, an empty optional when it
// is absent or null, and otherwise the selection. Callers must test the result before the optional
// inside it.
Result<std::optional<AssemblySelection>, std::string> read_observed_selection(const ProductionRun& line) {
  const json::Value* observed = find_line_fact(line.result, {"observedSelection"});
  if (observed == nullptr || observed->is_null()) return std::optional<AssemblySelection>();
  auto selection = json::from_value<AssemblySelection>(*observed);
  if (!selection) return Err(std::move(selection).error().message);
  return std::optional<AssemblySelection>(std::move(selection).value());
}

Result<void, AppErrorV1> check_explicit_outfit_removal(const AssemblySelection& observed,
                                                       const AssemblySelection& selection) {
  namespace d = detail_selection_rules;
  // With nothing observed on the avatar, there is nothing a new selection could remove.
  if (observed.outfits.empty()) return ok;
  if (selection.outfits.empty()) return d::refuse("explicit_removal_required", d::kRemovalByOmission);
  // Walks the observed outfits, so additions pass freely. With A and B observed, A and C is
  // refused because B is gone, while A, B and C passes.
  for (const OutfitSelection& before : observed.outfits) {
    const auto now = std::find_if(selection.outfits.begin(), selection.outfits.end(),
                                  [&](const OutfitSelection& o) { return o.source_id == before.source_id; });
    if (now == selection.outfits.end()) return d::refuse("explicit_removal_required", d::kRemovalByOmission);
    if (now->prefab_path != before.prefab_path) return d::refuse("outfit_target_changed", d::kTargetChanged);
    // Only losing the switch is refused. Changing "Hat" to "Cap" passes, and so does naming a
    // switch that had none.
    if (common::is_blank(now->toggle_name) && !common::is_blank(before.toggle_name)) {
      return d::refuse("explicit_removal_required", d::kRemovalByClearing);
    }
  }
  return ok;
}

Result<void, AppErrorV1> validate_selection_against_observed(const ProductionRun& line,
                                                             const AssemblySelection& selection) {
  auto observed = read_observed_selection(line);
  // If the recorded fact does not read, it is unknown what a new selection would remove, so the
  // request stops before the other rules are tried.
  if (!observed) return detail_selection_rules::refuse("inspect_required", detail_selection_rules::kRelationships);
  const bool same_avatar = *observed && (*observed)->avatar_prefab == selection.avatar_prefab;
  // For a new avatar, or when nothing was observed, the selection must cover all sources marked
  // Outfit. For the same avatar that demand is dropped, and the removal check below protects the
  // outfits already placed.
  KIV_TRY_VOID(validate_assembly_selection(line, selection, !same_avatar));
  // Both dereferences are valid because same_avatar is true only when the result holds a
  // selection.
  if (same_avatar) KIV_TRY_VOID(check_explicit_outfit_removal(**observed, selection));
  return ok;
}

// False also covers a line with no observed selection or an unreadable one, so it does not prove
// that the two avatars match.
bool observed_avatar_prefab_differs(const ProductionRun& line, const AssemblySelection& selection) {
  auto observed = read_observed_selection(line);
  return observed && *observed && (*observed)->avatar_prefab != selection.avatar_prefab;
}

// Fields without effect are left out: the bone counts only for AttachToBone, and saved only when a
// switch was requested. With both labels blank, a difference in saved still matches, but a
// difference in active or group does not.
bool outfit_shows_as_requested(const OutfitSelection& requested, const OutfitSelection& observed) {
  const bool switched = !common::is_blank(requested.toggle_name);
  return requested.source_id == observed.source_id && requested.prefab_path == observed.prefab_path &&
         requested.mode == observed.mode && requested.active == observed.active && requested.group == observed.group &&
         (requested.mode != BindingMode::AttachToBone || requested.bone == observed.bone) &&
         (switched ? requested.toggle_name == observed.toggle_name && requested.saved == observed.saved
                   : common::is_blank(observed.toggle_name));
}

// Order is not compared. Equal counts, together with the rule of one outfit per source in
// validate_assembly_selection, make this a one-to-one match: an extra outfit in the project
// changes the count and gives false.
bool selection_shows_as_requested(const AssemblySelection& requested, const AssemblySelection& observed) {
  if (requested.avatar_prefab != observed.avatar_prefab || requested.outfits.size() != observed.outfits.size()) {
    return false;
  }
  return std::all_of(requested.outfits.begin(), requested.outfits.end(), [&](const OutfitSelection& outfit) {
    return std::any_of(observed.outfits.begin(), observed.outfits.end(),
                       [&](const OutfitSelection& seen) { return outfit_shows_as_requested(outfit, seen); });
  });
}

bool recorded_selection_matches_observed(const ProductionRun& line) {
  // Before assembly the recorded selection is only a plan. Either a completion time or a succeeded
  // "assembly" step counts as assembled, so a line that has passed assembly but is not finished
  // can match too.
  const bool assembled =
      line.completed_at.has_value() || std::any_of(line.steps.begin(), line.steps.end(), [](const ProductionStep& s) {
        return s.key == "assembly" && s.state == "succeeded";
      });
  if (!assembled || !line.selection) return false;
  auto observed = read_observed_selection(line);
  // An unreadable or absent observation gives false, as does a line without a selection, so false
  // means "not confirmed" and not necessarily "different".
  if (!observed || !*observed) return false;
  return selection_shows_as_requested(*line.selection, **observed);
}

}  // namespace kiv::orchestrator
