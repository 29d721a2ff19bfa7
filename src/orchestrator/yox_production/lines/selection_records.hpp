// How a production line's avatar is put together: the Unity Editor the line
// is bound to, the role chosen for each material source, and the assembly
// selection (the avatar prefab and the outfits placed on it).
//
// They stand in the production line document ("editor", "choices",
// "selection", "snapshotSelection"), in revision states, in bridge facts
// ("observedSelection") and in the production routes' params. The readers
// check types and presence only; whether a selection can be assembled is
// the line engine's question. `ProductionEditor` skips unknown keys, the
// other three refuse them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

struct ProductionEditor {
  std::string path;     // the Unity Editor program
  std::string version;  // its Unity version text

  bool operator==(const ProductionEditor&) const = default;
};
KIV_JSON_CODEC(ProductionEditor);

struct SourceChoice {
  std::string source_id;
  SourceRole role = SourceRole::Auto;

  bool operator==(const SourceChoice&) const = default;
};
KIV_JSON_CODEC(SourceChoice);

// One outfit placed on the avatar. "saved" is written only when false and
// "group" only when not empty; a missing one reads as true and empty (also
// when the array form stops after six or seven values). Null is refused for
// both.
struct OutfitSelection {
  std::string source_id;
  std::string prefab_path;
  BindingMode mode = BindingMode::MergeArmature;
  std::string bone;         // the humanoid bone for "attach_to_bone"
  std::string toggle_name;  // the menu switch label; blank means no switch
  bool active = false;      // the switch starts on
  bool saved = true;        // the avatar keeps the switch's state
  std::string group;        // exclusive switch group; empty means none

  bool operator==(const OutfitSelection&) const = default;
};
KIV_JSON_CODEC(OutfitSelection);

// The avatar prefab and the outfits, in the order the bridge numbers the
// switches of one group.
struct AssemblySelection {
  std::string avatar_prefab;
  std::vector<OutfitSelection> outfits;

  bool operator==(const AssemblySelection&) const = default;
};
KIV_JSON_CODEC(AssemblySelection);

// Map of text to text (material choices, the sources of a Recipe export),
// held and written in ascending key order.
using TextMap = std::map<std::string, std::string>;

// Readers of production route params. Each takes the member's value (null
// when the member is absent) and answers a failure with the production
// error the routes return:
// - "selection": "selection_invalid" with the reader's message (null refused);
// - "sources" as source choices: "sources_invalid" with the reader's message;
// - "materialChoices": "params_invalid" "Material choices map material IDs to source IDs.";
// - "sources" of a Recipe export: "recipe_sources_invalid" "Expected material source choices.".
Result<AssemblySelection, AppErrorV1> read_selection_param(const json::Value& selection);
Result<std::vector<SourceChoice>, AppErrorV1> read_source_choices_param(const json::Value& sources);
Result<TextMap, AppErrorV1> read_material_choices_param(const json::Value& material_choices);
Result<TextMap, AppErrorV1> read_recipe_export_sources_param(const json::Value& sources);

}  // namespace kiv::orchestrator
