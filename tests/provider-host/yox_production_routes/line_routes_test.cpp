// The line view and the list and get routes: the view's key order, a line
// whose work was interrupted by a restart, the fit changes of a line and the
// answers on empty data.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "provider-host/yox_production_routes/line_view.hpp"
#include "routes_fixture.hpp"

namespace line_routes_test {

using routes_fixture::envelope_detail;
using routes_fixture::Gate;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
using production_run_fixtures::fit_object;
namespace ko = kiv::orchestrator;
namespace kp = kiv::provider_host;

// The keys come out in the object's own iteration order, so comparing two of these vectors checks
// the order of the keys as well as which keys are there.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Reads the whole file through its stream buffer, line ends included. A path that cannot be opened
// gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The full line's 36 keys in view order. Two tests use it: one compares it as it stands, the other
// derives the "get" answer from it. That second use needs "fitChanges" to be present and "result"
// to stay last.
const std::vector<std::string> kWorkedOrder = {
    "schemaVersion", "createdAt", "completedAt", "revision", "runId", "phase", "taskId", "editor",
    "projectRoot", "choices", "sources", "prefabs", "projectFingerprint", "unityFingerprint", "steps",
    "selection", "confirmedDigest", "snapshotId", "snapshotSelection", "optimizer", "editorClose",
    "ftPrePatchSnapshot", "revisions", "sdkFixesApplied", "recipeAdjustments", "fitChanges", "recovery", "error",
    "recipeId", "packagePins", "recipeSourceHashes", "recipeMaterials", "materialChoices",
    "recipeMaterialSources", "recipeDifferences", "result"};

// Calls the view function directly, without store or lane, so the order checked here is the view's
// own, before the get route adds or moves keys.
TEST(LineView, KeepsTheWorkedKeyOrder) {
  const Value view = kp::production_line_view(production_run_fixtures::full_line());
  EXPECT_EQ(keys_of(view), kWorkedOrder);
  // The nested objects have a fixed order too. The first source and the first revision stand for
  // their lists.
  EXPECT_EQ(keys_of(view["sources"][0]), (std::vector<std::string>{"sourceId", "role", "name", "itemName", "sha256"}));
  EXPECT_EQ(keys_of(view["revisions"][0]),
            (std::vector<std::string>{"id", "before", "takenAt", "editedInUnity", "summary"}));
}

TEST(LineRoutes, GetAddsFitChangesDurationsAndProgress) {
  RoutesFixture fixture;
  ko::ProductionRun line = production_run_fixtures::full_line();
  // The project root has to be the run's folder below the projects folder. A line bound to another
  // place is refused with "run_invalid" when it is read, as the last test of this file shows.
  line.project_root = (fixture.service().projects_folder() / line.run_id).string();
  fixture.save(line);

  const Value answer = fixture.query("get", Value::parse(R"({"runId":"n3-0001"})"));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Value& view = answer["value"];
  // "fitChanges" leaves the view by swap removal ("result" takes its place)
  // and comes back at the end in its presented form.
  std::vector<std::string> expected = kWorkedOrder;
  // Mirrors the swap removal in two steps: the last key is dropped here, then its name is written
  // over "fitChanges". The order then reads "recipeAdjustments", "result", "recovery" and so on,
  // 35 keys, and the three keys pushed below make 38.
  expected.pop_back();
  *std::find(expected.begin(), expected.end(), "fitChanges") = "result";
  for (const char* key : {"fitChanges", "usualDurations", "progress"}) expected.push_back(key);
  EXPECT_EQ(keys_of(view), expected);
  // The digest is computed with the same function the product code offers, so this pins its inputs
  // (run ID, source ID and that source's changes) and not a literal hash value.
  const ko::GarmentFitChanges changes{"s2", {}, {"Coat/Hood"}};
  Value entry = Value::object();
  entry["sourceId"] = "s2";
  entry["moved"] = Value::array();
  entry["missing"] = Value::array({"Coat/Hood"});
  entry["changesDigest"] = ko::fit_changes_digest("n3-0001", "s2", changes);
  EXPECT_EQ(view["fitChanges"], Value::array({entry}));
  EXPECT_EQ(view["usualDurations"], Value::parse(R"({"materials":60})"));
  EXPECT_TRUE(view["progress"].is_null());
  // With no saved fit to offer the key is left out, not sent as an empty array.
  EXPECT_FALSE(view.contains("availableFits"));
}

// The stored line and the editor's report disagree on purpose: the line has "Sleeve" at 9 and
// nothing missing, the report has "Sleeve" at 2 and "Hood" missing. What the view shows therefore
// tells which of the two was used.
TEST(LineRoutes, GetShowsTheEditorsNewerReportAndMatchingSavedFits) {
  RoutesFixture fixture;
  ko::ProductionRun line = fixture.line("r1");
  line.phase = "succeeded";
  production_run_fixtures::wear_coat_on_mika(line);
  line.fit_changes = {{"s2", {fit_object("Sleeve", 9)}, {}}};
  fixture.save(line);
  const ko::FitChangesFile report{
      "0.1", "r1", "2026-01-02T03:04:05.0000001Z", {{"s2", {fit_object("Sleeve", 2)}, {"Hood"}}}};
  // The report is written below the line's own project root, so the folder must be known from the
  // saved line before the view can pick the report up.
  ASSERT_TRUE(ko::write_fit_changes_file(std::filesystem::path(line.project_root) / ".kiv/bridge/yox-fit-changes.json",
                                         report));
  const ko::StoredFit fit{"0.1", "fit-coat", "Loose", "c", "c", {"bb", "Assets/Coat/Coat.prefab", "Coat Item"},
                          {"aa", "Assets/Mika/Mika.prefab", "Mika"}, {fit_object("", 3)}};
  ASSERT_TRUE(ko::write_saved_fit(fixture.service().data_folder(), fit));

  const Value view = fixture.query("get", Value::parse(R"({"runId":"r1"})"))["value"];
  ASSERT_EQ(view["fitChanges"].size(), 1u);
  EXPECT_EQ(view["fitChanges"][0]["missing"], Value::array({"Hood"}));
  // The digest is taken over the report's changes, not the stored ones. A view that showed the
  // report but hashed the line's "Sleeve" at 9 would fail here.
  EXPECT_EQ(view["fitChanges"][0]["changesDigest"],
            ko::fit_changes_digest("r1", "s2", report.fit_changes[0]));
  EXPECT_EQ(view["availableFits"], Value::parse(R"([{"sourceId":"s2","fitId":"fit-coat","name":"Loose"}])"));
  const std::vector<std::string> keys = keys_of(view);
  // Only the last four keys matter here: "availableFits" goes between "fitChanges" and
  // "usualDurations". The subtraction needs a view of at least four keys.
  const std::vector<std::string> tail(keys.end() - 4, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"fitChanges", "availableFits", "usualDurations", "progress"}));
}

