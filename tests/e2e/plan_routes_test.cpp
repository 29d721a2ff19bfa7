// The plan, job and record families through the shipped binary: a published
// draft plan is approved, executed by a job against a project whose Unity
// Editor is the fake editor, and its build record read back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/serving_provider.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "support/temp_dir.hpp"

namespace plan_routes_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
namespace orch = kiv::orchestrator;

Value draft_plan() {
  Value plan = kiv::json::parse(R"({"schemaVersion":"0.3","planId":"p1","recipeId":"r1","recipeRevision":1,)"
                                R"("title":"Blue Outfit","localResolutionId":"lr1",)"
                                R"("fingerprint":{"expectedProjectFingerprint":"sha256:00"},)"
                                R"("jobs":[{"jobId":"j1","kind":"import","inputs":{"x":1}}],"status":"draft"})")
                   .value();
  // The right side is evaluated first, so the hash is computed while the plan has no "planHash"
  // member. The text is fixed, so a later call gives the same hash for comparing with the build
  // record.
  plan["planHash"] = orch::compute_plan_hash(plan);
  return plan;
}

TEST(PlanRoutesEndToEnd, ApproveExecuteAndReadTheBuildRecord) {
  kiv::test_support::TempDir dir;
  const fs::path data_root = dir.path() / "data";
  const fs::path records = data_root / "production-records";
  const fs::path project = dir.path() / "Project";
  // The scenario is in place before the provider starts, and ".fake-unity" is the one folder the
  // test itself makes in the project.
  fs::create_directories(project / ".fake-unity");
  kiv::test_support::write_text(project / ".fake-unity" / "scenario.json", R"({"steps":[{"result":"echo"}]})");
  // Stored straight under the data root that the provider is given below, with the status still
  // "draft" despite the function's name. The recipe saved next has the id "r1", which the plan
  // names as its "recipeId".
  ASSERT_TRUE(orch::publish_approved_plan(orch::ApprovedPlanStore(records / "plans"), "p1", draft_plan()));
  orch::StoredRecipeStore recipes{records / "recipe-documents", [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  ASSERT_TRUE(orch::save_stored_recipe_document(recipes, "r1", Value{{"title", "Recipe"}}, 0));

  std::vector<std::string> environment = kiv::test::machine_folders_environment(dir.path());
  environment.push_back("KIV_DATA_ROOT=" + data_root.string());
  environment.push_back("KIV_PRODUCTION_PROJECT=" + project.string());
  environment.push_back(std::string("KIV_PRODUCTION_EDITOR=") + KIV_FAKE_UNITY);
  EnvironmentProvider provider(dir.path() / "tasks.db", environment);

  // The title is "Blue Outfit", so finding it by "BLUE" shows that the search ignores case.
  const Value listed = provider.call("l", "plan.list", R"(,"params":{"text":"BLUE"})");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["total"], 1);
  EXPECT_EQ(listed["value"]["entries"][0]["status"], "draft");

  // The task of `job`'s answer, once it has ended.
  int polls = 0;
  // Polls up to 500 times with 20 ms between, about ten seconds plus the calls themselves. If the
  // task has not ended by then, the last answer is returned and the caller's checks fail on it.
  // `polls` lives outside so that request ids go on rising over both uses, never starting again at
  // "t0".
  auto finished_task = [&](const Value& job) {
    Value task;
    const std::string params = R"(,"params":{"taskId":")" + job["value"]["taskId"].get<std::string>() + "\"}";
    for (int i = 0; i < 500; ++i) {
      task = provider.call("t" + std::to_string(polls++), "task.get", params);
      const Value& state = task["value"]["state"];
      if (state == "succeeded" || state == "failed") break;
      std::this_thread::sleep_for(20ms);
    }
    return task;
  };

  // A job on the draft is accepted and its task fails.
  const Value draft_job = provider.call("d", "job.execute", R"(,"params":{"planId":"p1"})");
  // The refusal does not come in this answer, which is ok and names a task, but in that task's
  // error. This has to run before the approval below, after which the same plan is no longer a
  // draft.
  ASSERT_EQ(draft_job["ok"], true) << draft_job.dump();
  const Value draft_task = finished_task(draft_job);
  EXPECT_EQ(draft_task["value"]["error"]["code"], "kiv.plan.not_approved") << draft_task.dump();

  const Value approved = provider.call("a", "plan.approve", R"(,"params":{"planId":"p1"})");
  ASSERT_EQ(approved["ok"], true) << approved.dump();
  EXPECT_EQ(approved["value"]["planStatus"], "approved");

  const Value job = provider.call("j", "job.execute", R"(,"params":{"planId":"p1"})");
  ASSERT_EQ(job["ok"], true) << job.dump();
  EXPECT_EQ(job["value"]["operation"], "job.execute");

  // The task ends with the stored record's summary.
  const Value task = finished_task(job);
  // Fatal, because the build id read below exists only in the result of a task that succeeded, and
  // reading a null as a string would throw.
  ASSERT_EQ(task["value"]["state"], "succeeded") << task.dump();
  const Value& result = task["value"]["result"];
  const std::string build_id = result["buildId"].get<std::string>();
  EXPECT_EQ(result["status"], "succeeded");
  // The plan has one job, "j1", yet none is recorded. The record holds one deviation instead, read
  // below as "partial_completion", and the status is still "succeeded".
  EXPECT_EQ(result["jobsRecorded"], 0);
  EXPECT_EQ(result["deviationsRecorded"], 1);

  // The build id from the task's result is the key to the stored record, which links the job's
  // summary to the full document.
  const Value record = provider.call("g", "record.get", R"(,"params":{"buildId":")" + build_id + "\"}");
  ASSERT_EQ(record["ok"], true) << record.dump();
  const Value& document = record["value"]["recordDocument"];
  EXPECT_EQ(document["planId"], "p1");
  // Compared with the hash of the draft, so the approval must have changed the plan's status
  // without changing its hash.
  EXPECT_EQ(document["planHash"], draft_plan()["planHash"]);
  EXPECT_EQ(document["planDeviations"][0]["deviationKind"], "partial_completion");
  // The test never creates this folder, so its presence shows that the job reached the project.
  EXPECT_TRUE(fs::exists(project / ".kiv" / "bridge"));

  // Two refusals that must stay distinct: "record.delete" is answered as unavailable, while
  // "plan.delete" is answered as a method the provider does not know.
  const Value other = provider.call("o", "record.delete", R"(,"params":{})");
  EXPECT_EQ(other["error"]["code"], "kiv.record.unavailable") << other.dump();
  const Value unknown = provider.call("u", "plan.delete", R"(,"params":{})");
  EXPECT_EQ(unknown["error"]["code"], "kiv.provider.unknown_method") << unknown.dump();
  provider.finish();
}

}  // namespace plan_routes_e2e_test
