// Acceptance (with and without idempotency keys), the task runner's outcome
// mapping, construction over stored tasks and settling after inspection.
#include "orchestrator/runtime/task_runtime.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"

namespace kiv::orchestrator {
namespace task_runtime_test {

using namespace testing;

// Follows one plain task from receipt to final row and compares what subscribers saw with what the
// store's journal holds.
TEST_F(RuntimeTest, AcceptedTaskRunsAndEveryChangeIsJournalledBeforeItIsAnnounced) {
  auto accepted = accept_task_command(runtime, command([](TaskContext& context) {
                                        report_task_progress(context, {{"step", 1}});
                                        return result_of({{"done", true}});
                                      }));
  ASSERT_TRUE(accepted) << accepted.error().code;
  const std::string id = accepted->task_id;
  // The fixture's id source counts from 1 at a fixed time, so the first accepted task has a
  // predictable id.
  EXPECT_EQ(id, "task-1000-0001");
  // The receipt describes the moment of acceptance: revision 1 and Queued, however far the runner
  // has got since.
  EXPECT_EQ(accepted->accepted_revision, 1u);
  EXPECT_EQ(accepted->initial_state, TaskState::Queued);

  const std::vector<TaskEvent> events = events_until_completed(id);
  struct Expected {
    TaskEventKind kind;
    TaskState state;
    json::Value payload;
  };
  // One entry per revision, in order. The progress report takes a revision of its own without
  // changing the state, so the completion comes at 5.
  const std::vector<Expected> expected = {
      {TaskEventKind::Accepted, TaskState::Queued, nullptr},
      {TaskEventKind::StateChanged, TaskState::Preparing, nullptr},
      {TaskEventKind::StateChanged, TaskState::Running, nullptr},
      {TaskEventKind::Progress, TaskState::Running, {{"step", 1}}},
      {TaskEventKind::Completed, TaskState::Succeeded, {{"done", true}}},
  };
  // Asserted before the loop, as is the journal's size, because the loop indexes all three lists
  // by the same position.
  ASSERT_EQ(events.size(), expected.size());
  const std::vector<TaskEvent> journal = stored_events(id);
  ASSERT_EQ(journal.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, expected[i].kind);
    EXPECT_EQ(events[i].state, expected[i].state);
    EXPECT_EQ(events[i].payload, expected[i].payload);
    // Revisions run without gaps: index 0 is revision 1 and index 4 is revision 5.
    EXPECT_EQ(events[i].revision, i + 1);
    EXPECT_EQ(events[i].correlation_id, "corr-" + id);
    EXPECT_EQ(events[i].occurred_at, kTestTimeText);
    EXPECT_EQ(journal[i], events[i]);  // the store holds exactly what was announced
  }
  const StoredTask row = stored(id);
  EXPECT_EQ(row.state, TaskState::Succeeded);
  EXPECT_EQ(row.revision, 5u);
  EXPECT_EQ(row.result, (json::Value{{"done", true}}));
  // No correlation id was given with the command, so one was formed from the task id.
  EXPECT_EQ(row.correlation_id, "corr-" + id);