TEST(LineRoutes, ALineWithoutFitChangesHasNoFitChangesKey) {
  RoutesFixture fixture;
  fixture.save(fixture.line("r1"));
  const Value view = fixture.query("get", Value::parse(R"({"runId":"r1"})"))["value"];
  EXPECT_FALSE(view.contains("fitChanges"));
  // Unlike "fitChanges", the durations stay in the answer when there is nothing to tell, as an
  // empty object.
  EXPECT_EQ(view["usualDurations"], Value::object());
  EXPECT_TRUE(view["progress"].is_null());
}

TEST(LineRoutes, WorkInterruptedByARestartIsShownInspectRequired) {
  RoutesFixture fixture;
  ko::ProductionRun line = fixture.line("r1");
  line.phase = "assembling";
  // The step's start is what the elapsed time below is counted from: with 22:13:00 as the start,
  // 20 seconds put the fixture's clock at 22:13:20.
  line.steps = {{"assemble", "Assemble the Avatar", "running", "", "2023-11-14T22:13:00.000Z", std::nullopt}};
  Gate gate;
  // The task waits at the gate, so it is still unfinished for both queries. Its ID goes into the
  // line before the line is saved, which ties the stored line to this task.
  line.task_id = fixture.submit(gate, "r1", "yox.production.assemble");
  fixture.save(line);
  // Waits until the task is running and none is queued. Without this the first query could come
  // before the work has started.
  ASSERT_TRUE(fixture.lane_reaches(1, 0));

  // While its task runs the line shows its work and its progress.
  Value view = fixture.query("get", Value::parse(R"({"runId":"r1"})"))["value"];
  EXPECT_EQ(view["phase"], "assembling");
  EXPECT_EQ(view["steps"][0]["state"], "running");
  EXPECT_EQ(view["progress"]["elapsedSeconds"], 20);

  // Taken before the reopening, to be compared after both queries: the "inspect_required" phase is
  // worked out for the answer and must not be written back to the stored line.
  const std::string stored = read_text(fixture.service().runs_folder() / "r1.json");
  fixture.reopen();  // a new process: the runtime knows the task only as left over
  view = fixture.query("get", Value::parse(R"({"runId":"r1"})"))["value"];
  EXPECT_EQ(view["phase"], "inspect_required");
  EXPECT_EQ(view["steps"][0]["state"], "interrupted");
  EXPECT_TRUE(view["progress"].is_null());
  const Value listed = fixture.query("list", Value::object())["value"];
  EXPECT_EQ(listed["runs"][0]["phase"], "inspect_required");
  EXPECT_EQ(read_text(fixture.service().runs_folder() / "r1.json"), stored);
  // Lets the held task end before the fixture is torn down.
  gate.open();
}

