// The "production." family: routing and parameter rules, the command
// service, inspection and plan requests over the real inspector, the three
// queries, confirmation and recovery checks, and the material change
// executor over a scripted pipeline.
#include "provider-host/production_routes/production_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "orchestrator/sqlite_task_store/domain_records.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "provider-host/host/family_routes.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/production_routes/material_change.hpp"
#include "provider-host/production_routes/production_commands.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "support/unitypackage_builder.hpp"

namespace production_routes_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
namespace ub = kiv::unity_bridge;
using kiv::json::Value;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;

// Drives the production request handler, the command service and the material change executor
// against a real task store in a temporary folder, with the pipeline replaced by a scripted one.
// An inspection gives an id for the plan request, and the plan's id and revision are then needed
// to confirm it. A confirmed change runs on another thread, so tests call wait_idle before reading
// its task or the pipeline's fields. Executor runs the change in the calling thread instead.
// Refusals are compared by error code, and several tests then read the store or the pipeline's
// counters to see that nothing happened.
Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// A pipeline that answers a scripted outcome and records what it was asked.
class ScriptedPipeline final : public ph::MaterialChangePipeline {
 public:
  // Tests set this before the change starts. Left untouched it reports success, which the
  // confirmation test relies on when it sets just the two ids.
  ub::MaterialExecutionOutcome outcome;
  kiv::Result<void, std::string> restore_answer = kiv::ok;
  int executions = 0;
  int restores = 0;
  bool cancel_seen = false;
  orch::RiskDecisionChoice choice_seen = orch::RiskDecisionChoice::NotRequired;

  // Runs on the change's thread when started through confirmPlan. The fields it writes are plain,
  // so a test may read them, or script the next outcome, only after wait_idle has returned.
  ub::MaterialExecutionOutcome execute_plan(const ph::ConfirmedMaterialPlan& plan, const fs::path&,
                                            const ub::MaterialProjectRef&, const fs::path&,
                                            const std::atomic<bool>& cancel) override {
    ++executions;
    // The flag is sampled once on entry. The scripted pipeline does not react to it, so a test
    // that wants a cancelled change must also script a Cancelled outcome.
    cancel_seen = cancel.load();
    choice_seen = plan.risk_choice;
    return outcome;
  }
  kiv::Result<void, std::string> restore_snapshot(const ub::MaterialProjectRef&, std::string_view,
                                                  const fs::path&) override {
    // Counted even when the scripted answer is an error, so the counter tells whether a restore
    // was attempted, not whether it worked.
    ++restores;
    return restore_answer;
  }
  kiv::Result<std::string, orch::AppErrorV1> read_project_fingerprint(const ub::MaterialProjectRef&,
                                                                      std::string_view) override {
    // A fixed answer, so no test here sees the project's fingerprint change between two reads.
    return std::string("sha256:fp");
  }
};

struct Routes {
  // Declared first and therefore destroyed last, after the state that holds the task store opened
  // inside this folder.
  TempDir dir;
  ph::HostState state;
  // The same object is handed to the jobs service in the constructor, so what a test scripts here
  // is what the running change gets.
  std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>();
  fs::path source;
  fs::path project;
  int counter = 0;

