// Small text and per-item helpers shared by the production orchestration:
// the two sanitisers for what the editor bridge reports, the usual step
// duration, the snapshot coverage walk and the item rules of the collections
// built from Recipes and deployment observations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/deployment_observation.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

// Editor-reported identifier limit, and the message limits of status lines,
// error lines and details.
inline constexpr std::size_t kBridgeIdMaxChars = 80;
inline constexpr std::size_t kBridgeStatusMaxChars = 200;
inline constexpr std::size_t kBridgeErrorLineMaxChars = 500;
inline constexpr std::size_t kBridgeDetailMaxChars = 2000;

// The first `max_chars` ASCII letters, digits and "-" of `text`; every other
// character is skipped and does not count.
std::string keep_id_safe_chars(std::string_view text, std::size_t max_chars);

// The first `max_chars` characters (Unicode scalar values) of `text` that are
// not control characters (U+0000-001F, U+007F-009F); the line feed is kept.
// Skipped characters do not count.
std::string strip_control_chars_keep_newlines(std::string_view text, std::size_t max_chars);

// The usual duration in whole seconds of one step key: the median of the
// recorded milliseconds (an even count averages the middle two, rounded
// toward zero), then (median + 500) / 1000. `durations_ms` is never empty.
std::pair<std::string, std::int64_t> median_step_seconds(std::string key, std::vector<std::int64_t> durations_ms);

// Walking the steps newest first: true when an "optimizer", "face_tracking",
// "texture_memory" or "outfit_removal" step comes before any "snapshot".
bool find_latest_snapshot_or_change_step(const std::vector<ProductionStep>& steps);

// The source choice of one Recipe material when a line is made from the
// Recipe. `resolved` must hold the material's id (a missing entry is fatal).
SourceChoice recipe_material_source_choice(const RecipeMaterial& material,
                                           const std::map<std::string, std::string>& resolved,
                                           std::string_view avatar_material_id,
                                           const std::vector<RecipeOutfit>& outfits);

// A copy of the first observation of `component`; when there is none, an
// observation of it with presence detection_failed.
DeploymentObservation observe_requested_component(std::string_view component,
                                                  const std::vector<DeploymentObservation>& observed);

// A saved source choice of a Recipe material: the digest it was recorded for
// and the marketplace product chosen then (may be absent).
struct SavedRecipeSourceChoice {
  std::string sha256;
  std::optional<std::string> booth_product_id;

  bool operator==(const SavedRecipeSourceChoice&) const = default;
};
using SavedRecipeSourceChoices = std::map<std::string, SavedRecipeSourceChoice, std::less<>>;

// One material of a Recipe being shared with its marketplace product.
struct ShareMaterialProduct {
  std::string material_id;
  std::string sha256;
  std::optional<std::string> booth_product_id;

  bool operator==(const ShareMaterialProduct&) const = default;
};

// The library's marketplace product lookup by package digest: a product id,
// none, or a failure.
using ProductLookup = std::function<Result<std::optional<std::string>, AppErrorV1>(std::string_view sha256)>;

// The product of one (material id, digest) entry of a Recipe being shared.
// Recipes of format "0.5" and "0.6" ask `lookup` and fall back to a saved
// choice recorded for the same digest; other formats carry no product.
Result<ShareMaterialProduct, AppErrorV1> resolve_share_material_product(std::string_view material_id,
                                                                        std::string_view sha256,
                                                                        std::string_view format_version,
                                                                        const ProductLookup& lookup,
                                                                        const SavedRecipeSourceChoices& saved);

}  // namespace kiv::orchestrator
