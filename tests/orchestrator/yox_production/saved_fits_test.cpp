// Saved fits: ids and names, the store listing, saving a garment's
// adjustments on a temporary line, rename, delete and the fit each outfit
// receives.
#include "orchestrator/yox_production/fits/saved_fits.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/analyses/production_analyses.hpp"
#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "production_service_fixture.hpp"

namespace saved_fits_test {

namespace ko = kiv::orchestrator;
namespace fs = std::filesystem;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;

using production_run_fixtures::fit_object;

// Ids become file names and are held to a narrow alphabet, whereas names are free text limited by
// character count and by which characters they hold.
TEST(SavedFits, IdsAndNames) {
  const fs::path root = "/data";
  // After "fit-" come 1 to 72 characters; the samples accept letters, digits, "-" and "_" and
  // refuse a dot. So 72 nines pass, 73 fail, and the bare prefix fails.
  const std::vector<std::pair<std::string, bool>> ids = {
      {"fit-", false}, {"fit-a", true}, {"fit-" + std::string(72, '9'), true},
      {"fit-" + std::string(73, '9'), false}, {"fit-a.b", false}, {"fat-a", false}, {"fit-A_b-1", true},
  };
  for (const auto& [id, valid] : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ko::stored_fit_path(root, id).has_value(), valid);
  }
  EXPECT_EQ(ko::stored_fit_path(root, "fit-a"), root / "fits" / "fit-a.json");

  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\xE3\x81\x82";  // 80 three-byte characters
  // The limit counts characters, not bytes: `eighty` takes 240 bytes and passes, while one more
  // letter makes 81 characters and fails. Blank names, control characters (a tab, or U+0085
  // written as C2 85) and invalid UTF-8 such as a lone FF are refused. Outer spaces are allowed as
  // long as something visible remains.
  const std::vector<std::pair<std::string, bool>> names = {
      {eighty, true}, {eighty + "a", false}, {"   ", false}, {"a\tb", false}, {" a ", true},
      {"", false},    {"a\xC2\x85", false},  {"\xFF", false},
  };
  for (const auto& [name, valid] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ko::is_valid_fit_name(name), valid);
  }
}

TEST(SavedFits, ListingReadsTheInnerIdNewestFirst) {
  kiv::test_support::TempDir dir;
  const fs::path root = dir.path();
  // Both fits carry the same times, so age cannot order them. The expected list then runs downward
  // by id compared as text, where "fit-2" comes before "fit-10" because "2" is greater than "1".
  ko::StoredFit fit{"0.1", "fit-2", "Two", "t", "t", {"g", "p", "n"}, {"a", "p", "n"}, {}};
  ASSERT_TRUE(ko::write_saved_fit(root, fit));
  fit.fit_id = "fit-10";
  ASSERT_TRUE(ko::write_saved_fit(root, fit));
  // A file whose content names another id is listed under the id inside it.
  fs::copy_file(root / "fits/fit-2.json", root / "fits/fit-zz.json");
  // Matches the file name pattern but does not parse as a fit, so the listing passes over it
  // without failing.
  kiv::test_support::write_text(root / "fits/fit-bad.json", "{}");
  // Holds a valid fit under a name without the "fit-" prefix. Were it read, "fit-10" would appear
  // twice in the list.
  kiv::test_support::write_text(root / "fits/notes.json", kiv::json::to_pretty(fit));
  std::vector<std::string> listed;
  for (const auto& f : ko::list_saved_fits(root)) listed.push_back(f.fit_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"fit-2", "fit-2", "fit-10"}));

  fit.fit_id = "fit-.";
  auto invalid = ko::write_saved_fit(root, fit);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(detail_of(invalid.error()), "Invalid fit identity.");
  EXPECT_TRUE(ko::list_saved_fits(dir.path() / "nowhere").empty());
  // Asking for an id reserves nothing: the result is well formed and unused, but no file exists
  // until a fit is written.
  const std::string fresh = ko::new_fit_id(root);
  EXPECT_TRUE(ko::stored_fit_path(root, fresh)) << fresh;
  EXPECT_FALSE(fs::exists(root / "fits" / (fresh + ".json")));
}

