// The prepare and reinspect jobs: their steps in order, the Recipe input,
// dependency and selection checks, cancelled against stopped lines, and the
// phase a reinspection leaves.
#include "orchestrator/yox_production/jobs/prepare_jobs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "production_job_fixture.hpp"

namespace prepare_jobs_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_job_fixture::coat_outfit;
using production_job_fixture::prepared_line;
using production_job_fixture::step_keys_and_states;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

// The constructor stores a line under this id, and the jobs find it again by the id alone.
constexpr const char* kRun = "n3-prep";

// Only the result differs between cases. The new fingerprint and the editor version are fixed, so
// a failure can be traced to the facts or package versions passed in.
WorkProjectInspection inspection_with(Value result) {
  WorkProjectInspection record;
  record.project_fingerprint = "unity:new";
  record.editor_version = "2022.3.22f1";
  record.result = std::move(result);
  return record;
}

// Starts each test with a stored line in the phase "preparing". The fake host answers from queues:
// a test pushes the results or errors it wants before it runs a job, and host->calls() then shows
// how far the job got.
class PrepareJobsTest : public production_job_fixture::ProductionJobTest {
 protected:
  PrepareJobsTest() {
    ProductionRun line = f.line(kRun);
    line.phase = "preparing";
    store(line);
    // Takes the sources of a finished preparation as the material the fake host will report. The
    // stored line itself does not get them until an import runs.
    imported = prepared_line(f.line(kRun)).sources;
  }

  // A Recipe line: pins, recorded input digests and a recipe id.
  void make_recipe_line(TextMap hashes, TextMap pins) {
    // Edits the stored line instead of a fresh one, so it can only be called once the constructor
    // has stored it.
    ProductionRun line = stored(kRun);
    line.recipe_id = "recipe-1";
    line.recipe_source_hashes = std::move(hashes);
    line.package_pins = std::move(pins);
    line.confirmed_digest = std::string(64, 'c');  // no Recipe refresh in these tests
    store(line);
  }

  // Both jobs run under the fixture's one task, so a cancellation of that task reaches whichever
  // job is started next.
  kiv::Result<void, AppErrorV1> prepare() { return run_prepare_job(service(), kRun, task()); }
  kiv::Result<void, AppErrorV1> reinspect() { return run_reinspect_job(service(), kRun, task()); }

  std::vector<PreparedSource> imported;
};

TEST_F(PrepareJobsTest, PlainLineIsPreparedAndReady) {
  // Only the import result is queued. The project and the inspection fall back to what the fake
  // host answers by default.
  host->imported.push(imported);
  ASSERT_TRUE(prepare());
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "ready");
  // The job writes its own task id on the line, which ties the stored run to the task that
  // prepared it.
  EXPECT_EQ(line.task_id, task().task_id);
  EXPECT_EQ(step_keys_and_states(line), (Names{"project:succeeded", "materials:succeeded", "inspect:succeeded"}));
  EXPECT_EQ(line.steps[2].name, "Identify actual Avatar and outfit prefabs");
  EXPECT_EQ(line.sources, imported);
  EXPECT_EQ(line.revision, 1U);
  // Four host calls but three steps: the fingerprint is taken after the inspection without a step
  // of its own.
  EXPECT_EQ(host->calls(), (Names{"prepare_work_project", "import_selected_materials", "inspect_work_project",
                                  "fingerprint_work_project"}));
}

TEST_F(PrepareJobsTest, MissingLineRecordsNothing) {
  auto missing = run_prepare_job(service(), "n3-none", task());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.run_not_found");
  // The line is looked up before the host is asked for anything, so an unknown run cannot leave a
  // project behind.
  EXPECT_TRUE(host->calls().empty());
}

TEST_F(PrepareJobsTest, RecipeInputsMatchWithOrWithoutPrefix) {
  // One imported digest carries the "sha256:" prefix and the other does not, while both recorded
  // ones are bare. The comparison must ignore the prefix.
  imported[0].sha256 = "sha256:" + std::string(64, 'a');
  imported[1].sha256 = std::string(64, 'b');
  make_recipe_line({{"s1", std::string(64, 'a')}, {"s2", std::string(64, 'b')}}, {});
  host->imported.push(imported);
  ASSERT_TRUE(prepare());
  EXPECT_EQ(stored(kRun).phase, "ready");
}

