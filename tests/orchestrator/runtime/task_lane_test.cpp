// Lanes: capacity, first-in-first-out admission of the head only, run ids,
// exclusive entries, and queued tasks cancelled before admission.
#include "orchestrator/runtime/task_lane.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/sqlite_task_store/cancellation.hpp"

namespace kiv::orchestrator {
namespace task_lane_test {

using namespace testing;

// Gives the lane tests tasks whose start they can observe and whose end they decide, so each lane
// state can be inspected while it holds still.
class LaneTest : public RuntimeTest {
 protected:
  // Accepts a laned task whose body opens `started` and then waits for
  // `release`.
  struct Held {
    std::string id;
    // The gates are shared pointers, so copies of a Held and the body's captures all refer to the
    // same two gates.
    GatePtr started = make_gate();
    GatePtr release = make_gate();
  };
  Held accept_held(const TaskLanePtr& lane, std::optional<std::string> run_id = {},
                   bool exclusive = false) {
    Held held;
    auto accepted = accept_laned_task_command(
        runtime,
        command([started = held.started, release = held.release](TaskContext&) {
          // Opened before the wait: once started->wait() succeeds, the lane has admitted the task
          // and its body is inside the hold.
          started->open();
          release->wait();
          return result_of(1);
        }),
        LaneAssignment{lane, std::move(run_id), exclusive});
    if (!accepted) ADD_FAILURE() << accepted.error().code;
    held.id = accepted ? accepted->task_id : "";
    return held;
  }

  // With one runner waiting on the lane: waits until it has failed an
  // admission test that began after this call (a test already under way may
  // count once), so it has seen whatever runs now and stayed queued.
  bool waiter_has_looked(TaskLane& lane) {
    // Suppose the count is 7. A test already under way may raise it to 8 on the basis of older
    // lane contents; only 9 proves a look that began after this call.
    const std::uint64_t before = count_lane_admission_refusals(lane);
    return eventually([&] { return count_lane_admission_refusals(lane) >= before + 2; });
  }

