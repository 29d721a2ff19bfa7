/*
 * Reads what the editor observed on a production line and turns it into a validated Recipe, and
 * turns a Recipe back into an assembly selection. The forward path first settles the avatar's
 * source, then decides which sources are kept, and from those fills two tables: hash to material,
 * and source id to material id. Outfits, fits, lighting entries and the avatar are all translated
 * through these tables, so the tables must be complete before any of them is handled. Validation
 * closes the forward path and opens the backward one.
 */
#include "orchestrator/yox_recipe/recipe_building.hpp"

#include <algorithm>
#include <set>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/recipes/recipe_filters.hpp"
#include "orchestrator/yox_recipe/recipe_conversions.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_building {

constexpr std::string_view kSceneUnverified = "Reinspect a successfully assembled Avatar before saving a Recipe.";
constexpr std::string_view kAvatarAmbiguous = "The Avatar input is ambiguous.";
constexpr std::string_view kOutfitUnretained = "An observed outfit has no retained input.";
constexpr std::string_view kLightingAmbiguous = "A lighting material has no unique retained package.";
constexpr std::string_view kNoVersions = "No observed dependency versions.";
constexpr std::string_view kMaterialMissing = "Supply the missing Recipe materials before preparing a project.";

using SourceMap = std::map<std::string, const PreparedSource*, std::less<>>;

AppErrorV1 refuse(std::string_view code, std::string_view detail) {
  return new_yox_production_error(code, std::string(detail));
}

// The file name of a package: the text after the last '/' or '\'.
std::string package_file_name(std::string_view name) {
  // Both separators count, whichever comes last: "a\b/c.pkg" gives "c.pkg". A name without a
  // separator is returned whole, and one ending in a separator gives an empty text.
  const std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == name.npos ? name : name.substr(cut + 1));
}

// The GUID of the first inspected prefab of `source_id` at `path`.
std::optional<std::string> prefab_guid_of(const std::vector<PrefabCandidate>& prefabs, std::string_view source_id,
                                          std::string_view path) {
  // Source id and path must both match, because two sources may hold a prefab at the same path.
  const auto it = std::find_if(prefabs.begin(), prefabs.end(), [&](const PrefabCandidate& p) {
    return p.source_id == source_id && p.path == path;
  });
  // None stands both for no such prefab and for a prefab without a GUID; the callers store it as
  // it is and do not fail.
  return it == prefabs.end() ? std::nullopt : it->prefab_guid;
}

// "usedSourceIds" as a set of texts; none when missing or not a list of texts.
std::optional<std::set<std::string, std::less<>>> read_used_sources(const json::Value& result) {
  const json::Value* used = find_line_fact(result, {"usedSourceIds"});
  // None means the used sources are unknown, which differs from an empty set: on none the caller
  // keeps all sources, on an empty set only those of the avatar and the outfits.
  if (used == nullptr || !used->is_array()) return std::nullopt;
  std::set<std::string, std::less<>> out;
  for (const json::Value& id : *used) {
    // One entry of another type discards the whole list, since a partial set would silently drop
    // sources from the Recipe.
    if (!id.is_string()) return std::nullopt;
    out.insert(id.get<std::string>());
  }
  return out;
}

// "packageVersions" as a map of texts; none when missing or not such a map.
// The facts' member is read first; a line inspected by the editor bridge
// carries the map beside the facts, at the top of its result, where the
// prepare and apply checks read it too, so that one is read otherwise.
std::optional<TextMap> read_package_versions(const json::Value& result) {
  const json::Value* versions = find_line_fact(result, {"packageVersions"});
  // The second place is tried only when the first lookup found nothing. A member that was found
  // but is not an object is not replaced by the one beside the facts; it ends in none below.
  if (versions == nullptr && result.is_object()) {
    const auto beside = result.find("packageVersions");
    if (beside != result.end()) versions = &*beside;
  }
  if (versions == nullptr || !versions->is_object()) return std::nullopt;
  TextMap out;
  for (const auto& [key, value] : versions->items()) {
    // A single version that is not a text rejects the whole map, while an empty object passes as
    // an empty map.
    if (!value.is_string()) return std::nullopt;
    out[key] = value.get<std::string>();
  }
  return out;
}

}  // namespace detail_recipe_building

