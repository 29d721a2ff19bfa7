// Task snapshots and task event payloads, and the demo task steps over a
// real task database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "acquisition/library_download/download_service.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/host/demo_tasks.hpp"
#include "provider-host/host/task_events.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace task_events_test {

using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::ErrorCategory;
using kiv::orchestrator::StoredTask;
using kiv::orchestrator::TaskEventKind;
using kiv::orchestrator::TaskState;
using kiv::orchestrator::TaskUpdate;
using kiv::provider_host::advance_demo_tasks;
using kiv::provider_host::build_task_snapshot_value;
using kiv::provider_host::HostState;

// Makes a stored task whose fields are all fixed except the state. The expected JSON in the tests
// spells out these same values, revision 4 included, so the two have to change together.
StoredTask stored(TaskState state) {
  StoredTask task;
  task.task_id = "task-1";
  task.correlation_id = "corr-1";
  task.state = state;
  task.revision = 4;
  task.updated_at = "2024-05-01T10:00:00.000Z";
  return task;
}

TEST(TaskSnapshot, MembersAndOmissions) {
  HostState state;
  StoredTask task = stored(TaskState::Succeeded);
  task.result = Value::parse(R"({"n":1})");
  // The snapshot is compared as text, which fixes the order of its members as well as their
  // values. There is no error member at all, rather than a null one.
  EXPECT_EQ(kiv::json::write_compact(build_task_snapshot_value(state, task)),
            R"({"contractVersion":"0.1","taskId":"task-1","revision":4,"correlationId":"corr-1",)"
            R"("state":"succeeded","cancellationRequested":false,"recoveryDisposition":"none",)"
            R"("updatedAt":"2024-05-01T10:00:00.000Z","result":{"n":1}})");

  // A null result, or one of a task that did not succeed, is left out.
  task.result = Value(nullptr);
  EXPECT_FALSE(build_task_snapshot_value(state, task).contains("result"));
  // Each of these tasks does carry a result, so its absence from the snapshot is decided by the
  // state and not by missing data.
  for (TaskState s : {TaskState::Cancelled, TaskState::Failed, TaskState::Running}) {
    StoredTask other = stored(s);
    other.result = Value::parse("[1]");
    EXPECT_FALSE(build_task_snapshot_value(state, other).contains("result"));
    EXPECT_FALSE(build_task_snapshot_value(state, other).contains("error"));
  }

  // An error is written as the error record; the task was live at start.
  StoredTask failed = stored(TaskState::Failed);
  failed.cancel_requested = true;
  failed.error = kiv::orchestrator::new_app_error("kiv.task.interrupted",
                                                  ErrorCategory::ExternalFailure,
                                                  "errors.task.interrupted", "corr-1");
  // The id is added only now. The earlier snapshots of the same id were built while this set was
  // empty, and the first of them shows the disposition none.
  state.unfinished_at_start.insert("task-1");
  const Value snapshot = build_task_snapshot_value(state, failed);
  EXPECT_EQ(snapshot["recoveryDisposition"], "inspect_required");
  EXPECT_EQ(snapshot["cancellationRequested"], true);
  // Code, category, message key and correlation id come from the call above. The schema version
  // and the two false flags were not passed, so the text also fixes their defaults.
  EXPECT_EQ(kiv::json::write_compact(snapshot["error"]),
            R"({"schemaVersion":1,"code":"kiv.task.interrupted","category":"external_failure",)"
            R"("messageKey":"errors.task.interrupted","recoverable":false,"retryable":false,"correlationId":"corr-1"})");
}

TEST(TaskEventPayload, WireNamesOfEveryKind) {
  const std::vector<std::pair<TaskEventKind, const char*>> kinds = {
      {TaskEventKind::Accepted, "task.accepted"},
      {TaskEventKind::StateChanged, "task.stateChanged"},
      {TaskEventKind::Progress, "task.progressed"},
      {TaskEventKind::CancelRequested, "task.cancellationRequested"},
      {TaskEventKind::Completed, "task.completed"},
      {TaskEventKind::PersistenceFailed, "task.persistenceFailed"},
  };
  for (const auto& [kind, name] : kinds) {
    // The first three fields are the task id, the time and the correlation id, followed by the
    // payload and revision 2. State and kind are independent: even the completed kind reports the
    // state it was given.
    kiv::orchestrator::TaskEvent event{"t", "at", "c", Value::object(), 2, kind,
                                       TaskState::WaitingForInput};
    const Value payload = kiv::provider_host::build_task_event_payload("e", event);
    EXPECT_EQ(payload["kind"], name);
    EXPECT_EQ(payload["state"], "waiting_for_input");
    // The event id joins the task id and the revision, so t at revision 2 gives sqlite-t-2. The
    // kind plays no part, which makes the revision the only thing that keeps one task's event ids
    // apart.
    EXPECT_EQ(kiv::provider_host::task_event_id(event), "sqlite-t-2");
  }
}

