// The Unity inspection of a line: what it records, the Editor identity
// check, unreadable fit changes, the Recipe refresh before confirmation and
// the revision bound.
#include "orchestrator/yox_production/steps/unity_inspection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "production_job_fixture.hpp"

namespace unity_inspection_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_job_fixture::coat_outfit;
using production_job_fixture::prepared_line;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

// Runs one inspection step against a fake host, fake steps and fake recipes, and checks what it
// leaves on the line. The step changes the line in place: Unity's answer is checked against the
// selected Editor and recorded, the work project is fingerprinted, and a Recipe is refreshed if
// the line has one. The revision rises after that work has succeeded. A failure therefore keeps
// what was recorded before it but leaves the revision alone.
constexpr const char* kRun = "n3-insp";

// An inspection as the host would return it, with one avatar prefab from source s1. The default
// version is the Editor the prepared line selected; passing another one brings out the drift
// error.
WorkProjectInspection inspection(Value result, std::string editor = "2022.3.22f1") {
  WorkProjectInspection record;
  PrefabCandidate seen;
  seen.source_id = "s1";
  seen.path = "Assets/Mika/Mika.prefab";
  seen.name = "Mika";
  seen.is_avatar = true;
  record.prefabs = {seen};
  record.project_fingerprint = "unity:new";
  record.editor_version = std::move(editor);
  record.result = std::move(result);
  return record;
}

class UnityInspectionTest : public production_job_fixture::ProductionJobTest {
 protected:
  UnityInspectionTest() {
    line = prepared_line(f.line(kRun));
    // Starting at 4 lets the tests tell a finished inspection (5) from a failed one (still 4).
    line.revision = 4;
    line.steps = {{"inspect", "Identify actual Avatar and outfit prefabs", "running", "", "2026-03-01T10:00:00.000Z",
                   std::nullopt}};
    // Returned when no fingerprint is queued. It differs from the "unity:new" that Unity reports,
    // so a mix-up of the two fields would show.
    host->default_fingerprint = "kiv-project-tree-v2:now";
  }

  kiv::Result<void, AppErrorV1> inspect() { return inspect_run_in_unity_and_record_facts(service(), line, task()); }

  ProductionRun line;
};

