// The rules the user's choices must pass before the engine plans, assembles,
// prepares or changes anything: the source choices of a new line, an
// assembly selection against the line's inspected prefabs, the switch
// groups of the Avatar's menu, and the comparison of a selection with the
// one the last inspection observed in the work project. Pure checks over
// records in memory; each stops at the first failure, in a fixed order, and
// reports it as a production error whose "detail" is the rule's sentence.
#pragma once

#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kMaxSourceChoices = 64;
inline constexpr std::size_t kMaxSelectionOutfits = 64;
inline constexpr std::size_t kMaxSwitchLabelChars = 80;
inline constexpr std::size_t kMaxSwitchGroupChars = 32;

// 1 to 64 choices; at most one "avatar"; without an "auto" choice exactly
// one "avatar" and at least one "outfit"; ids non-empty and distinct.
Result<void, AppErrorV1> validate_production_source_choices(const std::vector<SourceChoice>& choices);

// The line must be "ready" or "succeeded"; the Avatar and every outfit must
// be observed candidates of sources that may supply them, free of missing
// scripts, with short single-line labels, a valid binding and valid switch
// groups; with `require_all_outfit_inputs`, every "outfit" source needs an
// outfit of the selection. A prefab holding a Merge Armature is no static
// accessory: it is never attached to a bone.
Result<void, AppErrorV1> validate_assembly_selection(const ProductionRun& line, const AssemblySelection& selection,
                                                     bool require_all_outfit_inputs);

// Group names of 1-32 ASCII letters, digits, '_' or '-'; only outfits with
// a non-blank label join a group; at most one active switch per group.
Result<void, AppErrorV1> validate_selection_switch_groups(const std::vector<OutfitSelection>& outfits);
Result<void, AppErrorV1> validate_outfit_switch_groups(const std::vector<RecipeOutfit>& outfits);

// The observed selection of the line's last inspection must read
// (inspect_required otherwise); the full coverage rule applies when there
// is none or its Avatar differs; with the same Avatar, observed outfits may
// not be dropped or retargeted by a selection.
Result<void, AppErrorV1> validate_selection_against_observed(const ProductionRun& line,
                                                             const AssemblySelection& selection);

// Every observed outfit must stay (same source), keep its prefab and keep a
// non-blank label when it had one.
Result<void, AppErrorV1> check_explicit_outfit_removal(const AssemblySelection& observed,
                                                       const AssemblySelection& selection);

// True only when the observed selection reads and its Avatar differs.
bool observed_avatar_prefab_differs(const ProductionRun& line, const AssemblySelection& selection);

// Whether the work project showing `observed` shows the outfit `requested`
// asks for: every field that applies to it equal. A blank label asks for no
// switch (the observed one has none either), and then neither the label's
// text nor "saved" applies; "bone" applies to a bone attachment only.
bool outfit_shows_as_requested(const OutfitSelection& requested, const OutfitSelection& observed);

// The same Avatar prefab and, in any order, each requested outfit shown as
// it asks (`outfit_shows_as_requested`), no more and no fewer.
bool selection_shows_as_requested(const AssemblySelection& requested, const AssemblySelection& observed);

// The line is assembled and the work project shows its recorded selection
// (`selection_shows_as_requested`).
bool recorded_selection_matches_observed(const ProductionRun& line);

// The observed selection of the line's last inspection: none when absent or
// null, an error message when it does not read.
Result<std::optional<AssemblySelection>, std::string> read_observed_selection(const ProductionRun& line);

}  // namespace kiv::orchestrator