// --- demo tasks ---

class DemoTasks : public ::testing::Test {
 protected:
  // Writes the row straight into the store, so no accepted event appears in a later step. A failed
  // assertion leaves only this helper; the calling test carries on.
  void create(const std::string& id, const std::string& at = "2024-05-01T10:00:00.000Z") {
    auto created = kiv::orchestrator::create_stored_task(*state_->task_store, {id, "corr-" + id, at});
    ASSERT_TRUE(created) << created.error().to_string();
  }
  void request_cancellation(const std::string& id) {
    // The update has to name the revision it was based on, and the demo steps raise it, so the
    // current one is read first.
    auto task = kiv::orchestrator::read_stored_task(*state_->task_store, id);
    // The two parts are different checks: the read worked, and it found a row.
    ASSERT_TRUE(task && *task);
    auto done = kiv::orchestrator::update_stored_task_state(
        *state_->task_store, id, (*task)->revision, "2024-05-01T10:00:01.000Z",
        TaskUpdate{TaskUpdate::CancelRequest{Value(nullptr)}});
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // "kind state" of each event of one step.
  std::vector<std::string> step() {
    auto events = advance_demo_tasks(*state_);
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // here and an empty list is returned instead.
    EXPECT_TRUE(events) << events.error().to_string();
    std::vector<std::string> out;
    if (!events) return out;
    for (const auto& e : *events) {
      // Gives one line per event, in the order the step returned them: task id, wire name, state
      // and payload, such as "demo-b task.stateChanged preparing {}".
      out.push_back(e.task_id + " " + std::string(kiv::provider_host::task_event_wire_name(e.kind)) +
                    " " + std::string(kiv::orchestrator::to_string(e.state)) + " " +
                    kiv::json::write_compact(e.payload));
    }
    return out;
  }

  // Declared before the state, so it is built first and destroyed last. The folder has to outlive
  // the database that is open inside it.
  kiv::test_support::TempDir dir_;
  std::shared_ptr<HostState> state_ = kiv::test::make_test_host_state(dir_.path() / "tasks.db");
};

TEST_F(DemoTasks, StepThroughTheirStatesUntilCancelled) {
  // Of the five rows only the first two are demo tasks. The others miss the prefix "demo-" by its
  // hyphen, by its capital letter or altogether.
  create("demo-b", "2024-05-01T10:00:00.000Z");
  create("demo-a", "2024-05-01T10:00:00.500Z");
  create("demo", "2024-05-01T09:00:00.000Z");
  create("Demo-x", "2024-05-01T09:00:00.000Z");
  create("task-1", "2024-05-01T09:00:00.000Z");
  using V = std::vector<std::string>;
  // One step moves every live demo task forward by exactly one state. demo-b is the earlier of the
  // two and comes first, so the order is not that of the ids.
  EXPECT_EQ(step(), (V{"demo-b task.stateChanged preparing {}", "demo-a task.stateChanged preparing {}"}));
  EXPECT_EQ(step(), (V{"demo-b task.stateChanged running {}", "demo-a task.stateChanged running {}"}));
  // Running is where a demo task rests: without a cancellation request further steps produce
  // nothing.
  EXPECT_EQ(step(), V{});
  request_cancellation("demo-a");
  // Only the task with the request ends, while demo-b stays in running without an event. A
  // completion carries a null payload, unlike the empty object of a state change.
  EXPECT_EQ(step(), (V{"demo-a task.completed cancelled null"}));
  EXPECT_EQ(step(), V{});

  auto untouched = kiv::orchestrator::read_stored_task(*state_->task_store, "demo");
  ASSERT_TRUE(untouched && *untouched);
  EXPECT_EQ((*untouched)->state, TaskState::Queued);
  auto cancelled = kiv::orchestrator::read_stored_task(*state_->task_store, "demo-a");
  EXPECT_EQ((*cancelled)->state, TaskState::Cancelled);
  // Cancellation is an outcome of its own: the row ends with neither an error nor a result.
  EXPECT_FALSE((*cancelled)->error);
  EXPECT_FALSE((*cancelled)->result);
}

TEST_F(DemoTasks, DamagedRowsOutsideTheLiveDemoTasksAreNotRead) {
  create("demo-live");
  create("demo-done");
  create("task-broken");
  {
    // The inner block ends the locked handle's life before the step below uses the same store.
    auto locked = state_->task_store->lock();
    // Each damaged row is ruled out by one condition only. This one has the demo prefix but has
    // ended, while task-broken is still live but lacks the prefix. Reading either row would meet
    // JSON that cannot be parsed.
    ASSERT_TRUE(locked->execute(
        "UPDATE tasks SET state = 'cancelled', result_json = 'not json' WHERE task_id = 'demo-done'"));
    ASSERT_TRUE(locked->execute("UPDATE tasks SET error_json = '{' WHERE task_id = 'task-broken'"));
  }
  EXPECT_EQ(step(), (std::vector<std::string>{"demo-live task.stateChanged preparing {}"}));
}

TEST_F(DemoTasks, EveryReceivedLineStepsThemAndTheirEventsBecomeFrames) {
  create("demo-1");
  kiv::test::InProcessHost host(state_);
  // Even a line that cannot be read as a frame steps the tasks, so stepping does not depend on the
  // request in it.
  host.send_line("not a frame");
  auto event = host.next_frame();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["kind"], "event");
  // The row was created at revision 1 and this step made it 2, hence the ending -2 after the task
  // id demo-1.
  EXPECT_EQ((*event)["frameId"], "sqlite-demo-1-2");
  EXPECT_EQ((*event)["payload"]["kind"], "task.stateChanged");
  EXPECT_EQ((*event)["payload"]["state"], "preparing");
  EXPECT_EQ((*event)["payload"]["payload"], Value::object());
  // The step's events go out before the answer to the line that caused them. A line without a
  // usable frame id is answered under the id "invalid".
  EXPECT_EQ((*host.next_frame())["frameId"], "invalid");
  host.close_input();
  EXPECT_TRUE(host.finish());
}

