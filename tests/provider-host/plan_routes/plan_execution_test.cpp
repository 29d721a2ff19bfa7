// Plan execution: the order of its refusals, the main road to a stored build
// record, the receipt reconciliation, the environment check and the project
// lock.
#include "provider-host/plan_routes/plan_execution.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/records/production_evidence.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "support/temp_dir.hpp"
#include "unity-bridge/bridge/bridge_runner.hpp"

namespace plan_execution_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
using kiv::json::Value;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;

Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// An approved plan with a valid hash, after `edit` changed its draft.
Value approved_plan(const std::function<void(Value&)>& edit = nullptr) {
  // Two jobs: an import with a declared source and a bind without one. The recipe revision is 1,
  // which matches a recipe that was saved once. The tests below derive their counts and digests
  // from these values.
  Value plan = parse(R"({"schemaVersion":"0.3","planId":"p1","recipeId":"r1","recipeRevision":1,)"
                     R"("environmentId":"env1","localResolutionId":"lr1",)"
                     R"("fingerprint":{"expectedProjectFingerprint":"sha256:aa"},)"
                     R"("jobs":[{"jobId":"j1","kind":"import","inputs":{"resolvedSource":{"sourceKind":"original","artifactSha256":"A","fallbackUsed":false}}},)"
                     R"({"jobId":"j2","kind":"bind"}],"status":"approved"})");
  if (edit) edit(plan);
  // Hashed after the edit, so an edited draft still passes the hash check and reaches the refusal
  // its case is aimed at. A test that wants a hash mismatch has to change the plan after this
  // function has returned.
  plan["planHash"] = orch::compute_plan_hash(plan);
  return plan;
}

// The inputs of one execution, with all stores in a temporary folder that is declared first and so
// removed last. The editor starts as "none detected", which does no harm as long as the recipe
// sets no version constraint. The constructor makes just the project folder, so a case can put
// something else where a store expects its own.
struct Fixture {
  TempDir dir;
  std::shared_ptr<kiv::unity_bridge::FakeBridgeRunner> bridge = std::make_shared<kiv::unity_bridge::FakeBridgeRunner>();
  ph::PlanExecutionInputs inputs;

  Fixture() {
    fs::create_directories(dir.path() / "project");
    inputs.plan_id = "p1";
    inputs.correlation_id = "corr-1";
    inputs.project_path = dir.path() / "project";
    inputs.editor = ph::EditorNoneDetected{};
    inputs.recipes = std::make_shared<const orch::StoredRecipeStore>(
        orch::StoredRecipeStore{dir.path() / "recipes", [] { return std::string("2026-01-01T00:00:00.000Z"); }});
    inputs.plans = std::make_shared<const orch::ApprovedPlanStore>(dir.path() / "plans");
    inputs.build_records = std::make_shared<const orch::PlanBuildRecordStore>(dir.path() / "records");
    inputs.production_evidence_folder = dir.path() / "evidence";
    inputs.bridge_runner = bridge;
    inputs.provider_instance_id = "provider-test";
  }
  // Writes the file directly instead of going through the plan store. That is how drafts, plans
  // without a status and plans with a broken hash get into the folder. The file name comes from
  // `id`, not from the plan's own `planId`.
  void store_plan(const Value& plan, const std::string& id = "p1") {
    write_text(dir.path() / "plans" / (id + ".json"), kiv::json::write_pretty(plan));
  }
  // Saves the same document several times, each time passing the number of saves made so far as
  // the revision to build on. The recipe ends at the revision given in `revisions`: 4 makes the
  // saves 0, 1, 2, 3 and leaves revision 4.
  void store_recipe(const Value& recipe, std::uint64_t revisions = 1) {
    for (std::uint64_t r = 0; r < revisions; ++r) {
      ASSERT_TRUE(orch::save_stored_recipe_document(*inputs.recipes, "r1", recipe, r));
    }
  }
  // The folder in the project that receives the plan files for the bridge. Whether it holds
  // anything shows how far an execution got.
  fs::path plan_files() const { return dir.path() / "project" / ".kiv" / "bridge"; }
};