  Routes() {
    state.task_store = orch::open_task_store(dir.path() / "tasks.db").value();
    state.provider_instance_id = "provider-1";
    auto jobs = std::make_shared<ph::ProductionJobsService>();
    jobs->build_records_folder = dir.path() / "build-records";
    jobs->pipeline = pipeline;
    state.production_jobs = jobs;
    source = dir.path() / "source";
    project = dir.path() / "project";
    fs::create_directories(project / "Assets");
    // Together with the Assets folder this makes the project folder look like a Unity project. The
    // executor test that points at a folder without these files gets an identity error.
    write_text(project / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    fs::create_directories(source);
    // The package holds a .dll on purpose: executable content is what makes the inspection need
    // attention and the plan require a risk decision. Replacing it with a harmless asset would
    // change the expected results of the confirmation and recovery tests.
    kiv::test::write_unity_package(source / "a.unitypackage",
                                   kiv::test::asset_entries("0123456789abcdef0123456789abcdef", "Assets/x.dll"));
  }

  // The parameters are spliced in as raw JSON text, so a test controls their exact spelling, for
  // example 7, null or a revision written as "3.0". An empty command id leaves the member out
  // instead of sending an empty text. The counter gives each call its own request id, so repeats
  // are recognised by command id alone.
  Value call(const std::string& method, const std::string& params, const std::string& command_id = "") {
    Value payload = parse(R"({"params":)" + params + "}");
    if (!command_id.empty()) payload["commandId"] = command_id;
    return ph::handle_production_request(ph::production_route_services(state), method, payload,
                                         "r" + std::to_string(counter++), "corr-1");
  }

  // Built as a Value and dumped so that backslashes in Windows paths are escaped. Joining the
  // paths into a JSON text by hand would break there.
  std::string start_params() const {
    Value params = Value::object();
    params["sourceFolder"] = source.string();
    params["projectRoot"] = project.string();
    params["artifactOutputRoot"] = (dir.path() / "out").string();
    params["projectId"] = "project-1";
    return params.dump();
  }

  // An inspection and a plan; the answer of requestPlan.
  Value inspection_and_plan(const std::string& prefix = "c") {
    // The prefix keeps command ids apart: "c" gives "c-insp" and "c-plan". EXPECT is used because
    // ASSERT returns without a value and cannot be used in a function that returns one.
    const Value started = call("production.startInspection", start_params(), prefix + "-insp");
    EXPECT_EQ(started["ok"], true) << started.dump();
    const std::string inspection = started["value"]["inspectionId"].get<std::string>();
    const Value plan = call("production.requestPlan",
                            R"({"inspectionId":")" + inspection + R"(","mode":"direct_unity_package"})",
                            prefix + "-plan");
    EXPECT_EQ(plan["ok"], true) << plan.dump();
    return plan;
  }

  // Dereferences the stored task without a check, so the id must already be recorded. A test that
  // expects no task reads the store directly instead.
  orch::StoredTask task(const std::string& id) { return *orch::read_stored_task(*state.task_store, id).value(); }

  // Waits until the change's thread has left `running`.
  void wait_idle() {
    // At most 500 rounds of 10 ms, about five seconds. The lock is released before each sleep;
    // held across it, it would keep the change's thread from removing its id from `running`.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(state.production_jobs->running_mutex);
        if (state.production_jobs->running.empty()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // FAIL returns from this method only, so the calling test goes on with its remaining checks
    // after a timeout.
    FAIL() << "the change did not end";
  }
};

std::string code(const Value& envelope) {
  return envelope["ok"] == true ? "ok" : envelope["error"]["code"].get<std::string>();
}

TEST(ProductionRoutes, RoutingAndParameterRules) {
  Routes r;
  struct Case {
    const char* method;
    std::string params;
    const char* command_id;
    const char* code;
  };
  // The three roots of an inspection, absolute on the running system.
  const std::string roots = R"("sourceFolder":")" + kiv::test_support::absolute_test_path("C:/a") +
                            R"(","projectRoot":")" + kiv::test_support::absolute_test_path("C:/b") +
                            R"(","artifactOutputRoot":")" + kiv::test_support::absolute_test_path("C:/c") + "\"";
  // The error code shows which check came first. An unknown mode is refused although "insp-1" does
  // not exist either, so the mode is checked before the lookup. Method names and decisions are
  // case-sensitive, as "GetPlan" and "Rollback" show. A build record id with a dot or a path in it
  // is answered as not found rather than as a bad parameter, and a decision id of two blanks has a
  // code of its own.
  const std::vector<Case> cases = {
      {"production.GetPlan", "{}", "", "kiv.provider.unknown_method"},
      {"production.", "{}", "", "kiv.provider.unknown_method"},
      {"production.getPlan", R"({"planId":""})", "", "kiv.production.invalid_params"},
      {"production.getPlan", R"({"planId":7})", "", "kiv.production.invalid_params"},
      {"production.getInspection", "{}", "", "kiv.production.invalid_params"},
      {"production.getBuildRecord", R"({"buildRecordId":null})", "", "kiv.production.invalid_params"},
      {"production.getBuildRecord", R"({"buildRecordId":"a.b"})", "", "kiv.production.record_not_found"},
      {"production.getBuildRecord", R"({"buildRecordId":"../x"})", "", "kiv.production.record_not_found"},
      {"production.getPlan", R"({"planId":"plan-0"})", "", "kiv.production.record_not_found"},
      {"production.startInspection", "{" + roots + "}", "x", "kiv.production.invalid_params"},
      {"production.startInspection", "{" + roots + R"(,"projectId":7})", "x", "kiv.production.invalid_params"},
      {"production.startInspection", "{" + roots + R"(,"projectId":"p"})", "", "kiv.production.invalid_command"},
      {"production.requestPlan", R"({"inspectionId":"insp-1","mode":"generated_vpm"})", "x",
       "kiv.production.invalid_params"},
      {"production.requestPlan", R"({"inspectionId":"insp-1","mode":"direct_unity_package"})", "x",
       "kiv.production.record_not_found"},
      {"production.confirmPlan", R"({"riskChoice":"continue"})", "x", "kiv.production.invalid_params"},
      {"production.confirmPlan", R"({"planId":"p"})", "x", "kiv.production.invalid_params"},
      {"production.recover", R"({"decision":"Rollback","decisionId":"d","taskId":"t"})", "x",
       "kiv.production.invalid_params"},
      {"production.recover", R"({"decision":"rollback","decisionId":"  ","taskId":"t"})", "x",
       "kiv.production.decision_id_required"},
      {"production.recover", R"({"decision":"rollback","decisionId":"d"})", "x", "kiv.production.invalid_params"},
      {"production.recover", R"({"decision":"rollback","decisionId":"d","taskId":"t"})", "x", "kiv.task.not_found"},
  };
  for (const Case& c : cases) {
    const Value answer = r.call(c.method, c.params, c.command_id);
    EXPECT_EQ(code(answer), c.code) << c.method << " " << c.params;
    // Whatever the reason, these refusals have the same flags and no "params" member, so a client
    // learns the difference from the code.
    if (answer["ok"] == false) {
      EXPECT_EQ(answer["error"]["recoverable"], true);
      EXPECT_EQ(answer["error"]["retryable"], false);
      EXPECT_FALSE(answer["error"].contains("params"));
    }
  }
  // A "commandId" given as a number is taken as empty.
  Value payload = parse(R"({"commandId":5,"params":{)" + roots + R"(,"projectId":"p"}})");
  // Called directly because the call helper can only write the command id as text. The three roots
  // and the project id are valid, which leaves the command id as the one thing to refuse.
  EXPECT_EQ(code(ph::handle_production_request(ph::production_route_services(r.state),
                                               "production.startInspection", payload, "r", "c")),
            "kiv.production.invalid_command");
  // Nothing was recorded by any refusal.
  EXPECT_TRUE(orch::list_stored_tasks(*r.state.task_store).value().empty());

  r.state.production_jobs.reset();
  // Without the jobs service even an unknown method answers "unavailable", so the service is
  // checked before the method name and, on the next line, before the missing plan id.
  EXPECT_EQ(code(r.call("production.nothing", "{}")), "kiv.production.unavailable");
  EXPECT_EQ(r.call("production.getPlan", "{}")["error"]["category"], "unavailable");
}

TEST(ProductionRoutes, CommandServiceIdsReplayAndConflicts) {
  Routes r;
  const ph::ProductionRouteServices services = ph::production_route_services(r.state);
  // The task id is "prod-" and the first 12 hex digits of the command id's SHA-256, which for
  // "abc" begins ba7816bf8f01. The same command id therefore always leads to the same task.
  EXPECT_EQ(ph::production_task_id("abc"), "prod-ba7816bf8f01");
  const Value params = parse(R"({"commandId":"abc","x":1})");
  auto first = ph::accept_production_command(services, "production.requestPlan", "abc", params, "r1", "corr");
  ASSERT_TRUE(std::holds_alternative<ph::ProductionCommandNew>(first));
  const orch::StoredTask task = r.task("prod-ba7816bf8f01");
  EXPECT_EQ(task.state, orch::TaskState::Running);
  // Accepted, Preparing and Running each take one revision, so a newly accepted command stands at
  // 3. Reading events after revision 0 returns all three.
  EXPECT_EQ(task.revision, 3u);
  const auto events = orch::read_task_events_after_revision(*r.state.task_store, task.task_id, 0).value();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, orch::TaskEventKind::Accepted);
  EXPECT_EQ(events[1].state, orch::TaskState::Preparing);
  EXPECT_EQ(events[2].state, orch::TaskState::Running);
  EXPECT_EQ(events[2].payload, Value::object());

