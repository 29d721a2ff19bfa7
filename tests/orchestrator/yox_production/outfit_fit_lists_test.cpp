// Outfit and fit list operations, outfit pairing and the adapter inputs.
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/yox_production/analyses/outfit_pairing.hpp"

namespace outfit_fit_lists_test {

using namespace kiv::orchestrator;

// Prefab and toggle have fixed defaults, so two selections built from ids alone differ in nothing
// but the source.
OutfitSelection outfit(const char* source, const char* prefab = "Assets/Coat.prefab", const char* toggle = "Coat") {
  OutfitSelection o;
  o.source_id = source;
  o.prefab_path = prefab;
  o.toggle_name = toggle;
  return o;
}

// The objects are default-constructed; tests that use this care about their number and not their
// content.
AppliedFit fit(const char* source, std::size_t objects = 1) {
  AppliedFit f;
  f.source_id = source;
  f.objects.resize(objects);
  return f;
}

// The x position serves as a tag that shows which of several objects with the same path survived.
FitObject object(const char* path, double x) {
  FitObject o;
  o.path = path;
  o.local_position.x = x;
  return o;
}

// Keeps order and repeats, so comparing its result checks both. It accepts any list whose entries
// have a source_id.
std::vector<std::string> sources_of(const auto& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.source_id);
  return out;
}

TEST(OutfitFitLists, InPlaceFilters) {
  // "S1" differs from "s1" only in case and has to be treated as another source, while "s1"
  // appears twice to show that repeats are handled as well.
  std::vector<OutfitSelection> outfits = {outfit("s1"), outfit("S1"), outfit("s2"), outfit("s1")};
  std::vector<PreparedSource> prepared(3);
  prepared[0].source_id = "s1";
  prepared[1].source_id = "s1";
  prepared[2].source_id = "s9";
  auto kept = outfits;
  retain_outfits_with_prepared_sources(kept, prepared);
  // Both "s1" selections stay, once each, although "s1" is prepared twice; "s9" matches no
  // selection and adds nothing.
  EXPECT_EQ(sources_of(kept), (std::vector<std::string>{"s1", "s1"}));
  kept = outfits;
  retain_outfits_with_prepared_sources(kept, {});
  EXPECT_TRUE(kept.empty());
  remove_outfit_selections_of_source(outfits, "s1");
  EXPECT_EQ(sources_of(outfits), (std::vector<std::string>{"S1", "s2"}));

  // The assembly's rebuild of the applied fits: fits of unfitted garments stay
  // in their old order, new fits follow.
  std::vector<AppliedFit> fits = {fit("a"), fit("b"), fit("c")};
  // "d" is fitted but has no old fit, so the removal finds nothing for it and its new fit is
  // appended afterwards.
  const std::set<std::string, std::less<>> fitted = {"b", "d"};
  remove_applied_fits_in_source_set(fits, fitted);
  fits.push_back(fit("d"));
  // Removing b leaves a, c, and the new fit makes it a, c, d. The selection names them as c, a, d,
  // but it only filters: the order of the fits stands.
  retain_applied_fits_of_selected_outfits(fits, {outfit("c"), outfit("a"), outfit("d")});
  EXPECT_EQ(sources_of(fits), (std::vector<std::string>{"a", "c", "d"}));
  remove_applied_fits_of_source(fits, "c");
  EXPECT_EQ(sources_of(fits), (std::vector<std::string>{"a", "d"}));
  retain_applied_fits_of_selected_outfits(fits, {});
  EXPECT_TRUE(fits.empty());

  std::vector<GarmentFitChanges> changes = {{"a", {}, {}}, {"b", {}, {}}};
  remove_fit_changes_of_source(changes, "a");
  EXPECT_EQ(sources_of(changes), (std::vector<std::string>{"b"}));
}

