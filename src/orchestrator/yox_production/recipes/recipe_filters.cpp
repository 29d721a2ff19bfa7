/*
 * Matches a Recipe's references against what a line or the library holds, by exact comparison of
 * ids, paths and digests. The functions keep no state and work only on the lists they are given.
 * Those that return pointers borrow from their input, so that list or map must outlive the result
 * and stay unchanged meanwhile. Source digests may carry a "sha256:" prefix and pass through one
 * of the two strip functions before they are compared; library candidates are compared as they
 * stand.
 */
#include "orchestrator/yox_production/recipes/recipe_filters.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "orchestrator/yox_production/lines/line_selections.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_filters {

constexpr std::string_view kDigestPrefix = "sha256:";

// Compares the whole text, case included, and does not normalise the path.
bool lists_asset_path(const PreparedSource& source, std::string_view path) {
  return std::find(source.asset_paths.begin(), source.asset_paths.end(), path) != source.asset_paths.end();
}

// Decides in stages. An entry with a material id first needs its resolved source on the line,
// listing the path. Then the material paths observed in the line's result decide alone, if there
// are any on record; only without them do the asset lists of the prepared sources count.
bool recipe_lighting_material_resolves(const RecipeLighting& entry, const ResolvedMaterialMap& resolved,
                                       const ChangedMaterialSet& changed, const ProductionRun& line) {
  const std::string& path = entry.material;
  if (entry.material_id) {
    auto mapped = resolved.find(*entry.material_id);
    // A material that was not resolved drops its entry even when the path was observed on the
    // line.
    if (mapped == resolved.end()) return false;
    const bool held = std::any_of(line.sources.begin(), line.sources.end(), [&](const PreparedSource& source) {
      return source.source_id == mapped->second && lists_asset_path(source, path);
    });
    if (!held) return false;
  }
  const json::Value* observed = find_line_fact(line.result, {"materialPaths"});
  // An empty array is still an observation: it matches nothing, so every entry that gets here is
  // dropped. A missing or non-array fact falls through to the asset lists.
  if (observed != nullptr && observed->is_array()) {
    return std::any_of(observed->begin(), observed->end(),
                       [&](const json::Value& item) { return item.is_string() && item.get_ref<const std::string&>() == path; });
  }
  // Without an observation, a listed path is not accepted as proof for a changed package. An entry
  // with an id that passes this test also passes the search below, because its source was already
  // found to list the path; that search really decides only for entries without an id.
  if (entry.material_id && changed.find(*entry.material_id) != changed.end()) return false;
  return std::any_of(line.sources.begin(), line.sources.end(),
                     [&](const PreparedSource& source) { return lists_asset_path(source, path); });
}

MaterialPackage package_of(const LibraryPackageCandidate& candidate) {
  return MaterialPackage{candidate.source_id, candidate.package_name, candidate.sha256};
}

}  // namespace detail_recipe_filters

// Takes off one prefix at most: "sha256:sha256:ab" becomes "sha256:ab". The result is a view into
// the caller's text and is valid only as long as that text.
std::string_view strip_one_digest_prefix(std::string_view digest) {
  if (digest.starts_with(detail_recipe_filters::kDigestPrefix)) {
    digest.remove_prefix(detail_recipe_filters::kDigestPrefix.size());
  }
  return digest;
}

// Repeats until no prefix is left, so "sha256:sha256:ab" becomes "ab" and a bare "sha256:" becomes
// empty. Each round shortens the view, so the loop ends.
std::string_view strip_all_digest_prefixes(std::string_view digest) {
  while (digest.starts_with(detail_recipe_filters::kDigestPrefix)) {
    digest.remove_prefix(detail_recipe_filters::kDigestPrefix.size());
  }
  return digest;
}

void retain_resolvable_recipe_lighting(std::vector<RecipeLighting>& lighting, const ResolvedMaterialMap& resolved,
                                       const ChangedMaterialSet& changed, const ProductionRun& line,
                                       std::vector<RecipeDifference>& differences) {
  // The predicate also records the loss. std::erase_if applies it once to each entry, so each
  // dropped entry adds exactly one difference, after those already in the list.
  std::erase_if(lighting, [&](const RecipeLighting& entry) {
    if (detail_recipe_filters::recipe_lighting_material_resolves(entry, resolved, changed, line)) return false;
    RecipeDifference difference;
    difference.kind = RecipeDifferenceKind::LightingMaterialMissing;
    // An entry that names no material id is reported with an empty one; its path still identifies
    // it.
    difference.material_id = entry.material_id.value_or("");
    difference.before = entry.material;
    difference.rule = "path";
    difference.paths = {entry.material};
    difference.count = 1;
    differences.push_back(std::move(difference));
    return true;
  });
}