// Text other than `succeeded` and `failed` becomes Rejected. Without `data` the result has no
// steps, which reads as a receipt that covers none of the planned jobs.
kiv::unity_bridge::UnityResult bridge_result(const std::string& status, const Value& data = Value::object()) {
  kiv::unity_bridge::UnityResult result;
  result.schema_version = 3;
  result.command_id = "c";
  result.status = status == "succeeded"  ? orch::UnityResultStatus::Succeeded
                  : status == "failed" ? orch::UnityResultStatus::Failed
                                       : orch::UnityResultStatus::Rejected;
  result.data = data;
  return result;
}

std::string param_text(const orch::AppErrorV1& error, const std::string& key) {
  if (!error.params || !error.params->contains(key)) return "<none>";
  const auto& value = error.params->at(key);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::to_string(static_cast<long long>(std::get<double>(value)));
}

TEST(PlanExecution, RefusalsInTheirOrder) {
  // An empty `param` means that the case checks the code alone.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::string code;
    std::string param;
    std::string param_value;
  };
  // The rows follow the order of the checks: the plan and its status, its hash, the recipe, the
  // revision, the environment, the plan file, the command, the bridge and last the record store.
  // Each setup satisfies what comes before its own refusal. If two checks changed places, a row
  // could stop at the wrong code.
  const Case cases[] = {
      {"unknown plan", [](Fixture&) {}, "kiv.plan.not_found", "", ""},
      {"id the store refuses", [](Fixture& f) { f.inputs.plan_id = "a.b"; }, "kiv.plan.store_failed", "detail",
       "invalid plan id"},
      {"draft", [](Fixture& f) { f.store_plan(approved_plan([](Value& p) { p["status"] = "draft"; })); },
       "kiv.plan.not_approved", "status", "draft"},
      {"no status", [](Fixture& f) { f.store_plan(approved_plan([](Value& p) { p.erase("status"); })); },
       "kiv.plan.not_approved", "status", "unknown"},
      {"empty status", [](Fixture& f) { f.store_plan(approved_plan([](Value& p) { p["status"] = ""; })); },
       "kiv.plan.not_approved", "status", ""},
      {"changed after approval",
       [](Fixture& f) {
         // The title is added after hashing, so the stored hash no longer fits the content.
         Value plan = approved_plan();
         plan["title"] = "changed";
         f.store_plan(plan);
       },
       "kiv.plan.hash_mismatch", "", ""},
      {"no plan hash",
       [](Fixture& f) {
         // A missing hash is reported like a wrong one, not as a separate error.
         Value plan = approved_plan();
         plan.erase("planHash");
         f.store_plan(plan);
       },
       "kiv.plan.hash_mismatch", "", ""},
      {"no recipe id", [](Fixture& f) { f.store_plan(approved_plan([](Value& p) { p.erase("recipeId"); })); },
       "kiv.recipe.store_failed", "detail", "invalid recipe id"},
      {"recipe missing", [](Fixture& f) { f.store_plan(approved_plan()); }, "kiv.recipe.not_found", "", ""},
      {"recipe moved on",
       [](Fixture& f) {
         // The plan was made for revision 3 and the recipe stands at 4, so the conflict reports 4
         // as the current revision.
         f.store_plan(approved_plan([](Value& p) { p["recipeRevision"] = 3; }));
         f.store_recipe(Value::object(), 4);
       },
       "kiv.recipe.revision_conflict", "currentRevision", "4"},
      {"text revision expects 1",
       [](Fixture& f) {
         // The text `"3"` is not read as a number, and the expected revision falls back to 1. The
         // recipe is saved twice so that 1 is out of date; with a single save the two would agree
         // and the case would pass this check.
         f.store_plan(approved_plan([](Value& p) { p["recipeRevision"] = "3"; }));
         f.store_recipe(Value::object(), 2);
       },
       "kiv.recipe.revision_conflict", "expectedRevision", "1"},
      {"editor unmet",
       [](Fixture& f) {
         // The fixture's editor state is left alone. The constraint in the recipe is what turns
         // "none detected" into a refusal.
         f.store_plan(approved_plan());
         f.store_recipe(parse(R"({"environment":{"unityVersionConstraint":"2022.3.22f1"}})"));
       },
       "kiv.job.environment_unmet", "detail", "no Unity editor installation detected on this machine"},
      {"old schema",
       [](Fixture& f) {
         // The approval and the hash are fine here. The older schema version is noticed when the
         // plan file is due, and no file is left behind.
         f.store_plan(approved_plan([](Value& p) { p["schemaVersion"] = "0.2"; }));
         f.store_recipe(Value::object());
       },
       "kiv.job.plan_file_failed", "", ""},
      {"no expected fingerprint",
       [](Fixture& f) {
         // The plan file is already written when the missing fingerprint stops the command, which
         // is why this code counts as one with a plan file below.
         f.store_plan(approved_plan([](Value& p) { p.erase("fingerprint"); }));
         f.store_recipe(Value::object());
       },
       "kiv.job.command_failed", "", ""},
      {"bridge failure",
       [](Fixture& f) {
         f.store_plan(approved_plan());
         f.store_recipe(Value::object());
         f.bridge->push(kiv::Err(kiv::unity_bridge::BridgeRunError::of(kiv::unity_bridge::BridgeRunError::Kind::TimedOut)));
       },
       "kiv.job.bridge_failed", "", ""},
      {"record store refuses",
       [](Fixture& f) {
         // A plain file takes the place of the records folder, so storing the record fails after
         // the bridge has answered. No result is pushed for the bridge here: the fake runner
         // answers without one.
         f.store_plan(approved_plan());
         f.store_recipe(Value::object());
         write_text(f.dir.path() / "records", "a file where the folder goes");
       },
       "kiv.record.store_failed", "", ""},
  };
  for (const Case& c : cases) {
    // Each case gets its own stores and project, so no file from an earlier row can satisfy a
    // later one.
    Fixture f;
    c.setup(f);
    auto outcome = ph::run_plan_execution_task(f.inputs);
    ASSERT_FALSE(outcome) << c.name;
    const orch::AppErrorV1& error = outcome.error();
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.correlation_id, "corr-1") << c.name;
    if (!c.param.empty()) {
      EXPECT_EQ(param_text(error, c.param), c.param_value) << c.name;
    }
    // Nothing reaches the project before the plan file is due.
    const bool plan_file_due = c.code == "kiv.job.command_failed" || c.code == "kiv.job.bridge_failed" ||
                               c.code == "kiv.record.store_failed";
    // `is_empty` throws on a path that does not exist, so `exists` has to come first. The folder
    // may be absent or empty when no plan file was due.
    EXPECT_EQ(fs::exists(f.plan_files()) && !fs::is_empty(f.plan_files()), plan_file_due) << c.name;
  }
}

