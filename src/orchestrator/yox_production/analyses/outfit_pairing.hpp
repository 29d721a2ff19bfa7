// The join of chosen outfits with the prefabs the editor inspected, the
// subjects of the footprint prediction, and the compact lists handed to the
// editor or saved into a Recipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

// Points into lists the caller owns.
struct OutfitPair {
  const OutfitSelection* selection = nullptr;
  const PrefabCandidate* candidate = nullptr;
};

inline constexpr std::string_view kPredictionRoleAvatar = "avatar";
inline constexpr std::string_view kPredictionRoleOutfit = "outfit";

struct PredictionSubject {
  std::string_view role;  // "avatar" or "outfit"
  const PrefabCandidate* candidate = nullptr;
};

// Each outfit with the first non-avatar candidate of the same source and
// path (exact bytes); outfits without one are left out.
std::vector<OutfitPair> pair_selections_with_prefab_candidates(const std::vector<OutfitSelection>& outfits,
                                                               const std::vector<PrefabCandidate>& prefabs);

std::vector<PredictionSubject> list_prediction_subjects(const PrefabCandidate* avatar,
                                                        const std::vector<OutfitPair>& pairs);

// The "proposed" change of each reviewed plan entry, in plan order.
template <class PlanEntry>
std::vector<TextureImportChange> collect_texture_import_changes(const std::vector<PlanEntry>& plan) {
  std::vector<TextureImportChange> out;
  out.reserve(plan.size());
  for (const PlanEntry& entry : plan) out.push_back(entry.proposed);
  return out;
}

// The source id and objects of one applied fit, as the editor applies it.
struct FitRequest {
  std::string source_id;
  std::vector<FitObject> objects;

  bool operator==(const FitRequest&) const = default;
};

std::vector<FitRequest> collect_fit_requests(const std::vector<AppliedFit>& fits);

// Recipe lighting entries without material id; the limit texts stay as written.
std::vector<RecipeLighting> to_recipe_lighting_entries(std::vector<MaterialLighting> lighting);

}  // namespace kiv::orchestrator
