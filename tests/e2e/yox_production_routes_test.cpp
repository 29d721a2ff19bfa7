// The production line routes through the built binary, over a data root
// with an empty library: list, get, capacity across a restart, a line that
// an earlier process left in the middle of Unity work, the router's common
// checks on the wire, the restore, outfit-removal and creator-patch reviews
// and commands, the texture-memory and lighting reviews of a measured line
// with the texture import, lighting, optimizer and SDK fix jobs, and the
// saved-Recipe queries and commands that need the Recipe services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/outfit_removal_fixtures.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace yox_production_routes_test {

namespace fs = std::filesystem;
namespace db_fixture = kiv::zov_store::library_db_fixture;
namespace ko = kiv::orchestrator;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// Drives the production line routes of the provider process over state that is written to disk
// beforehand. ProductionMachine supplies the folders and environment, and the line builders below
// extend one another: new_line gives a bare line, finished_line adds a selection, inspection facts
// and a project, and measured_line adds measurements. Lines are saved with write_line before the
// provider starts. Queries are answered directly, whereas a job's outcome is read from its
// "task.completed" event through completed_task. Commands that follow a review send back the
// plan's digest, and the tests then check that a failed job left the line and its project
// restored.
struct ProductionMachine {
  kiv::test_support::TempDir dir;
  fs::path data_root = dir.path() / "data";
  // This folder lies beside the task database, not inside the data root, and no variable in
  // environment() names it. The tests write lines here for the provider to find and read its
  // settings and prune log from here, so the path must agree with the one the provider uses.
  fs::path production = dir.path() / "yox-production";

  // The library database is what makes the family available; the test without it gets
  // kiv.yox_production.unavailable.
  ProductionMachine() {
    fs::create_directories(data_root);
    db_fixture::create_library_database(data_root / "library.sqlite3", db_fixture::Flavour::Typed);
  }
  // The editors root names a folder that nothing here creates. The job tests build on this: their
  // Editor runs end with editor_unavailable, so no Unity is started.
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string(),
            "KIV_UNITY_EDITORS_ROOT=" + root + "/editors"};
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }

  // Writes the line `run_id` as an earlier process left it: in the middle of
  // an assembly whose task the new process does not run.
  std::string write_interrupted_line(const std::string& run_id) const {
    // The phase, the task id and the running step together describe work in progress, while the
    // new process has no such task.
    ko::ProductionRun line = new_line(run_id, "assembling");
    line.task_id = "task-left-over";
    line.steps = {{"assemble", "Assemble the Avatar", "running", "", "2026-03-01T10:01:00.000Z", std::nullopt}};
    return write_line(line);
  }
  // Only fills in the structure; nothing reaches the disk until write_line. The project
  // fingerprint stays unset, which the Recipe test later meets as project_drift.
  ko::ProductionRun new_line(const std::string& run_id, const std::string& phase) const {
    ko::ProductionRun line;
    line.schema_version = "0.1";
    line.created_at = "2026-03-01T10:00:00.000Z";
    line.run_id = run_id;
    line.phase = phase;
    line.editor = {"/opt/Unity/Editor/Unity", "2022.3.22f1"};
    line.project_root = (production / "projects" / run_id).string();
    return line;
  }
  // Creates the project folder and the runs folder, then stores the document as runs/<run
  // id>.json. The exact text is returned so that a test can check later that the file was not
  // rewritten. The stream is a temporary, so the file is closed before the function returns.
  std::string write_line(const ko::ProductionRun& line) const {
    const std::string& run_id = line.run_id;
    fs::create_directories(line.project_root);
    fs::create_directories(production / "runs");
    const std::string text = ko::encode_run_document(line);
    std::ofstream(production / "runs" / (run_id + ".json"), std::ios::binary) << text;
    return text;
  }
};

// Continues an open request object, hence the leading comma: "query" and "{}" give
// ,"kind":"query","params":{}. The params must already be valid JSON text, since they are inserted
// as they are.
std::string with(const std::string& kind, const std::string& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + params;
}

// Fills the planDigest field of commands that are sent without a reviewed plan. It has 64
// characters.
const std::string kZeroDigest(64, '0');

// Submits the Unity-work command and answers its "task.completed" event
// (null when the command was refused: then the refusal's dump is added as
// a failure).
Value completed_task(EnvironmentProvider& provider, const std::string& id, const std::string& method,
                     const std::string& params) {
  const Value accepted = provider.call(id, method, with("command", params));
  // ADD_FAILURE is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one. The caller goes on with a null value, and its own checks fail as
  // well.
  if (accepted["ok"] != true) {
    ADD_FAILURE() << method << ": " << accepted.dump();
    return Value();
  }
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  for (const Value& event : provider.events_until("task.completed", task_id)) {
    // Both the task id and the kind are compared, so an event of another task is never taken for
    // this one's end.
    if (event["taskId"] == task_id && event["kind"] == "task.completed") return event;
  }
  ADD_FAILURE() << method << ": no task.completed";
  return Value();
}