// A step that fails in the task store (here a damaged live row; a full disk
// fails the same way) does not end the host: the line's request is answered
// with the persistence error, other frames are served, and the next line
// steps the demo tasks again.
TEST_F(DemoTasks, AFailedStepAnswersTheRequestAndTheLoopGoesOn) {
  create("demo-1");
  {
    auto locked = state_->task_store->lock();
    // This row is live and has the demo prefix, so the step has to read it and fails on the broken
    // JSON.
    ASSERT_TRUE(locked->execute("UPDATE tasks SET error_json = '{' WHERE task_id = 'demo-1'"));
  }
  kiv::test::InProcessHost host(state_);
  host.send_request("r1", "task.list");
  auto refused = host.next_frame();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["frameId"], "r1");
  EXPECT_EQ((*refused)["payload"]["ok"], false);
  EXPECT_EQ((*refused)["payload"]["error"]["code"], "kiv.provider.persistence_failed");
  EXPECT_EQ((*refused)["payload"]["error"]["messageKey"], "errors.provider.persistence");
  // The row is still damaged at this point, yet the handshake gets its response.
  host.send_line(R"({"frameVersion":"0.1","frameId":"h","kind":"handshake","payload":null})");
  EXPECT_EQ((*host.next_frame())["kind"], "response");
  {
    auto locked = state_->task_store->lock();
    ASSERT_TRUE(locked->execute("UPDATE tasks SET error_json = NULL WHERE task_id = 'demo-1'"));
  }
  host.send_request("r2", "task.list");
  // The event ends in -2, so the failed step left the task at revision 1 and the repaired row
  // moves on from there. The answer to the request follows as its own frame.
  EXPECT_EQ((*host.next_frame())["frameId"], "sqlite-demo-1-2");
  EXPECT_EQ((*host.next_frame())["payload"]["ok"], true);
  host.close_input();
  EXPECT_TRUE(host.finish());
}

// --- recovery disposition over the host's task runtimes ---