// A source stays only if one resolution matches both its id and its digest, so the same id with
// other content is dropped. Only the source's side is stripped: "sha256:ab" matches a resolved
// "ab". With no resolved material the list ends up empty.
void retain_sources_of_resolved_materials(std::vector<PreparedSource>& sources,
                                          const std::vector<RecipeMaterialResolution>& resolutions) {
  std::erase_if(sources, [&](const PreparedSource& source) {
    const std::string_view digest = strip_all_digest_prefixes(source.sha256);
    return std::none_of(resolutions.begin(), resolutions.end(), [&](const RecipeMaterialResolution& resolution) {
      return resolution.resolved && resolution.resolved->source_id == source.source_id &&
             resolution.resolved->sha256 == digest;
    });
  });
}

// Looks at the sources as passed, so prefabs of a source already erased from that list go too, and
// an empty list removes every prefab.
void retain_prefabs_of_sources(std::vector<PrefabCandidate>& candidates, const std::vector<PreparedSource>& sources) {
  std::erase_if(candidates, [&](const PrefabCandidate& candidate) {
    return std::none_of(sources.begin(), sources.end(),
                        [&](const PreparedSource& source) { return source.source_id == candidate.source_id; });
  });
}

std::vector<std::pair<std::string, std::string>> collect_resolved_material_sources(
    const std::vector<RecipeMaterialResolution>& resolutions) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RecipeMaterialResolution& resolution : resolutions) {
    if (resolution.resolved) out.emplace_back(resolution.material_id, resolution.resolved->source_id);
  }
  return out;
}

// Pairs are not merged: two materials resolved to the same source and digest give the same pair
// twice.
std::vector<std::pair<std::string, std::string>> collect_resolved_source_digests(
    const std::vector<RecipeMaterialResolution>& resolutions) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RecipeMaterialResolution& resolution : resolutions) {
    if (resolution.resolved) out.emplace_back(resolution.resolved->source_id, resolution.resolved->sha256);
  }
  return out;
}

// Tolerates a single prefix. A source digest "sha256:ab" matches the material digest "ab", but
// "sha256:sha256:ab" does not; the trimmed variant below accepts both.
std::vector<std::string> collect_sources_with_material_digest(const std::vector<PreparedSource>& sources,
                                                              const RecipeMaterial& material) {
  std::vector<std::string> out;
  for (const PreparedSource& source : sources) {
    if (strip_one_digest_prefix(source.sha256) == material.sha256) out.push_back(source.source_id);
  }
  return out;
}

std::vector<std::string> collect_sources_with_material_digest_trimmed(const std::vector<PreparedSource>& sources,
                                                                      const RecipeMaterial& material) {
  std::vector<std::string> out;
  for (const PreparedSource& source : sources) {
    if (strip_all_digest_prefixes(source.sha256) == material.sha256) out.push_back(source.source_id);
  }
  return out;
}

// Neither digest is stripped here, so both must be written in the same form to match.
std::vector<MaterialPackage> collect_candidates_with_digest(const std::vector<LibraryPackageCandidate>& candidates,
                                                            const RecipeMaterial& material) {
  std::vector<MaterialPackage> out;
  for (const LibraryPackageCandidate& candidate : candidates) {
    if (candidate.sha256 == material.sha256) out.push_back(detail_recipe_filters::package_of(candidate));
  }
  return out;
}

std::vector<MaterialPackage> collect_candidates_for_product(const std::vector<LibraryPackageCandidate>& candidates,
                                                            const RecipeMaterial& material) {
  std::vector<MaterialPackage> out;
  // A material without a product id matches nothing, rather than the candidates that list no
  // products.
  if (!material.booth_product_id) return out;
  for (const LibraryPackageCandidate& candidate : candidates) {
    const auto& ids = candidate.product_ids;
    if (std::find(ids.begin(), ids.end(), *material.booth_product_id) != ids.end()) {
      out.push_back(detail_recipe_filters::package_of(candidate));
    }
  }
  return out;
}