// An answer without an error code gives its whole dump instead, so a failed comparison prints what
// the provider really said.
std::string error_code(const Value& answer) {
  return answer.contains("error") && answer["error"].contains("code") ? answer["error"]["code"].get<std::string>()
                                                                       : answer.dump();
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// catches a missing file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(YoxProductionRoutes, ListGetAndCapacityThroughTheBinary) {
  ProductionMachine machine;
  {
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const Value listed = provider.call("l1", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
    // Both sides are parsed values, so the line break and spaces inside the literal do not matter.
    // The capacity is 1 before anything has set it.
    EXPECT_EQ(listed["value"], Value::parse(R"({"schemaVersion":"0.1","sources":[],"editors":[],"runs":[],
      "busy":false,"capacity":1,"running":[],"queued":[]})")) << listed.dump();
    const Value missing = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"r1"})"));
    EXPECT_EQ(missing["error"]["code"], "kiv.yox_production.run_not_found");
    const Value set = provider.call("c1", "yox.production.setCapacity", with("command", R"({"schemaVersion":"0.1","capacity":2})"));
    EXPECT_EQ(set["value"], Value::parse(R"({"schemaVersion":"0.1","capacity":2})"));
    // The number equals 2 but is written as a floating-point value, and that alone gets it
    // refused: the check looks at the type as well as the range.
    const Value refused = provider.call("c2", "yox.production.setCapacity", with("command", R"({"schemaVersion":"0.1","capacity":2.0})"));
    EXPECT_EQ(refused["error"]["params"]["detail"], "Capacity must be 1, 2 or 3.");
    provider.finish();
  }
  // The first provider has finished by now, so the value read here is what it left on disk, and
  // the second process can know of it only from there.
  EXPECT_EQ(Value::parse(read_text(machine.production / "settings.json"))["capacity"], 2);
  EnvironmentProvider restarted(machine.tasks(), machine.environment());
  const Value listed = restarted.call("l2", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
  EXPECT_EQ(listed["value"]["capacity"], 2);
  restarted.finish();
}

TEST(YoxProductionRoutes, ALineLeftInUnityWorkIsShownInspectRequired) {
  ProductionMachine machine;
  const std::string stored = machine.write_interrupted_line("n3-left");
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value got = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"n3-left"})"));
  ASSERT_EQ(got["ok"], true) << got.dump();
  // The stored phase is "assembling" and the stored step "running"; the answer shows
  // "inspect_required" and "interrupted" instead.
  EXPECT_EQ(got["value"]["phase"], "inspect_required");
  EXPECT_EQ(got["value"]["steps"][0]["state"], "interrupted");
  EXPECT_TRUE(got["value"]["progress"].is_null());
  EXPECT_EQ(got["value"]["usualDurations"], Value::object());
  const Value listed = provider.call("l1", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
  // The list shows the same changed phase as the single line. The names are empty because the line
  // was written without sources.
  EXPECT_EQ(listed["value"]["runs"], Value::parse(R"([{"runId":"n3-left","phase":"inspect_required","sourceNames":[]}])"));
  provider.finish();
  // The file is still byte for byte what was written, so the interrupted state belongs to the
  // answers and reading a line does not save it.
  EXPECT_EQ(read_text(machine.production / "runs" / "n3-left.json"), stored);
}

TEST(YoxProductionRoutes, CommonChecksOnTheWire) {
  ProductionMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // The same unknown method is sent twice. As a query it fails on its kind, and as a command it
  // gets past that check and fails as an unknown method, which shows the order of the two checks.
  const Value kind = provider.call("k1", "yox.production.nothing", with("query", "{}"));
  EXPECT_EQ(kind["error"]["params"]["detail"], "Production method kind does not match its operation.");
  const Value unknown = provider.call("k2", "yox.production.nothing", with("command", "{}"));
  EXPECT_EQ(unknown["error"]["code"], "kiv.yox_production.method_invalid");
  EXPECT_EQ(unknown["error"]["correlationId"], "corr-k2");
  EXPECT_EQ(unknown["error"]["recoverable"], true);
  EXPECT_EQ(unknown["error"]["retryable"], false);
  // Both required keys are present and valid, so the additional "x" is the sole reason for the
  // refusal.
  const Value extra = provider.call("k3", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"r","x":1})"));
  EXPECT_EQ(extra["error"]["params"]["detail"], "Unknown keys or unsupported production version.");
  provider.finish();
}

