// How a Recipe's materials were resolved against the user's packages, how a
// line departs from its Recipe, and the plans the user reviews before a
// Recipe prepares a line or is applied to one.
//
// Every key is always written, an absent optional value as null. The
// readers (material packages, resolutions and differences, which the
// production line document keeps) refuse keys outside their tables and
// keys given twice; their optional values accept null, and the array form
// needs every element (null for none). The plans and the apply records are
// written only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

using MaterialResolutionStatus = RecipeMaterialStatus;

// One held package that can stand for a Recipe material.
struct MaterialPackage {
  std::string source_id;
  std::string package_name;
  std::string sha256;

  bool operator==(const MaterialPackage&) const = default;
};
KIV_JSON_CODEC(MaterialPackage);

struct RecipeMaterialResolution {
  std::string material_id;
  std::string package_name;
  std::optional<std::string> booth_product_id;
  RecipeMaterialStatus status = RecipeMaterialStatus::Ready;
  std::optional<MaterialPackage> resolved;  // set only when resolved
  std::vector<MaterialPackage> candidates;
  std::vector<std::string> download_names;

  bool operator==(const RecipeMaterialResolution&) const = default;
};
KIV_JSON_CODEC(RecipeMaterialResolution);

// The material plan of a Recipe that the front end reviews.
struct RecipeMaterialPlan {
  std::string recipe_id;
  std::vector<RecipeMaterialResolution> materials;
  TextMap material_choices;  // material id -> source id
  bool ready = false;        // every material is resolved
  std::string plan_digest;   // 64 lower-case hex digits

  bool operator==(const RecipeMaterialPlan&) const = default;
};
KIV_JSON_CODEC(RecipeMaterialPlan);

// One way in which a line departs from its Recipe.
struct RecipeDifference {
  RecipeDifferenceKind kind = RecipeDifferenceKind::MaterialFileChanged;
  std::string material_id;
  std::string before;
  std::optional<std::string> after;
  std::optional<std::string> rule;
  std::vector<std::string> paths;
  std::uint64_t count = 0;

  bool operator==(const RecipeDifference&) const = default;
};
KIV_JSON_CODEC(RecipeDifference);

// An avatar in the project that a Recipe can be applied to.
struct RecipeAvatarTarget {
  std::string global_object_id;
  std::string name;
  bool verified = false;

  bool operator==(const RecipeAvatarTarget&) const = default;
};
KIV_JSON_CODEC(RecipeAvatarTarget);

// An outfit setting that the line and the Recipe set differently; the two
// values are copied as they are (null when a side has none).
struct RecipeApplyConflict {
  std::string source_id;
  std::string package_name;
  std::string field;  // "mode", "bone", "toggleName", "active", "saved" or "group"
  json::Value current;
  json::Value incoming;

  bool operator==(const RecipeApplyConflict&) const = default;
};
KIV_JSON_CODEC(RecipeApplyConflict);

// The reviewed plan of applying a Recipe to a production line.
struct RecipeApplyPlan {
  std::string run_id;
  std::string recipe_id;
  std::string title;
  std::string avatar_name;
  std::string avatar_global_object_id;
  std::string plan_digest;  // 64 lower-case hex digits
  std::vector<RecipeApplyConflict> conflicts;
  std::uint64_t retained_outfits = 0;
  std::optional<std::string> overlay_blocker;
  AssemblySelection recipe_selection;
  AssemblySelection current_selection;
  std::vector<RecipeAvatarTarget> targets;
  std::vector<FitRef> fits;
  std::vector<RecipeMaterialResolution> materials;
  TextMap material_choices;
  std::vector<RecipeDifference> recipe_differences;
  bool can_apply = false;

  bool operator==(const RecipeApplyPlan&) const = default;
};
KIV_JSON_CODEC(RecipeApplyPlan);

// The apply target inside the adapter's request to the editor.
struct RecipeApplyTarget {
  std::string avatar_global_object_id;
  std::optional<std::string> new_avatar_key;  // set when the Recipe goes to a new avatar
  std::vector<std::string> write_source_ids;

  bool operator==(const RecipeApplyTarget&) const = default;
};
KIV_JSON_CODEC(RecipeApplyTarget);

// The material choices of a plan: for each resolution with a resolved
// package, material id -> the package's source id, in byte order of the
// ids; where an id comes more than once, the one latest in the list wins.
TextMap map_resolved_material_sources(const std::vector<RecipeMaterialResolution>& materials);

// Readers of stored text; messages end with " at line L column C".
Result<RecipeMaterialResolution, std::string> deserialize_recipe_material_resolution(std::string_view text);
Result<MaterialPackage, std::string> deserialize_material_package(std::string_view text);
Result<RecipeDifference, std::string> deserialize_recipe_difference(std::string_view text);

}  // namespace kiv::orchestrator
