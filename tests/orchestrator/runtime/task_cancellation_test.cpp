// Cancelling running tasks, and the time-limit watchdog.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/runtime/task_runner.hpp"
#include "orchestrator/sqlite_task_store/cancellation.hpp"

namespace kiv::orchestrator {
namespace task_cancellation_test {

using namespace testing;

// The body checks for cancellation once, after its gate opens. The macro returns early with the
// error when a request is pending; otherwise the string result would end the task as Succeeded, so
// a missed request shows up in the final state.
TaskBodyOutcome stop_if_asked(TaskContext& context) {
  KIV_TRY_VOID(fail_if_task_cancelled(context, "corr-body"));
  return result_of("not stopped");
}

// start_parked returns once the task is Running, so both requests reach a running task whose body
// is still held at the gate.
TEST_F(RuntimeTest, RunningBodyThatAsksStopsAfterARuntimeRequest) {
  const Parked task = start_parked(stop_if_asked);
  ASSERT_TRUE(request_task_cancellation(*runtime, task.id));
  ASSERT_TRUE(request_task_cancellation(*runtime, task.id));  // already asked: nothing
  // Opened only after the requests are in; opened earlier, the body could make its single check
  // too soon and finish normally.
  task.release->open();

  const std::vector<TaskEvent> events = events_until_completed(task.id);
  // Accepted, Preparing, Running, CancelRequested and Completed carry revisions 1 to 5, so
  // events[3] has revision 4. A second request that was not ignored would make six.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3], (TaskEvent{task.id, kTestTimeText, "corr-" + task.id, nullptr, 4,
                                  TaskEventKind::CancelRequested, TaskState::Running}));
  EXPECT_EQ(events[4], (TaskEvent{task.id, kTestTimeText, "corr-" + task.id, nullptr, 5,
                                  TaskEventKind::Completed, TaskState::Cancelled}));
  const StoredTask row = stored(task.id);
  EXPECT_EQ(row.state, TaskState::Cancelled);
  EXPECT_TRUE(row.cancel_requested);
  // The body did return an error, but a Cancelled task keeps none in its row.
  EXPECT_EQ(row.error, std::nullopt);
}

TEST_F(RuntimeTest, RunningBodyThatAsksStopsAfterAStoreRequest) {
  const Parked task = start_parked(stop_if_asked);
  // A Running task stands at revision 3 (Accepted 1, Preparing 2, Running 3), which is the number
  // passed here. The request goes to the store, past the runtime, and the body must still notice
  // it.
  ASSERT_TRUE(request_stored_task_cancellation(*store, "cmd-1", "fp", task.id, 3, "t1"));
  task.release->open();
  const TaskEvent completed = events_until_completed(task.id).back();
  EXPECT_EQ(completed.state, TaskState::Cancelled);
  // The store's write took revision 4, so the runtime has to adopt that before it completes the
  // task at 5.
  EXPECT_EQ(completed.revision, 5u);
  EXPECT_EQ(stored(task.id).revision, 5u);
}

TEST_F(RuntimeTest, WatchdogStopsARunningTaskAsTimedOut) {
  const Parked task = start_parked([](TaskContext& context) {
    // The body sees the request but ignores it and returns a result; the task must still end as
    // timed out.
    EXPECT_TRUE(is_task_cancellation_requested(context));
    return result_of("finished anyway");
  }, nullptr, TaskTimeLimit{0, 1});

  json::Value reason = {{"reason", "timeout"}};
  // Waiting for the request before opening the gate ensures that the watchdog has acted by the
  // time the body looks. The events read here stay in the fixture's log, so the later wait for
  // completion still finds them.
  const TaskEvent requested = await_event(task.id, TaskEventKind::CancelRequested);
  EXPECT_EQ(requested.payload, reason);
  task.release->open();

  const TaskEvent completed = events_until_completed(task.id).back();
  EXPECT_EQ(completed.state, TaskState::Failed);
  AppErrorV1 timeout = new_app_error("kiv.task.timeout", ErrorCategory::Timeout,
                                     "errors.task.timeout", "corr-" + task.id);
  EXPECT_EQ(completed.payload, app_error_to_json_value(timeout));
  EXPECT_EQ(stored(task.id).error, timeout);
  // The body's "finished anyway" is dropped in favour of the timeout error.
  EXPECT_EQ(stored(task.id).result, std::nullopt);
}