TEST(YoxProductionRoutes, WithoutTheLibraryTheFamilyIsUnavailable) {
  kiv::test_support::TempDir dir;
  const std::string root = dir.path().string();
  // The data root exists but holds no library database, which is the one thing missing compared
  // with ProductionMachine.
  fs::create_directories(dir.path() / "data");
  EnvironmentProvider provider(dir.path() / "tasks.db",
                               {"HOME=" + root, "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + root + "/data"});
  const Value answer = provider.call("u1", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
  EXPECT_EQ(answer["error"]["code"], "kiv.yox_production.unavailable");
  EXPECT_EQ(answer["error"]["category"], "unavailable");
  provider.finish();
}

TEST(YoxProductionRoutes, SdkFixIsCheckedOnTheWireAndRunByTheProductionJob) {
  ProductionMachine machine;
  machine.write_line(machine.new_line("n3-fix", "preparing"));
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  std::string seventeen = "[";
  // Builds ["fix 0","fix 1", up to "fix 16"], with a comma before every item but the first. That
  // makes 17 names, one more than the sixteen allowed.
  for (int i = 0; i < 17; ++i) seventeen += (i == 0 ? "\"fix " : ",\"fix ") + std::to_string(i) + "\"";
  seventeen += "]";
  // Too many names are refused in the answer, before a task exists. The valid request after it is
  // accepted, and its refusal comes from the job.
  const Value refused = provider.call(
      "s1", "yox.production.sdkFix", with("command", R"({"schemaVersion":"0.1","runId":"n3-fix","fixes":)" + seventeen + "}"));
  EXPECT_EQ(refused["error"]["params"]["detail"], "Name between one and sixteen SDK items to fix.");

  const Value accepted = provider.call(
      "s2", "yox.production.sdkFix", with("command", R"({"schemaVersion":"0.1","runId":"n3-fix","fixes":["Fix it"]})"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(accepted["value"]["operation"], "yox.production.sdkFix");
  EXPECT_EQ(accepted["value"]["runId"], "n3-fix");
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  // Stays null if no matching event arrives, and the state check below then fails.
  Value completed;
  for (const Value& event : provider.events_until("task.completed", task_id)) {
    if (event["taskId"] == task_id && event["kind"] == "task.completed") completed = event;
  }
  // The job itself ran: a line still being prepared has nothing to fix.
  EXPECT_EQ(completed["state"], "failed") << completed.dump();
  EXPECT_NE(completed.dump().find("kiv.yox_production.inspect_required"), std::string::npos) << completed.dump();
  provider.finish();
}

// The reviews answer from their services, and the commands' tasks run the
// real jobs, which refuse a line that was never assembled.
TEST(YoxProductionRoutes, RestoreOutfitRemovalAndCreatorPatchAreServed) {
  ProductionMachine machine;
  // The line is "ready" but carries no selection, result, revision or snapshot, so each review
  // below finds the thing it needs missing.
  machine.write_line(machine.new_line("n3-ready", "ready"));
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value revision = provider.call(
      "v1", "yox.production.revisionPlan",
      with("query", R"({"schemaVersion":"0.1","runId":"n3-ready","revisionId":"rev-1"})"));
  EXPECT_EQ(error_code(revision), "kiv.yox_production.revision_missing");
  EXPECT_EQ(revision["error"]["params"]["detail"],
            "This version record is no longer retained. Review the line's current versions.");
  const Value removal = provider.call(
      "v2", "yox.production.planOutfitRemoval",
      with("query", R"({"schemaVersion":"0.1","runId":"n3-ready","sourceId":"s2"})"));
  EXPECT_EQ(error_code(removal), "kiv.yox_production.inspect_required");
  EXPECT_EQ(removal["error"]["params"]["detail"], "Inspect the completed line before removing an outfit.");
  const Value patch = provider.call("v3", "yox.production.faceTrackingPlan",
                                    with("query", R"({"schemaVersion":"0.1","runId":"n3-ready","menuId":"m"})"));
  EXPECT_EQ(error_code(patch), "kiv.yox_production.inspect_required");
  EXPECT_EQ(patch["error"]["params"]["detail"], "Inspect a completed line before adding face tracking.");
  // The line names no snapshot; the version restore test sets one and gets a plan from this same
  // query.
  const Value rollback =
      provider.call("v4", "yox.production.rollbackPlan", with("query", R"({"schemaVersion":"0.1","runId":"n3-ready"})"));
  EXPECT_EQ(error_code(rollback), "kiv.yox_production.snapshot_missing");

  // These commands are accepted although the matching reviews were refused. The refusal then
  // arrives as a failed task, with its code in the event's payload and not in an "error" object.
  const Value restored = completed_task(
      provider, "c1", "yox.production.restoreRevision",
      R"({"schemaVersion":"0.1","runId":"n3-ready","revisionId":"rev-1","planDigest":")" + kZeroDigest + "\"}");
  EXPECT_EQ(restored["state"], "failed");
  EXPECT_EQ(restored["payload"]["code"], "kiv.yox_production.revision_missing") << restored.dump();
  const Value removed = completed_task(provider, "c2", "yox.production.removeOutfit",
                                       R"({"schemaVersion":"0.1","runId":"n3-ready","sourceId":"s2","planDigest":")" +
                                           kZeroDigest + R"(","confirmed":true})");
  EXPECT_EQ(removed["state"], "failed");
  EXPECT_EQ(removed["payload"]["code"], "kiv.yox_production.inspect_required") << removed.dump();
  const Value patched = completed_task(provider, "c3", "yox.production.faceTrackingPatch",
                                       R"({"schemaVersion":"0.1","runId":"n3-ready","menuId":")" + std::string(64, 'e') +
                                           R"(","planDigest":")" + kZeroDigest + R"(","confirmTrustedCode":true})");
  EXPECT_EQ(patched["state"], "failed");
  EXPECT_EQ(patched["payload"]["code"], "kiv.yox_production.inspect_required") << patched.dump();
  provider.finish();
}

// The fingerprint of a work project as it is on disk.
std::string project_fingerprint(const fs::path& project) {
  // The outer test covers a computation that failed and the inner one a result without a
  // fingerprint. Either is reported as a failure and gives an empty string. The three folders
  // named here are the ones that count, so other files in the project do not change the result.
  auto fingerprint =
      kiv::project_manager::compute_project_tree_fingerprint_cached(project, {"Assets", "Packages", "ProjectSettings"});
  if (!fingerprint || !*fingerprint) ADD_FAILURE() << "no fingerprint of " << project;
  return fingerprint && *fingerprint ? **fingerprint : std::string();
}

// A finished line wearing the coat (s2) and the hat (s4), whose last
// inspection listed the hat's removal inventory, with the fingerprint of
// its work project as it is on disk.
ko::ProductionRun finished_line(const ProductionMachine& machine, const std::string& run_id) {
  // Creates the project's files but does not save the line, so a caller can still change it before
  // write_line.
  ko::ProductionRun line = machine.new_line(run_id, "succeeded");
  line.choices = {{"s1", ko::SourceRole::Avatar}, {"s2", ko::SourceRole::Outfit}, {"s4", ko::SourceRole::Outfit}};
  const auto outfit = [](std::string source, std::string prefab) {
    return ko::OutfitSelection{std::move(source), std::move(prefab), ko::BindingMode::MergeArmature, "", "Toggle",
                               true, true, ""};
  };
  line.selection = ko::AssemblySelection{"Assets/Mika/Mika.prefab", {outfit("s2", "Assets/Coat/Coat.prefab"),
                                                                      outfit("s4", "Assets/Hat/Hat.prefab")}};
  line.completed_at = "2026-03-01T11:00:00.000Z";
  const std::string avatar = "GlobalObjectId_V1-2-0f3a-100-0";
  line.result = Value::object();
  // The observed selection is a copy of the line's own, so the inspection and the line agree.
  line.result["facts"]["observedSelection"] = kiv::json::to_value(*line.selection);
  line.result["facts"]["avatarGlobalObjectId"] = avatar;
  // The hat's inventory is built with the same avatar id as the fact above; the two belong
  // together and must be changed together.
  line.result["facts"]["outfitRemoval"] =
      Value::array({kiv::json::to_value(outfit_removal_fixtures::inventory("s4", avatar, 6))});
  const fs::path project = line.project_root;
  for (const char* folder : {"Assets", "Packages", "ProjectSettings"}) fs::create_directories(project / folder);
  std::ofstream(project / "Assets" / "Hat.prefab", std::ios::binary) << "hat";
  // Taken after the last file is written. Adding or changing a file in the fingerprinted folders
  // afterwards makes it stale, and the fingerprint must then be computed again, as measured_line
  // does.
  line.project_fingerprint = project_fingerprint(project);
  return line;
}