Result<RecipeOutfit, AppErrorV1> recipe_outfit_from_selection(
    const OutfitSelection& outfit, const std::map<std::string, const PreparedSource*, std::less<>>& sources,
    const TextMap& source_materials, const std::vector<PrefabCandidate>& prefabs) {
  namespace d = detail_recipe_building;
  const auto material = source_materials.find(outfit.source_id);
  // The first test asks whether the line has the source, the second whether that source was given
  // a material. Both come before the material iterator is dereferenced.
  if (!sources.contains(outfit.source_id) || material == source_materials.end()) {
    return Err(d::refuse("recipe_invalid", d::kOutfitUnretained));
  }
  RecipeOutfit out;
  out.material_id = material->second;
  out.prefab_path = outfit.prefab_path;
  out.prefab_guid = d::prefab_guid_of(prefabs, outfit.source_id, outfit.prefab_path);
  out.mode = outfit.mode;
  out.bone = outfit.bone;
  out.toggle_name = outfit.toggle_name;
  out.active = outfit.active;
  out.saved = outfit.saved;
  out.group = outfit.group;
  return out;
}

Result<ProductionRecipe, AppErrorV1> build_recipe_from_assembled_avatar(
    const ProductionRun& line, std::string_view recipe_id, std::string_view title,
    const std::optional<RecipeAdjustments>& adjustments) {
  namespace d = detail_recipe_building;

  // 1. What the scene holds.
  const json::Value* observed = find_line_fact(line.result, {"observedSelection"});
  // A missing fact is read as a null value, so it takes the same path as a malformed one instead
  // of dereferencing a null pointer.
  auto read = json::from_value<AssemblySelection>(observed == nullptr ? json::Value() : *observed);
  if (!read) return Err(d::refuse("recipe_scene_unverified", d::kSceneUnverified));
  const AssemblySelection selection = std::move(read).value();

  // 2. Exactly one inspected avatar prefab of a line source at the observed path.
  d::SourceMap sources;
  // The map holds pointers into the line's own list, which must stay unchanged while they are in
  // use. For a repeated source id, emplace keeps the first source.
  for (const PreparedSource& source : line.sources) sources.emplace(source.source_id, &source);
  const PrefabCandidate* avatar = nullptr;
  std::size_t avatar_count = 0;
  for (const PrefabCandidate& prefab : line.prefabs) {
    if (prefab.is_avatar && prefab.path == selection.avatar_prefab && sources.contains(prefab.source_id)) {
      // Counting goes on after the first match so that a second one is noticed; only the first is
      // remembered.
      if (avatar_count++ == 0) avatar = &prefab;
    }
  }
  // Zero matches are refused as well as two or more, so the avatar pointer is not null from here
  // on.
  if (avatar_count != 1) return Err(d::refuse("recipe_invalid", d::kAvatarAmbiguous));
  const std::string avatar_source = avatar->source_id;

  // 3-4. The retained sources.
  const auto used = d::read_used_sources(line.result);
  // Avatar and outfit sources are kept even when the used list omits them, because both need a
  // material id later. With used = {s3}, the avatar in s1 and an outfit from s2, a line of s1 to
  // s4 keeps s1, s2 and s3.
  const auto retained = [&](const PreparedSource& source) {
    if (!used) return true;
    if (source.source_id == avatar_source || used->contains(source.source_id)) return true;
    return std::any_of(selection.outfits.begin(), selection.outfits.end(),
                       [&](const OutfitSelection& o) { return o.source_id == source.source_id; });
  };

  // 5. One material per distinct hash, numbered in source order.
  std::map<std::string, RecipeMaterial, std::less<>> materials;  // bare hash -> material
  TextMap source_materials;
  std::vector<const PreparedSource*> retained_sources;
  for (const PreparedSource& source : line.sources) {
    if (!retained(source)) continue;
    retained_sources.push_back(&source);
    const std::string hash(strip_one_digest_prefix(source.sha256));
    // Sources with equal hashes share one material, named after the first of them. Hashes h1, h2,
    // h1 give material-1, material-2 and material-1 again; the number is taken from the size
    // before insertion, so there are no gaps.
    auto found = materials.find(hash);
    if (found == materials.end()) {
      RecipeMaterial material;
      material.id = "material-" + std::to_string(materials.size() + 1);
      material.package_name = d::package_file_name(source.name);
      material.sha256 = hash;
      found = materials.emplace(hash, std::move(material)).first;
    }
    // Set outside the branch above, so that a source whose hash was already known also gets its
    // material id.
    source_materials[source.source_id] = found->second.id;
  }

  // 6. Outfits.
  std::vector<RecipeOutfit> outfits;
  for (const OutfitSelection& outfit : selection.outfits) {
    auto mapped = recipe_outfit_from_selection(outfit, sources, source_materials, line.prefabs);
    if (!mapped) return Err(std::move(mapped).error());
    outfits.push_back(std::move(mapped).value());
  }

  // 7. Adjustments move from the line's material ids to the Recipe's.
  std::optional<RecipeAdjustments> recipe_adjustments = adjustments;
  // The edits below go to a copy; the caller's adjustments keep the line's ids.
  if (recipe_adjustments) {
    for (RecipeFit& fit : recipe_adjustments->fits) {
      std::string_view rest = fit.material_id;
      while (rest.starts_with("m-")) rest.remove_prefix(2);
      // What remains after the leading "m-" is looked up as a bare hash: "m-h2" finds the material
      // of h2 and becomes, say, "material-2". An id that matches no hash stays as it was. The view
      // points into the id being replaced, so it must not be read after the assignment.
      const auto found = materials.find(rest);
      if (found != materials.end()) fit.material_id = found->second.id;
    }
    for (RecipeLighting& entry : recipe_adjustments->lighting) {
      // Material ids are collected, not source ids, so two retained sources with the same package
      // count once and do not make the entry ambiguous.
      std::set<std::string, std::less<>> ids;
      for (const PreparedSource* source : retained_sources) {
        if (std::find(source->asset_paths.begin(), source->asset_paths.end(), entry.material) !=
            source->asset_paths.end()) {
          ids.insert(source_materials[source->source_id]);
        }
      }
      // Size zero means no retained source lists the asset path, and two or more mean that
      // different packages do; neither tells which material to name.
      if (ids.size() != 1) return Err(d::refuse("recipe_invalid", d::kLightingAmbiguous));
      entry.material_id = *ids.begin();
    }
  }

  // 8-9. Package versions, with the optimizer's pin when the project lacks it.
  auto packages = d::read_package_versions(line.result);
  if (!packages) return Err(d::refuse("recipe_invalid", d::kNoVersions));
  const bool optimizer = recipe_adjustments && recipe_adjustments->optimizer;
  // A version the project already reports wins over the line's pin, and an absent or empty pin
  // adds nothing.
  if (optimizer && !packages->contains(std::string(kAvatarOptimizerPackage)) && line.optimizer &&
      line.optimizer->package_version && !line.optimizer->package_version->empty()) {
    (*packages)[std::string(kAvatarOptimizerPackage)] = *line.optimizer->package_version;
  }

  // 10. The Recipe; materials in hash order.
  ProductionRecipe recipe;
  // The optimizer setting alone decides the format version.
  recipe.format_version = optimizer ? "0.6" : "0.5";
  recipe.recipe_id = std::string(recipe_id);
  recipe.title = std::string(common::trim_white_space(title));
  recipe.editor_version = line.editor.version;
  // The map iterates by hash while the ids were numbered by source order, so material-2 may be
  // listed before material-1; references go by id and are not affected. The materials are moved
  // out here, so this must follow the fit lookups above.
  for (auto& entry : materials) recipe.materials.push_back(std::move(entry.second));
  // The avatar's source is always retained, so its entry exists; otherwise this operator would
  // insert an empty id.
  recipe.avatar.material_id = source_materials[avatar_source];
  recipe.avatar.prefab_path = selection.avatar_prefab;
  recipe.avatar.prefab_guid = d::prefab_guid_of(line.prefabs, avatar_source, selection.avatar_prefab);
  recipe.outfits = std::move(outfits);
  recipe.packages = std::move(*packages);
  recipe.adjustments = std::move(recipe_adjustments);

  // 11.
  KIV_TRY_VOID(validate_production_recipe(recipe));
  return recipe;
}

Result<AssemblySelection, AppErrorV1> assembly_selection_from_recipe(const ProductionRecipe& recipe,
                                                                     const TextMap& material_sources) {
  namespace d = detail_recipe_building;
  KIV_TRY_VOID(validate_production_recipe(recipe));
  for (const RecipeMaterial& material : recipe.materials) {
    // Each listed material needs a source, not only those of outfits. The check must come before
    // the conversion below, where a missing source is fatal instead of an error that can be
    // returned.
    if (!material_sources.contains(material.id)) return Err(d::refuse("recipe_material_missing", d::kMaterialMissing));
  }
  AssemblySelection selection;
  // Only the avatar's path and the outfits are carried over; prefab GUIDs, package versions and
  // adjustments have no place in the result.
  selection.avatar_prefab = recipe.avatar.prefab_path;
  selection.outfits = recipe_outfits_to_selections(recipe.outfits, material_sources);
  return selection;
}

}  // namespace kiv::orchestrator