std::vector<const MaterialPackage*> select_packages_with_name(const std::vector<MaterialPackage>& packages,
                                                              const RecipeMaterial& material) {
  std::vector<const MaterialPackage*> out;
  for (const MaterialPackage& package : packages) {
    if (package.package_name == material.package_name) out.push_back(&package);
  }
  return out;
}

// Drops "", "0", "012" and "12a", and keeps "120". The empty test must come first, because front()
// needs at least one character. The limit is on length, not value: twenty nines pass, although
// that number exceeds an unsigned 64-bit integer.
void retain_product_numbers(std::vector<std::string>& product_ids) {
  std::erase_if(product_ids, [](const std::string& id) {
    if (id.empty() || id.size() > 20 || id.front() == '0') return true;
    return !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

// Removes every object at a listed path, repeated ones included; paths that match no object are
// ignored.
void remove_fit_objects_with_paths(std::vector<FitObject>& objects, const std::vector<std::string>& paths) {
  std::erase_if(objects, [&](const FitObject& object) {
    return std::find(paths.begin(), paths.end(), object.path) != paths.end();
  });
}

// Ids repeat when several entries share a material.
std::vector<std::string> collect_lighting_material_ids(const std::vector<RecipeLighting>& lighting) {
  std::vector<std::string> out;
  for (const RecipeLighting& entry : lighting) {
    if (entry.material_id) out.push_back(*entry.material_id);
  }
  return out;
}

// Goes from path to sources to materials. A source that lists the path but has no material in the
// map is skipped. More than one result means that several mapped sources list the path, and the
// choice is left to the caller.
std::vector<const std::string*> collect_material_ids_for_lighting_path(
    const std::vector<PreparedSource>& sources, const RecipeLighting& entry,
    const std::map<std::string, std::string, std::less<>>& material_of_source) {
  std::vector<const std::string*> out;
  for (const PreparedSource& source : sources) {
    if (!detail_recipe_filters::lists_asset_path(source, entry.material)) continue;
    auto found = material_of_source.find(source.source_id);
    if (found != material_of_source.end()) out.push_back(&found->second);
  }
  return out;
}

// Only candidates marked as avatars count. Two such candidates with the same path and source give
// the same pointer twice, so the size of the result is not a count of distinct sources.
std::vector<const PreparedSource*> select_sources_of_avatar_prefab(
    const std::vector<PrefabCandidate>& prefabs, std::string_view avatar_prefab,
    const std::map<std::string, PreparedSource, std::less<>>& source_by_id) {
  std::vector<const PreparedSource*> out;
  for (const PrefabCandidate& candidate : prefabs) {
    if (!candidate.is_avatar || candidate.path != avatar_prefab) continue;
    auto found = source_by_id.find(candidate.source_id);
    if (found != source_by_id.end()) out.push_back(&found->second);
  }
  return out;
}

std::vector<const OutfitSelection*> select_outfits_except_source(const std::vector<OutfitSelection>& outfits,
                                                                 std::string_view source_id) {
  std::vector<const OutfitSelection*> out;
  for (const OutfitSelection& outfit : outfits) {
    if (outfit.source_id != source_id) out.push_back(&outfit);
  }
  return out;
}

// A candidate without a guid never matches, not even an empty `guid`. Input and output have the
// same type, so this filter and the path filter below can be chained. The pointers are followed
// without a null test, so the list must hold none.
std::vector<const PrefabCandidate*> select_candidates_with_guid(const std::vector<const PrefabCandidate*>& candidates,
                                                                std::string_view guid) {
  std::vector<const PrefabCandidate*> out;
  for (const PrefabCandidate* candidate : candidates) {
    if (candidate->prefab_guid && *candidate->prefab_guid == guid) out.push_back(candidate);
  }
  return out;
}

std::vector<const PrefabCandidate*> select_candidates_with_path(const std::vector<const PrefabCandidate*>& candidates,
                                                                std::string_view path) {
  std::vector<const PrefabCandidate*> out;
  for (const PrefabCandidate* candidate : candidates) {
    if (candidate->path == path) out.push_back(candidate);
  }
  return out;
}

}  // namespace kiv::orchestrator