// The reviewed removal goes to the job: it protects the project, the
// Editor run fails on this machine, and the project is restored.
TEST(YoxProductionRoutes, AReviewedOutfitRemovalRunsItsJobThroughTheBinary) {
  ProductionMachine machine;
  machine.write_line(finished_line(machine, "n3-done"));
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value plan = provider.call("v1", "yox.production.planOutfitRemoval",
                                   with("query", R"({"schemaVersion":"0.1","runId":"n3-done","sourceId":"s4"})"));
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  EXPECT_EQ(plan["value"]["runId"], "n3-done");
  EXPECT_EQ(plan["value"]["removal"]["sourceId"], "s4");
  // The command must carry the digest of the plan that was just reviewed, so it is read from the
  // answer and not written out here.
  const std::string digest = plan["value"]["planDigest"].get<std::string>();

  const Value removed = completed_task(provider, "c1", "yox.production.removeOutfit",
                                       R"({"schemaVersion":"0.1","runId":"n3-done","sourceId":"s4","planDigest":")" +
                                           digest + R"(","confirmed":true})");
  EXPECT_EQ(removed["state"], "failed") << removed.dump();
  // This machine has no verified Editor for the removal.
  EXPECT_EQ(removed["payload"]["code"], "kiv.yox_production.editor_unavailable") << removed.dump();
  const Value line = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"n3-done"})"));
  ASSERT_EQ(line["ok"], true) << line.dump();
  // The task failed, yet the line reports its recovery as restored and still has both outfits, the
  // hat included.
  EXPECT_EQ(line["value"]["recovery"], "restored") << line.dump();
  EXPECT_EQ(line["value"]["selection"]["outfits"].size(), 2U);
  provider.finish();
  EXPECT_EQ(read_text(fs::path(machine.production / "projects" / "n3-done" / "Assets" / "Hat.prefab")), "hat");
}

// Every file below `root` with its content, links shown as links.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  // The walk does not descend into linked folders. Links are tested first because is_directory()
  // follows them and would report a linked folder as a plain one. Since the result maps relative
  // paths to contents, comparing two of them shows files that were added, removed or changed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(it->path()).generic_string();
    } else if (it->is_directory()) {
      files[relative] = "<dir>";
    } else {
      files[relative] = read_text(it->path());
    }
  }
  return files;
}

// The work project's ".kiv/snapshots" is a link to a user's folder whose
// folders have snapshot-like names. A job of the line ends with the prune of
// the snapshots the line no longer keeps: the user's folder is left whole,
// no snapshot is written into it, and the prune log says why.
TEST(YoxProductionRoutes, ASnapshotPruneNeverWorksThroughALinkedSnapshotsFolder) {
  ProductionMachine machine;
  ko::ProductionRun finished = finished_line(machine, "n3-done");
  // The retained id matches neither Photos nor Work, so neither folder is spared merely because
  // the line keeps a snapshot of that name.
  finished.snapshot_id = "n3-retained";
  machine.write_line(finished);
  const fs::path elsewhere = machine.dir.path() / "Elsewhere";
  fs::create_directories(elsewhere / "Photos");
  fs::create_directories(elsewhere / "Work" / "2026");
  std::ofstream(elsewhere / "Photos" / "cat.jpg", std::ios::binary) << "cat";
  std::ofstream(elsewhere / "Work" / "2026" / "plan.txt", std::ios::binary) << "plan";
  const fs::path project = finished.project_root;
  // The fingerprint is already stored at this point, but .kiv lies outside the three folders it
  // covers, so the plan below still accepts the project as unchanged.
  fs::create_directories(project / ".kiv");
  if (!kiv::test_support::make_symlink(elsewhere, project / ".kiv" / "snapshots")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // Taken before the provider starts, so that it shows the user's folder untouched by any job.
  const auto before = files_below(elsewhere);

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value plan = provider.call("v1", "yox.production.planOutfitRemoval",
                                   with("query", R"({"schemaVersion":"0.1","runId":"n3-done","sourceId":"s4"})"));
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  const std::string digest = plan["value"]["planDigest"].get<std::string>();
  const Value removed = completed_task(provider, "c1", "yox.production.removeOutfit",
                                       R"({"schemaVersion":"0.1","runId":"n3-done","sourceId":"s4","planDigest":")" +
                                           digest + R"(","confirmed":true})");
  // The project cannot be protected through the link, so the job stops
  // before Unity; its end still prunes.
  EXPECT_EQ(removed["state"], "failed") << removed.dump();
  EXPECT_EQ(removed["payload"]["code"], "kiv.yox_production.snapshot_failed") << removed.dump();
  provider.finish();

  EXPECT_EQ(files_below(elsewhere), before);
  // The link itself must survive too, not just what it points to.
  EXPECT_TRUE(fs::is_symlink(project / ".kiv" / "snapshots"));
  const Value log = Value::parse(read_text(machine.production / "snapshot-prune.json"));
  // One entry is expected, for the one line that had a job.
  ASSERT_EQ(log.size(), 1U) << log.dump();
  EXPECT_EQ(log[0]["runId"], "n3-done");
  EXPECT_EQ(log[0]["diagnostic"],
            "snapshot directory not pruned: .kiv/snapshots is a link or junction, which is never followed");
}