TEST(SavedFits, RenameAndDelete) {
  ServiceFixture f;
  const fs::path root = f.service->data_folder();
  ko::StoredFit fit{"0.1", "fit-1", "Old", "c", "c", {"g", "p", "n"}, {"a", "p", "n"}, {fit_object("", 1)}};
  ASSERT_TRUE(ko::write_saved_fit(root, fit));

  // The name is stored exactly as given, outer spaces included, and the new update time comes from
  // the clock passed in.
  auto renamed = ko::rename_saved_fit(root, "fit-1", " New ", f.service->clock());
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, " New ");
  EXPECT_EQ(renamed->updated_at, "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(ko::read_saved_fit(root, "fit-1"), *renamed);

  auto bad_name = ko::rename_saved_fit(root, "fit-1", "a\nb", f.service->clock());
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(detail_of(bad_name.error()), "A fit name is a single line of 1-80 characters.");
  // One id is well formed but absent, the other is malformed. Both get the same "not found"
  // answer, so callers need no separate case for a bad id.
  for (const std::string id : {"fit-2", "fit-.."}) {
    auto missing = ko::rename_saved_fit(root, id, "x", f.service->clock());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "kiv.yox_production.fit_not_found");
    auto gone = ko::delete_saved_fit(root, id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(detail_of(gone.error()), "There is no saved fit with this ID.");
  }
  ASSERT_TRUE(ko::delete_saved_fit(root, "fit-1"));
  EXPECT_FALSE(fs::exists(root / "fits/fit-1.json"));
}

// A line that wears garment s2 on avatar s1, with a baseline of three
// objects and a report (newer than the line's observation) that moved one
// and lost another.
struct SaveFixture : ServiceFixture {
  // Saving reads the run, the baseline and the report from disk, so a test that edits one of these
  // members has to write it out again before the edit counts.
  SaveFixture() {
    line = ServiceFixture::line("n3-a");
    production_run_fixtures::wear_coat_on_mika(line);
    // The recorded Sleeve value 9 differs from the 2 in the report, so a saved fit shows which
    // source was used. The s3 entry is there to prove that saving s2 leaves other garments alone.
    line.fit_changes = {{"s2", {fit_object("Sleeve", 9)}, {}}, {"s3", {}, {"x"}}};
    baseline = {"0.1", "n3-a", {{"s2", "own", {fit_object("", 0), fit_object("Sleeve", 0), fit_object("Hood", 0)}}}};
    // The seventh decimal matters: at 05.0000001Z the report counts as newer than the line's
    // observation, while `SaveRefusals` writes the same report at 05Z and it counts as stale.
    // Comparing times at millisecond precision would lose that difference.
    report = {"0.1", "n3-a", "2026-01-02T03:04:05.0000001Z", {{"s2", {fit_object("Sleeve", 2)}, {"Hood"}}}};
    project = fs::path(line.project_root);
    // ASSERT macros return from the enclosing function and cannot be used in a constructor, so a
    // failed setup ends the process.
    if (!ko::save_production_run(*service, line)) std::abort();
    if (!ko::write_fit_baseline(project / ".kiv/yox-fit-baseline.json", baseline)) std::abort();
    if (!ko::write_fit_changes_file(project / ".kiv/bridge/yox-fit-changes.json", report)) std::abort();
  }
  // Builds the digest from the changes the caller believes it reviewed. Passing an entry that is
  // not the current one therefore makes the service refuse with plan_drift.
  kiv::Result<ko::StoredFit, ko::AppErrorV1> save(const std::string& name, const ko::GarmentFitChanges& changes) {
    return ko::save_garment_fit(*service, "n3-a", "s2", name, ko::fit_changes_digest("n3-a", "s2", changes));
  }

  ko::ProductionRun line;
  ko::FitBaseline baseline;
  ko::FitChangesFile report;
  fs::path project;
};