TEST(OutfitFitLists, ChangedOutfitsAndSavedFits) {
  const std::vector<OutfitSelection> observed = {outfit("s1"), outfit("s2")};
  EXPECT_TRUE(collect_changed_outfit_source_ids(observed, observed).empty());
  // Source and prefab are the same as observed and only the toggle name differs, which is enough
  // to count as changed.
  EXPECT_EQ(collect_changed_outfit_source_ids({outfit("s1"), outfit("s2", "Assets/Coat.prefab", "Other")}, observed),
            (std::vector<std::string>{"s2"}));
  // An outfit that was not observed counts as changed, and each of its selections is reported, so
  // callers can receive the same id twice.
  EXPECT_EQ(collect_changed_outfit_source_ids({outfit("s3"), outfit("s3")}, observed),
            (std::vector<std::string>{"s3", "s3"}));
  EXPECT_EQ(collect_changed_outfit_source_ids(observed, {}), (std::vector<std::string>{"s1", "s2"}));

  // Stands in for the saved fits. A selection without a match is skipped and leaves no gap in the
  // result.
  const SavedFitMatch match = [](const OutfitSelection& o) -> std::optional<AppliedFit> {
    if (o.source_id == "s2") return std::nullopt;
    return fit(o.source_id.c_str());
  };
  EXPECT_EQ(sources_of(collect_matching_saved_fits({outfit("s1"), outfit("s2"), outfit("s3")}, match)),
            (std::vector<std::string>{"s1", "s3"}));
  const SavedFitSummaryLookup<std::string> summary = [](const OutfitSelection& o) -> std::optional<std::string> {
    return o.source_id == "s1" ? std::optional<std::string>("fit-1") : std::nullopt;
  };
  EXPECT_EQ(collect_saved_fit_summaries<std::string>({outfit("s1"), outfit("s2")}, summary),
            (std::vector<std::string>{"fit-1"}));
}

TEST(OutfitFitLists, MergeMovedObjects) {
  const std::vector<FitObject> baseline = {object("Hips", 0), object("Chest", 0), object("Skirt", 0)};
  EXPECT_EQ(merge_moved_fit_objects(baseline, {"s", {}, {}}), baseline);
  EXPECT_TRUE(merge_moved_fit_objects(baseline, {"s", {}, {"Hips", "Chest", "Skirt"}}).empty());
  // The first field lists moved objects, the second the paths to leave out. Chest is listed twice
  // and the first entry, x = 1, wins. Tail is not in the baseline and is ignored, Skirt is
  // dropped, and Hips keeps its baseline position. The result follows the baseline's order.
  const GarmentFitChanges changes{"s", {object("Chest", 1), object("Chest", 2), object("Tail", 3)}, {"Skirt"}};
  EXPECT_EQ(merge_moved_fit_objects(baseline, changes), (std::vector<FitObject>{object("Hips", 0), object("Chest", 1)}));
}

TEST(OutfitFitLists, FitPairsAndRecipeFits) {
  const std::vector<AppliedFit> fits = {fit("a", 2), fit("b", 0), fit("c", 1)};
  // The pairs come in the order of the fits, a before c, although the selection names c first.
  const auto pairs = collect_fits_of_selected_outfits(fits, {outfit("c"), outfit("a")});
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(pairs[0].first, "a");
  EXPECT_EQ(pairs[0].second.size(), 2U);
  EXPECT_TRUE(collect_fits_of_selected_outfits(fits, {}).empty());

  // The maker would accept "b", so its absence from the result shows that fits without objects are
  // filtered out separately. "c" has an object and is missing only because the maker returned
  // nothing.
  const RecipeFitMaker maker = [](const AppliedFit& f) -> std::optional<RecipeFit> {
    if (f.source_id == "c") return std::nullopt;
    return RecipeFit{"m-" + f.source_id, f.objects};
  };
  const auto recipe_fits = collect_recipe_fits_from_applied_fits(fits, maker);
  ASSERT_EQ(recipe_fits.size(), 1U);  // b has no objects, c makes none
  EXPECT_EQ(recipe_fits[0].material_id, "m-a");
}

