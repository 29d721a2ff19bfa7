// Task lanes: shared first-in-first-out queues that let at most `capacity`
// (1 to 3) of their tasks run at once.
//
// A laned task is pushed at the back of its lane's queue when it is accepted;
// its runner waits until the task is at the head of the queue and the head
// may run: fewer than `capacity` entries running, and either nothing running,
// or neither the head nor any running entry exclusive and no running entry
// with the head's run id. Only the head is ever admitted, so a head that
// cannot run holds back everything behind it. An admitted task keeps its slot
// until it has been completed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

struct TaskLaneEntry {
  std::string task_id;
  // Two entries with the same run id never run at the same time.
  std::optional<std::string> run_id;
  // Runs only when nothing else runs on the lane; nothing else is admitted
  // while it runs.
  bool exclusive = false;

  bool operator==(const TaskLaneEntry&) const = default;
};

struct LaneSnapshot {
  std::vector<TaskLaneEntry> running;  // in admission order
  std::vector<TaskLaneEntry> queued;   // head first
  unsigned capacity = 1;

  bool operator==(const LaneSnapshot&) const = default;
};

// Shared by the service that owns it, acceptance, runners and slots; lives as
// long as any of them holds it. Its state is reached only through the
// operations below and the task runtime.
class TaskLane {
 public:
  TaskLane() = default;
  TaskLane(const TaskLane&) = delete;
  TaskLane& operator=(const TaskLane&) = delete;

 private:
  friend struct TaskLaneAccess;
  std::mutex mutex_;  // "lane poisoned"
  std::condition_variable changed_;
  std::deque<TaskLaneEntry> queued_;
  std::vector<TaskLaneEntry> running_;
  unsigned capacity_ = 1;
  // Runners currently waiting after an admission test they did not pass, and
  // how many admission tests have failed since the lane was made.
  std::size_t waiting_runners_ = 0;
  std::uint64_t refusals_ = 0;
};

using TaskLanePtr = std::shared_ptr<TaskLane>;

// A new lane: capacity 1, nothing queued or running.
TaskLanePtr new_shared_task_lane();

// A new lane with `capacity`; fails as set_task_lane_capacity does.
Result<TaskLanePtr, AppErrorV1> create_task_lane_with_capacity(unsigned capacity);

// Refuses a capacity outside 1 to 3 with "kiv.task.lane_capacity_invalid",
// then (under the lane lock) a lane with anything queued or running with
// "kiv.task.lane_busy".
Result<void, AppErrorV1> set_task_lane_capacity(TaskLane& lane, unsigned capacity);

// Nothing queued and nothing running.
bool is_lane_idle(TaskLane& lane);

LaneSnapshot snapshot_lane_entries(TaskLane& lane);

// For tests and diagnostics: how many runners of the lane are parked after
// an admission test they did not pass (a runner whose task may run is never
// parked), and how many admission tests have failed so far.
std::size_t count_waiting_lane_runners(TaskLane& lane);
std::uint64_t count_lane_admission_refusals(TaskLane& lane);

// Held by a runner from its admission until its task is completed. Releasing
// (explicitly or on destruction) removes the task's entries from the running
// list and wakes every waiter of the lane.
class LaneSlot {
 public:
  LaneSlot(std::string task_id, TaskLanePtr lane)
      : task_id_(std::move(task_id)), lane_(std::move(lane)) {}
  LaneSlot(LaneSlot&& other) noexcept = default;
  LaneSlot& operator=(LaneSlot&&) = delete;
  LaneSlot(const LaneSlot&) = delete;
  LaneSlot& operator=(const LaneSlot&) = delete;
  ~LaneSlot() { release(); }

  void release();

 private:
  std::string task_id_;
  TaskLanePtr lane_;
};

inline void release_lane_slot(LaneSlot& slot) { slot.release(); }

// For the task runtime's acceptance: pushes the entry at the back of the
// queue. Waiters are not woken: a new entry queues behind every other one.
void push_task_lane_entry(TaskLane& lane, TaskLaneEntry entry);

// The runner's wait in the queue. Repeats: ask `cancellation_requested`
// (lane lock not held); when it answers true, remove the task's entries from
// the queue, wake the waiters and return none; when the task's entry is the
// head and may run, move it to the running list, wake the waiters and return
// its slot; otherwise wait for a change of the lane, at most 200 ms.
std::optional<LaneSlot> wait_for_lane_admission(const TaskLanePtr& lane,
                                                const std::string& task_id,
                                                const std::function<bool()>& cancellation_requested);

}  // namespace kiv::orchestrator
