/*
 * Joins chosen outfits to inspected prefabs and lines up the avatar and the joined outfits as
 * prediction subjects; two converters build the fit and lighting lists. Pairs and subjects hold
 * pointers into the caller's objects, so the selection and the prefab list must outlive them and
 * must not be resized meanwhile.
 */
#include "orchestrator/yox_production/analyses/outfit_pairing.hpp"

namespace kiv::orchestrator {

std::vector<OutfitPair> pair_selections_with_prefab_candidates(const std::vector<OutfitSelection>& outfits,
                                                               const std::vector<PrefabCandidate>& prefabs) {
  std::vector<OutfitPair> out;
  for (const OutfitSelection& outfit : outfits) {
    for (const PrefabCandidate& candidate : prefabs) {
      if (!candidate.is_avatar && candidate.source_id == outfit.source_id && candidate.path == outfit.prefab_path) {
        out.push_back(OutfitPair{&outfit, &candidate});
        // Stops at the first match, so a selection yields at most one pair even when the prefab
        // list repeats a source and path.
        break;
      }
    }
  }
  return out;
}

std::vector<PredictionSubject> list_prediction_subjects(const PrefabCandidate* avatar,
                                                        const std::vector<OutfitPair>& pairs) {
  std::vector<PredictionSubject> out;
  // The avatar goes first so that its row leads the prediction; a null avatar leaves the outfits
  // alone.
  if (avatar != nullptr) out.push_back(PredictionSubject{kPredictionRoleAvatar, avatar});
  for (const OutfitPair& pair : pairs) out.push_back(PredictionSubject{kPredictionRoleOutfit, pair.candidate});
  return out;
}

std::vector<FitRequest> collect_fit_requests(const std::vector<AppliedFit>& fits) {
  std::vector<FitRequest> out;
  out.reserve(fits.size());
  for (const AppliedFit& fit : fits) out.push_back(FitRequest{fit.source_id, fit.objects});
  return out;
}

std::vector<RecipeLighting> to_recipe_lighting_entries(std::vector<MaterialLighting> lighting) {
  std::vector<RecipeLighting> out;
  out.reserve(lighting.size());
  for (MaterialLighting& entry : lighting) {
    // The list was taken by value, so its texts can be moved out; the empty first member is the
    // material id.
    out.push_back(RecipeLighting{std::nullopt, std::move(entry.material), std::move(entry.min), std::move(entry.max)});
  }
  return out;
}

}  // namespace kiv::orchestrator