TEST_F(PrepareJobsTest, ChangedRecipeInputFailsAndKeepsTheImportedSources) {
  imported[0].sha256 = std::string(64, 'a');
  // s1 still matches, but s2 is imported with e's where b's were recorded. One changed input is
  // enough to fail the whole preparation.
  imported[1].sha256 = std::string(64, 'e');
  make_recipe_line({{"s1", std::string(64, 'a')}, {"s2", std::string(64, 'b')}}, {});
  host->imported.push(imported);
  auto failed = prepare();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.recipe_material_changed");
  EXPECT_EQ(detail_of(failed.error()),
            "A resolved Recipe input changed before import. Restore the required original and retry.");
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  // The imported sources are kept although the check on them failed, so they are stored before the
  // job ends. The materials step is the one marked failed, and the inspection is not started.
  EXPECT_EQ(line.sources, imported);
  EXPECT_EQ(step_keys_and_states(line), (Names{"project:succeeded", "materials:failed"}));

  // An import that produced nothing fails the same way.
  host->imported.push(std::vector<PreparedSource>{});
  // The recorded ids s1 and s2 have no imported source to compare with, which counts as a change
  // and not as a match. It also shows that a failed line can be prepared again.
  EXPECT_EQ(prepare().error().code, "kiv.yox_production.recipe_material_changed");
}

// The pins are compared with the package versions the inspection reports, so the import and the
// inspection have to come first.
TEST_F(PrepareJobsTest, DependencyMismatchAfterReady) {
  struct Case {
    const char* name;
    const char* result;
  };
  // The four cases must give one and the same error. A version that is missing or not text counts
  // as a mismatch, and the message names the pinned version rather than the one found.
  const std::vector<Case> cases = {
      {"number instead of text", R"({"packageVersions":{"com.vrchat.avatars":3.7}})"},
      {"other version", R"({"packageVersions":{"com.vrchat.avatars":"3.6.0"}})"},
      {"missing entry", R"({"packageVersions":{}})"},
      {"no versions", R"({"facts":{}})"},
  };
  // No input digests are recorded, so the import check has nothing to refuse and only the pin can
  // fail. The line is set up once; each round runs the job again on the line the last round left.
  make_recipe_line({}, {{"com.vrchat.avatars", "3.7.0"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->imported.push(imported);
    host->inspections.push(inspection_with(Value::parse(c.result)));
    auto failed = prepare();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "kiv.yox_production.recipe_dependency_mismatch");
    EXPECT_EQ(detail_of(failed.error()), "Recipe requires com.vrchat.avatars 3.7.0; the prepared dependency differs.");
    EXPECT_EQ(stored(kRun).phase, "failed");
  }
  // The same line becomes ready after four failures, so an earlier mismatch is not held against a
  // later attempt.
  host->imported.push(imported);
  host->inspections.push(inspection_with(Value::parse(R"({"packageVersions":{"com.vrchat.avatars":"3.7.0"}})")));
  ASSERT_TRUE(prepare());
  EXPECT_EQ(stored(kRun).phase, "ready");
}

TEST_F(PrepareJobsTest, RecipeSelectionMustMatchTheInspection) {
  make_recipe_line({}, {});
  ProductionRun line = stored(kRun);
  // A Recipe line brings its selection with it before anything has been inspected, so the job must
  // compare it with what the inspection observed.
  line.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat_outfit()}};
  store(line);
  host->imported.push(imported);
  // The 7 cannot be read as a selection. The job then fails and asks for an inspection; it does
  // not treat the recorded selection as confirmed.
  host->inspections.push(inspection_with(Value::parse(R"({"facts":{"observedSelection":7}})")));
  auto failed = prepare();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.inspect_required");
  EXPECT_EQ(stored(kRun).phase, "failed");
  EXPECT_EQ(stored(kRun).steps.back().state, "failed");
}