TEST(PlanExecution, MainRoadStoresTheBuildRecord) {
  Fixture f;
  f.store_plan(approved_plan());
  f.store_recipe(parse(R"({"title":"R"})"));
  // Both evidence files lie in the folder, but just `e1` names `lr1`, the plan's local resolution.
  // The record is expected to list `e1` and leave `e2` out.
  for (const char* id : {"e1", "e2"}) {
    orch::ProductionEvidenceV01 evidence;
    evidence.schema_version = "0.1";
    evidence.evidence_id = id;
    if (std::string(id) == "e1") evidence.source_ref.local_resolution_id = "lr1";
    write_text(f.dir.path() / "evidence" / (std::string(id) + ".json"), kiv::json::write_pretty(kiv::json::to_value(evidence)));
  }
  // One step for each planned job, and the import reports the same source kind and digest as the
  // plan declares. That is why two jobs and no deviations are expected.
  auto result = bridge_result("succeeded", parse(R"({"steps":[{"kind":"import","status":"executed",)"
                                                 R"("resolvedSource":{"sourceKind":"original","artifactSha256":"A"}},)"
                                                 R"({"kind":"bind","status":"executed"}]})"));
  result.snapshot_id = "s1";
  // The bridge status is a plain success and both steps were executed. With this warning present
  // the outcome reads `succeeded_with_warnings`.
  result.diagnostics.push_back({"W1", orch::DiagnosticSeverity::Warning, "careful"});
  f.bridge->push(result);
  // The editor version in the record comes from the folder name in this path. Nothing creates the
  // file, so the run does not depend on the editor being there.
  f.inputs.editor = ph::EditorConfirmed{(f.dir.path() / "2022.3.22f1" / "Editor" / "Unity.exe").string()};

  auto outcome = ph::run_plan_execution_task(f.inputs);
  ASSERT_TRUE(outcome) << kiv::json::write_compact(kiv::json::to_value(outcome.error()));
  EXPECT_EQ((*outcome)["status"], "succeeded_with_warnings");
  EXPECT_EQ((*outcome)["jobsRecorded"], 2);
  EXPECT_EQ((*outcome)["deviationsRecorded"], 0);

  auto record = orch::read_plan_build_record(*f.inputs.build_records, (*outcome)["buildId"].get<std::string>());
  ASSERT_TRUE(record && *record);
  const Value& doc = **record;
  // The record's members are compared in iteration order, so a new or moved member has to be
  // entered here as well.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "buildId", "recipeId", "recipeRevision", "planId",
                                            "planHash", "planSchemaVersion", "environmentId", "startedAt",
                                            "finishedAt", "status", "inputs", "jobs", "planDeviations",
                                            "recoveryPoints", "evidenceSummary", "projectId",
                                            "unityEditorVersion"}));
  // The release hand-off opens the project the job ran in, in the Editor
  // that ran it.
  EXPECT_EQ(doc["projectId"], kiv::project_manager::compute_project_identity(f.inputs.project_path).value());
  EXPECT_EQ(doc["unityEditorVersion"], "2022.3.22f1");
  // Building the plan again gives the same content and so the same hash.
  EXPECT_EQ(doc["planHash"], approved_plan()["planHash"]);
  // The digest covers the recipe document as it was handed to the store, without anything the
  // store may keep beside it.
  EXPECT_EQ(doc["inputs"]["recipeDigest"], orch::digest_json_value_sha256(parse(R"({"title":"R"})")));
  EXPECT_EQ(doc["recoveryPoints"][0]["snapshotId"], "s1");
  EXPECT_EQ(doc["recoveryPoints"][0]["phase"], "pre_job");
  EXPECT_EQ(doc["evidenceSummary"]["evidenceIds"], Value::array({"e1"}));
  // The used source is written with a null `warehouseItemId` although the receipt did not mention
  // one.
  EXPECT_EQ(doc["jobs"][0]["resolvedSourceUsed"],
            parse(R"({"sourceKind":"original","artifactSha256":"A","warehouseItemId":null})"));

  // One bridge command: the plan file it names holds the stored plan.
  const auto calls = f.bridge->calls();
  ASSERT_EQ(calls.size(), 1u);
  // The command's project id is the recipe id, whereas the record's `projectId` is the identity
  // computed from the project folder.
  EXPECT_EQ(calls[0].request.project_id, "r1");
  EXPECT_EQ(calls[0].request.expected_project_fingerprint, "sha256:aa");
  const fs::path plan_file = f.plan_files() / ("plan-" + calls[0].request.command_id + ".json");
  // The comparison is on the exact text. It holds because the stored plan was written with the
  // same pretty printer.
  EXPECT_EQ(kiv::test_support::read_text(plan_file), kiv::json::write_pretty(approved_plan()));
  EXPECT_TRUE(calls[0].request.command_id.starts_with("job-"));
}