  // The same command again: the task as it is now, nothing new.
  auto again = ph::accept_production_command(services, "production.requestPlan", "abc", params, "r2", "corr");
  ASSERT_TRUE(std::holds_alternative<ph::ProductionCommandReady>(again));
  const Value& envelope = std::get<ph::ProductionCommandReady>(again).envelope;
  // A repeat is answered under the new request's id, not the id of the request that created the
  // task.
  EXPECT_EQ(envelope["requestId"], "r2");
  EXPECT_EQ(envelope["value"]["contractVersion"], "0.1");
  EXPECT_EQ(envelope["value"]["task"]["state"], "running");
  // Two members, the contract version and the task: ids that the first answer adds beside them are
  // not part of a repeat.
  EXPECT_EQ(envelope["value"].size(), 2u);

  struct Case {
    const char* method;
    const char* params;
    ph::ProductionError expected;
  };
  // A repeat must match the first request down to member order. The second case has the same
  // members and values as the original, only swapped, and is still a conflict, so a client that
  // sends a command again must not rebuild its parameters in another order.
  const std::vector<Case> refusals = {
      {"production.requestPlan", R"({"commandId":"abc","x":2})",
       {"kiv.command.id_conflict", "errors.provider.persistence", "conflict"}},
      {"production.requestPlan", R"({"x":1,"commandId":"abc"})",
       {"kiv.command.id_conflict", "errors.provider.persistence", "conflict"}},
      // Another method under the same command id collides on the task id.
      {"production.confirmPlan", R"({"commandId":"abc","x":1})",
       {"kiv.provider.persistence_failed", "errors.provider.persistence", "internal"}},
  };
  for (const Case& c : refusals) {
    auto refused = ph::accept_production_command(services, c.method, "abc", parse(c.params), "r3", "corr");
    ASSERT_TRUE(std::holds_alternative<ph::ProductionError>(refused)) << c.params;
    EXPECT_EQ(std::get<ph::ProductionError>(refused), c.expected) << c.params;
  }
  // Still 3, so none of the refused commands wrote to the existing task.
  EXPECT_EQ(r.task("prod-ba7816bf8f01").revision, 3u);
}

TEST(ProductionRoutes, InspectionAndPlanRequests) {
  Routes r;
  const Value started = r.call("production.startInspection", r.start_params(), "c-insp");
  ASSERT_EQ(code(started), "ok") << started.dump();
  const Value& value = started["value"];
  const std::string inspection_id = value["inspectionId"].get<std::string>();
  EXPECT_EQ(inspection_id.substr(0, 5), "insp-");
  // Five characters of "insp-" and at least 16 more make 21.
  EXPECT_GE(inspection_id.size(), 21u);
  // The inspection runs within the request, so the answer already holds a finished task and no
  // wait is needed.
  EXPECT_EQ(value["task"]["state"], "succeeded");
  EXPECT_EQ(value["task"]["result"]["inspectionId"], inspection_id);

  // A repeat answers the stored task without a new inspection id.
  const Value repeated = r.call("production.startInspection", r.start_params(), "c-insp");
  // The id is missing beside the task, yet the stored task's result still names the inspection, so
  // a client that lost the first answer can find it there.
  EXPECT_FALSE(repeated["value"].contains("inspectionId"));
  EXPECT_EQ(repeated["value"]["task"]["taskId"], value["task"]["taskId"]);

  const Value inspection = r.call("production.getInspection", R"({"inspectionId":")" + inspection_id + "\"}");
  ASSERT_EQ(code(inspection), "ok") << inspection.dump();
  const Value& document = inspection["value"]["inspection"];
  EXPECT_EQ(inspection["value"]["state"], "succeeded");
  EXPECT_EQ(document["inspectionId"], inspection_id);
  EXPECT_EQ(document["plannability"], "needs_attention");
  ASSERT_GE(document["findings"].size(), 1u);
  // rfind with position 0 tests for a prefix. The part after the opening bracket is left
  // unchecked.
  EXPECT_EQ(document["findings"][0]["summary"].get<std::string>().rfind("executable content in a.unitypackage (", 0),
            0u)
      << document.dump();
  EXPECT_EQ(document["findings"][0]["kind"], "compat");
  // Asset paths are kept out of the answer, so a client cannot read them from the inspection.
  EXPECT_FALSE(document["packages"][0].contains("assetPaths"));

  const std::string plan_params = R"({"inspectionId":")" + inspection_id + R"(","mode":"direct_unity_package"})";
  const Value planned = r.call("production.requestPlan", plan_params, "c-plan");
  ASSERT_EQ(code(planned), "ok") << planned.dump();
  // A plan has two ids: this one, given beside the task, and the one inside the task's result.
  // Both can be used to read the plan, and the checks below keep them apart by name.
  const std::string domain_plan_id = planned["value"]["planId"].get<std::string>();
  const std::uint64_t revision = planned["value"]["revision"].get<std::uint64_t>();
  EXPECT_EQ(domain_plan_id.substr(0, 5), "plan-");
  // The plan's revision is the revision of its finished task. It is the number a client must send
  // back as "observedRevision" when it confirms.
  EXPECT_EQ(planned["value"]["task"]["revision"], revision);
  const std::string own_plan_id = planned["value"]["task"]["result"]["planId"].get<std::string>();

  // Two rows, one document; the second names the first.
  auto first = orch::read_production_domain_record(*r.state.task_store, domain_plan_id).value();
  auto second = orch::read_production_domain_record(*r.state.task_store, own_plan_id).value();
  // Both records must exist before the next lines dereference them.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->document, second->document);
  EXPECT_EQ(first->binding["revision"], revision);
  EXPECT_EQ(second->binding["revision"], revision);
  EXPECT_EQ(second->binding["domainPlanId"], domain_plan_id);

  // The stored document is identical in both rows, but the answer carries the id that was asked
  // for. The planId in the answer therefore cannot simply be copied from the document.
  for (const std::string& id : {domain_plan_id, own_plan_id}) {
    const Value plan = r.call("production.getPlan", R"({"planId":")" + id + "\"}");
    ASSERT_EQ(code(plan), "ok") << plan.dump();
    EXPECT_EQ(plan["value"]["plan"]["planId"], id);
    EXPECT_EQ(plan["value"]["plan"]["revision"], revision);
    EXPECT_EQ(plan["value"]["plan"]["inspectionId"], inspection_id);
    EXPECT_EQ(plan["value"]["plan"]["stages"].size(), 5u);
    // An empty list and a null are sent explicitly, so a client finds both members in the plan
    // even when there is nothing to show.
    EXPECT_EQ(plan["value"]["plan"]["diffs"], Value::array());
    EXPECT_TRUE(plan["value"]["plan"]["estimatedDurationMs"].is_null());
  }
  // Ids of the other kind are not found.
  EXPECT_EQ(code(r.call("production.getPlan", R"({"planId":")" + inspection_id + "\"}")),
            "kiv.production.record_not_found");
  // A plan id is a valid record id of the wrong kind, and it is answered like an id that does not
  // exist.
  EXPECT_EQ(code(r.call("production.requestPlan",
                        R"({"inspectionId":")" + domain_plan_id + R"(","mode":"direct_unity_package"})", "c-2")),
            "kiv.production.record_not_found");

  // A source folder that does not exist fails the task with the inspector's error.
  Value missing = parse(r.start_params());
  // The other parameters stay valid and absolute, so the request passes its checks and fails only
  // when the inspector looks for the folder.
  missing["sourceFolder"] = (r.dir.path() / "nothing").string();
  const Value failed = r.call("production.startInspection", missing.dump(), "c-missing");
  // The client gets a general code for the failed stage, while the stored task keeps the
  // inspector's more exact "kiv.material.source_" code. Read the task to learn the cause.
  EXPECT_EQ(code(failed), "kiv.production.stage_failed");
  EXPECT_EQ(failed["error"]["category"], "external_failure");
  const orch::StoredTask failed_task = r.task(ph::production_task_id("c-missing"));
  EXPECT_EQ(failed_task.state, orch::TaskState::Failed);
  ASSERT_TRUE(failed_task.error);
  EXPECT_EQ(failed_task.error->code.rfind("kiv.material.source_", 0), 0u) << failed_task.error->code;
}