TEST(OutfitFitLists, PairingAndAdapterInputs) {
  std::vector<PrefabCandidate> prefabs(4);
  // This avatar prefab has the same source and path as the coat and stands before it, so a search
  // that ignored is_avatar would pick it.
  prefabs[0] = PrefabCandidate{"s1", "Assets/Coat.prefab", "Avatar copy"};
  prefabs[0].is_avatar = true;
  prefabs[1] = PrefabCandidate{"s1", "Assets/Coat.prefab", "First"};
  prefabs[2] = PrefabCandidate{"s1", "Assets/Coat.prefab", "Second"};
  prefabs[3] = PrefabCandidate{"s2", "Assets/Hat.prefab", "Hat"};
  // The second and third selections differ from the prefab path only in letter case and in the
  // kind of slash. Neither finds a candidate, so paths are compared exactly.
  const std::vector<OutfitSelection> outfits = {outfit("s1"), outfit("s1", "assets/coat.prefab"),
                                                outfit("s1", "Assets\\Coat.prefab"), outfit("s2", "Assets/Hat.prefab"),
                                                outfit("s1")};
  const auto pairs = pair_selections_with_prefab_candidates(outfits, prefabs);
  ASSERT_EQ(pairs.size(), 3U);
  // The pairs hold pointers into both vectors, so outfits and prefabs must outlive them and must
  // not be resized. Of the five selections, numbers 0, 3 and 4 are paired; the repeated coat gets
  // the same candidate again, and the first match wins over "Second".
  EXPECT_EQ(pairs[0].selection, &outfits[0]);
  EXPECT_EQ(pairs[0].candidate, &prefabs[1]);
  EXPECT_EQ(pairs[1].candidate, &prefabs[3]);
  EXPECT_EQ(pairs[2].selection, &outfits[4]);
  EXPECT_EQ(pairs[2].candidate, &prefabs[1]);

  // A null avatar is allowed and adds no subject, which leaves the outfits alone in their order.
  const auto subjects = list_prediction_subjects(nullptr, {pairs[0], pairs[1]});
  ASSERT_EQ(subjects.size(), 2U);
  EXPECT_EQ(subjects[0].role, "outfit");
  EXPECT_EQ(subjects[1].candidate, &prefabs[3]);
  const auto avatar_only = list_prediction_subjects(&prefabs[0], {});
  ASSERT_EQ(avatar_only.size(), 1U);
  EXPECT_EQ(avatar_only[0].role, "avatar");

  AppliedFit bare;
  bare.source_id = "s1";
  // A fit without objects still produces a request with an empty list, unlike the recipe fits
  // above, which leave it out.
  EXPECT_EQ(collect_fit_requests({bare, fit("s2", 2)}),
            (std::vector<FitRequest>{{"s1", {}}, {"s2", std::vector<FitObject>(2)}}));

  // The numbers travel as text, so "0.050" keeps its trailing zero.
  EXPECT_EQ(to_recipe_lighting_entries({{"Assets/M.mat", "0.050", "1.0"}}),
            (std::vector<RecipeLighting>{{std::nullopt, "Assets/M.mat", "0.050", "1.0"}}));

  struct PlanEntry {
    TextureImportChange proposed;
  };
  // The same texture appears for two platforms. Both changes have to come out, in plan order, so
  // the path alone must not be used to merge them.
  const std::vector<PlanEntry> plan = {{{"Assets/T.png", TexturePlatform::Android, 1024, "ASTC_6x6"}},
                                       {{"Assets/T.png", TexturePlatform::Pc, 2048, "BC7"}}};
  const auto changes = collect_texture_import_changes(plan);
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_EQ(changes[0], plan[0].proposed);
  EXPECT_EQ(changes[1], plan[1].proposed);
}

}  // namespace outfit_fit_lists_test