TEST(PlanExecution, AHeldProjectLockRefusesTheJobBeforeAnyFile) {
  Fixture f;
  f.store_plan(approved_plan());
  f.store_recipe(Value::object());
  kiv::project_manager::LockHolder other{"provider", "default", 1, "provider-other", "t"};
  auto held = kiv::project_manager::acquire_project_lock(f.inputs.project_path, other);
  ASSERT_TRUE(held);
  auto outcome = ph::run_plan_execution_task(f.inputs);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "kiv.project.lock_held");
  // The refusal names who holds the lock: the fourth member of `other`, its provider instance.
  EXPECT_EQ(param_text(outcome.error(), "holder"), "provider-other");
  // Not even the folder exists, so the lock is tried before the plan file is prepared, and taking
  // the lock does not create the folder either.
  EXPECT_FALSE(fs::exists(f.plan_files()));
  EXPECT_TRUE(f.bridge->calls().empty());
  ASSERT_TRUE(kiv::project_manager::release_project_lock_file(std::move(held).value()));
  // Released, the next run goes through and lets the lock go again.
  ASSERT_TRUE(ph::run_plan_execution_task(f.inputs));
  // This acquisition succeeds only if the run before it gave the lock back.
  EXPECT_TRUE(kiv::project_manager::acquire_project_lock(f.inputs.project_path, other));
}

