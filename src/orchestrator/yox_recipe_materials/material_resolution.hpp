// Pinning a Recipe's materials to packages the user holds, and finding the
// Recipe's prefab, fit and lighting references again in a line's inspected
// work project. Pure functions: they read their arguments only.
//
// A material resolves, by the first rule that applies, to (a) the held
// package with its exact SHA-256 (the smallest source id of several), (b)
// the one package of its marketplace product with its package name, (c) the
// one package of its product, or (d) the product package the user chose. A
// choice may only confirm what (a)-(c) resolve to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/recipes/recipe_filters.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kMaxRecipeMaterialChoices = 64;

// A package the user holds, as offered to resolution.
using HeldMaterialPackage = LibraryPackageCandidate;

// Owned marketplace products: product id -> the download names of its files.
using OwnedProducts = std::map<std::string, std::vector<std::string>, std::less<>>;

// A Recipe compared with a line: the differences in the order they were
// found, the line's selection (only when every prefab was found) and the
// adjustments without the fit objects and lighting entries the line lacks
// (none when the Recipe has none).
struct RecipeAssetResolution {
  std::vector<RecipeDifference> differences;
  std::optional<AssemblySelection> selection;
  std::optional<RecipeAdjustments> adjustments;

  bool operator==(const RecipeAssetResolution&) const = default;
};

// One resolution per Recipe material, in Recipe order; fails with
// validation's error or "material_choices_invalid".
Result<std::vector<RecipeMaterialResolution>, AppErrorV1> resolve_recipe_material_choices(
    const ProductionRecipe& recipe, const std::vector<HeldMaterialPackage>& held, const OwnedProducts& owned,
    const TextMap& choices);

// Material id -> resolved source id, or "recipe_materials_unresolved" (with
// params "materials", the resolutions' compact JSON, and "suggestedAction")
// when any resolution is not ready.
Result<TextMap, AppErrorV1> require_all_recipe_materials_resolved(
    const std::vector<RecipeMaterialResolution>& resolutions);

// Compares the Recipe with the line's prefabs, sources and facts, given the
// resolutions made for this Recipe. A Recipe material without a resolution
// in the list is unresolved.
Result<RecipeAssetResolution, AppErrorV1> resolve_recipe_asset_references(
    const ProductionRecipe& recipe, const ProductionRun& line,
    const std::vector<RecipeMaterialResolution>& resolutions);

}  // namespace kiv::orchestrator