  const auto snapshot = read_task_snapshot(*runtime, id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, (TaskSnapshot{id, "corr-" + id, 5, false, false, false, TaskState::Succeeded}));
  // An unknown id gives an empty answer, not a default snapshot.
  EXPECT_FALSE(read_task_snapshot(*runtime, "task-unknown"));
}

// Runs one task per possible body outcome and checks the completion event and the stored row
// against each other's expectations.
TEST_F(RuntimeTest, BodyOutcomeDecidesTheFinalState) {
  const AppErrorV1 cancelled_error =
      new_app_error("x.stopped", ErrorCategory::Cancelled, "errors.x.stopped", "c");
  const AppErrorV1 timeout_error =
      new_app_error("x.slow", ErrorCategory::Timeout, "errors.x.slow", "c");
  struct Case {
    const char* name;
    std::function<TaskBodyOutcome(TaskContext&)> body;
    TaskState state;
    json::Value payload;
    std::optional<AppErrorV1> stored_error;
  };
  // A value means success. No value, or an error of category Cancelled, means Cancelled with a
  // null payload and no stored error. A Timeout error from the body is a failure that keeps the
  // body's own error, unlike the watchdog's, which has its own code.
  const std::vector<Case> cases = {
      {"result", [](TaskContext&) { return result_of(7); }, TaskState::Succeeded, 7, std::nullopt},
      {"result with warnings",
       [](TaskContext& context) {
         // The mark affects only how success is recorded: the result "w" is still delivered and
         // the state becomes SucceededWithWarnings.
         mark_task_succeeded_with_warnings(context);
         return result_of("w");
       },
       TaskState::SucceededWithWarnings, "w", std::nullopt},
      {"no value", [](TaskContext&) { return TaskBodyOutcome(std::nullopt); },
       TaskState::Cancelled, nullptr, std::nullopt},
      {"cancelled error",
       [&](TaskContext&) -> TaskBodyOutcome { return Err(cancelled_error); },
       TaskState::Cancelled, nullptr, std::nullopt},
      {"timeout error from the body",
       [&](TaskContext&) -> TaskBodyOutcome { return Err(timeout_error); }, TaskState::Failed,
       app_error_to_json_value(timeout_error), timeout_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An explicit correlation id is used as given, in place of the one formed from the task id.
    auto accepted = accept_task_command(runtime, command(c.body, "corr-case"));
    ASSERT_TRUE(accepted);
    // Each task is waited out before the next case starts, so the cases cannot mix and the row
    // read below is final.
    const TaskEvent completed = events_until_completed(accepted->task_id).back();
    EXPECT_EQ(completed.state, c.state);
    EXPECT_EQ(completed.payload, c.payload);
    EXPECT_EQ(completed.correlation_id, "corr-case");
    const StoredTask row = stored(accepted->task_id);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.error, c.stored_error);
  }
}

// A key belongs to a command kind and is tied to a fingerprint: same kind, key and fingerprint
// replays the receipt, another fingerprint conflicts, and another kind is independent.
TEST_F(RuntimeTest, IdempotentAcceptReplaysTheFirstReceiptAndRefusesAnotherFingerprint) {
  TaskLanePtr lane = new_shared_task_lane();
  auto first = accept_idempotent_laned_task_command(
      runtime, command([](TaskContext&) { return result_of(1); }), LaneAssignment{lane, "r", false},
      "terms.refreshProduct", "key-1", "fp-a");
  ASSERT_TRUE(first);
  events_until_completed(first->task_id);
  // The lane has to be idle before the replay; otherwise the idle check after it could not show
  // that the replay queued nothing.
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));

  bool second_body_ran = false;
  // Passed with both the replay and the conflicting request; running it even once would set the
  // flag checked at the end.
  auto body = [&](TaskContext&) {
    second_body_ran = true;
    return result_of(2);
  };
  // The same request again, after the first task has finished.
  auto replay = accept_idempotent_laned_task_command(runtime, command(body), LaneAssignment{lane},
                                                     "terms.refreshProduct", "key-1", "fp-a");
  ASSERT_TRUE(replay);
  // The whole receipt is equal, including the task id, although the second command brought a
  // different body and no run id.
  EXPECT_EQ(*replay, *first);
  EXPECT_TRUE(is_lane_idle(*lane));

  auto conflict = accept_idempotent_task_command(runtime, command(body, "corr-caller"),
                                                 "terms.refreshProduct", "key-1", "fp-b");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "kiv.task.idempotency_conflict");
  EXPECT_EQ(conflict.error().category, ErrorCategory::Conflict);
  // The error carries the correlation id of the refused caller, not that of the task that first
  // used the key.
  EXPECT_EQ(conflict.error().correlation_id, "corr-caller");

  // The same key under another command kind is another command.
  auto other_kind = accept_idempotent_task_command(
      runtime, command([](TaskContext&) { return result_of(3); }), "library.download", "key-1",
      "fp-a");
  ASSERT_TRUE(other_kind);
  EXPECT_NE(other_kind->task_id, first->task_id);
  events_until_completed(other_kind->task_id);

  EXPECT_FALSE(second_body_ran);
  auto rows = list_stored_tasks(*store);
  ASSERT_TRUE(rows);
  // Two rows for four requests: the first and the one of the other kind. The replay and the
  // conflict left nothing in the store or, as checked next, in the runtime's map.
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ(list_task_snapshots_sorted(*runtime).size(), 2u);
  // The log covers every task this runtime announced, so an event from a replayed or refused
  // request would show up under a third id.
  for (const TaskEvent& event : drain_events()) {
    EXPECT_TRUE(event.task_id == first->task_id || event.task_id == other_kind->task_id);
  }
}