TEST_F(UnityInspectionTest, RecordsWhatUnitySaw) {
  host->inspections.push(inspection(Value::parse(
      R"({"facts":{"fitChanges":[{"sourceId":"s2","moved":[],"missing":["Coat/Hood"]}]},"packageVersions":{}})")));
  ASSERT_TRUE(inspect());
  EXPECT_EQ(line.prefabs.size(), 1U);
  // The line keeps two fingerprints: the one Unity reported with the inspection, and the one the
  // host takes of the project tree afterwards.
  EXPECT_EQ(line.unity_fingerprint, "unity:new");
  EXPECT_EQ(line.project_fingerprint, "kiv-project-tree-v2:now");
  ASSERT_EQ(line.fit_changes.size(), 1U);
  EXPECT_EQ(line.fit_changes[0].missing, Names{"Coat/Hood"});
  EXPECT_TRUE(line.result.contains("packageVersions"));
  ASSERT_TRUE(line.observed_at);
  // UTC time with exactly seven fractional digits.
  EXPECT_TRUE(std::regex_match(*line.observed_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)")));
  EXPECT_EQ(line.revision, 5U);
  // The fingerprint is taken after Unity has answered, so the order of the two calls is part of
  // the check.
  EXPECT_EQ(host->calls(), (Names{"inspect_work_project", "fingerprint_work_project"}));
  EXPECT_EQ(steps->calls(), (Names{"publish_unity_progress"}));
  // The live progress ended with the inspection; no Recipe work on a plain line.
  EXPECT_TRUE(recipes->calls().empty());
  // No inspection is queued for this second run, so the fake falls back to its default. The
  // revision still rises by one.
  ASSERT_TRUE(inspect());
  EXPECT_EQ(line.revision, 6U);
}

TEST_F(UnityInspectionTest, UnreadableFitChangesGiveNoneAndSucceed) {
  // The list is missing, is an object, holds an entry with a numeric sourceId, sits under facts
  // that are a number, or the whole result is null.
  const std::vector<std::string> results = {R"({"facts":{}})", R"({"facts":{"fitChanges":{"sourceId":"s2"}}})",
                                            R"({"facts":{"fitChanges":[{"sourceId":3}]}})", R"({"facts":7})", "null"};
  for (const std::string& text : results) {
    SCOPED_TRACE(text);
    // An old entry is put in first, so the test shows that unreadable changes clear the list
    // instead of leaving the previous one in place.
    line.fit_changes = {{"s2", {}, {"old"}}};
    host->inspections.push(inspection(Value::parse(text)));
    ASSERT_TRUE(inspect());
    EXPECT_TRUE(line.fit_changes.empty());
  }
}

TEST_F(UnityInspectionTest, FailuresBeforeRecordingLeaveTheLine) {
  // Comparing with a full copy shows that no field has changed, the revision included.
  const ProductionRun before = line;
  // An Editor whose version differs only in its suffix is another Editor.
  host->inspections.push(inspection(Value::object(), "2022.3.22f1c1"));
  auto drift = inspect();
  ASSERT_FALSE(drift);
  EXPECT_EQ(drift.error().code, "kiv.yox_production.editor_drift");
  EXPECT_EQ(detail_of(drift.error()), "Running Editor identity differs from the selected Editor.");
  EXPECT_EQ(line, before);

  host->inspections.push_error(kiv::test::FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  auto bridge = inspect();
  ASSERT_FALSE(bridge);
  // The host's own error code comes through unchanged.
  EXPECT_EQ(bridge.error().code, "kiv.yox_production.bridge_failed");
  EXPECT_EQ(line, before);
}

TEST_F(UnityInspectionTest, LaterFailuresKeepWhatWasRecorded) {
  host->inspections.push(inspection(Value::object()));
  // The fingerprint is asked for after Unity's answer has been recorded, so this failure leaves
  // the new Unity fingerprint on the line with the revision still at 4.
  host->fingerprints.push_error(kiv::test::FakeWorkProjectHost::error("project_open", "Unity holds it."));
  auto fingerprint = inspect();
  ASSERT_FALSE(fingerprint);
  EXPECT_EQ(fingerprint.error().code, "kiv.yox_production.project_open");
  EXPECT_EQ(line.unity_fingerprint, "unity:new");
  EXPECT_EQ(line.revision, 4U);

  // At the largest value the step returns an error instead of wrapping round to 0.
  line.revision = std::numeric_limits<std::uint64_t>::max();
  auto exhausted = inspect();
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().code, "kiv.yox_production.revision_invalid");
  EXPECT_EQ(detail_of(exhausted.error()), "Run revision exhausted.");
  EXPECT_EQ(line.revision, std::numeric_limits<std::uint64_t>::max());
  // The project fingerprint was already stored when the revision step failed.
  EXPECT_EQ(line.project_fingerprint, "kiv-project-tree-v2:now");
}

TEST_F(UnityInspectionTest, RecipeRefreshOnlyBeforeConfirmation) {
  line.recipe_id = "recipe-1";
  RecipeMaterialResolution resolution;
  resolution.material_id = "m1";
  resolution.package_name = "Mika.unitypackage";
  // Collects the source ids offered as material candidates, in call order. The callbacks below
  // hold references to locals, so they are valid for the length of this test.
  std::vector<std::string> offered;
  recipes->load = [](std::string_view) { return RecipeWithOrigin{}; };
  recipes->resolve_materials = [&](const std::vector<RecipeMaterialCandidate>& candidates) {
    for (const auto& c : candidates) offered.push_back(c.source_id);
    return std::vector<RecipeMaterialResolution>{resolution};
  };
  recipes->require_resolved = [](const std::vector<RecipeMaterialResolution>&) { return TextMap{{"m1", "s1"}}; };
  const AssemblySelection resolved{"Assets/Mika/Mika.prefab", {coat_outfit()}};
  recipes->resolve_assets = [&](const ProductionRun&) {
    ResolvedRecipeAssets assets;
    assets.selection = resolved;
    assets.adjustments = RecipeAdjustments{{}, {}, {}, true};
    assets.differences = {{RecipeDifferenceKind::PrefabMapped, "m1", "a", "b", std::nullopt, {}, 1}};
    return assets;
  };

  ASSERT_TRUE(inspect());
  // The sources of the prepared line are offered once each, in their own order.
  EXPECT_EQ(offered, (Names{"s1", "s2", "s3"}));
  EXPECT_EQ(line.recipe_materials.size(), 1U);
  EXPECT_EQ(line.recipe_material_sources, (TextMap{{"m1", "s1"}}));
  EXPECT_EQ(line.selection, resolved);
  EXPECT_EQ(line.recipe_differences.size(), 1U);

  // Materials already recorded are not resolved again; the references are.
  line.selection.reset();
  ASSERT_TRUE(inspect());
  // The selection was cleared before this run, so finding it again shows that the asset references
  // were resolved anew.
  EXPECT_EQ(line.selection, resolved);
  // The second run adds two calls where the first made four: the material choices and their
  // completeness check are skipped once the materials are on the line.
  EXPECT_EQ(recipes->calls(), (Names{"load_recipe_with_origin", "resolve_recipe_material_choices",
                                     "require_all_recipe_materials_resolved", "resolve_recipe_asset_references",
                                     "load_recipe_with_origin", "resolve_recipe_asset_references"}));

  // A confirmed plan keeps its selection, adjustments and differences.
  line.confirmed_digest = std::string(64, 'c');
  // This differs from what the resolver would return, so an overwrite would be noticed.
  line.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {}};
  ASSERT_TRUE(inspect());
  EXPECT_EQ(line.selection, (AssemblySelection{"Assets/Mika/Mika.prefab", {}}));
  // Still six calls: a confirmed line does not even load the Recipe.
  EXPECT_EQ(recipes->calls().size(), 6U);
}

TEST_F(UnityInspectionTest, UnresolvedRecipeMaterialsFailTheInspection) {
  line.recipe_id = "recipe-1";
  recipes->load = [](std::string_view) { return RecipeWithOrigin{}; };
  // One resolution without any content stands for a material the user has yet to choose.
  recipes->resolve_materials = [](const std::vector<RecipeMaterialCandidate>&) {
    return std::vector<RecipeMaterialResolution>{RecipeMaterialResolution{}};
  };
  recipes->require_resolved = [](const std::vector<RecipeMaterialResolution>&) -> kiv::Result<TextMap, AppErrorV1> {
    return kiv::Err(new_yox_production_error("recipe_materials_unresolved", "Choose the Recipe materials."));
  };
  auto refreshed = inspect();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().code, "kiv.yox_production.recipe_materials_unresolved");
  // The open choices are stored before the check refuses them, so they can be seen on the line
  // after the failure.
  EXPECT_EQ(line.recipe_materials.size(), 1U);
  EXPECT_EQ(line.revision, 4U);
}

}  // namespace unity_inspection_test
