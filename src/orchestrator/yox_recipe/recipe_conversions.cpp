/*
 * Translates between line records and Recipe records by looking up ids in maps and lists that the
 * caller supplies. The functions keep no state, and most stand alone; the prefab search and the
 * digest stripping are the shared helpers. Unusable data from the observed scene comes back as an
 * error, whereas a broken promise of the caller, such as a material without a source, ends in a
 * fatal call.
 */
#include "orchestrator/yox_recipe/recipe_conversions.hpp"

#include <algorithm>
#include <string_view>

#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_conversions {

// Repeated prefixes are removed too: "sha256:sha256:ab" gives "ab". The result is a view into the
// argument's text and must not outlive it.
std::string_view without_every_digest_prefix(std::string_view digest) {
  constexpr std::string_view prefix = "sha256:";
  while (digest.starts_with(prefix)) digest.remove_prefix(prefix.size());
  return digest;
}

// Returns the first match as a pointer into the given list, valid only while that list is
// unchanged, or null when nothing matches.
const PrefabCandidate* find_prefab(const std::vector<PrefabCandidate>& prefabs, std::string_view source_id,
                                   std::string_view path) {
  auto it = std::find_if(prefabs.begin(), prefabs.end(),
                         [&](const PrefabCandidate& p) { return p.source_id == source_id && p.path == path; });
  return it == prefabs.end() ? nullptr : &*it;
}

}  // namespace detail_recipe_conversions

std::vector<OutfitSelection> recipe_outfits_to_selections(const std::vector<RecipeOutfit>& outfits,
                                                          const TextMap& material_sources) {
  std::vector<OutfitSelection> selections;
  selections.reserve(outfits.size());
  for (const RecipeOutfit& outfit : outfits) {
    auto source = material_sources.find(outfit.material_id);
    // Callers must check the supply beforehand, as assembly_selection_from_recipe does for the
    // materials its Recipe lists; there is no error to return from here.
    if (source == material_sources.end()) fatal("a Recipe outfit's material has no supplying source");
    OutfitSelection out;
    out.source_id = source->second;
    out.prefab_path = outfit.prefab_path;
    out.mode = outfit.mode;
    out.bone = outfit.bone;
    // A name of white space only becomes empty, while any other name is kept exactly, with its
    // outer spaces.
    out.toggle_name = common::is_blank(outfit.toggle_name) ? std::string() : outfit.toggle_name;
    out.active = outfit.active;
    out.saved = outfit.saved;
    out.group = outfit.group;
    selections.push_back(std::move(out));
  }
  return selections;
}