// A job the bridge rejects is not a task error. The task returns a value, the record is stored
// with the status `failed`, and the caller has to read that status. The result has no steps, so
// none of the two planned jobs is covered, which makes the one deviation.
TEST(PlanExecution, FailedBridgeStatusStillStoresARecord) {
  Fixture f;
  f.store_plan(approved_plan());
  f.store_recipe(Value::object());
  auto result = bridge_result("rejected");
  f.bridge->push(result);
  auto outcome = ph::run_plan_execution_task(f.inputs);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["status"], "failed");
  EXPECT_EQ((*outcome)["deviationsRecorded"], 1);
  // Without a production Editor the record names its project only.
  auto record = orch::read_plan_build_record(*f.inputs.build_records, (*outcome)["buildId"].get<std::string>());
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((**record).contains("projectId"));
  EXPECT_FALSE((**record).contains("unityEditorVersion"));
}

// A receipt with empty diagnostics and no first error code. The diagnostics are set to an array
// because a default JSON value is null.
ph::ReceiptInputs receipt(const std::string& status = "succeeded") {
  ph::ReceiptInputs r;
  r.command_id = "job-1";
  r.plan_hash = "sha256:h";
  r.overall_status = status;
  r.diagnostics = Value::array();
  return r;
}

// Joins kind and detail into one text for each deviation, so a case can compare the number, the
// order and the wording of the deviations in a single check.
std::vector<std::string> kinds(const ph::Reconciliation& r) {
  std::vector<std::string> out;
  for (const Value& d : r.deviations) out.push_back(d["deviationKind"].get<std::string>() + ":" + d["detail"].get<std::string>());
  return out;
}

// Steps are matched to the planned jobs by position, and a step becomes a job entry when its
// status is `executed` or `failed`.
TEST(ReceiptReconciliation, Cases) {
  const Value three = parse(R"({"jobs":[{"jobId":"a"},{"jobId":"b"},{"jobId":"c"}]})");
  const Value two = parse(R"({"jobs":[{"jobId":"a"},{"jobId":"b"}]})");
  struct Case {
    const char* name;
    Value plan;
    std::string steps;
    std::string status;
    std::size_t entries;
    std::vector<std::string> deviations;
  };
  // A skip after a failure is part of the partial completion and gets no deviation of its own,
  // while a skip with no failure before it gives a `guard_skip`. `pending` is treated like that
  // skip, and an empty warning is replaced by a standard sentence. A status such as `running`, or
  // none, gives neither an entry nor a `guard_skip`. With 4 steps for 2 jobs there are 2 entries
  // and one deviation for the surplus.
  const std::vector<Case> cases = {
      {"all executed", three, R"([{"status":"executed"},{"status":"executed"},{"status":"executed"}])", "succeeded", 3, {}},
      {"failed then skipped", three, R"([{"status":"executed"},{"status":"failed"},{"status":"skipped"}])", "failed", 2,
       {"partial_completion:receipt prefix covers 2 of 3 planned jobs (top-level status: failed)"}},
      {"guard skip", two, R"([{"status":"skipped","warning":"guard: avatar missing"},{"status":"executed"}])",
       "succeeded", 1,
       {"guard_skip:guard: avatar missing",
        "partial_completion:receipt prefix covers 1 of 2 planned jobs (top-level status: succeeded)"}},
      {"empty warning", two, R"([{"status":"pending","warning":""},{"status":"executed"}])", "succeeded", 1,
       {"guard_skip:bridge skipped this job before execution",
        "partial_completion:receipt prefix covers 1 of 2 planned jobs (top-level status: succeeded)"}},
      {"surplus", two, R"([{"status":"executed"},{"status":"executed"},{"status":"executed"},{"status":"executed"}])",
       "succeeded", 2,
       {"partial_completion:bridge returned 4 steps but the plan declares 2 jobs; surplus steps have no planned identity"}},
      {"unknown status", two, R"([{"status":"running"},{}])", "succeeded", 0,
       {"partial_completion:receipt prefix covers 0 of 2 planned jobs (top-level status: succeeded)"}},
  };
  for (const Case& c : cases) {
    auto r = ph::reconcile_receipt(c.plan, Value{{"steps", parse(c.steps)}}, receipt(c.status));
    EXPECT_EQ(r.jobs.size(), c.entries) << c.name;
    EXPECT_EQ(kinds(r), c.deviations) << c.name;
  }
  // The surplus deviation names the last job; the guard-skip case names the
  // job at the position of the number of entries.
  auto surplus = ph::reconcile_receipt(two, Value{{"steps", parse(R"([{},{},{}])")}}, receipt());
  EXPECT_EQ(surplus.deviations[0]["jobId"], "b");
  // The first job was skipped and the second executed, which makes one entry. Position 1 in the
  // plan is `b`, so the partial completion names `b` although `a` is the job that was skipped.
  auto guard = ph::reconcile_receipt(two, Value{{"steps", parse(R"([{"status":"skipped"},{"status":"executed"}])")}},
                                     receipt());
  EXPECT_EQ(guard.deviations[1]["jobId"], "b");
  // Without jobs the surplus id is a fresh time-ordered id.
  auto none = ph::reconcile_receipt(Value::object(), Value{{"steps", parse(R"([{"status":"executed"}])")}}, receipt());
  ASSERT_EQ(none.deviations.size(), 1u);
  // The id differs from run to run, so just its length is checked: 36 characters, the 32 hex
  // digits and four hyphens of a UUID in text form.
  EXPECT_EQ(none.deviations[0]["jobId"].get<std::string>().size(), 36u);
}