// The reviewed restore of a version with other materials goes to the job:
// it protects the project, the material import of this machine refuses the
// version's sources, and the project and line are put back.
TEST(YoxProductionRoutes, AReviewedVersionRestoreRunsItsJobThroughTheBinary) {
  ProductionMachine machine;
  ko::ProductionRun finished = finished_line(machine, "n3-done");
  ko::ProductionRevision version;
  version.id = "rev-100";
  version.before = ko::ProductionStepKind::Materials;
  version.taken_at = "2026-03-01T10:05:00.000Z";
  // The version knows the avatar and the coat, while the line also wears the hat, so restoring it
  // changes the materials as well as the selection.
  version.state.choices = {{"s1", ko::SourceRole::Avatar}, {"s2", ko::SourceRole::Outfit}};
  version.state.selection = ko::AssemblySelection{"Assets/Mika/Mika.prefab", {finished.selection->outfits[0]}};
  finished.revisions = {version};
  // Without a snapshot id the rollback review would answer snapshot_missing, as it does for the
  // bare line in an earlier test.
  finished.snapshot_id = "n3-retained";
  machine.write_line(finished);
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // The retained restore point's review, over an unchanged project.
  const Value rollback =
      provider.call("v0", "yox.production.rollbackPlan", with("query", R"({"schemaVersion":"0.1","runId":"n3-done"})"));
  ASSERT_EQ(rollback["ok"], true) << rollback.dump();
  EXPECT_EQ(rollback["value"]["snapshotId"], "n3-retained");
  // False because the stored fingerprint still matches the project on disk.
  EXPECT_EQ(rollback["value"]["currentChanged"], false);
  EXPECT_EQ(rollback["value"]["preserveCurrent"], true);
  const Value plan = provider.call("v1", "yox.production.revisionPlan",
                                   with("query", R"({"schemaVersion":"0.1","runId":"n3-done","revisionId":"rev-100"})"));
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  EXPECT_EQ(plan["value"]["revisionId"], "rev-100");
  EXPECT_EQ(plan["value"]["steps"].size(), 5U);
  const std::string digest = plan["value"]["planDigest"].get<std::string>();

  const Value restored = completed_task(
      provider, "c1", "yox.production.restoreRevision",
      R"({"schemaVersion":"0.1","runId":"n3-done","revisionId":"rev-100","planDigest":")" + digest + "\"}");
  EXPECT_EQ(restored["state"], "failed") << restored.dump();
  EXPECT_EQ(restored["payload"]["code"], "kiv.yox_production.source_missing") << restored.dump();
  // The message names the step that failed and then gives that step's own reason.
  EXPECT_EQ(restored["payload"]["params"]["detail"],
            "The restore's materials step failed: Selected local input is no longer present.");
  const Value line = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"n3-done"})"));
  ASSERT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(line["value"]["recovery"], "restored") << line.dump();
  // The line's own choices are back, and the revision of the state before
  // the restore is dropped with the failure.
  EXPECT_EQ(line["value"]["choices"].size(), 3U) << line.dump();
  // The one revision left is "rev-100", which was stored with the line.
  EXPECT_EQ(line["value"]["revisions"].size(), 1U) << line.dump();
  // finished_line stored a result with inspection facts; after the failed restore the line no
  // longer shows one.
  EXPECT_TRUE(line["value"]["result"].is_null());
  provider.finish();
}

// The reviewed creator patch goes to the job: it protects the project, the
// Editor run fails on this machine, and the project is restored.
TEST(YoxProductionRoutes, AReviewedCreatorPatchRunsItsJobThroughTheBinary) {
  ProductionMachine machine;
  ko::ProductionRun finished = finished_line(machine, "n3-done");
  // The list of the source's files includes the script that the menu entry below names. The source
  // id, the script path and the menu id have to agree between the line, its facts and the request.
  finished.sources = {{"s2", ko::SourceRole::Outfit, "Coat 2", "Coat", std::string(64, 'b'),
                       {"Assets/Coat/Coat.prefab", "Assets/Coat/Editor/FaceSetup.cs"}}};
  const std::string menu(64, 'e');
  Value face_tracking = Value::parse(R"({
    "schemaVersion":"0.1","evidence":"unity_source","observedAt":"2026-03-01T10:00:00.0000000Z",
    "state":"observed","runtime":"unknown","builtParameterBudget":"unknown","truncated":false,
    "manualReplayRequired":false,"expressionParametersObserved":true,"sourceSyncedParameterBits":8,
    "meshes":[],"parameters":[],"components":[],"patchMenus":[]})");
  // The menu is added to the parsed facts here so that its id comes from the same variable as the
  // one in the requests.
  face_tracking["patchMenus"].push_back(Value{{"id", menu},
                                              {"sourceId", "s2"},
                                              {"scriptPath", "Assets/Coat/Editor/FaceSetup.cs"},
                                              {"menuPath", "Tools/Coat/Face Tracking"}});
  finished.result["facts"]["faceTracking"] = face_tracking;
  machine.write_line(finished);
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value plan = provider.call(
      "v1", "yox.production.faceTrackingPlan",
      with("query", R"({"schemaVersion":"0.1","runId":"n3-done","menuId":")" + menu + "\"}"));
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  // The review says that running the creator's code has to be confirmed, and the command below
  // does so with confirmTrustedCode.
  EXPECT_EQ(plan["value"]["requiresTrustedCodeConfirmation"], true);
  const std::string digest = plan["value"]["planDigest"].get<std::string>();

  const Value patched = completed_task(provider, "c1", "yox.production.faceTrackingPatch",
                                       R"({"schemaVersion":"0.1","runId":"n3-done","menuId":")" + menu +
                                           R"(","planDigest":")" + digest + R"(","confirmTrustedCode":true})");
  EXPECT_EQ(patched["state"], "failed") << patched.dump();
  EXPECT_EQ(patched["payload"]["code"], "kiv.yox_production.editor_unavailable") << patched.dump();
  const Value line = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"n3-done"})"));
  ASSERT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(line["value"]["recovery"], "restored") << line.dump();
  provider.finish();
}