TEST_F(RuntimeTest, WatchdogOfAQueuedLaneTaskCancelsIt) {
  TaskLanePtr lane = new_shared_task_lane();
  // A new shared lane has capacity 1, so the blocker keeps the timed task queued.
  const Parked blocker = start_parked([](TaskContext&) { return result_of(1); }, lane);
  TaskCommand timed = command([](TaskContext&) { return result_of(2); });
  // A zero limit puts the deadline at the starting moment, with no wait needed.
  timed.time_limit = TaskTimeLimit{0, 0};
  auto accepted = accept_laned_task_command(runtime, std::move(timed), LaneAssignment{lane});
  ASSERT_TRUE(accepted);

  const std::vector<TaskEvent> events = events_until_completed(accepted->task_id);
  // Accepted, CancelRequested, Completed: the task never reaches Preparing or Running. With no
  // body to stop, it ends Cancelled without an error, where a running task would be Failed.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].payload, (json::Value{{"reason", "timeout"}}));
  EXPECT_EQ(events[2].state, TaskState::Cancelled);
  EXPECT_EQ(events[2].payload, nullptr);
  blocker.release->open();
  events_until_completed(blocker.id);
}

TEST_F(RuntimeTest, WatchdogAfterACancellationRequestOnlyMarksTheTask) {
  const Parked task = start_parked([](TaskContext&) { return result_of("done"); });
  ASSERT_TRUE(request_task_cancellation(*runtime, task.id));
  // The watchdog is called directly with a zero limit while the body is still parked, after a
  // cancellation request already exists.
  watch_task_time_limit(TaskWatchdogStart{task.id, TaskTimeLimit{}, runtime});
  task.release->open();
  const std::vector<TaskEvent> events = events_until_completed(task.id);
  ASSERT_EQ(events.size(), 5u);  // one cancellation request only
  // The timeout mark outweighs both the earlier request and the body's "done" result.
  EXPECT_EQ(events[4].state, TaskState::Failed);
  EXPECT_EQ(stored(task.id).error->code, "kiv.task.timeout");

  // Once the task has finished the watchdog does nothing at all.
  watch_task_time_limit(TaskWatchdogStart{task.id, TaskTimeLimit{}, runtime});
  watch_task_time_limit(TaskWatchdogStart{"task-none", TaskTimeLimit{}, runtime});
  EXPECT_EQ(stored(task.id).revision, 5u);
  // drain_events returns the whole log, not just what is new, so five means that neither of the
  // two late calls published anything.
  EXPECT_EQ(drain_events().size(), 5u);
}

TEST(TaskTimeLimit, DeadlinesSaturateInsteadOfOverflowing) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  EXPECT_EQ(time_limit_deadline(now, TaskTimeLimit{1, 5}), now + seconds(1) + nanoseconds(5));
  EXPECT_EQ(time_limit_deadline(now, TaskTimeLimit{}), now);
  // This many seconds cannot be held in a signed 64-bit nanosecond count, so the limit itself has
  // to be clamped.
  EXPECT_EQ(time_limit_deadline(now, TaskTimeLimit{std::numeric_limits<std::uint64_t>::max(),
                                                   999'999'999}),
            steady_clock::time_point::max());
  // These parts add up to 9'223'372'036'854'775'807 ns, the largest signed 64-bit value. The limit
  // alone still fits; adding it to `now` is what would overflow.
  EXPECT_EQ(time_limit_deadline(now, TaskTimeLimit{9'223'372'036, 854'775'807}),
            steady_clock::time_point::max());

  EXPECT_EQ(TaskTimeLimit::from(milliseconds(1500)), (TaskTimeLimit{1, 500'000'000}));
  // A negative duration becomes the zero limit, not a huge unsigned one.
  EXPECT_EQ(TaskTimeLimit::from(nanoseconds(-1)), TaskTimeLimit{});
}

}  // namespace
}  // namespace kiv::orchestrator