TEST(ProductionRoutes, DocumentsOfBrokenOrOrphanedRecords) {
  Routes r;
  const Value planned = r.inspection_and_plan();
  // The records inserted below are attached to this real task, so only their binding or document
  // is out of order.
  const std::string task_id = planned["value"]["task"]["taskId"].get<std::string>();
  struct Case {
    const char* binding;
    const char* document;
    const char* expected;  // answer code, or the plan's revision and inspectionId
  };
  // A null document stands for the valid plan document, so the first three cases test the binding
  // alone. A revision that is negative, fractional or absent reads as 0 and an absent inspection
  // id as an empty text: {"revision":-1} gives "0/". A broken document is an error even though its
  // binding is good.
  const std::vector<Case> cases = {
      {R"({"revision":-1})", nullptr, "0/"},
      {R"({"revision":2.5,"inspectionId":"i"})", nullptr, "0/i"},
      {R"({"inspectionId":"i"})", nullptr, "0/i"},
      {R"({"revision":4})", R"({"planId":"x"})", "kiv.production.record_invalid"},
  };
  const Value plan_document = planned["value"]["task"]["result"];
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "plan-case-" + std::to_string(n++);
    const std::string document = c.document ? std::string(c.document) : plan_document.dump();
    ASSERT_TRUE(orch::insert_production_domain_record(*r.state.task_store, id, "plan", task_id, document,
                                                      c.binding, "t"));
    const Value answer = r.call("production.getPlan", R"({"planId":")" + id + "\"}");
    // A served plan is folded into one text, revision then inspection id, so that the same column
    // can hold either that or an error code.
    if (answer["ok"] == true) {
      EXPECT_EQ(std::to_string(answer["value"]["plan"]["revision"].get<std::uint64_t>()) + "/" +
                    answer["value"]["plan"]["inspectionId"].get<std::string>(),
                c.expected);
    } else {
      EXPECT_EQ(code(answer), c.expected);
    }
  }
}

TEST(ProductionRoutes, BuildRecordWireForm) {
  Routes r;
  orch::BuildRecordV01 record;
  record.schema_version = "0.1";
  record.record_id = "rec-1";
  record.task_id = "prod-1";
  record.plan_id = "material-1";
  record.started_at = "2026-01-01T00:00:00.000Z";
  record.completed_at = "2026-01-01T00:01:00.000Z";
  record.result_code = "ok";
  // The record is written straight to the folder the route reads from, so the test covers the
  // translation to the wire form without running a change.
  ASSERT_TRUE(orch::write_build_record(r.state.production_jobs->build_records_folder, record));
  const Value answer = r.call("production.getBuildRecord", R"({"buildRecordId":"rec-1"})");
  ASSERT_EQ(code(answer), "ok") << answer.dump();
  const Value& wire = answer["value"]["buildRecord"];
  EXPECT_EQ(wire["recordId"], "rec-1");
  // The record was stored without bridge or validation evidence. The wire form fills both in, with
  // 0 jobs and "skipped", instead of leaving the members out.
  EXPECT_EQ(wire["evidenceSummary"]["bridge"]["jobsRun"], 0);
  EXPECT_EQ(wire["evidenceSummary"]["validation"]["status"], "skipped");
  // The stored completed_at is named "finishedAt" on the wire.
  EXPECT_EQ(wire["finishedAt"], "2026-01-01T00:01:00.000Z");
}

