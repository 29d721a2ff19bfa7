/*
 * Works in two stages. The first pairs each Recipe material with a held package and gives it a
 * status. The second takes that list, refuses to go on unless every entry is ready, and then looks
 * for the Recipe's prefabs, fit objects and lighting in one line. What the line lacks is returned
 * as differences, not as an error; errors are kept for invalid input and unresolved materials.
 * Nothing is stored between calls, so the caller must pass the second stage a list made for the
 * same Recipe.
 */
#include "orchestrator/yox_recipe_materials/material_resolution.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_recipe/recipe_building.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

namespace detail_material_resolution {

constexpr std::string_view kChoicesForeign = "Choose packages only for this Recipe's materials.";
constexpr std::string_view kChoicePrecedence =
    "An exact original or uniquely resolved package takes precedence. Refresh the material list.";
constexpr std::string_view kChoiceNotHeld = "The selected package is not held for this BOOTH product.";
constexpr std::string_view kUnresolved = "Review the complete Recipe material list before preparing or applying it.";
constexpr std::string_view kPlanAction = "yox.production.recipeMaterialPlan";

AppErrorV1 choices_invalid(std::string_view detail) {
  return new_yox_production_error("material_choices_invalid", std::string(detail));
}

// The whole list goes into the error, ready entries included, so that the receiver can show every
// material and not just the one that failed.
AppErrorV1 unresolved_error(const std::vector<RecipeMaterialResolution>& resolutions) {
  AppErrorV1 error = new_yox_production_error("recipe_materials_unresolved", std::string(kUnresolved));
  std::string materials;
  try {
    json::Value list = json::Value::array();
    for (const RecipeMaterialResolution& r : resolutions) list.push_back(json::to_value(r));
    materials = json::write_compact(list);
  } catch (const std::exception&) {
    materials.clear();  // a text that cannot be written leaves the list empty
  }
  // Params the error already carries are kept; an empty map is made only when there is none.
  if (!error.params) error.params.emplace();
  error.params->insert_or_assign("materials", ParamValue(std::move(materials)));
  error.params->insert_or_assign("suggestedAction", ParamValue(std::string(kPlanAction)));
  return error;
}

// The file name of an asset path: the text after its last '/'.
std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "Assets/A/Hat.prefab" gives "Hat.prefab"; a path without '/' is returned whole.
  return slash == path.npos ? path : path.substr(slash + 1);
}

// Starts a difference about one item. Callers add `after`, `rule` and `paths` where they apply,
// and a fit difference replaces the count.
RecipeDifference difference(RecipeDifferenceKind kind, std::string material_id, std::string before) {
  RecipeDifference d;
  d.kind = kind;
  d.material_id = std::move(material_id);
  d.before = std::move(before);
  d.count = 1;
  return d;
}

// The single candidate that `matches`, or none when zero or several do.
template <class Pred>
const PrefabCandidate* single_match(const std::vector<const PrefabCandidate*>& candidates, Pred&& matches) {
  const PrefabCandidate* found = nullptr;
  for (const PrefabCandidate* candidate : candidates) {
    if (!matches(*candidate)) continue;
    // A second match makes the answer ambiguous, so the rule yields nothing and the caller can try
    // its next one. Two candidates both called "Hat.prefab" therefore never match by name.
    if (found != nullptr) return nullptr;
    found = candidate;
  }
  return found;
}

// Refers to strings inside the Recipe, which must outlive it. The reference members also rule out
// assignment, so a vector of these can grow but can't be sorted or erased from.
struct PrefabTarget {
  const std::string& material_id;
  const std::string& prefab_path;
  const std::optional<std::string>& prefab_guid;
  bool avatar;
};

}  // namespace detail_material_resolution