  // Keeps the order of the entries, so comparing the result also checks admission and queue order.
  static std::vector<std::string> ids(const std::vector<TaskLaneEntry>& entries) {
    std::vector<std::string> out;
    for (const TaskLaneEntry& entry : entries) out.push_back(entry.task_id);
    return out;
  }
};

TEST_F(LaneTest, CapacityIsOneToThreeAndChangesOnlyOnAnIdleLane) {
  TaskLanePtr lane = new_shared_task_lane();
  // A new lane is empty and has capacity 1.
  EXPECT_EQ(snapshot_lane_entries(*lane), (LaneSnapshot{{}, {}, 1}));
  for (unsigned invalid : {0u, 4u}) {
    auto refused = set_task_lane_capacity(*lane, invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.task.lane_capacity_invalid");
    EXPECT_EQ(refused.error().category, ErrorCategory::Validation);
    EXPECT_EQ(refused.error().message_key, "errors.task.laneCapacityInvalid");
    EXPECT_EQ(refused.error().correlation_id, "task-lane");
    // Creating a lane applies the same range check as changing one.
    EXPECT_FALSE(create_task_lane_with_capacity(invalid));
  }
  EXPECT_EQ(snapshot_lane_entries(**create_task_lane_with_capacity(3)).capacity, 3u);

  Held running = accept_held(lane);
  ASSERT_TRUE(running.started->wait());
  Held waiting = accept_held(lane);
  // Acceptance alone does not show that the second task's runner has reached the lane, so the test
  // waits until it is counted as waiting.
  ASSERT_TRUE(eventually([&] { return count_waiting_lane_runners(*lane) == 1; }));
  auto busy = set_task_lane_capacity(*lane, 2);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "kiv.task.lane_busy");
  EXPECT_EQ(busy.error().category, ErrorCategory::Conflict);
  EXPECT_EQ(busy.error().message_key, "errors.task.laneBusy");
  EXPECT_EQ(busy.error().correlation_id, "task-lane");
  // The range is checked before the busy state: 0 on a busy lane is reported as invalid, not as
  // busy.
  EXPECT_EQ(set_task_lane_capacity(*lane, 0).error().code, "kiv.task.lane_capacity_invalid");

  running.release->open();
  waiting.release->open();
  events_until_completed(waiting.id);
  // The completion event is not taken as proof that the lane has let go of the entry, so idleness
  // is polled before the capacity change that depends on it.
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
  EXPECT_TRUE(set_task_lane_capacity(*lane, 2));
  EXPECT_EQ(snapshot_lane_entries(*lane).capacity, 2u);
}

TEST_F(LaneTest, OnlyTheHeadIsAdmittedAndARunIdRunsOneAtATime) {
  // With capacity 3 and one task running, two slots stay free. Whatever waits below is held back
  // by the run id or by its place in the queue, not by capacity.
  TaskLanePtr lane = *create_task_lane_with_capacity(3);
  Held first = accept_held(lane, "run-1");
  ASSERT_TRUE(first.started->wait());
  Held same_run = accept_held(lane, "run-1");
  Held free = accept_held(lane);

  // Both wait: the head for its run id, the free entry behind the head.
  ASSERT_TRUE(eventually([&] { return count_waiting_lane_runners(*lane) == 2; }));
  LaneSnapshot snapshot = snapshot_lane_entries(*lane);
  EXPECT_EQ(ids(snapshot.running), (std::vector<std::string>{first.id}));
  EXPECT_EQ(ids(snapshot.queued), (std::vector<std::string>{same_run.id, free.id}));
  EXPECT_EQ(snapshot.queued[0].run_id, "run-1");
  // This entry has no run id and a slot is free, yet it may not overtake the blocked head.
  EXPECT_FALSE(free.started->is_open());

  // Once the first run-1 entry is done, the second one runs, and the free
  // entry runs beside it.
  first.release->open();
  ASSERT_TRUE(same_run.started->wait());
  ASSERT_TRUE(free.started->wait());
  snapshot = snapshot_lane_entries(*lane);
  // Running entries are listed in admission order, the former head first.
  EXPECT_EQ(ids(snapshot.running), (std::vector<std::string>{same_run.id, free.id}));
  EXPECT_TRUE(snapshot.queued.empty());

  same_run.release->open();
  free.release->open();
  for (const Held* held : {&first, &same_run, &free}) {
    EXPECT_EQ(events_until_completed(held->id).back().state, TaskState::Succeeded);
  }
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
}

TEST_F(LaneTest, ExclusiveEntryWaitsForAnEmptyLaneAndThenRunsAlone) {
  // Capacity 2 leaves one slot free beside the plain task, so the exclusive entry waits for the
  // lane to empty and not for a slot.
  TaskLanePtr lane = *create_task_lane_with_capacity(2);
  Held plain = accept_held(lane);
  ASSERT_TRUE(plain.started->wait());
  Held exclusive = accept_held(lane, std::nullopt, true);
  Held behind = accept_held(lane);
  // Both runners must be waiting before the snapshot; otherwise a missing entry could simply be
  // one that had not arrived yet.
  ASSERT_TRUE(eventually([&] { return count_waiting_lane_runners(*lane) == 2; }));
  EXPECT_EQ(ids(snapshot_lane_entries(*lane).running), (std::vector<std::string>{plain.id}));

  plain.release->open();
  ASSERT_TRUE(exclusive.started->wait());
  // `behind` is the only runner waiting now, as the helper requires. Its fresh refusal shows that
  // the exclusive entry blocks the second slot too.
  ASSERT_TRUE(waiter_has_looked(*lane));
  LaneSnapshot snapshot = snapshot_lane_entries(*lane);
  EXPECT_EQ(ids(snapshot.running), (std::vector<std::string>{exclusive.id}));
  EXPECT_TRUE(snapshot.running[0].exclusive);
  EXPECT_EQ(ids(snapshot.queued), (std::vector<std::string>{behind.id}));

  exclusive.release->open();
  ASSERT_TRUE(behind.started->wait());
  behind.release->open();
  events_until_completed(behind.id);
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
}

TEST_F(LaneTest, NoMoreThanCapacityRunAtOnce) {
  TaskLanePtr lane = *create_task_lane_with_capacity(2);
  Held a = accept_held(lane);
  Held b = accept_held(lane);
  Held c = accept_held(lane);
  ASSERT_TRUE(a.started->wait());
  ASSERT_TRUE(b.started->wait());
  // With a and b both inside their bodies, c is the single waiter, and it has been refused at full
  // capacity before the queue is examined.
  ASSERT_TRUE(waiter_has_looked(*lane));
  EXPECT_EQ(ids(snapshot_lane_entries(*lane).queued), (std::vector<std::string>{c.id}));
  EXPECT_FALSE(c.started->is_open());

  // The second task is released first: any finished entry frees a slot, whatever the order of
  // admission.
  b.release->open();
  ASSERT_TRUE(c.started->wait());
  a.release->open();
  c.release->open();
  for (const Held* held : {&a, &b, &c}) events_until_completed(held->id);
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
}

// One running task fills the lane; behind it wait a task cancelled through the runtime, one
// cancelled through the store and one left alone.
TEST_F(LaneTest, QueuedTaskCancelledBeforeAdmissionNeverRuns) {
  TaskLanePtr lane = new_shared_task_lane();
  Held running = accept_held(lane);
  ASSERT_TRUE(running.started->wait());
  Held by_runtime = accept_held(lane);
  Held by_store = accept_held(lane);
  Held last = accept_held(lane);

  ASSERT_TRUE(request_task_cancellation(*runtime, by_runtime.id));
  ASSERT_TRUE(request_task_cancellation(*runtime, by_runtime.id));  // already asked: no event
  // A queued task has only been accepted, so its revision is still 1.
  ASSERT_TRUE(request_stored_task_cancellation(*store, "cmd-1", "fp", by_store.id, 1, "t1"));

  const std::vector<TaskEvent> runtime_events = events_until_completed(by_runtime.id);
  // Accepted, CancelRequested and Completed: there is no Preparing or Running in between, and the
  // request is announced with the state still Queued.
  ASSERT_EQ(runtime_events.size(), 3u);
  EXPECT_EQ(runtime_events[1], (TaskEvent{by_runtime.id, kTestTimeText, "corr-" + by_runtime.id,
                                          nullptr, 2, TaskEventKind::CancelRequested,
                                          TaskState::Queued}));
  EXPECT_EQ(runtime_events[2], (TaskEvent{by_runtime.id, kTestTimeText, "corr-" + by_runtime.id,
                                          nullptr, 3, TaskEventKind::Completed,
                                          TaskState::Cancelled}));
  // The store-side request makes no event of its own; the completion comes at
  // the adopted revision + 1.
  const std::vector<TaskEvent> store_events = events_until_completed(by_store.id);
  ASSERT_EQ(store_events.size(), 2u);
  // Acceptance is revision 1, the store's own write takes 2 without an event, and the completion
  // follows at 3. Subscribers therefore see a gap in the revisions.
  EXPECT_EQ(store_events[1].revision, 3u);
  EXPECT_EQ(store_events[1].state, TaskState::Cancelled);

  // The entries behind move up.
  EXPECT_EQ(ids(snapshot_lane_entries(*lane).queued), (std::vector<std::string>{last.id}));
  // Closed gates prove that neither body was entered, though both tasks have completed.
  EXPECT_FALSE(by_runtime.started->is_open());
  EXPECT_FALSE(by_store.started->is_open());
  EXPECT_EQ(stored(by_store.id).state, TaskState::Cancelled);
  EXPECT_EQ(stored(by_store.id).error, std::nullopt);

  running.release->open();
  // The last task starts as soon as the slot is free, so the cancelled entries no longer stand in
  // its way.
  ASSERT_TRUE(last.started->wait());
  last.release->open();
  events_until_completed(last.id);
  ASSERT_TRUE(eventually([&] { return is_lane_idle(*lane); }));
}

}  // namespace
}  // namespace kiv::orchestrator