TEST(ProductionRoutes, ConfirmationChecksInOrder) {
  Routes r;
  const Value planned = r.inspection_and_plan();
  const std::string plan_id = planned["value"]["planId"].get<std::string>();
  const std::uint64_t revision = planned["value"]["revision"].get<std::uint64_t>();
  const std::string rev = std::to_string(revision);
  struct Case {
    std::string params;
    const char* code;
  };
  // The first case has both an unknown plan and a misspelt choice and answers "record_not_found",
  // so the plan is looked up before the choice is judged. The revision must be an integer equal to
  // the plan's: a missing one, -1, the right number written with ".0" and the next number up are
  // all mismatches. With the right revision, "Continue" is refused for its capital letter.
  const std::vector<Case> cases = {
      {R"({"planId":"nothing","riskChoice":"Continue","observedRevision":)" + rev + "}",
       "kiv.production.record_not_found"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"continue"})", "kiv.production.plan_mismatch"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":-1})",
       "kiv.production.plan_mismatch"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":)" + rev + ".0}",
       "kiv.production.plan_mismatch"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":)" +
           std::to_string(revision + 1) + "}",
       "kiv.production.plan_mismatch"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"Continue","observedRevision":)" + rev + "}",
       "kiv.production.invalid_params"},
      // The plan needs a risk decision (its package holds executable content).
      {R"({"planId":")" + plan_id + R"(","riskChoice":"not_required","observedRevision":)" + rev + "}",
       "kiv.production.invalid_params"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code(r.call("production.confirmPlan", c.params, "confirm-x")), c.code) << c.params;
  }
  EXPECT_EQ(r.pipeline->executions, 0);
  // All the cases share the command id "confirm-x" and none of them left a task, so a refused
  // confirmation does not use up its command id.
  EXPECT_FALSE(orch::read_stored_task(*r.state.task_store, ph::production_task_id("confirm-x")).value());
}

TEST(ProductionRoutes, ConfirmationRunsTheChangeAndQueuesItsEvent) {
  Routes r;
  const Value planned = r.inspection_and_plan();
  const std::string plan_id = planned["value"]["planId"].get<std::string>();
  // "rememberForSession" is sent as a text instead of a boolean, and the confirmation is accepted
  // all the same.
  const std::string params = R"({"planId":")" + plan_id + R"(","riskChoice":"snapshot_and_continue",)" +
                             R"("rememberForSession":"true","observedRevision":)" +
                             std::to_string(planned["value"]["revision"].get<std::uint64_t>()) + "}";
  r.pipeline->outcome.plan_id = "material-x";
  r.pipeline->outcome.build_record_id = "rec-9";
  const Value confirmed = r.call("production.confirmPlan", params, "confirm-1");
  ASSERT_EQ(code(confirmed), "ok") << confirmed.dump();
  EXPECT_EQ(confirmed["value"].size(), 2u);
  // The answer comes back while the change may still be running, so the counters and the final
  // task state can be read only after this wait.
  r.wait_idle();
  EXPECT_EQ(r.pipeline->executions, 1);
  EXPECT_FALSE(r.pipeline->cancel_seen);
  EXPECT_EQ(r.pipeline->choice_seen, orch::RiskDecisionChoice::SnapshotAndContinue);
  const orch::StoredTask task = r.task(ph::production_task_id("confirm-1"));
  EXPECT_EQ(task.state, orch::TaskState::Succeeded);
  // The exact text fixes member order, and shows "errorCode" sent as null and "rollback" as
  // "not_needed" when the change succeeds.
  EXPECT_EQ(task.result->dump(), R"({"planId":"material-x","status":"succeeded","errorCode":null,)"
                                 R"("rollback":"not_needed","buildRecordId":"rec-9","replayed":false})");
  {
    std::lock_guard lock(r.state.production_jobs->completed_mutex);
    // The finished change leaves one event in the queue. Nothing in this test takes events out, so
    // the event is still there to be read, under the queue's own mutex.
    ASSERT_EQ(r.state.production_jobs->completed_events.size(), 1u);
    EXPECT_EQ(r.state.production_jobs->completed_events[0].task_id, task.task_id);
    EXPECT_EQ(r.state.production_jobs->completed_events[0].kind, orch::TaskEventKind::Completed);
  }
  // The change's cancellation flag is gone once it has ended, so the map does not grow with every
  // confirmed plan.
  EXPECT_TRUE(r.state.production_jobs->cancellation_flags.empty());

  // The same request again answers the task and starts nothing.
  const Value repeated = r.call("production.confirmPlan", params, "confirm-1");
  EXPECT_EQ(repeated["value"]["task"]["state"], "succeeded");
  EXPECT_EQ(r.pipeline->executions, 1);

  // "cancel" starts the change with its flag raised.
  r.pipeline->outcome.status = ub::MaterialOutcomeStatus::Cancelled;
  std::string cancel = params;
  // 21 is the length of "snapshot_and_continue". The rest of the parameters stay as they were, so
  // the choice is the one difference.
  cancel.replace(cancel.find("snapshot_and_continue"), 21, "cancel");
  // Choosing "cancel" is not a refusal: the request answers ok, the pipeline runs, and the
  // cancellation shows in the task. A new command id is needed, because "confirm-1" belongs to the
  // earlier parameters.
  ASSERT_EQ(code(r.call("production.confirmPlan", cancel, "confirm-2")), "ok");
  r.wait_idle();
  EXPECT_TRUE(r.pipeline->cancel_seen);
  EXPECT_EQ(r.task(ph::production_task_id("confirm-2")).state, orch::TaskState::Cancelled);
}

// The executor run synchronously on a recorded task.
struct Executor {
  Routes r;
  int counter = 0;