Result<std::vector<RecipeMaterialResolution>, AppErrorV1> resolve_recipe_material_choices(
    const ProductionRecipe& recipe, const std::vector<HeldMaterialPackage>& held, const OwnedProducts& owned,
    const TextMap& choices) {
  namespace d = detail_material_resolution;
  KIV_TRY_VOID(validate_production_recipe(recipe));

  // Exactly 64 choices pass and 65 fail. Counting first bounds the search below, which scans the
  // materials once per choice.
  if (choices.size() > kMaxRecipeMaterialChoices) return Err(d::choices_invalid(d::kChoicesForeign));
  for (const auto& choice : choices) {
    // Only the key, a material id, is judged here. The chosen source id can be judged only once
    // the material's own packages are known.
    const bool known = std::any_of(recipe.materials.begin(), recipe.materials.end(),
                                   [&](const RecipeMaterial& m) { return m.id == choice.first; });
    if (!known) return Err(d::choices_invalid(d::kChoicesForeign));
  }

  std::vector<RecipeMaterialResolution> out;
  for (const RecipeMaterial& material : recipe.materials) {
    std::vector<MaterialPackage> exact = collect_candidates_with_digest(held, material);
    // Puts the smallest source id in front, so the pick among identical packages doesn't depend on
    // the order of `held`.
    std::stable_sort(exact.begin(), exact.end(),
                     [](const MaterialPackage& a, const MaterialPackage& b) { return a.source_id < b.source_id; });
    std::vector<MaterialPackage> product = collect_candidates_for_product(held, material);
    // This order is also the one in which the candidates are handed back.
    std::stable_sort(product.begin(), product.end(), [](const MaterialPackage& a, const MaterialPackage& b) {
      return a.package_name != b.package_name ? a.package_name < b.package_name : a.source_id < b.source_id;
    });
    // Holds pointers, so `product` must not be sorted again or moved from until the last of them
    // has been used.
    const std::vector<const MaterialPackage*> same_name = select_packages_with_name(product, material);
    const auto choice = choices.find(material.id);

    // The first rule that fits wins. With no exact digest and product packages A and B, a Recipe
    // naming A resolves to A. With A held twice under different source ids, neither the name rule
    // nor the single-package rule applies, and the material stays open for a choice.
    std::optional<MaterialPackage> resolved;
    if (!exact.empty()) {
      resolved = exact.front();
    } else if (same_name.size() == 1) {
      resolved = *same_name.front();
    } else if (product.size() == 1) {
      resolved = product.front();
    }
    if (choice != choices.end()) {
      if (resolved) {
        // Repeating the automatic result is accepted and changes nothing. A different package is
        // refused, so an old choice can't override a package that has since become the better
        // match.
        if (resolved->source_id != choice->second) return Err(d::choices_invalid(d::kChoicePrecedence));
      } else {
        // The search covers this material's product only; a package held for another product is
        // refused even though the user has it.
        const auto chosen = std::find_if(product.begin(), product.end(),
                                         [&](const MaterialPackage& p) { return p.source_id == choice->second; });
        if (chosen == product.end()) return Err(d::choices_invalid(d::kChoiceNotHeld));
        resolved = *chosen;
      }
    }

    RecipeMaterialResolution resolution;
    resolution.material_id = material.id;
    resolution.package_name = material.package_name;
    resolution.booth_product_id = material.booth_product_id;
    // end() stands both for a material without a product id and for a product that isn't owned;
    // the status chain below tells the two apart.
    const auto owned_product =
        material.booth_product_id ? owned.find(*material.booth_product_id) : owned.end();
    if (resolved) {
      resolution.status = RecipeMaterialStatus::Ready;
    } else if (!product.empty()) {
      // At least two packages are held here, because a single one would have resolved by itself.
      resolution.status = RecipeMaterialStatus::MaterialChoiceRequired;
    } else if (!material.booth_product_id) {
      // Without a product id, ownership can't be looked up, so this test must come before the two
      // that depend on it.
      resolution.status = RecipeMaterialStatus::MaterialMissing;
    } else if (owned_product != owned.end()) {
      resolution.status = RecipeMaterialStatus::MaterialNotDownloaded;
    } else {
      resolution.status = RecipeMaterialStatus::MaterialNotOwned;
    }
    // These moves empty the locals that the status chain reads, so they have to follow it.
    resolution.resolved = std::move(resolved);
    resolution.candidates = std::move(product);
    // Filled for an owned product whatever the status, ready ones included.
    if (owned_product != owned.end()) resolution.download_names = owned_product->second;
    out.push_back(std::move(resolution));
  }
  return out;
}

