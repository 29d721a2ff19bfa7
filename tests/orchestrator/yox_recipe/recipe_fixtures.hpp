// Small Recipe records shared by the Recipe tests.
#pragma once

#include <string>
#include <variant>

#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"

namespace recipe_fixtures {

using namespace kiv::orchestrator;

// Builds the sample records that the plan and share tests write, read back and compare. One Recipe
// fills its optional parts, another leaves them out, and a third builder gives a material
// resolution with or without a chosen package. Each call returns a fresh value, so a test can
// change its copy without touching another's.
inline std::string hex64(char c) { return std::string(64, c); }

// The "detail" parameter of an error record, or "" without one.
inline std::string detail_text(const AppErrorV1& error) {
  if (!error.params) return "";
  const auto it = error.params->find("detail");
  // An entry under "detail" that holds something other than a string makes std::get throw.
  return it == error.params->end() ? "" : std::get<std::string>(it->second);
}

// A Recipe with every optional part present.
inline ProductionRecipe full_recipe() {
  ProductionRecipe r;
  r.format_version = "0.6";
  r.recipe_id = "recipe-1";
  // The quotes and the tab must be escaped in JSON, so this title also exercises the writer's
  // escaping.
  r.title = "Mika \"winter\"\tcoat";
  r.editor_version = "2022.3.22f1";
  r.materials = {{"m1", "Mika.unitypackage", hex64('a'), "1234567"},
                 {"m2", "Coat.unitypackage", hex64('b'), std::nullopt}};
  r.avatar = {"m1", "Assets/Mika/Mika.prefab", "0123456789abcdef0123456789abcdef"};
  // Both outfits name m2, which the validation rules refuse, so this record suits reading and
  // writing tests but not a check for validity.
  r.outfits = {{"m2", "Assets/Coat/Coat.prefab", std::nullopt, BindingMode::MergeArmature, "", "Coat", true, true, ""},
               {"m2", "Assets/Coat/Hat.prefab", "fedcba9876543210fedcba9876543210", BindingMode::AttachToBone, "Head",
                "Hat", false, false, "hats"}};
  r.packages = {{"com.vrchat.avatars", "3.7.0"}, {"com.belvor9.avatar-optimizer", "1.8.0"}};
  RecipeAdjustments a;
  a.lighting = {{"m1", "Assets/Mika/Body.mat", "0.05", "1"}, {std::nullopt, "Assets/Coat/Coat.mat", "0", "1.0"}};
  a.sdk_fixes = {"Fix Write Defaults"};
  FitObject o;
  o.path = "Coat/Sleeve#2";
  o.local_position = {0.1, -0.25, 1e-7};
  o.local_rotation = {0, 0, 0.7071067811865476, 0.7071067811865476};
  o.local_scale = {1, 1, 1.5};
  a.fits = {{"m2", {o}}};
  a.optimizer = true;
  r.adjustments = a;
  return r;
}

// A Recipe with nothing optional.
inline ProductionRecipe bare_recipe() {
  ProductionRecipe r;
  r.format_version = "0.5";
  r.recipe_id = "recipe-2";
  r.title = "Bare";
  r.editor_version = "2022.3.22f1";
  r.materials = {{"m1", "Mika.unitypackage", hex64('c'), std::nullopt}};
  r.avatar = {"m1", "Assets/Mika/Mika.prefab", std::nullopt};
  return r;
}

inline RecipeMaterialResolution resolution(std::string id, std::optional<std::string> source) {
  RecipeMaterialResolution r;
  r.material_id = std::move(id);
  // Reads r.material_id because id has already been moved from; "m1" gives "m1.unitypackage".
  r.package_name = r.material_id + ".unitypackage";
  if (source) {
    r.resolved = MaterialPackage{*source, r.package_name, hex64('d')};
    // The single candidate is a copy of the chosen package, so the two agree.
    r.candidates = {*r.resolved};
  } else {
    // Without a source, resolved and candidates stay empty and one archive name is listed instead.
    r.status = RecipeMaterialStatus::MaterialNotDownloaded;
    r.download_names = {"download.zip"};
  }
  return r;
}

}  // namespace recipe_fixtures