  // Does by hand what the route does before it starts a change: records the command, so a Running
  // task exists to be completed, and then fills in the request. The counter gives every request a
  // fresh command id, since a repeated one would not come back as ProductionCommandNew and
  // std::get would throw.
  ph::MaterialChangeRequest request(ph::MaterialChangeTarget target) {
    const std::string command = "exec-" + std::to_string(counter++);
    auto accepted = ph::accept_production_command(ph::production_route_services(r.state), "production.confirmPlan",
                                                  command, Value::object(), "r", "corr");
    ph::MaterialChangeRequest request;
    request.project_root = r.project.string();
    request.instance_id = "provider-1";
    request.task_id = std::get<ph::ProductionCommandNew>(accepted).task_id;
    request.correlation_id = "corr";
    request.started_at = "2026-01-01T00:00:00.000Z";
    request.decision_id = "decision-1";
    request.target = std::move(target);
    request.task_store = r.state.task_store;
    request.host = r.state.production_jobs;
    request.pipeline = r.pipeline;
    request.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    request.clock = r.state.clock;
    {
      std::lock_guard lock(r.state.production_jobs->running_mutex);
      // The executor is expected to take its id out of `running` at the end, so it has to be in
      // there first for that check to mean anything.
      r.state.production_jobs->running.insert(request.task_id);
    }
    return request;
  }

  orch::StoredTask run(ph::MaterialChangeTarget target) {
    auto req = request(std::move(target));
    // Copied before the request is moved away, as the id is needed afterwards to read the task.
    const std::string id = req.task_id;
    // Returns when the change has ended, so the task can be read at once without wait_idle.
    ph::execute_material_change_plan(std::move(req));
    return r.task(id);
  }
};

ph::MaterialChangeExecute execute_target() {
  ph::MaterialChangeExecute execute;
  execute.plan.plan.project_id = "project-1";
  // Differs from the request's "corr" on purpose, so the outcome table can tell which of the two a
  // failed task's error carries.
  execute.plan.correlation_id = "plan-corr";
  return execute;
}

TEST(MaterialChangeExecutor, OutcomeTable) {
  Executor e;
  struct Case {
    ub::MaterialOutcomeStatus status;
    std::optional<std::string> detail;
    bool replayed;
    orch::TaskState state;
    const char* error_code;
    const char* message_key;
    // Compared as dumped JSON, so a null and a text stay distinct: a text is written with its
    // quotes.
    const char* result_error_code;
  };
  using S = ub::MaterialOutcomeStatus;
  // The error code is the part of the failure detail before the colon:
  // "kiv.material.provision_failed: no editor" gives "kiv.material.provision_failed" and the
  // message key of the same name. A failure without any detail gets "kiv.material.failed", while
  // the code in its result stays null.
  const std::vector<Case> cases = {
      {S::Succeeded, std::nullopt, false, orch::TaskState::Succeeded, "", "", "null"},
      {S::Succeeded, std::nullopt, true, orch::TaskState::Succeeded, "", "", "null"},
      {S::Cancelled, "kiv.material.cancelled", false, orch::TaskState::Cancelled, "", "", "\"kiv.material.cancelled\""},
      {S::Failed, std::nullopt, false, orch::TaskState::Failed, "kiv.material.failed",
       "errors.material.executionFailed", "null"},
      {S::Failed, "kiv.material.provision_failed: no editor", false, orch::TaskState::Failed,
       "kiv.material.provision_failed", "errors.material.provisionFailed", "\"kiv.material.provision_failed\""},
  };
  for (const Case& c : cases) {
    // Reset for each case, so no detail or flag carries over from the case before.
    e.r.pipeline->outcome = {};
    e.r.pipeline->outcome.plan_id = "material-1";
    e.r.pipeline->outcome.status = c.status;
    e.r.pipeline->outcome.failure_detail = c.detail;
    e.r.pipeline->outcome.replayed = c.replayed;
    const orch::StoredTask task = e.run(execute_target());
    EXPECT_EQ(task.state, c.state);
    // A cancelled change has no task error, although its result still names the code. Only the
    // failed cases set both.
    EXPECT_EQ(task.error ? task.error->code : "", c.error_code);
    if (task.error) {
      EXPECT_EQ(task.error->message_key, c.message_key);
      EXPECT_EQ(task.error->correlation_id, "plan-corr");
      EXPECT_FALSE(task.error->recoverable);
    }
    EXPECT_EQ((*task.result)["errorCode"].dump(), c.result_error_code);
    EXPECT_EQ((*task.result)["replayed"], c.replayed);
  }
  std::lock_guard lock(e.r.state.production_jobs->running_mutex);
  EXPECT_TRUE(e.r.state.production_jobs->running.empty());
  // One event for each case: failed and cancelled changes are announced just like successful ones.
  EXPECT_EQ(e.r.state.production_jobs->completed_events.size(), cases.size());
}

TEST(MaterialChangeExecutor, RefusedGuardFailsWithItsError) {
  Executor e;
  auto req = e.request(execute_target());
  // Changed after the command was accepted, so a Running task exists and the failure comes from
  // the executor's own check of the project.
  req.project_root = (e.r.dir.path() / "no-such-project").string();
  const std::string id = req.task_id;
  ph::execute_material_change_plan(std::move(req));
  const orch::StoredTask task = e.r.task(id);
  EXPECT_EQ(task.state, orch::TaskState::Failed);
  EXPECT_EQ(task.error->code, "kiv.project.identity_invalid");
  // The change stops before the pipeline is asked, so there is an error but no outcome to store as
  // a result.
  EXPECT_FALSE(task.result);
  EXPECT_EQ(e.r.pipeline->executions, 0);
}