// Distinguishes a receipt that parses but is incomplete from one that is not JSON: the first fails
// a single request, the second stops the runtime from accepting.
TEST_F(RuntimeTest, UnreadableStoredReceipts) {
  auto first = accept_idempotent_task_command(
      runtime, command([](TaskContext&) { return result_of(1); }), "k", "key", "fp");
  ASSERT_TRUE(first);
  events_until_completed(first->task_id);
  // A separate connection edits the saved receipt behind the runtime's back.
  sqlite::Connection raw = raw_connection(dir / "tasks.db");

  // Valid JSON without the receipt's fields: refused, the runtime stays healthy.
  exec(raw, "UPDATE command_idempotency SET response_json = '{\"taskId\":\"x\"}'");
  // Same kind, key and fingerprint as the first request, so the answer must come from the saved
  // receipt, which now lacks fields.
  auto invalid = accept_idempotent_task_command(
      runtime, command([](TaskContext&) { return result_of(2); }, "corr-me"), "k", "key", "fp");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "kiv.task.invalid_receipt");
  EXPECT_EQ(invalid.error().correlation_id, "corr-me");
  // An ordinary command is still accepted and completes, so the invalid receipt did not put the
  // runtime into its refusing state.
  auto plain = accept_task_command(runtime, command([](TaskContext&) { return result_of(3); }));
  ASSERT_TRUE(plain);
  events_until_completed(plain->task_id);

  // Not JSON at all: a store failure, and the runtime stops accepting, this
  // command included.
  exec(raw, "UPDATE command_idempotency SET response_json = 'not json'");
  auto broken = accept_idempotent_task_command(
      runtime, command([](TaskContext&) { return result_of(4); }), "k", "key", "fp");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "kiv.task.journal_recovery_required");
  // This command has no idempotency key and never touches the damaged receipt; it is refused
  // because the earlier failure persists in the runtime.
  auto refused = accept_task_command(runtime, command([](TaskContext&) { return result_of(5); }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.task.journal_recovery_required");
}

TEST_F(RuntimeTest, FailedAcceptanceWriteStopsOnlyThisRuntimeFromAccepting) {
  // A second runtime over the same store shows that the refusing state belongs to one runtime and
  // not to the database.
  TaskRuntimePtr other = open_runtime();
  auto other_events = subscribe_task_events(*other);
  TaskLanePtr lane = new_shared_task_lane();
  sqlite::Connection raw = raw_connection(dir / "tasks.db");
  // The trigger makes every insert into the tasks table fail, so acceptance breaks at its write.
  exec(raw,
       "CREATE TRIGGER refuse_tasks BEFORE INSERT ON tasks "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

  bool body_ran = false;
  auto body = [&](TaskContext&) {
    body_ran = true;
    return result_of(1);
  };
  // The acceptance whose write fails is refused as every later one is: the
  // first answer already says that only a new process accepts again.
  auto failed = accept_laned_task_command(runtime, command(body), LaneAssignment{lane});
  // The failed acceptance leaves no entry in the lane; one left behind would occupy it with a task
  // that does not exist.
  EXPECT_TRUE(is_lane_idle(*lane));
  exec(raw, "DROP TRIGGER refuse_tasks");
  // The trigger is gone by now, so this write could succeed. The refusal comes from the state the
  // runtime remembers.
  auto refused = accept_task_command(runtime, command(body));
  for (const auto* answer : {&failed, &refused}) {
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code, "kiv.task.journal_recovery_required");
    EXPECT_EQ(answer->error().category, ErrorCategory::Unavailable);
    EXPECT_EQ(answer->error().message_key, "errors.task.journalRecoveryRequired");
    // This refusal uses a fixed correlation id, not one derived from the command or a task id.
    EXPECT_EQ(answer->error().correlation_id, "corr-journal-recovery");
    EXPECT_TRUE(answer->error().recoverable);
  }

  // Both runtimes count their ids from 1. The other one can still use "task-1000-0001" because the
  // aborted insert left no row with that id.
  auto elsewhere = accept_task_command(other, command([](TaskContext&) { return result_of(2); }));
  ASSERT_TRUE(elsewhere);
  // The fixture's own subscription listens to `runtime`, so this completion has to be read from
  // the other runtime's receiver.
  EXPECT_EQ(await_completion(other_events, elsewhere->task_id).state, TaskState::Succeeded);
  EXPECT_FALSE(body_ran);
  // The refused commands must not appear in the map either, only then does the runtime's view
  // agree with the store.
  EXPECT_TRUE(list_task_snapshots_sorted(*runtime).empty());
  EXPECT_TRUE(drain_events().empty());  // nothing was announced by the refusing runtime
}

TEST_F(RuntimeTest, PlainAcceptRefusesAnIdAlreadyInTheMap) {
  // With a source that repeats one id, the second acceptance is bound to collide.
  TaskRuntimePtr fixed = open_runtime(std::make_shared<ConstantIdSource>("task-same"));
  auto fixed_events = subscribe_task_events(*fixed);
  auto first = accept_task_command(fixed, command([](TaskContext&) { return result_of(1); }));
  ASSERT_TRUE(first);
  // The first task has finished by the time the second is accepted: a completed task still
  // occupies its id.
  await_completion(fixed_events, "task-same");
  auto second = accept_task_command(fixed, command([](TaskContext&) { return result_of(2); }));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "kiv.task.id_collision");
  // The correlation id is formed from the colliding task id, since the command had none.
  EXPECT_EQ(second.error().correlation_id, "corr-task-same");
  EXPECT_FALSE(second.error().recoverable);
  // A collision is not a journal failure.
  auto third = accept_task_command(runtime, command([](TaskContext&) { return result_of(3); }));
  EXPECT_TRUE(third);
  events_until_completed(third->task_id);
}

