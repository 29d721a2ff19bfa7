// The step helpers: the step progress payload, the interrupted-work test,
// upload failure reasons, the adjustments a line gives a Recipe, and the
// run-file name filter.
#include "orchestrator/yox_production/steps/step_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/temp_dir.hpp"

namespace step_helpers_test {

using namespace kiv::orchestrator;

TEST(StepHelpers, ProgressPayload) {
  ProductionStep step{"inspect", "Identify actual Avatar and outfit prefabs", "running", "", std::nullopt,
                      std::nullopt};
  // The run id comes from the argument, since a step does not hold one. State and detail stay out
  // of the payload, while an empty start time is still written as "".
  EXPECT_EQ(kiv::json::write_compact(build_production_step_progress("n3-1", step)),
            R"({"operation":"yox.production","runId":"n3-1","step":"inspect",)"
            R"("name":"Identify actual Avatar and outfit prefabs","startedAt":""})");

  std::vector<ProductionStep> steps = {step};
  // Closing sets both the state and the end time, but only on a last step that is still running. A
  // second close therefore cannot overwrite how the step really ended.
  close_running_last_step(steps, "stopped", "t1");
  EXPECT_EQ(steps[0].state, "stopped");
  EXPECT_EQ(steps[0].ended_at, "t1");
  close_running_last_step(steps, "failed", "t2");  // no longer running: unchanged
  EXPECT_EQ(steps[0].state, "stopped");
  EXPECT_EQ(steps[0].ended_at, "t1");
}

TEST(StepHelpers, InterruptedWork) {
  auto s = [](const char* key, const char* state) { return ProductionStep{key, "n", state, "", std::nullopt, std::nullopt}; };
  struct Case {
    std::string name;
    std::string phase;
    // Whether the line has a snapshot id, which is independent of a "snapshot" step in its
    // history: the sdk fix row has the id without the step and still counts as interrupted.
    bool snapshot;
    std::vector<ProductionStep> steps;
    bool interrupted;
  };
  // True needs the phase "assembling", a snapshot id and steps that show work on the project. A
  // failed assembly right after the snapshot does not count, though a failed optimizer in the same
  // place does.
  const std::vector<Case> cases = {
      {"snapshot then failed assembly", "assembling", true, {s("snapshot", "succeeded"), s("assembly", "failed")}, false},
      {"snapshot then failed optimizer", "assembling", true, {s("snapshot", "succeeded"), s("optimizer", "failed")}, true},
      {"assembly still running", "assembling", true, {s("snapshot", "succeeded"), s("assembly", "running")}, true},
      {"sdk fix still running", "assembling", true, {s("sdk_fix", "running")}, true},
      {"inspect running after a change", "assembling", true, {s("face_tracking", "succeeded"), s("inspect", "running")}, true},
      {"no snapshot", "assembling", false, {s("optimizer", "failed")}, false},
      {"phase ready", "ready", true, {s("snapshot", "succeeded"), s("assembly", "running")}, false},
      {"no steps", "assembling", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun line = production_run_fixtures::new_line();
    line.phase = c.phase;
    if (c.snapshot) line.snapshot_id = "snap-1";
    line.steps = c.steps;
    EXPECT_EQ(line_shows_interrupted_work(line), c.interrupted);
  }
}

TEST(StepHelpers, UploadFailureReasons) {
  // Carries a timeout code but the category Cancelled, to show that the category is looked at
  // before the code.
  AppErrorV1 cancelled_timeout = new_yox_production_error("upload_timeout", "x");
  cancelled_timeout.category = ErrorCategory::Cancelled;
  struct Case {
    AppErrorV1 error;
    std::string reason;
  };
  // Codes are matched whole: upload_timeout gives "timeout", but upload_timeout_x falls through to
  // "unknown". Both open_failed and editor_unavailable give "editor_unavailable".
  const std::vector<Case> cases = {
      {cancelled_timeout, "cancelled"},
      {production_cancelled_error(), "cancelled"},
      {new_yox_production_error("open_failed", "x"), "editor_unavailable"},
      {new_yox_production_error("upload_timeout", "x"), "timeout"},
      {new_yox_production_error("editor_unavailable", "x"), "editor_unavailable"},
      {new_yox_production_error("upload_timeout_x", "x"), "unknown"},
      {new_yox_production_error("store_failed", "x"), "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(upload_failure_reason_for_error(c.error), c.reason) << c.error.code;
}

TEST(StepHelpers, RecipeAdjustmentsOfALine) {
  const std::string hex(64, 'b');
  ProductionRun line = production_run_fixtures::new_line();
  // A new line has nothing to pass on, and the result is then empty rather than a set of empty
  // lists.
  EXPECT_FALSE(collect_line_recipe_adjustments(line, {}));

  // The optimizer flag alone is enough to produce adjustments.
  line.optimizer = OptimizerState{true, std::nullopt, std::nullopt};
  auto optimizer_only = collect_line_recipe_adjustments(line, {});
  ASSERT_TRUE(optimizer_only);
  EXPECT_EQ(*optimizer_only, (RecipeAdjustments{{}, {}, {}, true}));

  line.optimizer = OptimizerState{false, std::nullopt, std::nullopt};
  // One hash has the "sha256:" prefix and the other is bare, as both forms must lead to a material
  // id.
  line.sources = {{"s1", SourceRole::Avatar, "Mika", "Mika", "sha256:" + hex, {}},
                  {"s2", SourceRole::Outfit, "Coat", "Coat", "0f3b", {}}};
  const std::vector<FitObject> objects = {FitObject{"Coat/Hood", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
  // Three kinds of fit: one with objects, one with just the name "Loose", and one whose source
  // "gone" is not on the line.
  line.applied_fits = {{"s1", "fit-1", std::nullopt, objects}, {"s2", std::nullopt, "Loose", {}}, {"gone", {}, {}, {}}};
  line.sdk_fixes_applied = {"Fix Write Defaults"};
  auto all = collect_line_recipe_adjustments(line, {{"Assets/Body.mat", "0.05", "1"}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->lighting, (std::vector<RecipeLighting>{{std::nullopt, "Assets/Body.mat", "0.05", "1"}}));
  EXPECT_EQ(all->sdk_fixes, line.sdk_fixes_applied);
  // The material id is "m-" plus the hash without its prefix, so "0f3b" becomes "m-0f3b". Three
  // applied fits give two here, because the one without a source is dropped; a fit without objects
  // stays, with an empty list.
  EXPECT_EQ(all->fits, (std::vector<RecipeFit>{{"m-" + hex, objects}, {"m-0f3b", {}}}));
  EXPECT_FALSE(all->optimizer);

  // Through the service, the lighting is the analyses' reading.
  auto analyses = std::make_shared<kiv::test::FakeProductionAnalyses>();
  analyses->lighting = {{"Assets/Body.mat", "0.05", "1"}};
  ProductionServiceParts parts;
  parts.analyses = analyses;
  production_service_fixture::ServiceFixture f(parts);
  EXPECT_EQ(collect_line_recipe_adjustments(*f.service, line), all);
  // Without analyses the lighting is empty, and the other adjustments are still returned instead
  // of a failure.
  production_service_fixture::ServiceFixture bare;
  EXPECT_TRUE(collect_line_recipe_adjustments(*bare.service, line)->lighting.empty());

  EXPECT_FALSE(applied_fit_to_recipe_fit(line, {"gone", {}, {}, {}}));
  line.sources[0].sha256 = "sha256";  // too short to carry the prefix
  // The fit names s1, which is sources[0]. Its hash has no colon, so nothing is cut off and the
  // whole text follows "m-".
  EXPECT_EQ(applied_fit_to_recipe_fit(line, line.applied_fits[0])->material_id, "m-sha256");
}

TEST(StepHelpers, RunFileStems) {
  kiv::test_support::TempDir dir;
  // The extension is case-sensitive and only the last one is removed, so "a.b.json" gives "a.b".
  // The lower-case run-1 must come first: where file names ignore case, both writes reach one
  // file, which keeps its first spelling.
  std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"run-1.json", "run-1"}, {"run-1.JSON", std::nullopt}, {"notes.txt", std::nullopt},
      {".json", std::nullopt}, {"a.b.json", "a.b"},
  };
#ifndef _WIN32
  // Windows names files in UTF-16, so only a POSIX name can hold bytes that are not UTF-8.
  names.push_back({"bad\xFF.json", std::nullopt});
#endif
  for (const auto& [name, stem] : names) {
    SCOPED_TRACE(name);
    // The files gather in one folder, so the listing below has to skip the refused names as well.
    kiv::test_support::write_text(dir.path() / name, "x");
    EXPECT_EQ(json_file_stem(dir.path() / name), stem);
  }
  auto stems = list_run_file_stems(dir.path());
  // Directory order is unspecified, so the stems are sorted before the comparison.
  std::sort(stems.begin(), stems.end());
  EXPECT_EQ(stems, (std::vector<std::string>{"a.b", "run-1"}));
  // A missing folder counts as one without runs and is not an error.
  EXPECT_TRUE(list_run_file_stems(dir.path() / "missing").empty());
}

}  // namespace step_helpers_test