TEST(MaterialChangeExecutor, ACompletionTheStoreRefusesQueuesNothing) {
  Executor e;
  auto req = e.request(execute_target());
  const std::string id = req.task_id;
  // The task ended meanwhile: every completion attempt is refused.
  orch::TaskUpdate::Complete ended;
  ended.state = orch::TaskState::Cancelled;
  // Ends the task through the store, as another caller might, so the executor finds it already
  // finished when it tries to complete it.
  ASSERT_TRUE(orch::update_stored_task_at_current_revision(*e.r.state.task_store, *e.r.state.clock, id,
                                                           orch::TaskUpdate{ended}));
  ph::execute_material_change_plan(std::move(req));
  EXPECT_EQ(e.r.task(id).state, orch::TaskState::Cancelled);
  std::lock_guard lock(e.r.state.production_jobs->running_mutex);
  // The id leaves `running` even when the completion is refused; otherwise the task would count as
  // running for as long as the service lives.
  EXPECT_TRUE(e.r.state.production_jobs->running.empty());
  EXPECT_TRUE(e.r.state.production_jobs->completed_events.empty());
}

TEST(MaterialChangeExecutor, RollbackOutcomes) {
  Executor e;
  const fs::path kiv_folder = e.r.project / ".kiv";
  fs::create_directories(kiv_folder / "snapshots" / "snap-1");
  // Stands for what an earlier restore left behind. It must not block the new one, nor be deleted
  // by it.
  fs::create_directories(kiv_folder / "recovery" / "snap-1");
  orch::BuildRecordV01 previous;
  previous.schema_version = "0.1";
  previous.record_id = "rec-1";
  previous.plan_id = "material-1";
  previous.project_id = "project-1";

  // Restored and recorded; the old quarantine was set aside first.
  orch::StoredTask task = e.run(ph::MaterialChangeRollback{"snap-1", previous});
  ASSERT_EQ(task.state, orch::TaskState::Succeeded) << (task.error ? task.error->code : "");
  const Value& result = *task.result;
  EXPECT_EQ(result["recovered"], "rollback");
  EXPECT_EQ(result["restored"], true);
  EXPECT_EQ(result["recoveryDecisionId"], "decision-1");
  const std::string record_id = result["buildRecordId"].get<std::string>();
  // The new record's id is the old one with "-recover-" and a suffix, so the two records exist
  // side by side.
  EXPECT_EQ(record_id.rfind("rec-1-recover-", 0), 0u);
  EXPECT_FALSE(fs::exists(kiv_folder / "recovery" / "snap-1"));
  bool superseded = false;
  // The set-aside folder's name ends in a part the test cannot know, so the parent folder is
  // searched for the prefix instead.
  for (const auto& entry : fs::directory_iterator(kiv_folder / "recovery")) {
    superseded |= entry.path().filename().string().rfind("snap-1.superseded-", 0) == 0;
  }
  EXPECT_TRUE(superseded);
  auto stored = orch::read_build_record(e.r.state.production_jobs->build_records_folder, record_id).value();
  // The recovery has a record of its own that points back to the record it undoes, with the
  // restore noted in its snapshot evidence.
  EXPECT_EQ(stored.status, orch::BuildRecordStatus::Recovered);
  EXPECT_EQ(stored.recovered_from_record_id, "rec-1");
  EXPECT_EQ(stored.result_code, "kiv.material.recovered");
  EXPECT_EQ(stored.snapshot->restore_succeeded, true);

  // The restore refuses.
  e.r.pipeline->restore_answer = kiv::Err(std::string("recovery quarantine exists"));
  task = e.run(ph::MaterialChangeRollback{"snap-1", previous});
  EXPECT_EQ(task.state, orch::TaskState::Failed);
  EXPECT_EQ(task.error->code, "kiv.material.rollback_failed");
  // The pipeline's text is passed on unchanged as the detail, and no new build record is named
  // because nothing was restored.
  EXPECT_EQ(task.result->dump(), R"({"recovered":"rollback","restored":false,"detail":"recovery quarantine exists"})");

  // A new record id too long to store is refused before anything moves: no
  // restore runs and the quarantine of an earlier restore stays where it is.
  e.r.pipeline->restore_answer = kiv::ok;
  fs::create_directories(kiv_folder / "recovery" / "snap-1");
  const int restores = e.r.pipeline->restores;
  // 120 characters and the nine of "-recover-" already make 129 before the suffix is added.
  previous.record_id = std::string(120, 'r');
  task = e.run(ph::MaterialChangeRollback{"snap-1", previous});
  EXPECT_EQ(task.state, orch::TaskState::Failed);
  EXPECT_EQ(task.error->code, "kiv.material.record_failed");
  EXPECT_EQ(task.error->message_key, "errors.material.recordFailed");
  EXPECT_EQ(task.result->dump(), R"({"recovered":"rollback","restored":false,"detail":"invalid build record id"})");
  EXPECT_EQ(e.r.pipeline->restores, restores);
  EXPECT_TRUE(fs::exists(kiv_folder / "recovery" / "snap-1"));

  // Restored, but the record cannot be written (a file stands where the
  // records folder should be).
  previous.record_id = "rec-2";
  const fs::path records = e.r.state.production_jobs->build_records_folder;
  // Renamed rather than deleted, so the records written earlier survive and the folder can be put
  // back below.
  fs::rename(records, records.string() + ".aside");
  write_text(records, "not a folder");
  task = e.run(ph::MaterialChangeRollback{"snap-1", previous});
  // The file has to go before the folder is renamed back, because a folder cannot be renamed onto
  // a file.
  fs::remove(records);
  fs::rename(records.string() + ".aside", records);
  EXPECT_EQ(task.state, orch::TaskState::Failed);
  EXPECT_EQ(task.error->code, "kiv.material.record_failed");
  // The task fails although the project was restored. A reader must look at "restored" and
  // "recordPersisted" to tell this from a restore that never ran under the same error code.
  EXPECT_EQ((*task.result)["restored"], true);
  EXPECT_EQ((*task.result)["recordPersisted"], false);
  EXPECT_EQ(e.r.pipeline->restores, restores + 1);
}

