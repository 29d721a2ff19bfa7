// An inspected line that a saved Recipe fits, the resolutions of its
// materials, and a Recipe service whose asset resolution is scripted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../yox_production/saved_recipe_fixtures.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_recipe_materials/material_resolution.hpp"

namespace recipe_apply_fixtures {

using namespace kiv::orchestrator;
using kiv::json::Value;

// The digest is one character repeated 64 times, so a resolution built with the same character
// carries the same sha256 as this source. The name is built from s.source_id because id has
// already been moved from.
inline PreparedSource prepared(std::string id, SourceRole role, char digit) {
  PreparedSource s;
  s.source_id = std::move(id);
  s.role = role;
  s.name = "Packages/" + s.source_id + ".unitypackage";
  s.sha256 = std::string(64, digit);
  return s;
}

// The two flags are opposites: an avatar candidate reports no skinned mesh, and an outfit
// candidate reports one.
inline PrefabCandidate candidate(std::string source, std::string path, bool avatar) {
  PrefabCandidate p;
  p.source_id = std::move(source);
  p.path = std::move(path);
  p.name = p.path;
  p.is_avatar = avatar;
  p.has_skinned_mesh = !avatar;
  return p;
}

// Both flags are on and the group is "tops", so a test can turn one field off or blank it and get
// a difference from the worn coat.
inline OutfitSelection coat(std::string toggle = "Coat") {
  return OutfitSelection{"s-coat", "Assets/Coat/Coat.prefab", BindingMode::MergeArmature, "", std::move(toggle),
                         true, true, "tops"};
}
inline OutfitSelection hat() {
  return OutfitSelection{"s-hat", "Assets/Hat/Hat.prefab", BindingMode::MergeArmature, "", "Hat", false, true, ""};
}

// The avatar "g-1" wearing the coat, the hat prepared too.
inline ProductionRun inspected_line(ProductionRun line) {
  // The line comes in by value and just the inspected fields are set, so a stored line keeps its
  // own run id and can be saved back under it.
  line.phase = "ready";
  line.editor.version = "2022.3.22f1";
  line.sources = {prepared("s-avatar", SourceRole::Avatar, 'a'), prepared("s-coat", SourceRole::Outfit, 'b'),
                  prepared("s-hat", SourceRole::Outfit, 'c')};
  line.prefabs = {candidate("s-avatar", "Assets/Mika/Mika.prefab", true),
                  candidate("s-coat", "Assets/Coat/Coat.prefab", false),
                  candidate("s-hat", "Assets/Hat/Hat.prefab", false)};
  // The coat alone is observed as worn, so a Recipe that also names the hat adds an outfit to this
  // avatar.
  const AssemblySelection observed{"Assets/Mika/Mika.prefab", {coat()}};
  // These package versions and the editor version above are the ones saved_recipe requires; a line
  // with another version is refused by target resolution.
  line.result = {{"packageVersions", {{"com.vrchat.avatars", "3.7.0"}, {"osmire.dev.modular-avatar", "1.10.0"}}},
                 {"facts",
                  {{"avatarGlobalObjectId", "g-1"},
                   {"avatarName", "Mika"},
                   {"observedSelection", kiv::json::to_value(observed)}}}};
  return line;
}

inline RecipeMaterialResolution resolved(std::string material, std::string source, char digit) {
  RecipeMaterialResolution r;
  r.material_id = std::move(material);
  r.package_name = r.material_id + ".unitypackage";
  r.resolved = MaterialPackage{std::move(source), r.package_name, std::string(64, digit)};
  return r;
}

// Source ids and digest characters pair up with line.sources in inspected_line. A digest that
// differs from its prepared source makes the plan unable to apply.
inline std::vector<RecipeMaterialResolution> all_resolved() {
  return {resolved("material-1", "s-avatar", 'a'), resolved("material-2", "s-coat", 'b'),
          resolved("material-3", "s-hat", 'c')};
}

// Asset resolution answers `assets` (or `error`); the rest is the real model.
class ScriptedRecipeServices final : public RecipeServices {
 public:
  ResolvedRecipeAssets assets;
  // Takes precedence over assets when set.
  std::optional<AppErrorV1> error;
  bool face_tracking = false;
  // Mutable because the resolver below is const. A test reads it to prove that asset resolution
  // was not reached.
  mutable int asset_calls = 0;

  kiv::Result<RecipeWithOrigin, RecipeStoreError> load_recipe_with_origin(const ProductionService&,
                                                                     std::string_view) const override {
    return kiv::Err(RecipeStoreError{RecipeStoreError::InvalidRecipeId{}});
  }
  kiv::Result<std::vector<RecipeMaterialResolution>, AppErrorV1> resolve_recipe_material_choices(
      const ProductionRecipe&, const std::vector<RecipeMaterialCandidate>&, const HeldProducts&,
      const TextMap&) const override {
    return std::vector<RecipeMaterialResolution>{};
  }
  // The leading :: reaches the free function; an unqualified call would find this member and
  // recurse without end.
  kiv::Result<TextMap, AppErrorV1> require_all_recipe_materials_resolved(
      const std::vector<RecipeMaterialResolution>& resolutions) const override {
    return ::kiv::orchestrator::require_all_recipe_materials_resolved(resolutions);
  }
  kiv::Result<ResolvedRecipeAssets, AppErrorV1> resolve_recipe_asset_references(
      const ProductionRecipe&, const ProductionRun&, const std::vector<RecipeMaterialResolution>&) const override {
    ++asset_calls;
    if (error) return kiv::Err(*error);
    return assets;
  }
  bool requires_face_tracking_manual_replay(const ProductionRun&) const override { return face_tracking; }
};

}  // namespace recipe_apply_fixtures
