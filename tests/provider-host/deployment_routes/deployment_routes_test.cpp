// The deployment route handler: the strict envelope, the service's absence,
// parameter and planning refusals, and the plan and receipt answers.
#include "provider-host/deployment_routes/deployment_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"
#include "project-manager/deployment/deployment_service.hpp"
#include "support/fake_deployment_backend.hpp"
#include "support/temp_dir.hpp"

namespace deployment_routes_test {

namespace pm = kiv::project_manager;
namespace orch = kiv::orchestrator;
using kiv::json::Value;

// In the raw literal the two backslashes are a JSON escape, so the parsed editorRoot is C:\U with
// one.
const char* const kIntent = R"({"purposes":["desktop_play"],"editorRoot":"C:\\U"})";

// Returns a fresh, valid planning envelope on each call, so a test can spoil one member without
// touching the next request.
Value plan_request() {
  Value payload = Value::parse(R"({"contractVersion":"0.1","requestId":"r1","correlationId":"c1","kind":"query",
      "method":"environment.planDeployment"})");
  payload["params"] = Value::object();
  payload["params"]["intent"] = Value::parse(kIntent);
  return payload;
}

// Keeps the intent of the planning request, because the digest to confirm comes from a plan made
// for that intent. The command id is fixed, so two calls with one digest are the same command.
Value execute_request(const std::string& digest) {
  Value payload = plan_request();
  payload["kind"] = "command";
  payload["method"] = "environment.executeDeployment";
  payload["commandId"] = "dep-1";
  payload["params"]["confirmedDigest"] = digest;
  return payload;
}

// Joins a fake backend to a real task runtime on a database in a temporary folder. The backend is
// shared with the service, so a test can change the observations between two requests.
class DeploymentRoutes : public ::testing::Test {
 protected:
  DeploymentRoutes() {
    auto store = orch::open_task_store(dir_.path() / "tasks.db");
    // A constructor cannot use ASSERT, and without a store or runtime no test here could run, so
    // the process stops.
    if (!store) std::abort();
    auto runtime = orch::open_task_runtime_with_store(*store, orch::make_system_clock(), orch::make_task_id_source());
    if (!runtime) std::abort();
    runtime_ = *runtime;
    backend_->observations = {{"steam", orch::DeploymentReason::Verified, std::nullopt, std::nullopt},
                              {"vrchat", orch::DeploymentReason::Missing, std::nullopt, std::nullopt}};
    service_ = pm::new_deployment_service(backend_, runtime_);
  }
  // Task bodies run on detached threads: a deployment started by a test ends
  // before its database folder is removed and the test process exits.
  ~DeploymentRoutes() override {
    // Waits at most ten seconds, so a task that hangs cannot block the test run for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto tasks = orch::list_task_snapshots_sorted(*runtime_);
      // With no tasks the condition holds at once, so tests that only plan do not wait.
      if (std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return orch::is_terminal(t.state); })) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Request and correlation ids are passed beside the payload, so the answer can carry r1 even
  // when the payload's own requestId is spoiled.
  Value handle(const Value& payload) {
    return kiv::provider_host::handle_deployment_request(service_, "r1", "c1", payload["method"].get<std::string>(),
                                                          payload);
  }
  // Only for refusals: a successful answer has no error code to read.
  static std::string code_of(const Value& answer) { return answer["error"]["code"].get<std::string>(); }

  // Declared first and so destroyed last, after the service and runtime members are released,
  // since the task database lies in this folder.
  kiv::test_support::TempDir dir_;
  orch::TaskRuntimePtr runtime_;
  std::shared_ptr<kiv::test_support::FakeDeploymentBackend> backend_ =
      std::make_shared<kiv::test_support::FakeDeploymentBackend>();
  std::shared_ptr<pm::DeploymentService> service_;
};