TEST(ReceiptReconciliation, FailedEntryAndSources) {
  // The plan declares `generated_vpm` with the digest `A` and already has `fallbackUsed` set. The
  // receipt below reports `original` and `B`, and that still counts as a deviation.
  const Value plan = parse(R"({"jobs":[{"jobId":"a","kind":"k","inputs":{"resolvedSource":)"
                           R"({"sourceKind":"generated_vpm","fallbackUsed":true,"artifactSha256":"A"}}}]})");
  auto r = receipt("failed");
  r.diagnostics = parse(R"([{"code":"E1","severity":"error","message":"m"}])");
  r.first_error_code = "E1";
  auto failed = ph::reconcile_receipt(
      plan, parse(R"({"steps":[{"status":"failed","resolvedSource":{"sourceKind":"original","artifactSha256":"B"}}]})"), r);
  ASSERT_EQ(failed.jobs.size(), 1u);
  const Value& entry = failed.jobs[0];
  // The reject reason of a failed entry is the receipt's first error code, and the entry takes
  // over the receipt's diagnostics.
  EXPECT_EQ(entry["rejectReason"], "E1");
  EXPECT_EQ(entry["diagnostics"], r.diagnostics);
  EXPECT_EQ(entry["resolvedSourceUsed"], parse(R"({"sourceKind":"original","artifactSha256":"B","warehouseItemId":null})"));
  // The single job has its entry, so nothing is missing from the receipt and the changed source is
  // the sole deviation.
  EXPECT_EQ(kinds(failed), (std::vector<std::string>{
                               "source_fallback:receipt consumed sourceKind=original artifactSha256=B but the plan "
                               "declares generated_vpm"}));
  // A null receipt source keeps the declared one, minus "fallbackUsed" (the
  // last member takes its place).
  auto kept = ph::reconcile_receipt(plan, parse(R"({"steps":[{"status":"executed","resolvedSource":null}]})"), receipt());
  // The declared source is carried over without the null `warehouseItemId` that a source from the
  // receipt is given. An executed step also has no reject reason.
  EXPECT_EQ(kiv::json::write_compact(kept.jobs[0]["resolvedSourceUsed"]),
            R"({"sourceKind":"generated_vpm","artifactSha256":"A"})");
  EXPECT_FALSE(kept.jobs[0].contains("rejectReason"));
  // The same kind and digest raise nothing; a missing digest on both sides
  // counts as the same.
  auto same = ph::reconcile_receipt(
      parse(R"({"jobs":[{"inputs":{"resolvedSource":{"sourceKind":"original"}}}]})"),
      parse(R"({"steps":[{"status":"executed","resolvedSource":{"sourceKind":"original"}}]})"), receipt());
  EXPECT_TRUE(same.deviations.empty());
  // The step failed but the receipt has no first error code, so the reason falls back to
  // `unknown`.
  auto unknown_reason = ph::reconcile_receipt(plan, parse(R"({"steps":[{"status":"failed"}]})"), receipt("failed"));
  EXPECT_EQ(unknown_reason.jobs[0]["rejectReason"], "unknown");
}

