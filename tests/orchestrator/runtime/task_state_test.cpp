// The state machine after acceptance: which moves and completions are taken,
// what a failed journal write does to a task, and how changes written
// directly in the store reach the runtime.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/cancellation.hpp"

namespace kiv::orchestrator {
namespace task_state_test {

using namespace testing;
using S = TaskState;

// All nine states are listed, so the nested loops below try 81 ordered pairs, including each state
// paired with itself. A state left out here would silently drop out of both tables' checks.
const std::vector<S> kAllStates = {S::Queued,    S::Preparing, S::Running,
                                   S::WaitingForInput, S::Paused, S::Succeeded,
                                   S::SucceededWithWarnings, S::Failed, S::Cancelled};

// The same helper names a task at planting and at lookup, so the two loops agree without keeping a
// list of ids. The prefix keeps the move task and the completion task of one pair apart.
std::string pair_id(const char* prefix, S from, S to) {
  return std::string(prefix) + "-" + std::string(to_string(from)) + "-" + std::string(to_string(to));
}

// A task without events has no entry at all, so callers must treat a missing key as zero.
std::map<std::string, int> events_per_task(const std::vector<TaskEvent>& events) {
  std::map<std::string, int> counts;
  for (const TaskEvent& event : events) ++counts[event.task_id];
  return counts;
}

// Tries every pair of states both as a move and as a completion, then compares the row, the
// snapshot and the events with the two tables. A pair absent from a table has to be refused or
// ignored without a trace.
TEST_F(RuntimeTest, TransitionsAndCompletionsFollowTheirTables) {
  // None of the four finished states appears here, neither as source nor as target: a task can
  // only be ended through a completion. Staying in the same state is not a move either.
  const std::set<std::pair<S, S>> moves = {
      {S::Queued, S::Preparing},       {S::Preparing, S::Running}, {S::Running, S::WaitingForInput},
      {S::Running, S::Paused},         {S::WaitingForInput, S::Running},
      {S::Paused, S::Running},
  };
  // Running can end in all four ways, WaitingForInput and Paused can fail or be cancelled, and
  // Queued and Preparing can only be cancelled.
  const std::set<std::pair<S, S>> completions = {
      {S::Running, S::Succeeded},      {S::Running, S::SucceededWithWarnings},
      {S::Running, S::Failed},         {S::Running, S::Cancelled},
      {S::WaitingForInput, S::Failed}, {S::WaitingForInput, S::Cancelled},
      {S::Paused, S::Failed},          {S::Paused, S::Cancelled},
      {S::Queued, S::Cancelled},       {S::Preparing, S::Cancelled},
  };
  // Each pair gets two tasks of its own, 162 in all, because a change that is taken alters the
  // state and would spoil the starting point of the next attempt.
  std::vector<std::pair<std::string, S>> planted;
  for (S from : kAllStates) {
    for (S to : kAllStates) {
      planted.emplace_back(pair_id("move", from, to), from);
      planted.emplace_back(pair_id("end", from, to), from);
    }
  }
  plant(planted);
  reopen();

  const AppErrorV1 error = new_app_error("x.failed", ErrorCategory::Internal, "errors.x", "c");
  for (S from : kAllStates) {
    for (S to : kAllStates) {
      SCOPED_TRACE(std::string(to_string(from)) + " -> " + std::string(to_string(to)));
      const std::string move_id = pair_id("move", from, to);
      TaskContext move = context_of(move_id);
      auto moved = transition_task_state(move, to);
      const bool move_allowed = moves.contains({from, to});
      EXPECT_EQ(moved.has_value(), move_allowed);
      if (!moved) {
        EXPECT_EQ(moved.error().code, "kiv.task.invalid_transition");
        EXPECT_EQ(moved.error().category, ErrorCategory::Validation);
        EXPECT_EQ(moved.error().correlation_id, move_id);
        EXPECT_EQ(moved.error().params,
                  (ParamMap{{"from", std::string(to_string(from))},
                            {"to", std::string(to_string(to))}}));
      }
      // Planted tasks start at revision 1 and a taken move adds one. Row and snapshot are checked
      // separately because the store and the runtime each hold a revision and must step together.
      EXPECT_EQ(stored(move_id).state, move_allowed ? to : from);
      EXPECT_EQ(stored(move_id).revision, move_allowed ? 2u : 1u);
      EXPECT_EQ(read_task_snapshot(*runtime, move_id)->revision, move_allowed ? 2u : 1u);

      const std::string end_id = pair_id("end", from, to);
      TaskContext end = context_of(end_id);
      // The same error and result are passed for each target, even a successful one, so the stored
      // row alone tells whether the completion was taken.
      complete_task(end, to, error, json::Value(5));
      const bool end_allowed = completions.contains({from, to});
      EXPECT_EQ(stored(end_id).state, end_allowed ? to : from);
      EXPECT_EQ(stored(end_id).error, end_allowed ? std::optional(error) : std::nullopt);
      // An ignored completion must not be confused with a failed write, which would block later
      // changes to the task.
      EXPECT_FALSE(read_task_snapshot(*runtime, end_id)->journal_failed);
    }
  }

  // One event per change taken, none for a refusal or an ignored completion.
  const std::map<std::string, int> counts = events_per_task(drain_events());
  for (S from : kAllStates) {
    for (S to : kAllStates) {
      SCOPED_TRACE(std::string(to_string(from)) + " -> " + std::string(to_string(to)));
      const auto count = [&](const std::string& id) {
        return counts.contains(id) ? counts.at(id) : 0;
      };
      EXPECT_EQ(count(pair_id("move", from, to)), moves.contains({from, to}) ? 1 : 0);
      EXPECT_EQ(count(pair_id("end", from, to)), completions.contains({from, to}) ? 1 : 0);
    }
  }

  // The completion event carries the error when there is one, else the result.
  TaskContext with_result = context_of(pair_id("move", S::Running, S::Succeeded));
  complete_task(with_result, S::Succeeded, std::nullopt, json::Value{{"r", 1}});
  const TaskEvent completed = await_event(with_result.task_id, TaskEventKind::Completed);
  EXPECT_EQ(completed.payload, (json::Value{{"r", 1}}));
  EXPECT_EQ(completed.revision, 2u);
  // This completion was given both the error and the result 5; the payload shows that the error
  // wins.
  const TaskEvent with_error = await_event(pair_id("end", S::Paused, S::Failed),
                                           TaskEventKind::Completed);
  EXPECT_EQ(with_error.payload, app_error_to_json_value(error));

  // Nothing more happens to a finished task.
  report_task_progress(with_result, 1);
  // The late calls are dropped quietly, and the cancellation request even succeeds, yet the
  // revision stays at 2.
  mark_task_succeeded_with_warnings(with_result);
  EXPECT_TRUE(request_task_cancellation(*runtime, with_result.task_id));
  EXPECT_EQ(stored(with_result.task_id).revision, 2u);
  EXPECT_EQ(events_per_task(drain_events())[with_result.task_id], 1);  // its completion only

  TaskContext unknown = context_of("task-none");
  EXPECT_EQ(transition_task_state(unknown, S::Preparing).error().code, "kiv.task.unknown_task");
  EXPECT_EQ(request_task_cancellation(*runtime, "task-none").error().code,
            "kiv.task.unknown_task");
  // A body whose task the runtime does not know is told to stop, since the question can only
  // answer yes or no and has no way to return an error.
  EXPECT_TRUE(is_task_cancellation_requested(unknown));
}

// Once a write has failed, the runtime's revision runs ahead of the store and the task is closed
// to further changes, even after the store accepts writes again.
TEST_F(RuntimeTest, FailedJournalWriteMarksTheTaskAndIsAnnounced) {
  TaskLanePtr lane = new_shared_task_lane();
  // The body waits until it is released, which holds the task in Running at revision 3: accepted,
  // preparing, running.
  const Parked task = start_parked([](TaskContext&) { return result_of(1); }, lane);
  TaskContext context = context_of(task.id);
  EXPECT_FALSE(is_task_cancellation_requested(context));

  // A second connection to the same file injects the fault without going through the runtime. The
  // trigger aborts progress rows only, so other kinds of event could still be written.
  sqlite::Connection raw = raw_connection(dir / "tasks.db");
  exec(raw,
       "CREATE TRIGGER refuse_progress BEFORE INSERT ON task_events WHEN NEW.kind = 'progress' "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  report_task_progress(context, {{"n", 1}});

  const TaskEvent failed = await_event(task.id, TaskEventKind::PersistenceFailed);
  EXPECT_EQ(failed.revision, 4u);  // one ahead of the store from now on
  EXPECT_EQ(failed.state, S::Running);
  EXPECT_EQ(failed.correlation_id, "corr-" + task.id);
  AppErrorV1 expected = new_app_error("kiv.task.journal_write_failed", ErrorCategory::Internal,
                                      "errors.task.journalWriteFailed", "corr-" + task.id);
  expected.recoverable = true;
  EXPECT_EQ(failed.payload, app_error_to_json_value(expected));
  EXPECT_EQ(stored(task.id).revision, 3u);
  EXPECT_EQ(*read_task_snapshot(*runtime, task.id),
            (TaskSnapshot{task.id, "corr-" + task.id, 4, false, true, true, S::Running}));

  // With the trigger gone the store would take writes again, so the refusals below come from the
  // mark on the task and not from SQLite.
  exec(raw, "DROP TRIGGER refuse_progress");
  // Nobody asked for cancellation, and the answer was false before the failure. A task that can no
  // longer be journalled is told to stop.
  EXPECT_TRUE(is_task_cancellation_requested(context));
  auto moved = transition_task_state(context, S::Paused);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "kiv.task.journal_write_failed");
  // The refusals after the failure carry the bare task id, while the announced event carries the
  // "corr-" form. The refused move is not recoverable; the refused cancellation is.
  EXPECT_EQ(moved.error().correlation_id, task.id);
  EXPECT_FALSE(moved.error().recoverable);
  auto cancel = request_task_cancellation(*runtime, task.id);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().correlation_id, task.id);
  EXPECT_TRUE(cancel.error().recoverable);
  report_task_progress(context, 2);

