/*
 * Filters, compares and joins the outfit, fit and change lists, matching mostly by source id. The
 * retain and remove functions edit their first argument in place, while the collect and merge
 * functions leave their inputs alone and build a new list; both keep the order of the entries.
 * Each edits one list only, so dropping a source from outfits, fits and changes takes a separate
 * call for each.
 */
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"

#include <algorithm>

#include "orchestrator/yox_production/lines/line_lookups.hpp"

namespace kiv::orchestrator {

namespace detail_outfit_fit_lists {

bool has_outfit_of_source(const std::vector<OutfitSelection>& outfits, std::string_view source_id) {
  return std::any_of(outfits.begin(), outfits.end(),
                     [&](const OutfitSelection& outfit) { return outfit.source_id == source_id; });
}

}  // namespace detail_outfit_fit_lists

// An outfit stays if at least one prepared source has its id; an empty `sources` therefore clears
// the list.
void retain_outfits_with_prepared_sources(std::vector<OutfitSelection>& outfits,
                                          const std::vector<PreparedSource>& sources) {
  std::erase_if(outfits, [&](const OutfitSelection& outfit) {
    return std::none_of(sources.begin(), sources.end(),
                        [&](const PreparedSource& source) { return source.source_id == outfit.source_id; });
  });
}

// Removes every selection of the source, not just the first, and does nothing when there is none.
void remove_outfit_selections_of_source(std::vector<OutfitSelection>& outfits, std::string_view source_id) {
  std::erase_if(outfits, [&](const OutfitSelection& outfit) { return outfit.source_id == source_id; });
}

void remove_applied_fits_of_source(std::vector<AppliedFit>& fits, std::string_view source_id) {
  std::erase_if(fits, [&](const AppliedFit& fit) { return fit.source_id == source_id; });
}

// Takes all the listed sources out in one pass; an empty set leaves the fits as they are.
void remove_applied_fits_in_source_set(std::vector<AppliedFit>& fits,
                                       const std::set<std::string, std::less<>>& source_ids) {
  std::erase_if(fits, [&](const AppliedFit& fit) { return source_ids.contains(fit.source_id); });
}

// Reads `outfits` as it stands, so it has to run after the selection has been edited; otherwise
// fits of outfits about to go are kept.
void retain_applied_fits_of_selected_outfits(std::vector<AppliedFit>& fits,
                                             const std::vector<OutfitSelection>& outfits) {
  std::erase_if(fits, [&](const AppliedFit& fit) {
    return !detail_outfit_fit_lists::has_outfit_of_source(outfits, fit.source_id);
  });
}

void remove_fit_changes_of_source(std::vector<GarmentFitChanges>& changes, std::string_view source_id) {
  std::erase_if(changes, [&](const GarmentFitChanges& change) { return change.source_id == source_id; });
}

// Works in one direction: with outfits A (altered), B and C against a reference of A, B and D, the
// result names the sources of A and C, but not of D. Two changed outfits of one source list its id
// twice.
std::vector<std::string> collect_changed_outfit_source_ids(const std::vector<OutfitSelection>& outfits,
                                                           const std::vector<OutfitSelection>& reference) {
  std::vector<std::string> out;
  for (const OutfitSelection& outfit : outfits) {
    // Compares whole selections instead of source ids, so an outfit altered under the same source
    // counts as changed.
    const bool unchanged = std::any_of(reference.begin(), reference.end(),
                                       [&](const OutfitSelection& seen) { return outfit_selections_equal(outfit, seen); });
    if (!unchanged) out.push_back(outfit.source_id);
  }
  return out;
}

// Outfits without a match leave no gap, so the result can be shorter than `outfits` and must not
// be paired with it by index.
std::vector<AppliedFit> collect_matching_saved_fits(const std::vector<OutfitSelection>& outfits,
                                                    const SavedFitMatch& match_saved_fit_for_entry) {
  std::vector<AppliedFit> out;
  for (const OutfitSelection& outfit : outfits) {
    if (auto fit = match_saved_fit_for_entry(outfit)) out.push_back(std::move(*fit));
  }
  return out;
}

// The baseline decides which objects appear and in what order. With baseline "", "a" and "b",
// moved "a" and "c", and missing "b", the result is "" as in the baseline and "a" as moved; "c" is
// dropped because the baseline does not have it.
std::vector<FitObject> merge_moved_fit_objects(const std::vector<FitObject>& baseline,
                                               const GarmentFitChanges& changes) {
  std::vector<FitObject> out;
  for (const FitObject& object : baseline) {
    // Tested before the moved list, so a path found in both lists counts as missing.
    if (std::find(changes.missing.begin(), changes.missing.end(), object.path) != changes.missing.end()) continue;
    auto moved = std::find_if(changes.moved.begin(), changes.moved.end(),
                              [&](const FitObject& candidate) { return candidate.path == object.path; });
    out.push_back(moved != changes.moved.end() ? *moved : object);
  }
  return out;
}

// Keeps only the source id and the objects; the saved fit's id and name are not carried over.
std::vector<FitPair> collect_fits_of_selected_outfits(const std::vector<AppliedFit>& fits,
                                                      const std::vector<OutfitSelection>& outfits) {
  std::vector<FitPair> out;
  for (const AppliedFit& fit : fits) {
    if (detail_outfit_fit_lists::has_outfit_of_source(outfits, fit.source_id)) out.emplace_back(fit.source_id, fit.objects);
  }
  return out;
}

std::vector<RecipeFit> collect_recipe_fits_from_applied_fits(const std::vector<AppliedFit>& fits,
                                                             const RecipeFitMaker& recipe_fit_for_applied_fit) {
  std::vector<RecipeFit> out;
  for (const AppliedFit& fit : fits) {
    // A fit without objects is skipped before the maker is called, and the maker can still decline
    // any other by returning nothing.
    if (fit.objects.empty()) continue;
    if (auto recipe_fit = recipe_fit_for_applied_fit(fit)) out.push_back(std::move(*recipe_fit));
  }
  return out;
}

}  // namespace kiv::orchestrator