TEST(EnvironmentCheck, Cases) {
  const Value constrained = parse(R"({"environment":{"unityVersionConstraint":"2022.3.22f1"}})");
  struct Case {
    const char* name;
    Value recipe;
    // One of the editor states: none detected, confirmed, awaiting confirmation, off target or
    // check failed. The check reads nothing else about the machine, so a case needs no installed
    // editor.
    ph::ProductionEditorState editor;
    std::string code;  // empty: passes
    std::string detail;
  };
  // With no constraint, one that is not text, or one that does not parse as a version, there is
  // nothing to enforce, and the check passes even without an editor. Otherwise the version is
  // taken from the confirmed editor's path and must be equal in full: `2022.3.22f1c1` does not
  // satisfy `2022.3.22f1`. An editor that awaits confirmation is refused although its version
  // matches.
  const std::vector<Case> cases = {
      {"no constraint", Value::object(), ph::EditorNoneDetected{}, "", ""},
      {"numeric constraint", parse(R"({"environment":{"unityVersionConstraint":2022}})"), ph::EditorNoneDetected{}, "", ""},
      {"unparsable", parse(R"({"environment":{"unityVersionConstraint":"latest"}})"), ph::EditorNoneDetected{}, "", ""},
      {"matching", constrained, ph::EditorConfirmed{R"(C:\Program Files\Unity\Hub\Editor\2022.3.22f1\Editor\Unity.exe)"}, "", ""},
      {"other version", constrained, ph::EditorConfirmed{R"(C:\Unity\2022.3.21f1\Editor\Unity.exe)"},
       "kiv.job.environment_unmet", "the confirmed editor carries version 2022.3.21f1, but the recipe requires 2022.3.22f1"},
      {"china revision", constrained, ph::EditorConfirmed{R"(C:\Unity\2022.3.22f1c1\Editor\Unity.exe)"},
       "kiv.job.environment_unmet", "the confirmed editor carries version 2022.3.22f1c1, but the recipe requires 2022.3.22f1"},
      {"no version in path", constrained, ph::EditorConfirmed{R"(C:\Unity\Editor\Unity.exe)"}, "kiv.job.environment_unmet",
       "the confirmed editor path carries no parseable Unity version; the constraint cannot be verified and the "
       "editor is never silently used"},
      {"awaiting", constrained, ph::EditorAwaitingConfirmation{"2022.3.22f1"}, "kiv.job.environment_unmet",
       "the detected production-target editor (2022.3.22f1) awaits the first-use confirmation in setup; production "
       "execution stays unavailable"},
      {"off target", constrained, ph::EditorOffTarget{{"E1", "E2"}}, "kiv.job.environment_unmet",
       "the detected editors are off target: E1, E2; install the production target or confirm a verified editor in "
       "setup"},
      {"check failed", constrained, ph::EditorCheckFailed{"boom"}, "kiv.job.environment_check_failed", "boom"},
  };
  for (const Case& c : cases) {
    auto checked = ph::check_plan_environment(c.recipe, c.editor, "corr");
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.name;
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, c.code) << c.name;
    EXPECT_EQ(param_text(checked.error(), "detail"), c.detail) << c.name;
    const bool check_failed = c.code == "kiv.job.environment_check_failed";
    // A check that could not be carried out is marked recoverable, while an unmet environment is
    // not.
    EXPECT_EQ(checked.error().recoverable, check_failed) << c.name;
    EXPECT_EQ(param_text(checked.error(), "requiredVersion"), check_failed ? "<none>" : "2022.3.22f1") << c.name;
  }
}

TEST(LocalResolutionDigest, VectorAndWhatItCovers) {
  // A fixed digest for a job without inputs. It pins the form of the hashed content: a change to
  // that form would change digests computed earlier and fails here first.
  EXPECT_EQ(ph::compute_local_resolution_digest(parse(R"({"jobs":[{"jobId":"a"}]})")),
            "sha256:11215e9f60786c1a5565501857359a08a2fa43d9905cda743c1db4b41976b83a");
  // The job id and the kind differ between the two plans but the inputs do not, and the digests
  // agree. The last pair changes just an input value, from 1 to 2, and the digests part.
  EXPECT_EQ(ph::compute_local_resolution_digest(parse(R"({"jobs":[{"jobId":"a","kind":"x","inputs":{"v":1}}]})")),
            ph::compute_local_resolution_digest(parse(R"({"jobs":[{"jobId":"b","kind":"y","inputs":{"v":1}}]})")));
  EXPECT_NE(ph::compute_local_resolution_digest(parse(R"({"jobs":[{"inputs":{"v":1}}]})")),
            ph::compute_local_resolution_digest(parse(R"({"jobs":[{"inputs":{"v":2}}]})")));
}

}  // namespace plan_execution_test