constexpr const char* kBodyTexture = "Assets/Mika/Body.png";
constexpr const char* kCoatMaterial = "Assets/Coat/Coat.mat";
// Used both in the stored SDK review and in the fix command, so the requested text is exactly the
// offered one.
constexpr const char* kOfferedSdkFix = "Remove the components VRChat does not allow on avatars.";

// One platform's report of the Avatar's one texture, as the Editor package
// measures it: the body's 4096 x 4096 picture with its mip chain, editable.
Value texture_report(ko::TexturePlatform platform, const char* format) {
  // For RGBA32 this is 4096 x 4096 x 4 bytes, or 64 MiB, and about a third more for the mip chain,
  // roughly 85 MiB. A format the estimate does not know would count as 0 bytes. The same number
  // serves as the texture's size, the total and the basis of the rank, so the report is consistent
  // in itself.
  const std::uint64_t bytes = ko::estimate_texture_bytes(4096, 4096, true, format, 1).value_or(0);
  Value texture{{"id", std::string(32, '7')}, {"path", kBodyTexture}, {"width", 4096},    {"height", 4096},
                {"format", format},           {"mipmap", true},         {"faces", 1},       {"estimatedBytes", bytes},
                {"known", true},              {"maxSize", 4096},        {"editable", true}, {"reason", ""}};
  return Value{{"platform", ko::to_string(platform)},
               {"textures", Value::array({texture})},
               {"totalBytes", bytes},
               {"complete", true},
               {"rank", ko::to_string(ko::texture_rank_for_bytes(bytes, platform))}};
}

// A lilToon material with its lighting limits, in Unity's text form.
std::string liltoon_material(const char* name, const char* min) {
  // The upper limit is 1 in both materials and only the lower one varies. It is passed as text so
  // that it stands in the file exactly as given, and the lighting plan is expected to answer it in
  // the same form.
  return std::string("%YAML 1.1\n--- !u!21 &2100000\nMaterial:\n  m_Name: ") + name +
         "\n  m_SavedProperties:\n    m_Floats:\n    - _LightMaxLimit: 1\n    - _LightMinLimit: " + min +
         "\n    - _lilToonVersion: 44\n";
}

// A finished line whose last inspection carries the Editor package's
// measurements of the Avatar: its texture memory per platform (an RGBA32
// body texture of about 85 MiB on PC), the materials its renderers use (the
// coat's lilToon material darker than the body's) and the SDK's review
// offering one fix; the materials are in its work project.
ko::ProductionRun measured_line(const ProductionMachine& machine, const std::string& run_id) {
  // Builds on the finished line and its project; the files added below are why the fingerprint has
  // to be taken again at the end.
  ko::ProductionRun line = finished_line(machine, run_id);
  const fs::path project = line.project_root;
  fs::create_directories(project / "Assets/Mika");
  fs::create_directories(project / "Assets/Coat");
  std::ofstream(project / "Assets/Mika/Body.mat", std::ios::binary) << liltoon_material("Body", "0.05");
  std::ofstream(project / kCoatMaterial, std::ios::binary) << liltoon_material("Coat", "0.1");
  // The optimizer is installed at the version KIV pins, beside the SDK and
  // the build framework it needs, so switching it on needs no download.
  fs::create_directories(project / "Packages/com.belvor9.avatar-optimizer");
  // The version here and the locked one in the manifest below are the same, 1.9.21; change them
  // together.
  std::ofstream(project / "Packages/com.belvor9.avatar-optimizer/package.json", std::ios::binary)
      << R"({"name":"com.belvor9.avatar-optimizer","version":"1.9.21"})";
  std::ofstream(project / "Packages/vpm-manifest.json", std::ios::binary)
      << R"({"dependencies":{},"locked":{"com.vrchat.avatars":{"version":"3.10.0"},)"
         R"("osmire.dev.ndmf":{"version":"1.8.0"},"com.belvor9.avatar-optimizer":{"version":"1.9.21"}}})";
  Value& facts = line.result["facts"];
  // The two platforms differ in format alone, RGBA32 on PC and ASTC_6x6 on Android, so the same
  // picture is measured once for each.
  facts["textureMemory"] = Value::array({texture_report(ko::TexturePlatform::Pc, "RGBA32"),
                                         texture_report(ko::TexturePlatform::Android, "ASTC_6x6")});
  // The body's renderer belongs to the avatar and the coat's to source s2. The lighting review
  // takes its reference from the former.
  facts["materialUse"] = Value::parse(R"([{"owner":"avatar","renderer":"Mika/Body","material":"Assets/Mika/Body.mat"},
    {"owner":"s2","renderer":"Mika/Coat/Coat","material":"Assets/Coat/Coat.mat"}])");
  facts["sdkReview"]["issues"] = Value::array({{{"text", kOfferedSdkFix}, {"canFix", true}}});
  // Replaces the fingerprint from finished_line, which was taken before the materials and packages
  // were written. With the old one the project would count as changed.
  line.project_fingerprint = project_fingerprint(project);
  return line;
}

