// Matching filters between a Recipe's references (materials, prefabs, fits,
// lighting) and a line's prepared sources, prefab candidates and facts, and
// the library's package candidates. Retain/remove filters change their list
// in place; the others return new lists in input order.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::orchestrator {

// A package held in the library that may serve a Recipe material.
struct LibraryPackageCandidate {
  std::string source_id;
  std::string package_name;
  std::string sha256;
  std::vector<std::string> product_ids;  // the marketplace products it was obtained under

  bool operator==(const LibraryPackageCandidate&) const = default;
};

// Recipe material id -> source id of the package resolved for it.
using ResolvedMaterialMap = std::map<std::string, std::string, std::less<>>;
// Ids of the Recipe materials whose resolved package differs from the recorded one.
using ChangedMaterialSet = std::set<std::string, std::less<>>;

// `digest` without one leading "sha256:".
std::string_view strip_one_digest_prefix(std::string_view digest);
// `digest` without every leading "sha256:".
std::string_view strip_all_digest_prefixes(std::string_view digest);

// Keeps the lighting entries whose material still resolves on the line; each
// dropped entry adds a "lighting_material_missing" difference.
void retain_resolvable_recipe_lighting(std::vector<RecipeLighting>& lighting, const ResolvedMaterialMap& resolved,
                                       const ChangedMaterialSet& changed, const ProductionRun& line,
                                       std::vector<RecipeDifference>& differences);

void retain_sources_of_resolved_materials(std::vector<PreparedSource>& sources,
                                          const std::vector<RecipeMaterialResolution>& resolutions);
void retain_prefabs_of_sources(std::vector<PrefabCandidate>& candidates, const std::vector<PreparedSource>& sources);

// (material id, resolved source id) per resolved material.
std::vector<std::pair<std::string, std::string>> collect_resolved_material_sources(
    const std::vector<RecipeMaterialResolution>& resolutions);
// (resolved source id, resolved digest) per resolved material.
std::vector<std::pair<std::string, std::string>> collect_resolved_source_digests(
    const std::vector<RecipeMaterialResolution>& resolutions);

std::vector<std::string> collect_sources_with_material_digest(const std::vector<PreparedSource>& sources,
                                                              const RecipeMaterial& material);
std::vector<std::string> collect_sources_with_material_digest_trimmed(const std::vector<PreparedSource>& sources,
                                                                      const RecipeMaterial& material);

std::vector<MaterialPackage> collect_candidates_with_digest(const std::vector<LibraryPackageCandidate>& candidates,
                                                            const RecipeMaterial& material);
std::vector<MaterialPackage> collect_candidates_for_product(const std::vector<LibraryPackageCandidate>& candidates,
                                                            const RecipeMaterial& material);
std::vector<const MaterialPackage*> select_packages_with_name(const std::vector<MaterialPackage>& packages,
                                                              const RecipeMaterial& material);

// Keeps 1 to 20 ASCII digits without a leading "0".
void retain_product_numbers(std::vector<std::string>& product_ids);

void remove_fit_objects_with_paths(std::vector<FitObject>& objects, const std::vector<std::string>& paths);

std::vector<std::string> collect_lighting_material_ids(const std::vector<RecipeLighting>& lighting);

std::vector<const std::string*> collect_material_ids_for_lighting_path(
    const std::vector<PreparedSource>& sources, const RecipeLighting& entry,
    const std::map<std::string, std::string, std::less<>>& material_of_source);

std::vector<const PreparedSource*> select_sources_of_avatar_prefab(
    const std::vector<PrefabCandidate>& prefabs, std::string_view avatar_prefab,
    const std::map<std::string, PreparedSource, std::less<>>& source_by_id);

std::vector<const OutfitSelection*> select_outfits_except_source(const std::vector<OutfitSelection>& outfits,
                                                                 std::string_view source_id);
std::vector<const PrefabCandidate*> select_candidates_with_guid(const std::vector<const PrefabCandidate*>& candidates,
                                                                std::string_view guid);
std::vector<const PrefabCandidate*> select_candidates_with_path(const std::vector<const PrefabCandidate*>& candidates,
                                                                std::string_view path);

}  // namespace kiv::orchestrator