Result<TextMap, AppErrorV1> require_all_recipe_materials_resolved(
    const std::vector<RecipeMaterialResolution>& resolutions) {
  TextMap sources;
  for (const RecipeMaterialResolution& resolution : resolutions) {
    // One open entry fails the call, and the error carries the full list. An empty list succeeds
    // with an empty map.
    if (resolution.status != RecipeMaterialStatus::Ready || !resolution.resolved) {
      return Err(detail_material_resolution::unresolved_error(resolutions));
    }
    sources[resolution.material_id] = resolution.resolved->source_id;
  }
  return sources;
}

Result<RecipeAssetResolution, AppErrorV1> resolve_recipe_asset_references(
    const ProductionRecipe& recipe, const ProductionRun& line,
    const std::vector<RecipeMaterialResolution>& resolutions) {
  namespace d = detail_material_resolution;
  // From here on each entry in `resolutions` has a resolved package, which is what makes the
  // dereference in the loop below valid.
  auto required = require_all_recipe_materials_resolved(resolutions);
  if (!required) return Err(std::move(required).error());
  const TextMap material_sources = std::move(required).value();

  RecipeAssetResolution out;

  // Material files: each Recipe material is looked up by id, so a list that
  // does not cover the Recipe answers "unresolved" instead of guessing.
  ChangedMaterialSet changed;
  for (const RecipeMaterial& material : recipe.materials) {
    const auto resolution = std::find_if(resolutions.begin(), resolutions.end(),
                                         [&](const RecipeMaterialResolution& r) { return r.material_id == material.id; });
    if (resolution == resolutions.end()) return Err(d::unresolved_error(resolutions));
    const MaterialPackage& package = *resolution->resolved;
    // Either a new digest or a new name counts as a change. When only the digest differs, `before`
    // and `after` show the same name.
    if (package.sha256 != material.sha256 || package.package_name != material.package_name) {
      changed.insert(material.id);
      RecipeDifference diff = d::difference(RecipeDifferenceKind::MaterialFileChanged, material.id,
                                            material.package_name);
      diff.after = package.package_name;
      out.differences.push_back(std::move(diff));
    }
  }

  // Begins with the Recipe's own prefab paths; the loop below overwrites them with the paths found
  // in this line.
  auto made = assembly_selection_from_recipe(recipe, material_sources);
  if (!made) return Err(std::move(made).error());
  AssemblySelection selection = std::move(made).value();

  // Prefabs: the avatar first, then the outfits.
  std::vector<d::PrefabTarget> targets = {
      {recipe.avatar.material_id, recipe.avatar.prefab_path, recipe.avatar.prefab_guid, true}};
  for (const RecipeOutfit& outfit : recipe.outfits) {
    targets.push_back({outfit.material_id, outfit.prefab_path, outfit.prefab_guid, false});
  }
  std::map<std::string, const PrefabCandidate*, std::less<>> found_prefabs;
  bool all_found = true;
  for (const d::PrefabTarget& target : targets) {
    // The avatar and outfit ids must be among the Recipe's materials, whose sources were confirmed
    // above; at() throws for an id it doesn't hold.
    const std::string& source_id = material_sources.at(target.material_id);
    std::vector<const PrefabCandidate*> candidates;
    for (const PrefabCandidate& prefab : line.prefabs) {
      // Only prefabs from the material's resolved source compete, and for the avatar only those
      // marked as avatars.
      if (prefab.source_id == source_id && (!target.avatar || prefab.is_avatar)) candidates.push_back(&prefab);
    }
    const PrefabCandidate* match = nullptr;
    std::string rule;
    // The rules run from strongest to weakest, and a weaker one is tried when the stronger finds
    // no match or several. `rule` ends up naming the one that succeeded.
    if (target.prefab_guid) {
      match = d::single_match(candidates, [&](const PrefabCandidate& p) { return p.prefab_guid == target.prefab_guid; });
      rule = "guid";
    }
    if (match == nullptr) {
      match = d::single_match(candidates, [&](const PrefabCandidate& p) { return p.path == target.prefab_path; });
      rule = "path";
    }
    if (match == nullptr) {
      const std::string_view name = d::file_name_of(target.prefab_path);
      match = d::single_match(candidates, [&](const PrefabCandidate& p) { return d::file_name_of(p.path) == name; });
      rule = "name";
    }
    if (match == nullptr) {
      out.differences.push_back(
          d::difference(RecipeDifferenceKind::PrefabMissing, target.material_id, target.prefab_path));
      // The loop goes on so that every missing prefab is reported in one pass. The material also
      // stays out of `found_prefabs`, which makes all its fit objects count as missing later.
      all_found = false;
      continue;
    }
    const bool guid_differs = target.prefab_guid && match->prefab_guid != target.prefab_guid;
    // A mapping is reported even for an unchanged path if the package changed or the GUID differs.
    // For example, "Assets/A/Hat.prefab" found only as "Assets/B/Hat.prefab" under another GUID is
    // recorded with rule "name" and the new path in `after`.
    if (changed.contains(target.material_id) || match->path != target.prefab_path || guid_differs) {
      RecipeDifference diff = d::difference(RecipeDifferenceKind::PrefabMapped, target.material_id, target.prefab_path);
      diff.after = match->path;
      diff.rule = rule;
      out.differences.push_back(std::move(diff));
    }
    if (target.avatar) {
      selection.avatar_prefab = match->path;
    } else {
      const auto outfit = std::find_if(selection.outfits.begin(), selection.outfits.end(),
                                       [&](const OutfitSelection& o) { return o.source_id == source_id; });
      if (outfit != selection.outfits.end()) outfit->prefab_path = match->path;
    }
    found_prefabs[target.material_id] = match;
  }

  if (recipe.adjustments) {
    // Works on a copy, because entries are removed and the Recipe itself is read-only.
    RecipeAdjustments adjustments = *recipe.adjustments;
    for (RecipeFit& fit : adjustments.fits) {
      const auto found = found_prefabs.find(fit.material_id);
      const PrefabCandidate* prefab = found == found_prefabs.end() ? nullptr : found->second;
      std::vector<std::string> missing;
      for (const FitObject& object : fit.objects) {
        bool absent = false;
        if (prefab == nullptr) {
          absent = true;
        } else if (prefab->object_paths) {
          const auto& paths = *prefab->object_paths;
          absent = std::find(paths.begin(), paths.end(), object.path) == paths.end();
        } else {
          // The prefab was found but its object paths are unknown. The objects are then kept if
          // the package is the Recipe's own, and dropped if it changed.
          absent = changed.contains(fit.material_id);
        }
        if (absent) missing.push_back(object.path);
      }
      if (missing.empty()) continue;
      remove_fit_objects_with_paths(fit.objects, missing);
      RecipeDifference diff = d::difference(RecipeDifferenceKind::FitObjectsMissing, fit.material_id, "");
      diff.rule = "path";
      // The count must be read before the next line moves the paths away. A fit with three
      // objects, one of them absent, reports a count of 1.
      diff.count = missing.size();
      diff.paths = std::move(missing);
      out.differences.push_back(std::move(diff));
    }
    const ResolvedMaterialMap resolved(material_sources.begin(), material_sources.end());
    // Lighting is compared last, so its differences follow those of the materials, prefabs and
    // fits.
    retain_resolvable_recipe_lighting(adjustments.lighting, resolved, changed, line, out.differences);
    out.adjustments = std::move(adjustments);
  }

  // A missing prefab still gives a successful result, with differences and adjustments but no
  // selection, so callers must test `selection` before using it.
  if (all_found) out.selection = std::move(selection);
  return out;
}

}  // namespace kiv::orchestrator