// The measured line's reviews answer from its facts, and the fixes they
// lead to run their jobs: each protects the project, the Editor run fails on
// this machine, and the project and the line are put back.
TEST(YoxProductionRoutes, MeasuredLineReviewsAndFixesRunTheirJobsThroughTheBinary) {
  ProductionMachine machine;
  // Every fix gets a line and a project of its own, so a failed and restored job cannot affect the
  // plan or the state that the next one starts from.
  for (const char* run : {"n3-tex", "n3-light", "n3-opt", "n3-fix"}) machine.write_line(measured_line(machine, run));
  const fs::path coat = machine.production / "projects" / "n3-light" / kCoatMaterial;
  const std::string coat_material = read_text(coat);
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // Takes the completion event and the run id, and fetches the line anew, because the recovery
  // shows on the line and not in the checks on the event. The run id is part of the request id, so
  // the four calls have different ones.
  const auto expect_restored = [&](const Value& completed, const std::string& run) {
    EXPECT_EQ(completed["state"], "failed") << completed.dump();
    EXPECT_EQ(completed["payload"]["code"], "kiv.yox_production.editor_unavailable") << completed.dump();
    const Value line = provider.call("g-" + run, "yox.production.get",
                                     with("query", R"({"schemaVersion":"0.1","runId":")" + run + "\"}"));
    EXPECT_EQ(line["value"]["recovery"], "restored") << line.dump();
  };

  // The PC texture plan reaches Excellent by compressing the body texture.
  const Value texture = provider.call(
      "v1", "yox.production.planTextureMemory",
      with("query", R"({"schemaVersion":"0.1","runId":"n3-tex","platform":"pc","targetRank":"excellent"})"));
  ASSERT_EQ(texture["ok"], true) << texture.dump();
  const Value& plan = texture["value"]["plan"];
  // The body texture's 85 MiB or so rank as medium. BC7 needs one byte per pixel where RGBA32
  // needs four, which brings it to about 21 MiB, and the plan counts that as reaching Excellent at
  // the same picture size.
  EXPECT_EQ(plan["current"]["rank"], "medium");
  EXPECT_EQ(plan["reachesTarget"], true);
  ASSERT_EQ(plan["entries"].size(), 1U) << plan.dump();
  EXPECT_EQ(plan["entries"][0]["current"]["path"], kBodyTexture);
  EXPECT_EQ(plan["entries"][0]["proposed"]["format"], "BC7");
  // The command repeats the platform and target rank of the review beside its digest, and names
  // the textures to change.
  expect_restored(completed_task(provider, "c1", "yox.production.applyTextureMemory",
                                 R"({"schemaVersion":"0.1","runId":"n3-tex","platform":"pc","targetRank":"excellent",)"
                                 R"("planDigest":")" + texture["value"]["planDigest"].get<std::string>() +
                                     R"(","textures":[")" + kBodyTexture + "\"]}"),
                  "n3-tex");

  // The coat's material follows the body's lighting limits.
  const Value lighting =
      provider.call("v2", "yox.production.planLighting", with("query", R"({"schemaVersion":"0.1","runId":"n3-light"})"));
  ASSERT_EQ(lighting["ok"], true) << lighting.dump();
  // The reference is the body material's pair of limits, given as text. Only the coat is listed,
  // since its lower limit is 0.1 and not 0.05, while the upper limits agree.
  EXPECT_EQ(lighting["value"]["reference"], Value::parse(R"({"min":"0.05","max":"1"})"));
  ASSERT_EQ(lighting["value"]["entries"].size(), 1U) << lighting.dump();
  EXPECT_EQ(lighting["value"]["entries"][0]["material"], kCoatMaterial);
  expect_restored(completed_task(provider, "c2", "yox.production.applyLighting",
                                 R"({"schemaVersion":"0.1","runId":"n3-light","planDigest":")" +
                                     lighting["value"]["planDigest"].get<std::string>() + R"(","materials":[")" +
                                     kCoatMaterial + "\"]}"),
                  "n3-light");
  // Compares the whole file with the copy read before the provider started: the coat must still
  // have its old limit of 0.1.
  EXPECT_EQ(read_text(coat), coat_material);

  // This command has no review before it and so sends no digest, only the wanted state.
  expect_restored(completed_task(provider, "c3", "yox.production.setOptimizer",
                                 R"({"schemaVersion":"0.1","runId":"n3-opt","enabled":true})"),
                  "n3-opt");
  // The constant is a plain character pointer, so it is made a string before it is joined with the
  // text around it.
  expect_restored(completed_task(provider, "c4", "yox.production.sdkFix",
                                 R"({"schemaVersion":"0.1","runId":"n3-fix","fixes":[")" + std::string(kOfferedSdkFix) +
                                     "\"]}"),
                  "n3-fix");
  provider.finish();
}