TEST_F(PrepareJobsTest, CancelledBeforeImportAndStoppedAfter) {
  // The adapter noticed the cancellation while creating the project.
  host->prepared.push_error(production_cancelled_error());
  auto cancelled = prepare();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "kiv.task.cancelled");
  // No source had been imported, so the line ends "cancelled". Once sources are on the line, the
  // same error leaves it "stopped".
  EXPECT_EQ(stored(kRun).phase, "cancelled");
  // A cancelled line has no finished preparation to inspect again, so the reinspection is refused.
  EXPECT_EQ(reinspect().error().code, "kiv.yox_production.prepare_incomplete");

  // Unity noticed it during the inspection: the sources were imported.
  host->imported.push(imported);
  // The import before this succeeds, so there is work worth keeping when the cancellation arrives.
  host->inspections.push_error(production_cancelled_error());
  ASSERT_FALSE(prepare());
  EXPECT_EQ(stored(kRun).phase, "stopped");
  EXPECT_EQ(stored(kRun).sources, imported);

  // A task already cancelled opens no step at all.
  cancel_task();
  ASSERT_FALSE(prepare());
  // The sources from the previous run are still on the line, so even a run that did nothing ends
  // "stopped" and not "cancelled".
  EXPECT_EQ(stored(kRun).phase, "stopped");
  // One call from the first run, three from the second (project, import, inspection), and none
  // from the refused reinspection or the last run.
  EXPECT_EQ(host->calls().size(), 4U);
}

TEST_F(PrepareJobsTest, ReinspectRefusesUnpreparedLinesUntouched) {
  // The whole stored text is compared, so a refusal may not change as much as the phase or a step.
  const std::string before = stored_text(kRun);
  auto refused = reinspect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.prepare_incomplete");
  EXPECT_EQ(detail_of(refused.error()),
            "Preparation did not finish. Start a new preparation with the retained selections.");
  EXPECT_EQ(stored_text(kRun), before);
  EXPECT_TRUE(host->calls().empty());
}

TEST_F(PrepareJobsTest, ReinspectEndsSucceededOrReady) {
  const AssemblySelection recorded{"Assets/Mika/Mika.prefab", {coat_outfit()}};
  // Starts from a line that had been assembled, with a recorded selection, a confirmed digest and
  // an old error, to show which of these a reinspection clears.
  ProductionRun line = prepared_line(f.line(kRun));
  line.phase = "succeeded";
  line.error = "an earlier failure";
  line.selection = recorded;
  line.confirmed_digest = std::string(64, 'c');
  line.completed_at = "2026-03-01T11:00:00.000Z";
  store(line);

  // The observed selection equals the recorded one, so the assembled result still stands and the
  // line returns to "succeeded".
  Value same = Value::object();
  same["facts"]["observedSelection"] = kiv::json::to_value(recorded);
  host->inspections.push(inspection_with(same));
  ASSERT_TRUE(reinspect());
  ProductionRun after = stored(kRun);
  EXPECT_EQ(after.phase, "succeeded");
  // The confirmation and the old error are dropped even though nothing in the selection changed.
  EXPECT_FALSE(after.confirmed_digest);
  EXPECT_FALSE(after.error);
  EXPECT_EQ(step_keys_and_states(after), (Names{"reinspect:succeeded"}));

  // Same Avatar, but the coat is no longer there. The result does not match the recorded selection
  // any more, so the line goes back to "ready".
  Value lost = Value::object();
  lost["facts"]["observedSelection"] = kiv::json::to_value(AssemblySelection{"Assets/Mika/Mika.prefab", {}});
  host->inspections.push(inspection_with(lost));
  ASSERT_TRUE(reinspect());
  EXPECT_EQ(stored(kRun).phase, "ready");

  // An ordinary host error ends in "failed"; "stopped" and "cancelled" are kept for cancellations.
  host->inspections.push_error(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  ASSERT_FALSE(reinspect());
  EXPECT_EQ(stored(kRun).phase, "failed");
}

}  // namespace prepare_jobs_test