  // The body's result cannot complete the task either.
  task.release->open();
  // No completion event will come, so the idle lane is the only sign that the body has returned
  // and its result has been handled.
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
  EXPECT_EQ(stored(task.id).state, S::Running);
  EXPECT_EQ(stored(task.id).revision, 3u);
  // accepted, preparing, running, persistence failed, and nothing after
  EXPECT_EQ(events_per_task(drain_events())[task.id], 4);
}

// Here the failing write is a state change, so the caller gets the error back as well as the
// event.
TEST_F(RuntimeTest, FailedStateChangeWriteIsReported) {
  plant({{"task-q", S::Queued}});
  reopen();
  sqlite::Connection raw = raw_connection(dir / "tasks.db");
  exec(raw,
       "CREATE TRIGGER refuse_moves BEFORE INSERT ON task_events "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  TaskContext context = context_of("task-q");
  auto moved = transition_task_state(context, S::Preparing);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "kiv.task.journal_write_failed");
  EXPECT_EQ(moved.error().correlation_id, "corr-task-q");
  EXPECT_TRUE(moved.error().recoverable);
  const TaskEvent failed = await_event("task-q", TaskEventKind::PersistenceFailed);
  // The move was not taken, so the event still shows Queued, but its revision is already the 2
  // that the lost write would have had.
  EXPECT_EQ(failed.state, S::Queued);
  EXPECT_EQ(failed.revision, 2u);
  // The event's correlation id differs from the one in the returned error, so the two cannot be
  // matched by it; the task id can.
  EXPECT_EQ(failed.correlation_id, "corr-planted");
  EXPECT_EQ(stored("task-q").state, S::Queued);
}

// The runtime tolerates exactly one step it did not make itself, when that step is a cancellation:
// the next write adopts it and carries on from there.
TEST_F(RuntimeTest, OneCancellationWrittenInTheStoreIsAbsorbedByTheNextChange) {
  TaskLanePtr lane = new_shared_task_lane();
  const Parked task = start_parked([](TaskContext& context) {
    // Asking would adopt the stored revision by another path. Without it, the progress write
    // itself has to discover that the store moved from 3 to 4.
    report_task_progress(context, "after");  // never asks whether to stop
    return result_of("done");
  }, lane);
  auto answer = request_stored_task_cancellation(*store, "cmd-1", "fp", task.id, 3, "t1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result.revision, 4u);

  task.release->open();
  const std::vector<TaskEvent> events = events_until_completed(task.id);
  // Accepted, preparing, running, progress and completed. The cancellation written in the store
  // raised the revision but is not announced to the runtime's subscribers.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].kind, TaskEventKind::Progress);
  EXPECT_EQ(events[3].revision, 5u);  // written at the adopted revision 4 + 1
  // The flag is a request, not an order: a body that ignores it can still succeed, and the flag
  // stays set on the finished task.
  EXPECT_EQ(events[4].state, S::Succeeded);
  EXPECT_EQ(events[4].revision, 6u);
  EXPECT_EQ(stored(task.id).revision, 6u);
  EXPECT_TRUE(stored(task.id).cancel_requested);
  EXPECT_TRUE(read_task_snapshot(*runtime, task.id)->cancellation_requested);
}

// The runtime last knew revision 3, the cancellation makes it 4 and the foreign progress 5. That
// gap is more than a write absorbs, so the progress report from the body fails.
TEST_F(RuntimeTest, TwoForeignChangesInTheStoreFailTheJournal) {
  TaskLanePtr lane = new_shared_task_lane();
  const Parked task = start_parked([](TaskContext& context) {
    report_task_progress(context, "after");
    return result_of("done");
  }, lane);
  ASSERT_TRUE(request_stored_task_cancellation(*store, "cmd-1", "fp", task.id, std::nullopt, "t1"));
  ASSERT_TRUE(update_stored_task_at_current_revision(*store, *clock, task.id,
                                                      TaskUpdate{TaskUpdate::Progress{0}}));
  // Stopped by hand at revision 5, the task cannot be journalled any more.
  task.release->open();
  const TaskEvent failed = await_event(task.id, TaskEventKind::PersistenceFailed);
  // The failed write is numbered from the runtime's own view, 3 + 1, although the store already
  // stands at 5.
  EXPECT_EQ(failed.revision, 4u);
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
  EXPECT_TRUE(read_task_snapshot(*runtime, task.id)->journal_failed);
  EXPECT_EQ(stored(task.id).revision, 5u);
  EXPECT_EQ(stored(task.id).state, S::Running);
}

// Asking whether to stop also rereads the stored task. Unlike a write, it accepts a jump of
// several revisions, here from 3 to 9, and takes over state and flag with it.
TEST_F(RuntimeTest, CancellationQuestionAdoptsOnlyANewerStoredRevision) {
  TaskLanePtr lane = new_shared_task_lane();
  const Parked task = start_parked([](TaskContext&) { return result_of(1); }, lane);
  TaskContext context = context_of(task.id);

  // Same revision, flag set behind the runtime's back: left alone.
  sqlite::Connection raw = raw_connection(dir / "tasks.db");
  // The revision decides whether the row is looked at as news. An equal one means no change, even
  // though the flag differs.
  exec(raw, "UPDATE tasks SET cancel_requested = 1");
  EXPECT_FALSE(is_task_cancellation_requested(context));
  EXPECT_FALSE(read_task_snapshot(*runtime, task.id)->cancellation_requested);

  exec(raw, "UPDATE tasks SET revision = 9, state = 'paused'");
  EXPECT_TRUE(is_task_cancellation_requested(context));
  const TaskSnapshot adopted = *read_task_snapshot(*runtime, task.id);
  EXPECT_EQ(adopted.revision, 9u);
  EXPECT_EQ(adopted.state, S::Paused);
  EXPECT_TRUE(adopted.cancellation_requested);
  auto stop = fail_if_task_cancelled(context, "yox-production");
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().code, "kiv.task.cancelled");
  EXPECT_EQ(stop.error().category, ErrorCategory::Cancelled);
  EXPECT_EQ(stop.error().message_key, "errors.task.cancelled");
  // The caller supplies the correlation id of this error; the task's own is not used.
  EXPECT_EQ(stop.error().correlation_id, "yox-production");
  EXPECT_TRUE(stop.error().recoverable);

  exec(raw, "DELETE FROM task_events");
  exec(raw, "DELETE FROM tasks");
  EXPECT_TRUE(is_task_cancellation_requested(context));  // the store lost the task
  // The parked body has to be released, or the lane would never become idle before the test ends.
  task.release->open();
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
}

TEST_F(RuntimeTest, SubscribersGetEveryEventAfterTheyRegisterAndCanLeave) {
  // Subscribed before the command is accepted, so this receiver must see the same events, in the
  // same order, as the fixture's own.
  auto late = subscribe_task_events(*runtime);
  auto accepted = accept_task_command(runtime, command([](TaskContext&) { return result_of(1); }));
  ASSERT_TRUE(accepted);
  std::vector<TaskEvent> seen = events_until_completed(accepted->task_id);
  std::vector<TaskEvent> late_seen;
  // The number of events is known from the first list, and each wait is bounded, so a lost event
  // fails the test instead of hanging it.
  while (late_seen.size() < seen.size()) {
    auto event = late.receive_for(kPatience);
    ASSERT_TRUE(event);
    late_seen.push_back(*event);
  }
  EXPECT_EQ(late_seen, seen);
  auto later = subscribe_task_events(*runtime);
  // A new subscriber starts empty; the events of the finished task are not replayed to it.
  EXPECT_FALSE(later.try_receive());
  { auto gone = std::move(late); }
  // The first receiver has been moved into an inner scope and destroyed there. Delivery to the
  // remaining one must go on undisturbed.
  auto second = accept_task_command(runtime, command([](TaskContext&) { return result_of(2); }));
  ASSERT_TRUE(second);
  EXPECT_EQ(await_completion(later, second->task_id).state, S::Succeeded);
}

}  // namespace
}  // namespace kiv::orchestrator