// A saved Recipe as the production data folder keeps it.
void save_recipe(const ProductionMachine& machine, const std::string& recipe_id) {
  // Opens the store on the folder below the production data, with a clock that gives a fixed time,
  // so the saved document does not depend on when the test runs.
  const ko::StoredRecipeStore saved{machine.production / "recipes-v04",
                                    [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  ko::ProductionRecipe recipe;
  recipe.format_version = "0.5";
  recipe.recipe_id = recipe_id;
  recipe.title = "Bare";
  recipe.editor_version = "2022.3.22f1";
  // The avatar and the outfit below both refer to this one material, "m1", which is why the
  // material plan lists a single entry.
  recipe.materials = {{"m1", "Mika.unitypackage", std::string(64, 'a'), std::nullopt}};
  recipe.avatar = {"m1", "Assets/Mika/Mika.prefab", std::nullopt};
  recipe.outfits = {{"m1", "Assets/Coat/Coat.prefab", std::nullopt, ko::BindingMode::MergeArmature, "", "Coat", true,
                     true, ""}};
  recipe.packages = {{"com.vrchat.avatars", "3.7.0"}, {std::string(ko::kModularAvatarPackage), "1.9.0"}};
  // A failed assertion leaves only this helper; the test that called it carries on without the
  // saved Recipe.
  ASSERT_TRUE(ko::save_stored_recipe_document(saved, recipe_id, to_json_value(recipe), 0));
}

TEST(YoxProductionRoutes, SavedRecipesReachTheRecipeServices) {
  ProductionMachine machine;
  machine.write_line(machine.new_line("n3-ready", "ready"));
  save_recipe(machine, "recipe-2");
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value plan = provider.call("q1", "yox.production.recipeMaterialPlan",
                                   with("query", R"({"schemaVersion":"0.1","recipeId":"recipe-2"})"));
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  EXPECT_EQ(plan["value"]["plan"]["recipeId"], "recipe-2");
  // The material is known by name and digest alone, and the library is empty, so the plan exists
  // but is not ready.
  EXPECT_EQ(plan["value"]["plan"]["ready"], false);
  ASSERT_EQ(plan["value"]["plan"]["materials"].size(), 1U) << plan.dump();
  // The store's own refusal reaches the caller unchanged.
  const Value missing = provider.call("q2", "yox.production.recipeMaterialPlan",
                                      with("query", R"({"schemaVersion":"0.1","recipeId":"recipe-none"})"));
  EXPECT_EQ(error_code(missing), "kiv.yox_production.recipe_missing");
  // Preparing is a command, but an unknown Recipe is refused in the answer, without a task.
  const Value prepared = provider.call(
      "q3", "yox.production.prepareRecipe",
      with("command", R"({"schemaVersion":"0.1","recipeId":"recipe-none","editorPath":"/opt/Unity/Editor/Unity"})"));
  EXPECT_EQ(error_code(prepared), "kiv.yox_production.recipe_missing");

  const Value share = provider.call("q4", "yox.production.recipeSharePlan",
                                    with("query", R"({"schemaVersion":"0.1","recipeId":"recipe-none"})"));
  EXPECT_EQ(error_code(share), "kiv.yox_production.recipe_missing");
  const Value unshared = provider.call("q5", "yox.production.recipeSharePlan",
                                       with("query", R"({"schemaVersion":"0.1","recipeId":"recipe-2"})"));
  EXPECT_EQ(unshared["ok"], false) << unshared.dump();
  // Leaves the actual reason open. It only has to be a refusal by the service and not the answer
  // of a family that is unavailable.
  EXPECT_NE(error_code(unshared), "kiv.yox_production.unavailable");
  const Value apply_plan = provider.call(
      "q6", "yox.production.recipeApplyPlan",
      with("query", R"({"schemaVersion":"0.1","runId":"n3-ready","recipeId":"recipe-2"})"));
  // The line never recorded its work project's fingerprint.
  EXPECT_EQ(error_code(apply_plan), "kiv.yox_production.project_drift") << apply_plan.dump();
  EXPECT_EQ(apply_plan["error"]["params"]["detail"], "The project changed. Reinspect it before comparing the Recipe.");

  // Meets the same drift as the review, but inside the job: the command is accepted and its task
  // fails.
  const Value applied = completed_task(
      provider, "c1", "yox.production.applyRecipe",
      R"({"schemaVersion":"0.1","runId":"n3-ready","recipeId":"recipe-2","planDigest":")" + kZeroDigest +
          R"(","choice":"recipe_wins"})");
  EXPECT_EQ(applied["state"], "failed");
  EXPECT_EQ(applied["payload"]["code"], "kiv.yox_production.project_drift") << applied.dump();
  provider.finish();
}

// "delete" runs the line-deletion job: the line's file and its work project
// go; "saveRecipe" answers the save's own refusals.
TEST(YoxProductionRoutes, DeleteAndSaveRecipeRunTheirJobs) {
  ProductionMachine machine;
  // Kept in a variable because the project path is needed after the line's file has been deleted.
  const ko::ProductionRun line = machine.new_line("n3-gone", "ready");
  machine.write_line(line);
  // Puts a file into the project, so the deletion has to remove a folder that is not empty.
  std::ofstream(fs::path(line.project_root) / "Scene.unity") << "scene";
  EnvironmentProvider provider(machine.tasks(), machine.environment());

  // An unknown line is refused directly, with no task to wait for.
  const Value unknown = provider.call(
      "r1", "yox.production.saveRecipe", with("command", R"({"schemaVersion":"0.1","runId":"n3-none","title":"T"})"));
  EXPECT_EQ(error_code(unknown), "kiv.yox_production.run_not_found");

  const Value deleted = completed_task(provider, "d1", "yox.production.delete", R"({"schemaVersion":"0.1","runId":"n3-gone"})");
  EXPECT_EQ(deleted["state"], "succeeded") << deleted.dump();
  // The stored document and the project folder must both be gone by the time the task reports
  // success, and the provider, still running, must no longer know the line.
  EXPECT_FALSE(fs::exists(machine.production / "runs" / "n3-gone.json"));
  EXPECT_FALSE(fs::exists(line.project_root));
  const Value after = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"n3-gone"})"));
  EXPECT_EQ(error_code(after), "kiv.yox_production.run_not_found");
  provider.finish();
}

}  // namespace yox_production_routes_test