// Phase and last step are judged separately when the lane has no work for the line. A work phase
// such as "preparing" or "restoring" turns into "inspect_required" and a running step into
// "interrupted", so the second case keeps "succeeded" as its phase while its step changes.
TEST(LineRoutes, LiveStateCompletion) {
  RoutesFixture fixture;
  struct Case {
    const char* name;
    std::string phase;
    std::string last_step;
    std::string shown_phase;
    std::string shown_step;
  };
  const std::vector<Case> cases = {
      {"work phase, step running", "preparing", "running", "inspect_required", "interrupted"},
      {"other phase, step running", "succeeded", "running", "succeeded", "interrupted"},
      {"work phase, step ended", "restoring", "succeeded", "inspect_required", "succeeded"},
      {"no work", "succeeded", "succeeded", "succeeded", "succeeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ko::ProductionRun line = fixture.line("r1");
    line.phase = c.phase;
    line.steps = {{"inspect", "Inspect", c.last_step, "", "2023-11-14T22:13:00.000Z", std::nullopt}};
    fixture.save(line);
    const ko::ProductionRun shown = kp::annotate_line_with_live_state(line, fixture.lanes());
    EXPECT_EQ(shown.phase, c.shown_phase);
    EXPECT_EQ(shown.steps.back().state, c.shown_step);
  }
  // Admitted or queued work keeps the line as it is.
  ko::ProductionRun line = fixture.line("r2");
  line.phase = "preparing";
  fixture.save(line);
  // No task is submitted, only an admission held across the check. That alone keeps "preparing",
  // which the first case above turns into "inspect_required".
  auto admission = fixture.lanes().admit_unity_work_run("r2");
  EXPECT_EQ(kp::annotate_line_with_live_state(line, fixture.lanes()).phase, "preparing");
}

TEST(LineRoutes, ListOnEmptyDataAnswersTheEmptyObject) {
  RoutesFixture fixture;
  const Value answer = fixture.query("list", Value::object());
  // The whole answer is compared, so the lists must be present as empty arrays and an added key
  // would fail the test.
  EXPECT_EQ(answer["value"], Value::parse(R"({"schemaVersion":"0.1","sources":[],"editors":[],"runs":[],
    "busy":false,"capacity":1,"running":[],"queued":[]})"));
}

TEST(LineRoutes, ListShowsLinesSourcesEditorsAndTheLane) {
  RoutesFixture fixture;
  ko::ProductionRun first = fixture.line("r1");
  // Four sources, one more than a row shows: the expected row for "r1" stops at "Item C".
  first.sources = {{"s1", ko::SourceRole::Avatar, "a", "Item A", "00", {}},
                   {"s2", ko::SourceRole::Outfit, "b", "Item B", "00", {}},
                   {"s3", ko::SourceRole::Outfit, "c", "Item C", "00", {}},
                   {"s4", ko::SourceRole::Outfit, "d", "Item D", "00", {}}};
  first.recipe_id = "recipe-gone";
  fixture.save(first);
  ko::ProductionRun second = fixture.line("r2");
  second.phase = "succeeded";
  fixture.save(second);
  // The folder goes after the line is saved, so the record is intact and only the project is lost.
  // Its row gets "projectGone", while the row of "r1" has no such key at all.
  std::filesystem::remove_all(second.project_root);
  ko::ProductionSource source;
  source.source_id = "s9";
  source.item_id = "i9";
  source.item_name = "Item 9";
  source.name = "nine.unitypackage";
  source.path = "/library/nine.unitypackage";
  fixture.adapter->local_inputs.push(std::vector<ko::ProductionSource>{source});
  fixture.adapter->editors.push(std::vector<ko::ProductionEditor>{{"/opt/Unity", "2022.3.22f1"}});
  Gate gate;
  // Submitted after "r1" was saved, so the stored line does not hold this task ID. The row still
  // says "preparing", because the lane has work under the same run ID.
  const std::string task = fixture.submit(gate, "r1", "yox.production.reinspect");
  ASSERT_TRUE(fixture.lane_reaches(1, 0));

  const Value value = fixture.query("list", Value::object())["value"];
  // The source's path is set above but does not appear in the answer.
  EXPECT_EQ(value["sources"], Value::parse(R"([{"sourceId":"s9","itemId":"i9","itemName":"Item 9",
    "name":"nine.unitypackage","productIds":[]}])"));
  EXPECT_EQ(value["editors"], Value::parse(R"([{"path":"/opt/Unity","version":"2022.3.22f1"}])"));
  EXPECT_EQ(value["runs"], Value::parse(R"([{"runId":"r2","phase":"succeeded","sourceNames":[],"projectGone":true},
    {"runId":"r1","phase":"preparing","sourceNames":["Item A","Item B","Item C"]}])"));
  EXPECT_EQ(value["busy"], true);
  Value running = Value::object();
  running["taskId"] = task;
  running["runId"] = "r1";
  running["operation"] = "yox.production.reinspect";
  EXPECT_EQ(value["running"], Value::array({running}));
  gate.open();
}

TEST(LineRoutes, GetAndListPassStoreErrorsOn) {
  RoutesFixture fixture;
  const Value missing = fixture.query("get", Value::parse(R"({"runId":"r404"})"));
  EXPECT_EQ(missing["error"]["code"], "kiv.yox_production.run_not_found");
  ko::ProductionRun moved = fixture.line("r1");
  // One line with a changed binding fails the whole list. It is not skipped, and its reason
  // reaches the caller in the detail.
  moved.project_root = "/elsewhere/r1";
  fixture.save(moved);
  const Value listed = fixture.query("list", Value::object());
  EXPECT_EQ(listed["error"]["code"], "kiv.yox_production.run_invalid");
  EXPECT_EQ(envelope_detail(listed), "Run project binding changed.");
}

}  // namespace line_routes_test