Result<std::vector<RecipeOutfit>, AppErrorV1> observed_outfits_to_recipe_outfits(
    const std::vector<OutfitSelection>& outfits, const TextMap& source_inputs, const TextMap& input_materials,
    const std::vector<PrefabCandidate>& prefabs) {
  using namespace detail_recipe_conversions;
  std::vector<RecipeOutfit> out;
  out.reserve(outfits.size());
  for (const OutfitSelection& outfit : outfits) {
    // The material is found in two steps: with s1 -> in1 and in1 -> material-1, an outfit of s1
    // gets material-1. A miss in the first step is an ordinary refusal, and no partial list is
    // returned.
    auto input = source_inputs.find(outfit.source_id);
    if (input == source_inputs.end()) {
      return Err(yox_production_error_from_str("recipe_invalid", "An observed outfit has no retained input."));
    }
    auto material = input_materials.find(input->second);
    // A miss in the second step means the two maps do not belong together, which the caller must
    // rule out.
    if (material == input_materials.end()) fatal("a retained input has no Recipe material");
    const PrefabCandidate* prefab = find_prefab(prefabs, outfit.source_id, outfit.prefab_path);
    RecipeOutfit recipe_outfit;
    recipe_outfit.material_id = material->second;
    recipe_outfit.prefab_path = outfit.prefab_path;
    // An outfit whose prefab was not inspected is still converted, only without a GUID.
    recipe_outfit.prefab_guid = prefab ? prefab->prefab_guid : std::nullopt;
    recipe_outfit.mode = outfit.mode;
    recipe_outfit.bone = outfit.bone;
    recipe_outfit.toggle_name = outfit.toggle_name;
    recipe_outfit.active = outfit.active;
    recipe_outfit.saved = outfit.saved;
    recipe_outfit.group = outfit.group;
    out.push_back(std::move(recipe_outfit));
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> collect_material_source_ids(
    const std::vector<RecipeMaterial>& materials, const std::vector<PreparedSource>& sources) {
  using namespace detail_recipe_conversions;
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  out.reserve(materials.size());
  for (const RecipeMaterial& material : materials) {
    std::vector<std::string> ids;
    for (const PreparedSource& source : sources) {
      // Only the source's digest is stripped, so the material's hash must already be bare; a
      // prefixed one would match nothing.
      if (without_every_digest_prefix(source.sha256) == material.sha256) ids.push_back(source.source_id);
    }
    // A material without a matching source still gets an entry, with an empty list, so the result
    // lines up with the materials by index. Several sources with the same digest are all listed.
    out.emplace_back(material.id, std::move(ids));
  }
  return out;
}

std::vector<RevisionSource> collect_revision_sources(const std::vector<PreparedSource>& sources) {
  std::vector<RevisionSource> out;
  out.reserve(sources.size());
  for (const PreparedSource& source : sources) out.push_back(revision_source_from(source));
  return out;
}

std::vector<json::Value> source_roles_to_json_values(const std::vector<PreparedSource>& sources,
                                                     const AssemblySelection& selection,
                                                     const std::vector<PrefabCandidate>& prefabs) {
  using namespace detail_recipe_conversions;
  std::vector<json::Value> out;
  out.reserve(sources.size());
  for (const PreparedSource& source : sources) {
    std::string_view role = "import_only";
    // The avatar test comes first, so a source that supplies both the avatar and an outfit is
    // reported as "avatar". A source that matches neither test keeps the initial role.
    if (find_prefab(prefabs, source.source_id, selection.avatar_prefab) != nullptr) {
      role = "avatar";
    } else if (std::any_of(selection.outfits.begin(), selection.outfits.end(),
                           [&](const OutfitSelection& o) { return o.source_id == source.source_id; })) {
      role = "outfit";
    }
    json::Value entry = json::Value::object();
    entry["sourceId"] = source.source_id;
    entry["name"] = source.item_name;
    entry["role"] = role;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> outfit_display_names(const std::vector<OutfitSelection>& outfits,
                                              const std::vector<PrefabCandidate>& prefabs) {
  std::vector<std::string> names;
  names.reserve(outfits.size());
  for (const OutfitSelection& outfit : outfits) {
    // The inspected name is preferred and used unchanged; the path is cut up only when no prefab
    // has it.
    auto prefab = std::find_if(prefabs.begin(), prefabs.end(),
                               [&](const PrefabCandidate& p) { return p.path == outfit.prefab_path; });
    if (prefab != prefabs.end()) {
      names.push_back(prefab->name);
      continue;
    }
    std::string_view name = outfit.prefab_path;
    // "Assets/Shop/Coat.prefab" becomes "Coat.prefab" here and "Coat" after the next step. A path
    // without a slash is kept whole.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // The 7 is the length of ".prefab" and must change together with that text.
    if (name.ends_with(".prefab")) name.remove_suffix(7);
    names.emplace_back(name);
  }
  return names;
}

std::vector<FitRef> applied_fits_to_fit_refs(const std::vector<AppliedFit>& fits) {
  std::vector<FitRef> refs;
  refs.reserve(fits.size());
  // The values are given by position, so their order must follow the member order of FitRef.
  for (const AppliedFit& fit : fits) refs.push_back(FitRef{fit.source_id, fit.fit_id, fit.name});
  return refs;
}

}  // namespace kiv::orchestrator