TEST(SavedFits, SaveKeepsTheAdjustmentsAndUpdatesInPlace) {
  SaveFixture f;
  // Baseline merged with report: the root stays at 0, Sleeve takes the reported 2 over its
  // baseline 0, and Hood drops out because it was reported lost.
  const std::vector<ko::FitObject> expected = {fit_object("", 0), fit_object("Sleeve", 2)};
  auto saved = f.save("Coat on Mika", f.report.fit_changes[0]);
  ASSERT_TRUE(saved) << detail_of(saved.error());
  EXPECT_EQ(saved->objects, expected);
  EXPECT_EQ(saved->garment, (ko::FitIdentity{"bb", "Assets/Coat/Coat.prefab", "Coat Item"}));
  EXPECT_EQ(saved->avatar, (ko::FitIdentity{"aa", "Assets/Mika/Mika.prefab", "Mika"}));
  EXPECT_EQ(saved->created_at, "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(ko::read_saved_fit(f.service->data_folder(), saved->fit_id), *saved);

  auto baseline = ko::read_fit_baseline_file(f.project / ".kiv/yox-fit-baseline.json");
  ASSERT_TRUE(baseline);
  // The saved state becomes the new baseline, so later adjustments are measured from it.
  EXPECT_EQ(baseline->garments[0].objects, expected);
  // s2 was the report's sole entry; with it consumed nothing is left, and the file is removed
  // instead of being kept empty.
  EXPECT_FALSE(fs::exists(f.project / ".kiv/bridge/yox-fit-changes.json"));
  auto line = ko::read_production_run(*f.service, "n3-a");
  ASSERT_TRUE(line);
  ASSERT_EQ(line->fit_changes.size(), 1u);
  EXPECT_EQ(line->fit_changes[0].source_id, "s3");

  auto view = ko::read_bridge_fit_changes(f.service->data_folder(), *line);
  ASSERT_EQ(view.available_fits.size(), 1u);
  EXPECT_EQ(view.available_fits[0].fit_id, saved->fit_id);

  // The report is gone, so the line's recorded changes are current (none
  // for s2 any more); record new ones and save again: the same file.
  line->fit_changes = {{"s2", {fit_object("Sleeve", 5)}, {}}, {"s3", {}, {"x"}}};
  ASSERT_TRUE(ko::save_production_run(*f.service, *line));
  // Moves the clock so that an updated `updated_at` can be told apart from the preserved
  // `created_at`: 20.123 becomes 21.123.
  f.clock->advance(std::chrono::seconds(1));
  auto again = f.save("Renamed", line->fit_changes[0]);
  ASSERT_TRUE(again) << detail_of(again.error());
  // The existing fit is found by its garment and avatar, not by its name, so saving under
  // "Renamed" updates the same file.
  EXPECT_EQ(again->fit_id, saved->fit_id);
  EXPECT_EQ(again->created_at, saved->created_at);
  EXPECT_EQ(again->updated_at, "2023-11-14T22:13:21.123Z");
  // Hood stays absent although this change does not list it as lost, because the first save
  // already took it out of the baseline.
  EXPECT_EQ(again->objects, (std::vector<ko::FitObject>{fit_object("", 0), fit_object("Sleeve", 5)}));
  EXPECT_EQ(ko::count_saved_fits(f.service->data_folder()), 1u);
}

TEST(SavedFits, SaveKeepsOtherReportEntries) {
  SaveFixture f;
  // A second garment in the report means the file must be rewritten without s2, not deleted.
  f.report.fit_changes.push_back({"s9", {}, {"Tail"}});
  ASSERT_TRUE(ko::write_fit_changes_file(f.project / ".kiv/bridge/yox-fit-changes.json", f.report));
  ASSERT_TRUE(f.save("Coat", f.report.fit_changes[0]));
  auto report = ko::read_fit_changes_from_file(f.project / ".kiv/bridge/yox-fit-changes.json");
  ASSERT_TRUE(report);
  // The original time has to survive the rewrite, since it decides whether the remaining entries
  // are still newer than the line's observation.
  EXPECT_EQ(report->written_at, f.report.written_at);
  ASSERT_EQ(report->fit_changes.size(), 1u);
  EXPECT_EQ(report->fit_changes[0].source_id, "s9");
}

// The damage is cumulative: broken files and cleared fields mostly stay in place for the next
// step. Each expected error therefore also fixes the order of the checks, as an earlier check has
// to answer before a later one that would fail too.
TEST(SavedFits, SaveRefusals) {
  SaveFixture f;
  // Turns a success into "ok", so an unexpected save shows up as a readable mismatch instead of an
  // access to a missing error.
  const auto code_and_detail = [](const kiv::Result<ko::StoredFit, ko::AppErrorV1>& r) {
    return r ? std::string("ok") : r.error().code + " " + detail_of(r.error());
  };
  EXPECT_EQ(code_and_detail(f.save("\t", f.report.fit_changes[0])),
            "kiv.yox_production.fit_invalid A fit name is a single line of 1-80 characters.");
  // A stale report: the line's recorded changes (and their digest) count.
  f.report.written_at = "2026-01-02T03:04:05Z";
  ASSERT_TRUE(ko::write_fit_changes_file(f.project / ".kiv/bridge/yox-fit-changes.json", f.report));
  // The caller's digest covers the report's Sleeve 2, but with the report stale the recorded
  // Sleeve 9 is current, so the digests disagree.
  EXPECT_EQ(code_and_detail(f.save("Coat", f.report.fit_changes[0])),
            "kiv.yox_production.plan_drift The reported adjustments changed. Review them again.");
  const ko::GarmentFitChanges recorded = f.line.fit_changes[0];

  fs::remove(f.project / ".kiv/yox-fit-baseline.json");
  EXPECT_EQ(code_and_detail(f.save("Coat", recorded)),
            "kiv.yox_production.fit_baseline_missing The assembly baseline is missing. Assemble the line again, "
            "then save the fit.");
  // The baseline exists again but lists another garment, which gives the same code as a missing
  // file with a different detail.
  f.baseline.garments[0].source_id = "s7";
  ASSERT_TRUE(ko::write_fit_baseline(f.project / ".kiv/yox-fit-baseline.json", f.baseline));
  EXPECT_EQ(code_and_detail(f.save("Coat", recorded)),
            "kiv.yox_production.fit_baseline_missing The assembly baseline does not cover this garment. Assemble "
            "the line again, then save the fit.");
  f.baseline.garments[0].source_id = "s2";
  // One object more than the 2048 a fit may carry.
  f.baseline.garments[0].objects.assign(2049, fit_object("Bone", 0));
  ASSERT_TRUE(ko::write_fit_baseline(f.project / ".kiv/yox-fit-baseline.json", f.baseline));
  EXPECT_EQ(code_and_detail(f.save("Coat", recorded)),
            "kiv.yox_production.fit_too_large A fit carries at most 2048 objects.");

  // The oversized baseline is still on disk, yet the answer concerns identity, so that check runs
  // before the size check.
  f.line.prefabs.clear();
  ASSERT_TRUE(ko::save_production_run(*f.service, f.line));
  EXPECT_EQ(code_and_detail(f.save("Coat", recorded)),
            "kiv.yox_production.fit_changes_missing This garment's identity is not fully observed. Reinspect the "
            "line.");
  // The prefabs are still empty as well, so the selection is checked before the garment's
  // identity.
  f.line.selection.reset();
  ASSERT_TRUE(ko::save_production_run(*f.service, f.line));
  EXPECT_EQ(code_and_detail(f.save("Coat", recorded)),
            "kiv.yox_production.fit_changes_missing This garment is not part of the line's current selection.");
  // s5 has no reported change at all. That is noticed before the missing selection, and before the
  // empty digest could count as drift.
  EXPECT_EQ(code_and_detail(ko::save_garment_fit(*f.service, "n3-a", "s5", "Coat", "")),
            "kiv.yox_production.fit_changes_missing This garment reports no adjustments to save. Check the line "
            "again.");
  // The first 33 characters are the code and the space after it, which leaves the wording of the
  // detail open.
  EXPECT_EQ(code_and_detail(ko::save_garment_fit(*f.service, "n3-zz", "s2", "Coat", "")).substr(0, 33),
            "kiv.yox_production.run_not_found ");
  EXPECT_EQ(ko::count_saved_fits(f.service->data_folder()), 0u);
}

TEST(SavedFits, FiveHundredFitsAllowUpdatesOnly) {
  SaveFixture f;
  const fs::path root = f.service->data_folder();
  ko::StoredFit other{"0.1", "", "Other", "c", "c", {"x", "p", "n"}, {"a", "p", "n"}, {}};
  // Ids fit-0 to fit-498 make 499 files for an unrelated garment; `mine` below brings the store to
  // exactly 500.
  for (int i = 0; i < 499; ++i) {
    other.fit_id = "fit-" + std::to_string(i);
    ASSERT_TRUE(ko::write_saved_fit(root, other));
  }
  // Carries the same garment and avatar identity as the fixture's s2, so the save finds it and
  // overwrites it without adding a file, which is allowed at the limit.
  ko::StoredFit mine{"0.1", "fit-mine", "Mine", "c", "c", {"bb", "Assets/Coat/Coat.prefab", "Coat Item"},
                     {"aa", "Assets/Mika/Mika.prefab", "Mika"}, {}};
  ASSERT_TRUE(ko::write_saved_fit(root, mine));
  auto updated = f.save("Coat", f.report.fit_changes[0]);
  ASSERT_TRUE(updated) << detail_of(updated.error());
  EXPECT_EQ(updated->fit_id, "fit-mine");

  // Swaps the matching fit for an unrelated one: 500 minus 1 plus 1 is 500 again, but now a save
  // would need a 501st file.
  ASSERT_TRUE(ko::delete_saved_fit(root, "fit-mine"));
  other.fit_id = "fit-last";
  ASSERT_TRUE(ko::write_saved_fit(root, other));
  // The first save used up s2 in both the report and the stored line. Without new changes the next
  // save would be refused for having nothing to save and would not reach the limit check.
  f.line.fit_changes = {{"s2", {fit_object("Sleeve", 1)}, {}}};
  ASSERT_TRUE(ko::save_production_run(*f.service, f.line));
  auto refused = f.save("Coat", f.line.fit_changes[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.fit_limit");
  EXPECT_EQ(detail_of(refused.error()), "At most 500 fits are kept. Delete one before saving another.");
}

TEST(SavedFits, RecipeFitTakesPrecedenceOverSavedFit) {
  SaveFixture f;
  const fs::path root = f.service->data_folder();
  ko::StoredFit mine{"0.1", "fit-mine", "Mine", "c", "c", {"bb", "Assets/Coat/Coat.prefab", "Coat Item"},
                     {"aa", "Assets/Mika/Mika.prefab", "Mika"}, {fit_object("", 3)}};
  ASSERT_TRUE(ko::write_saved_fit(root, mine));
  // Refers into `f.line.selection`, so it must not be used after the reset at the end of this
  // test.
  const ko::AssemblySelection& selection = *f.line.selection;

  // With no recipe fits given, the stored fit applies and brings its id and name along.
  auto saved = ko::collect_saved_fits_to_apply(root, f.line, {}, selection);
  EXPECT_EQ(saved, (std::vector<ko::AppliedFit>{{"s2", "fit-mine", "Mine", {fit_object("", 3)}}}));

  // A recipe fit can be matched by "m-" plus the garment's digest, here "bb". It replaces the
  // saved value 3 with 7 and has neither fit id nor name, because it does not come from the store.
  const std::vector<ko::RecipeFit> by_digest = {{"m-bb", {fit_object("", 7)}}};
  EXPECT_EQ(ko::collect_saved_fits_to_apply(root, f.line, by_digest, selection),
            (std::vector<ko::AppliedFit>{{"s2", std::nullopt, std::nullopt, {fit_object("", 7)}}}));

  // A recipe material mapped to the source wins over the digest key.
  f.line.recipe_material_sources = {{"m-recipe", "s2"}};
  // s2 now answers to "m-recipe", so the entry under "m-bb" no longer matches and the saved fit
  // applies again.
  EXPECT_EQ(ko::collect_saved_fits_to_apply(root, f.line, by_digest, selection), saved);
  const std::vector<ko::RecipeFit> by_recipe = {{"m-recipe", {fit_object("", 8)}}};
  EXPECT_EQ(ko::collect_saved_fits_to_apply(root, f.line, by_recipe, selection)[0].objects,
            (std::vector<ko::FitObject>{fit_object("", 8)}));

  f.line.selection.reset();
  // Without a selection there are no worn garments to match, so no fit is offered although `mine`
  // is still stored.
  EXPECT_TRUE(ko::read_bridge_fit_changes(root, f.line).available_fits.empty());
}

}  // namespace saved_fits_test

namespace saved_fits_test {

// The analyses the line engine holds answer from the service's fit store.
TEST(SavedFits, ProductionAnalysesUseTheServiceStore) {
  SaveFixture f;
  ko::StoredFit mine{"0.1", "fit-mine", "Mine", "c", "c", {"bb", "Assets/Coat/Coat.prefab", "Coat Item"},
                     {"aa", "Assets/Mika/Mika.prefab", "Mika"}, {fit_object("", 3)}};
  ASSERT_TRUE(ko::write_saved_fit(f.service->data_folder(), mine));
  const auto analyses = ko::make_production_analyses();
  // The selection comes before the recipe fits here, the reverse of the free function's order, and
  // the service takes the place of the root folder.
  EXPECT_EQ(analyses->collect_saved_fits_to_apply(*f.service, f.line, *f.line.selection, {}),
            (std::vector<ko::AppliedFit>{{"s2", "fit-mine", "Mine", {fit_object("", 3)}}}));
  EXPECT_EQ(analyses->describe_parameter_budget(f.line, *f.line.selection)["status"], "unknown");
  EXPECT_FALSE(analyses->predict_footprint(f.line, *f.line.selection)["available"]);
  EXPECT_TRUE(analyses->read_current_material_lighting(f.line).empty());
}

}  // namespace saved_fits_test