// Plants rows with the store's own operations, then opens a runtime on them.
class StoredTasksTest : public RuntimeTest {
 protected:
  // Creating the row gives revision 1 and the two state changes bring it to 3. There is no runner
  // behind it, just as after a process ended in mid-task.
  void plant_running(const std::string& id) {
    ASSERT_TRUE(create_stored_task(*store, TaskStamp{id, "corr-planted", "t0"}));
    for (TaskState to : {TaskState::Preparing, TaskState::Running}) {
      ASSERT_TRUE(update_stored_task_at_current_revision(
          *store, *clock, id, TaskUpdate{TaskUpdate::StateChange{nullptr, to}}));
    }
  }
};

TEST_F(StoredTasksTest, UnfinishedStoredTaskIsSettledOnceAfterInspection) {
  plant_running("task-running");  // revision 3
  // The fixture's runtime was built before this row existed; a new one has to be opened to load
  // it.
  TaskRuntimePtr reopened = open_runtime();
  auto events = subscribe_task_events(*reopened);

  const auto before = read_task_snapshot(*reopened, "task-running");
  ASSERT_TRUE(before);
  // The task keeps its stored state and revision and is not run again. The one flag that is set
  // marks it as needing recovery.
  EXPECT_EQ(*before, (TaskSnapshot{"task-running", "corr-planted", 3, false, true, false,
                                   TaskState::Running}));

  // Revision 2 is older than the stored 3, so the decision rests on outdated knowledge and is
  // refused. The value 0 must not appear anywhere later.
  auto stale = resolve_task_after_inspection(*reopened, "task-running", 2, {{"kept", 0}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "kiv.task.inspection_conflict");
  EXPECT_EQ(stale.error().message_key, "errors.task.inspectionRequired");
  EXPECT_EQ(stale.error().correlation_id, "task-running");

  ASSERT_TRUE(resolve_task_after_inspection(*reopened, "task-running", 3, {{"kept", 2}}));
  // Received without waiting: the completion has to be published by the time the call above
  // returns.
  auto completed = events.try_receive();
  ASSERT_TRUE(completed);
  // Settling adds one revision, 3 to 4, and ends the task as Cancelled while keeping the supplied
  // value as payload and result.
  EXPECT_EQ(*completed, (TaskEvent{"task-running", kTestTimeText, "corr-planted", {{"kept", 2}}, 4,
                                   TaskEventKind::Completed, TaskState::Cancelled}));
  EXPECT_EQ(stored("task-running").state, TaskState::Cancelled);
  EXPECT_EQ(stored("task-running").result, (json::Value{{"kept", 2}}));
  const auto after = read_task_snapshot(*reopened, "task-running");
  // With the task settled, the recovery flag is cleared.
  EXPECT_EQ(*after, (TaskSnapshot{"task-running", "corr-planted", 4, false, false, false,
                                  TaskState::Cancelled}));

  for (const char* id : {"task-running", "task-unknown"}) {
    // Revision 4 is the current one for the settled task, so it is refused for no longer needing
    // inspection. An unknown id gets the same error code.
    auto again = resolve_task_after_inspection(*reopened, id, 4, nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "kiv.task.inspection_conflict");
  }
  // Neither the stale nor the repeated attempts announced anything.
  EXPECT_FALSE(events.try_receive());
}

TEST_F(StoredTasksTest, SnapshotsAreSortedByIdBytes) {
  // Created out of order, so that insertion order cannot pass for sorting.
  for (const char* id : {"task-2", "task-10", "task-1"}) {
    ASSERT_TRUE(create_stored_task(*store, TaskStamp{id, "c", "t0"}));
  }
  std::vector<std::string> ids;
  for (const TaskSnapshot& snapshot : list_task_snapshots_sorted(*open_runtime())) {
    ids.push_back(snapshot.task_id);
    EXPECT_TRUE(snapshot.recovery_required);  // queued when the runtime was built
  }
  // Byte order, not numeric order: "task-1" is a prefix of "task-10" and comes first, and
  // "task-10" precedes "task-2" because '1' is less than '2'.
  EXPECT_EQ(ids, (std::vector<std::string>{"task-1", "task-10", "task-2"}));
}

// A command may bring its own task id in place of one from the id source; the id must then be free
// in both the runtime's map and the store.
TEST_F(RuntimeTest, ChosenTaskIds) {
  TaskCommand chosen = command([](TaskContext&) { return result_of(1); });
  chosen.task_id = "library-reconcile:sync:r1";
  auto first = accept_idempotent_task_command(runtime, std::move(chosen), "library.reconcileSources", "sync:r1", "fp");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->task_id, "library-reconcile:sync:r1");
  events_until_completed(first->task_id);

  // A replay of the request that took the id answers its receipt.
  TaskCommand again = command([](TaskContext&) { return result_of(2); });
  again.task_id = "library-reconcile:sync:r1";
  // Kind, key and fingerprint match the first request, so the receipt is answered before the taken
  // id can count as a collision.
  auto replay = accept_idempotent_task_command(runtime, std::move(again), "library.reconcileSources", "sync:r1", "fp");
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, *first);

  // Another key, or a plain command, on a taken id is a collision; so is an
  // id another runtime wrote to the same store. None of them harms the journal.
  TaskCommand other_key = command([](TaskContext&) { return result_of(3); });
  other_key.task_id = "library-reconcile:sync:r1";
  // Key "k2" has no receipt, so this is a new acceptance, and it fails on the id.
  auto collided = accept_idempotent_task_command(runtime, std::move(other_key), "library.reconcileSources", "k2", "fp");
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().code, "kiv.task.id_collision");
  // Written after the runtime was built, so its map does not know this id; the collision can only
  // be found in the store.
  ASSERT_TRUE(create_stored_task(*store, {"written-elsewhere", "c", "t"}));
  TaskCommand plain = command([](TaskContext&) { return result_of(4); });
  plain.task_id = "written-elsewhere";
  auto taken = accept_task_command(runtime, std::move(plain));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, "kiv.task.id_collision");
  // A journal failure would have made this acceptance fail too, so its success shows that the
  // collisions left the runtime accepting.
  auto fresh = accept_task_command(runtime, command([](TaskContext&) { return result_of(5); }));
  ASSERT_TRUE(fresh);
  events_until_completed(fresh->task_id);
}

}  // namespace
}  // namespace kiv::orchestrator