// Four runtimes over one task database, as the host builds them: the
// library's, the production Unity work lane's, the plan service's and the
// project service's. Each knows every stored task; in each one task's
// journal write fails.
TEST(TaskSnapshot, AFailedJournalInAnyRuntimeAsksForInspection) {
  using namespace kiv::provider_host;
  namespace ko = kiv::orchestrator;
  kiv::test_support::TempDir dir;
  std::shared_ptr<HostState> state = kiv::test::make_test_host_state(dir.path() / "tasks.db");
  // The position in this list selects the runtime: lib-1 fails in runtimes[0] and proj-1 in
  // runtimes[3]. The list has to keep the order in which the runtimes are handed to the services
  // below. sound-1 is stored as well but never made to fail.
  const std::vector<std::string> failing = {"lib-1", "yox-1", "plan-1", "proj-1"};
  for (const std::string id : {"lib-1", "yox-1", "plan-1", "proj-1", "sound-1"}) {
    ASSERT_TRUE(ko::create_stored_task(*state->task_store, {id, "corr-" + id, "2024-05-01T10:00:00.000Z"}));
  }
  std::vector<ko::TaskRuntimePtr> runtimes;
  for (int i = 0; i < 4; ++i) {
    // All four are opened on the host's own store, so each can look up any of the five tasks, and
    // only the runtime where the write failed knows about the failure.
    auto runtime = ko::open_task_runtime_with_store(state->task_store, std::make_shared<ko::FakeClock>(),
                                                     ko::make_task_id_source());
    ASSERT_TRUE(runtime);
    runtimes.push_back(std::move(runtime).value());
  }
  state->library_downloads = std::make_shared<kiv::acquisition::library_download::LibraryDownloadService>();
  state->library_downloads->runtime = runtimes[0];
  ko::ProductionServiceParts parts;
  parts.data_folder = dir.path() / "yox-production";
  parts.clock = std::make_shared<ko::FakeClock>();
  auto routes = std::make_shared<YoxProductionRoutes>();
  routes->service = std::make_shared<ko::ProductionService>(std::move(parts));
  // The lane state takes the service as well as the runtime, so the service has to exist first.
  routes->lanes = create_unity_work_lane_state(routes->service, runtimes[1]);
  state->yox_production_routes = routes;
  auto plans = std::make_shared<PlanService>();
  plans->task_runtime = runtimes[2];
  auto records = std::make_shared<ProductionRecordsService>();
  // The plan service hangs below the production records, so its runtime is reached through one
  // more step than the others.
  records->plans = plans;
  state->production_records = records;
  auto projects = std::make_shared<kiv::project_manager::ProjectService>();
  projects->runtime = runtimes[3];
  state->projects = projects;

  {
    auto locked = state->task_store->lock();
    // The trigger aborts every insert into the event table, which makes a state change fail in the
    // real database without a fake store.
    ASSERT_TRUE(locked->execute("CREATE TRIGGER refuse_events BEFORE INSERT ON task_events "
                                "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
  }
  for (std::size_t i = 0; i < failing.size(); ++i) {
    ko::TaskContext context{failing[i], runtimes[i]};
    ASSERT_FALSE(ko::transition_task_state(context, TaskState::Preparing));
    // The failed transition must leave its mark in the runtime that attempted it; the host's
    // answers below depend on that mark.
    ASSERT_TRUE(ko::read_task_snapshot(*runtimes[i], failing[i])->journal_failed);
  }
  {
    auto locked = state->task_store->lock();
    // Removed before the host starts, so the database accepts events again. What still tells the
    // four tasks apart is the failure their runtimes remember.
    ASSERT_TRUE(locked->execute("DROP TRIGGER refuse_events"));
  }

  kiv::test::InProcessHost host(state);
  for (const std::string id : {"lib-1", "yox-1", "plan-1", "proj-1", "sound-1"}) {
    SCOPED_TRACE(id);
    const Value payload = host.request_payload("g-" + id, "task.get", Value{{"params", {{"taskId", id}}}});
    ASSERT_EQ(payload["ok"], true) << payload.dump();
    // sound-1 is known to the same four runtimes and still gets none, so a failure counts against
    // its own task and not against the whole runtime.
    EXPECT_EQ(payload["value"]["recoveryDisposition"], id == "sound-1" ? "none" : "inspect_required");
  }
  host.close_input();
  EXPECT_TRUE(host.finish());
}

}  // namespace