TEST_F(DeploymentRoutes, EnvelopeIsCheckedBeforeAnythingElse) {
  std::vector<Value> bad;
  Value extra = plan_request();
  // A command id belongs to commands; on a query it is a surplus member and is refused.
  extra["commandId"] = "x";
  bad.push_back(extra);
  Value wrong_kind = plan_request();
  wrong_kind["kind"] = "command";
  bad.push_back(wrong_kind);
  Value empty_id = plan_request();
  empty_id["requestId"] = "";
  bad.push_back(empty_id);
  // The digest has the 64 characters of a well-formed one, so the missing command id is the only
  // thing wrong.
  Value no_command = execute_request(std::string(64, 'a'));
  no_command.erase("commandId");
  bad.push_back(no_command);
  Value bad_params = plan_request();
  bad_params["params"]["intent"]["purposes"] = Value::parse(R"(["flying"])");
  bad.push_back(bad_params);
  Value no_root = plan_request();
  no_root["params"]["intent"].erase("editorRoot");
  bad.push_back(no_root);
  for (const Value& payload : bad) {
    const Value answer = handle(payload);
    // The whole answer is compared, and it is the same for each entry: a fault in the envelope
    // gets the invalid_intent code just like a fault in the intent.
    EXPECT_EQ(answer, Value::parse(R"({"contractVersion":"0.1","requestId":"r1","ok":false,"error":{
        "contractVersion":"0.1","code":"kiv.deployment.invalid_intent","category":"validation",
        "messageKey":"errors.deployment.failed","recoverable":true,"retryable":false,"correlationId":"c1"}})"))
        << payload;
  }
  // A command id of the wrong type is told apart from a missing one and gets the confirmation
  // code.
  Value numeric = execute_request(std::string(64, 'a'));
  numeric["commandId"] = 7;
  EXPECT_EQ(code_of(handle(numeric)), "kiv.deployment.invalid_confirmation");
  // None of the refused requests reached the backend, so the checks come before any observation is
  // made.
  EXPECT_TRUE(backend_->calls().empty());

  // The payload is valid here, so the null service alone causes the refusal.
  const Value absent =
      kiv::provider_host::handle_deployment_request(nullptr, "r1", "c1", "environment.planDeployment", plan_request());
  EXPECT_EQ(code_of(absent), "kiv.deployment.unavailable");
  EXPECT_EQ(absent["error"]["category"], "unavailable");
}

TEST_F(DeploymentRoutes, PlanAnswerAndPlanningErrorsAsValidation) {
  const Value answer = handle(plan_request());
  ASSERT_EQ(answer["ok"], true) << answer;
  // The value holds the plan and nothing beside it.
  EXPECT_EQ(answer["value"].size(), 1u);
  EXPECT_EQ(answer["value"]["deploymentPlan"]["steps"].size(), 2u);
  EXPECT_EQ(answer["value"]["deploymentPlan"]["installer"], nullptr);

  // Steam is now listed twice, once as verified and once as missing. The planner refuses to
  // choose, and the handler reports that as a validation error.
  backend_->observations.push_back({"steam", orch::DeploymentReason::Missing, std::nullopt, std::nullopt});
  const Value ambiguous = handle(plan_request());
  EXPECT_EQ(code_of(ambiguous), "kiv.deployment.ambiguous_observation");
  EXPECT_EQ(ambiguous["error"]["category"], "validation");
}

TEST_F(DeploymentRoutes, ExecuteAnswersTheReceiptOrTheWholeRefusal) {
  // Execution needs the digest of a plan made first. The backend's observations stay unchanged
  // between the two requests.
  const std::string digest = handle(plan_request())["value"]["deploymentPlan"]["digest"].get<std::string>();
  const Value receipt = handle(execute_request(digest));
  ASSERT_EQ(receipt["ok"], true) << receipt;
  EXPECT_EQ(receipt["value"]["schemaVersion"], "kiv.environment-deployment/v0.1");
  EXPECT_EQ(receipt["value"]["operation"], "environment.executeDeployment");
  EXPECT_EQ(receipt["value"]["correlationId"], "c1");
  // A repeat of the command answers the same task.
  Value repeat = execute_request(digest);
  EXPECT_EQ(handle(repeat)["value"]["taskId"], receipt["value"]["taskId"]);

  // One character short of a full digest. The refusal is compared whole because its shape differs
  // from the envelope errors: it carries schemaVersion 1 where those carry contractVersion.
  const Value refused = handle(execute_request(std::string(63, 'a')));
  EXPECT_EQ(refused["error"], Value::parse(R"({"schemaVersion":1,"code":"kiv.deployment.invalid_confirmation",
      "category":"validation","messageKey":"errors.deployment.failed","recoverable":true,"retryable":false,
      "correlationId":"c1"})"));
}

}  // namespace deployment_routes_test