TEST(ProductionRoutes, RecoveryChecks) {
  Routes r;
  const Value planned = r.inspection_and_plan();
  const std::string plan_id = planned["value"]["planId"].get<std::string>();
  const std::string own_plan_id = planned["value"]["task"]["result"]["planId"].get<std::string>();
  const std::string rev = std::to_string(planned["value"]["revision"].get<std::uint64_t>());

  // A failed change without a build record, and one whose record names the plan.
  r.pipeline->outcome.plan_id = own_plan_id;
  // The outcome names no build record, so this failed change leaves recovery nothing to work from.
  r.pipeline->outcome.status = ub::MaterialOutcomeStatus::Failed;
  const std::string confirm = R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":)" + rev + "}";
  ASSERT_EQ(code(r.call("production.confirmPlan", confirm, "failed-1")), "ok");
  r.wait_idle();
  const std::string failed_without_record = ph::production_task_id("failed-1");

  // The extra text is placed right after the task id and must bring its own leading comma. The
  // decision id has blanks around it on purpose; it is not empty, so it is accepted. Each call
  // below uses a new command id, so no answer is a replay of an earlier one.
  auto recover = [&](const std::string& decision, const std::string& task, const std::string& extra,
                     const std::string& command) {
    return r.call("production.recover",
                  R"({"decision":")" + decision + R"(","decisionId":" d ","taskId":")" + task + "\"" + extra + "}",
                  command);
  };
  // Without a record there is no snapshot to go back to, and the next line shows that continuing
  // is refused as well.
  EXPECT_EQ(code(recover("rollback", failed_without_record, "", "rec-a")), "kiv.production.not_recoverable");
  EXPECT_EQ(code(recover("continue", failed_without_record, "", "rec-b")), "kiv.production.not_recoverable");
  // The plan needs a risk decision and no record says which one was made.
  EXPECT_EQ(code(recover("continue", failed_without_record, R"(,"planId":")" + plan_id + "\"", "rec-c")),
            "kiv.production.not_recoverable");
  // A succeeded task is not recoverable.
  EXPECT_EQ(code(recover("continue", planned["value"]["task"]["taskId"].get<std::string>(), "", "rec-d")),
            "kiv.production.not_recoverable");

  // A record of the failed change with its choice: "continue" reruns under it.
  orch::BuildRecordV01 record;
  record.schema_version = "0.1";
  record.record_id = "rec-failed";
  record.plan_id = plan_id;
  record.project_id = "project-1";
  record.risk_choice = orch::RiskDecisionChoice::Continue;
  record.status = orch::BuildRecordStatus::Failed;
  ASSERT_TRUE(orch::write_build_record(r.state.production_jobs->build_records_folder, record));
  // The outcome's record id ends up in the failed task's result, which ties the task to the record
  // just written.
  r.pipeline->outcome.build_record_id = "rec-failed";
  ASSERT_EQ(code(r.call("production.confirmPlan", confirm, "failed-2")), "ok");
  r.wait_idle();
  const std::string failed_with_record = ph::production_task_id("failed-2");
  // The revision is optional in a recovery, as the other calls show, but when it is given it has
  // to match the plan's.
  EXPECT_EQ(code(recover("continue", failed_with_record, R"(,"observedRevision":99)", "rec-e")),
            "kiv.production.plan_mismatch");
  // The record's project id differs from the plan's: not this change's record.
  EXPECT_EQ(code(recover("continue", failed_with_record, "", "rec-f")), "kiv.production.not_recoverable");
  // A rollback needs a recorded identity and a snapshot.
  EXPECT_EQ(code(recover("rollback", failed_with_record, "", "rec-g")), "kiv.production.not_recoverable");

  // A record bound to the plan's own id and project: "continue" runs again
  // under the recorded choice and "rollback" restores the snapshot.
  record.plan_id = own_plan_id;
  // The record now differs from the earlier one in its plan id, record id, project identity and
  // snapshot; the project id stays "project-1". The new record id keeps "rec-failed" as it was.
  record.record_id = "rec-own";
  record.project_identity = kiv::project_manager::compute_project_identity(r.project).value();
  record.snapshot = orch::BuildSnapshotEvidenceV01{"snap-1", true, false, std::nullopt};
  ASSERT_TRUE(orch::write_build_record(r.state.production_jobs->build_records_folder, record));
  r.pipeline->outcome.build_record_id = "rec-own";
  ASSERT_EQ(code(r.call("production.confirmPlan", confirm, "failed-3")), "ok");
  r.wait_idle();
  const std::string failed_own = ph::production_task_id("failed-3");
  // The record names "snap-1", but the project has no such folder yet. The same rollback is
  // accepted further down, once the folder exists.
  EXPECT_EQ(code(recover("rollback", failed_own, "", "rec-h")), "kiv.production.not_recoverable");  // no folder
  fs::create_directories(r.project / ".kiv" / "snapshots" / "snap-1");
  r.pipeline->outcome.status = ub::MaterialOutcomeStatus::Succeeded;
  // The request names no risk choice and no plan: the plan comes from the failed task and the
  // choice from its record.
  const Value continued = recover("continue", failed_own, "", "rec-i");
  ASSERT_EQ(code(continued), "ok") << continued.dump();
  r.wait_idle();
  EXPECT_EQ(r.pipeline->choice_seen, orch::RiskDecisionChoice::Continue);
  EXPECT_EQ(r.task(ph::production_task_id("rec-i")).state, orch::TaskState::Succeeded);
  // The same failed task is recovered a second time, after "continue" already succeeded for it. A
  // recovery is a task of its own and leaves the failed one as it was, so it can be named again.
  const Value rolled = recover("rollback", failed_own, "", "rec-j");
  ASSERT_EQ(code(rolled), "ok") << rolled.dump();
  r.wait_idle();
  const orch::StoredTask rollback = r.task(ph::production_task_id("rec-j"));
  EXPECT_EQ(rollback.state, orch::TaskState::Succeeded) << (rollback.error ? rollback.error->code : "");
  // The decision id is stored with its blanks: the check for an empty id does not trim what is
  // recorded.
  EXPECT_EQ((*rollback.result)["recoveryDecisionId"], " d ");
  // The recovery's guard inspected the project.
  EXPECT_TRUE(rollback.result->contains("projectInspection")) << rollback.result->dump();
}

}  // namespace production_routes_test
