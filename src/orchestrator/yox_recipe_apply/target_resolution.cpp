/*
 * Works out what applying a Recipe to an inspected line would mean and answers it as a plan. It
 * reads the facts recorded in the line's result, finds the chosen Avatar with its current
 * selection, resolves the Recipe's materials to prepared sources, and compares the two selections
 * outfit by outfit. Contradictions such as another editor, another package version or an
 * unidentified Avatar end in an error. Materials or prefabs that are not there yet still give a
 * plan, with can_apply false and a blocker that says why. The fits and the digest are left for the
 * caller to fill in.
 */
#include "orchestrator/yox_recipe_apply/target_resolution.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

namespace detail_target_resolution {

constexpr std::string_view kImportFirst =
    "Import the resolved packages and inspect them in Unity before applying this Recipe.";
constexpr std::string_view kPrefabMissing = "A declared Recipe prefab is missing from the inspected packages.";
constexpr std::string_view kDifferentPrefab =
    "One material points to a different prefab. Resolve the object target or use a new Avatar; value priority "
    "cannot substitute an object.";

AppErrorV1 unverified(std::string_view detail) { return yox_production_error_from_str("recipe_scene_unverified", detail); }

AppErrorV1 new_scene_identities_unverified_error() {
  return unverified(
      "Current object identities and relationships are not verified. Reinspect and resolve the named scene "
      "diagnostics first.");
}

std::string different_avatar_prefab_message() {
  return "The Recipe uses a different Avatar prefab. Choose a new Avatar; field priority cannot identify an "
         "equivalent target.";
}

// Accepts null and values that are not objects, so lookups can be chained without a test at each
// step. The answer points into the given document and is valid only as long as that is.
const json::Value* member(const json::Value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Treats a missing value, a value of another type and an empty string alike, as no value.
std::optional<std::string> non_empty_string(const json::Value* value) {
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// Removes the prefix as often as it is repeated: "sha256:sha256:ab" becomes "ab". The answer is a
// view into the argument and must not outlive it.
std::string_view without_every_digest_prefix(std::string_view digest) {
  constexpr std::string_view prefix = "sha256:";
  while (digest.starts_with(prefix)) digest.remove_prefix(prefix.size());
  return digest;
}

Result<void, AppErrorV1> check_installed_packages(const ProductionRun& line, const ProductionRecipe& recipe) {
  const json::Value* versions = member(&line.result, "packageVersions");
  bool readable = versions != nullptr && versions->is_object();
  if (readable) {
    // One version that is not a string makes the whole table unreadable, even for a package the
    // Recipe does not name. The string reads below depend on this.
    for (const auto& entry : versions->items()) readable = readable && entry.value().is_string();
  }
  if (!readable) return Err(unverified("Reinspect the installed package versions."));
  for (const auto& [name, version] : recipe.packages) {  // byte order of the names
    auto installed = versions->find(name);
    // Versions are compared as exact text, with no ranges or ordering: a pin of "1.9.0" is not met
    // by "1.9.1". The first mismatch ends the check, and installed packages that the Recipe does
    // not pin are ignored.
    const std::string have =
        installed == versions->end() ? "no observed version" : installed->get<std::string>();
    if (installed == versions->end() || have != version) {
      return Err(yox_production_error_from_text(
          "recipe_dependency_conflict",
          fmt::format("{} requires {}; this project has {}. Resolve this dependency before applying the Recipe.", name,
                      version, have)));
    }
  }
  return ok;
}

Result<std::vector<RecipeAvatarTarget>, AppErrorV1> owned_avatar_targets(const json::Value* facts) {
  std::vector<RecipeAvatarTarget> targets;
  const json::Value* avatars = member(facts, "avatars");
  // A missing list is not an error; the empty answer lets the caller fall back on the single
  // Avatar named in the facts.
  if (avatars == nullptr || !avatars->is_array()) return targets;
  if (avatars->size() > kMaxOwnedAvatarTargets) return Err(unverified("Too many owned Avatars to select safely."));
  std::set<std::string, std::less<>> seen;
  for (const json::Value& avatar : *avatars) {
    const json::Value* id = member(&avatar, "globalObjectId");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > 256) {
      return Err(unverified("An owned Avatar has no usable identity."));
    }
    // Two entries with one id would make the choice ambiguous, since the later lookup by id stops
    // at its first match.
    if (!seen.insert(id->get<std::string>()).second) {
      return Err(unverified("Multiple Avatar observations have the same identity."));
    }
    const json::Value* name = member(&avatar, "name");
    const json::Value* observed = member(&avatar, "observedSelection");
    // An Avatar whose selection cannot be parsed is still listed, marked as not verified. It leads
    // to an error only if it is the one chosen.
    const bool verified = observed != nullptr && json::from_value<AssemblySelection>(*observed).has_value();
    targets.push_back(RecipeAvatarTarget{id->get<std::string>(),
                                         name != nullptr && name->is_string() ? name->get<std::string>() : "Avatar",
                                         verified});
  }
  return targets;
}

// The line keeping only the prepared sources some resolution resolved to
// (same id and digest), and the prefabs of those sources.
ProductionRun working_line_of(const ProductionRun& line, const std::vector<RecipeMaterialResolution>& materials) {
  ProductionRun copy = line;
  // Both id and digest have to match, so a source prepared from different content under the same
  // id is dropped. Only the line's digest is stripped of its prefix; the resolution's is compared
  // as it is.
  std::erase_if(copy.sources, [&](const PreparedSource& source) {
    return std::none_of(materials.begin(), materials.end(), [&](const RecipeMaterialResolution& m) {
      return m.resolved && m.resolved->source_id == source.source_id &&
             without_every_digest_prefix(source.sha256) == m.resolved->sha256;
    });
  });
  // Must follow the removal of sources, because it keeps a prefab only if its source is still in
  // the copy. If only A of A and B was resolved, B and then B's prefabs go.
  std::erase_if(copy.prefabs, [&](const PrefabCandidate& prefab) {
    return std::none_of(copy.sources.begin(), copy.sources.end(),
                        [&](const PreparedSource& s) { return s.source_id == prefab.source_id; });
  });
  return copy;
}

// Answers an empty name when the line has no such source.
std::string package_name_of_source(const ProductionRun& line, const std::string& source_id) {
  for (const PreparedSource& source : line.sources) {
    if (source.source_id == source_id) return source.name;
  }
  return {};
}

// One compared field of an outfit as a JSON value.
json::Value outfit_field_value(const OutfitSelection& outfit, std::string_view field) {
  // Any name not listed here falls through to the group. A field added to the list in
  // add_outfit_conflicts therefore needs its own branch, or it would be compared as the group.
  if (field == "mode") return json::to_value(outfit.mode);
  if (field == "bone") return outfit.bone;
  if (field == "toggleName") return outfit.toggle_name;
  if (field == "active") return outfit.active;
  if (field == "saved") return outfit.saved;
  return outfit.group;
}

void add_outfit_conflicts(RecipeApplyPlan& plan, const ProductionRun& line) {
  for (const OutfitSelection& incoming : plan.recipe_selection.outfits) {
    // Only outfits present on both sides can conflict, matched by source. Both selections must
    // already be in the plan when this runs.
    auto current = std::find_if(plan.current_selection.outfits.begin(), plan.current_selection.outfits.end(),
                                [&](const OutfitSelection& o) { return o.source_id == incoming.source_id; });
    if (current == plan.current_selection.outfits.end()) continue;
    // Another prefab is another object, so comparing its fields would mean nothing. The blocker
    // replaces an earlier one but leaves can_apply alone, so a new Avatar stays possible.
    if (current->prefab_path != incoming.prefab_path) {
      plan.overlay_blocker = std::string(kDifferentPrefab);
      continue;
    }
    for (std::string_view field : {"mode", "bone", "toggleName", "active", "saved", "group"}) {
      const json::Value a = outfit_field_value(*current, field);
      const json::Value b = outfit_field_value(incoming, field);
      if (a == b) continue;
      // A blank name in the Recipe is no conflict, because choose_apply_selection keeps the
      // current name in that case.
      if (field == "toggleName" && common::is_blank(incoming.toggle_name)) continue;
      // The line's value comes first, then the Recipe's: with bone "Head" in the line and "Chest"
      // in the Recipe, the conflict holds "Head" and "Chest" in that order.
      plan.conflicts.push_back(RecipeApplyConflict{incoming.source_id,
                                                   package_name_of_source(line, incoming.source_id),
                                                   std::string(field), a, b});
    }
  }
}

}  // namespace detail_target_resolution

// The answer points into the given list, or is null when no object in it has this id.
const json::Value* find_avatar_observation(const std::string& id, const json::Value& avatars) {
  if (!avatars.is_array()) return nullptr;
  for (const json::Value& avatar : avatars) {
    if (!avatar.is_object()) continue;
    auto found = avatar.find("globalObjectId");
    if (found != avatar.end() && found->is_string() && found->get_ref<const std::string&>() == id) return &avatar;
  }
  return nullptr;
}

std::uint64_t count_retained_outfits(const std::vector<OutfitSelection>& current,
                                     const std::vector<OutfitSelection>& recipe_outfits) {
  // Counts current outfits whose source the Recipe does not use: with A, B and C in the line and
  // only B in the Recipe, the answer is 2.
  return static_cast<std::uint64_t>(std::count_if(current.begin(), current.end(), [&](const OutfitSelection& o) {
    return std::none_of(recipe_outfits.begin(), recipe_outfits.end(),
                        [&](const OutfitSelection& r) { return r.source_id == o.source_id; });
  }));
}

bool resolved_source_missing_from_line(const TextMap& resolved_sources, const std::vector<PreparedSource>& sources) {
  // The map's values are the source ids. An empty map answers false, so the caller compares the
  // number of resolved materials first.
  return std::any_of(resolved_sources.begin(), resolved_sources.end(), [&](const auto& entry) {
    return std::none_of(sources.begin(), sources.end(),
                        [&](const PreparedSource& s) { return s.source_id == entry.second; });
  });
}

Result<RecipeApplyPlan, AppErrorV1> resolve_recipe_apply_target(
    const RecipeServices& recipes, const ProductionRun& line, const ProductionRecipe& recipe,
    const std::optional<std::string>& avatar_global_object_id, std::vector<RecipeMaterialResolution> materials,
    const TextMap& material_choices) {
  using namespace detail_target_resolution;
  // Comes first so that the steps below work on a Recipe within its bounds.
  KIV_TRY_VOID(validate_production_recipe(recipe));
  if (recipe.editor_version != line.editor.version) {
    return Err(yox_production_error_from_str(
        "recipe_editor_mismatch",
        "The Recipe requires a different Unity Editor. Prepare an independent project with that Editor."));
  }
  KIV_TRY_VOID(check_installed_packages(line, recipe));

  const json::Value* facts = member(&line.result, "facts");
  const std::optional<std::string> facts_avatar = non_empty_string(member(facts, "avatarGlobalObjectId"));
  KIV_TRY(std::vector<RecipeAvatarTarget> targets, owned_avatar_targets(facts));
  // Older or simpler facts may name one Avatar without a list, and that one becomes the only
  // target. Its selection has not been parsed at this point; that happens below for whichever
  // target is chosen.
  if (targets.empty() && facts_avatar) {
    const json::Value* name = member(facts, "avatarName");
    targets.push_back(
        RecipeAvatarTarget{*facts_avatar, name != nullptr && name->is_string() ? name->get<std::string>() : "Avatar",
                           true});
  }

  // An explicit choice wins over the Avatar named in the facts, but either one must be among the
  // targets.
  const std::optional<std::string> chosen = avatar_global_object_id ? avatar_global_object_id : facts_avatar;
  if (!chosen) return Err(unverified("The actual Avatar object has not been identified."));
  auto target = std::find_if(targets.begin(), targets.end(),
                             [&](const RecipeAvatarTarget& t) { return t.global_object_id == *chosen; });
  if (target == targets.end()) {
    return Err(yox_production_error_from_str(
        "recipe_target_missing", "The selected Avatar is not an observed owned object. Reinspect before selecting it."));
  }

  const json::Value* observation = nullptr;
  // The Avatar named in the facts is described by the facts object itself; any other is looked up
  // in the list of Avatars.
  if (facts_avatar && *facts_avatar == *chosen) {
    observation = facts;
  } else if (const json::Value* avatars = member(facts, "avatars")) {
    observation = find_avatar_observation(*chosen, *avatars);
  }
  if (observation == nullptr) return Err(unverified("The selected Avatar observation is missing."));
  const json::Value* observed = member(observation, "observedSelection");
  if (observed == nullptr) return Err(new_scene_identities_unverified_error());
  auto current = json::from_value<AssemblySelection>(*observed);
  if (!current) return Err(new_scene_identities_unverified_error());
  // Checked against the full line, not the reduced copy made below, because the Avatar may wear
  // outfits from sources the Recipe does not use.
  KIV_TRY_VOID(validate_assembly_selection(line, *current, false));

  const TextMap resolved_sources = map_resolved_material_sources(materials);
  const ProductionRun working = working_line_of(line, materials);
  std::optional<ResolvedRecipeAssets> resolution;
  // Stays true unless each declared material was resolved. With three materials and two resolved,
  // 2 >= 3 is false, so no assets are resolved and the plan asks for an import first.
  bool missing = true;
  if (resolved_sources.size() >= recipe.materials.size()) {
    // A material can be resolved to a source that this line has not prepared yet; that also counts
    // as missing.
    missing = resolved_source_missing_from_line(resolved_sources, working.sources);
    KIV_TRY(ResolvedRecipeAssets assets, recipes.resolve_recipe_asset_references(recipe, working, materials));
    resolution = std::move(assets);
  }

  RecipeApplyPlan plan;
  // Stands in when no full selection is known: the Recipe's Avatar prefab without outfits, which
  // produces no conflicts and counts every current outfit as retained.
  const AssemblySelection fallback{recipe.avatar.prefab_path, {}};
  if (!resolution) {
    plan.recipe_selection = fallback;
    plan.overlay_blocker = std::string(missing ? kImportFirst : kPrefabMissing);
  } else {
    plan.recipe_differences = resolution->differences;
    if (missing) {
      // The selection is shown for review if there is one, but can_apply stays false until the
      // packages are in the line.
      plan.recipe_selection = resolution->selection ? *resolution->selection : fallback;
      plan.overlay_blocker = std::string(kImportFirst);
    } else if (!resolution->selection) {
      plan.recipe_selection = fallback;
      plan.overlay_blocker = std::string(kPrefabMissing);
    } else {
      plan.recipe_selection = *resolution->selection;
      KIV_TRY_VOID(validate_assembly_selection(line, plan.recipe_selection, false));
      // A different Avatar prefab only prevents merging. can_apply is still set below, because a
      // new Avatar can be built from the same selection.
      if (plan.recipe_selection.avatar_prefab != current->avatar_prefab) {
        plan.overlay_blocker = different_avatar_prefab_message();
      }
      plan.can_apply = true;
    }
  }
  // Moved only after its Avatar prefab was compared above. The conflict search on the next line
  // reads both selections from the plan.
  plan.current_selection = std::move(current).value();
  add_outfit_conflicts(plan, line);

  plan.run_id = line.run_id;
  plan.recipe_id = recipe.recipe_id;
  plan.title = recipe.title;
  plan.avatar_global_object_id = *chosen;
  // Has to be read before the next line: target is an iterator into the list that is about to be
  // moved into the plan.
  plan.avatar_name = target->name;
  plan.targets = std::move(targets);
  plan.materials = std::move(materials);
  plan.material_choices = material_choices;
  plan.retained_outfits = count_retained_outfits(plan.current_selection.outfits, plan.recipe_selection.outfits);
  return plan;
}

}  // namespace kiv::orchestrator
