// List operations that keep a line's outfit selection, applied fits and fit
// changes consistent with each other. Source ids, paths and names compare byte
// for byte. retain/remove change the list in place and keep order; collect and
// merge return new lists in input order. The saved-fit lookups belong to the
// fit store and come in as functions.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

void retain_outfits_with_prepared_sources(std::vector<OutfitSelection>& outfits,
                                          const std::vector<PreparedSource>& sources);
void remove_outfit_selections_of_source(std::vector<OutfitSelection>& outfits, std::string_view source_id);
void remove_applied_fits_of_source(std::vector<AppliedFit>& fits, std::string_view source_id);
void remove_applied_fits_in_source_set(std::vector<AppliedFit>& fits,
                                       const std::set<std::string, std::less<>>& source_ids);
void retain_applied_fits_of_selected_outfits(std::vector<AppliedFit>& fits,
                                             const std::vector<OutfitSelection>& outfits);
void remove_fit_changes_of_source(std::vector<GarmentFitChanges>& changes, std::string_view source_id);

// The source id of each outfit to check that no reference outfit equals.
std::vector<std::string> collect_changed_outfit_source_ids(const std::vector<OutfitSelection>& outfits,
                                                           const std::vector<OutfitSelection>& reference);

// The saved fit for one selected outfit, or none (bound to the line and its
// fit store by the caller).
using SavedFitMatch = std::function<std::optional<AppliedFit>(const OutfitSelection&)>;
template <class Summary>
using SavedFitSummaryLookup = std::function<std::optional<Summary>(const OutfitSelection&)>;

std::vector<AppliedFit> collect_matching_saved_fits(const std::vector<OutfitSelection>& outfits,
                                                    const SavedFitMatch& match_saved_fit_for_entry);

template <class Summary>
std::vector<Summary> collect_saved_fit_summaries(const std::vector<OutfitSelection>& outfits,
                                                 const SavedFitSummaryLookup<Summary>& find_saved_fit_for_source) {
  std::vector<Summary> out;
  for (const OutfitSelection& outfit : outfits) {
    if (auto summary = find_saved_fit_for_source(outfit)) out.push_back(std::move(*summary));
  }
  return out;
}

// The baseline objects with each moved object's new values; missing paths
// are left out and moved objects absent from the baseline are not added.
std::vector<FitObject> merge_moved_fit_objects(const std::vector<FitObject>& baseline,
                                               const GarmentFitChanges& changes);

// A source id with a copy of a fit's objects, as fits are handed to the editor.
using FitPair = std::pair<std::string, std::vector<FitObject>>;

std::vector<FitPair> collect_fits_of_selected_outfits(const std::vector<AppliedFit>& fits,
                                                      const std::vector<OutfitSelection>& outfits);

// The Recipe fit of an applied fit, or none (made by the engine from the
// line's sources).
using RecipeFitMaker = std::function<std::optional<RecipeFit>(const AppliedFit&)>;

// Recipe fits of the fits that hold at least one object.
std::vector<RecipeFit> collect_recipe_fits_from_applied_fits(const std::vector<AppliedFit>& fits,
                                                             const RecipeFitMaker& recipe_fit_for_applied_fit);

}  // namespace kiv::orchestrator
