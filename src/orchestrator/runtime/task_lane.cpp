#include "orchestrator/runtime/task_lane.hpp"

#include <algorithm>
#include <chrono>

#include "common/checked_lock.hpp"
#include "orchestrator/runtime/task_errors.hpp"

namespace kiv::orchestrator {

namespace {

constexpr const char* kLanePoisoned = "lane poisoned";
// A waiting runner looks again at least this often, even when nothing wakes
// it: cancellation requests do not notify lanes.
constexpr std::chrono::milliseconds kLaneRecheck{200};

void remove_entries(auto& entries, const std::string& task_id) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const TaskLaneEntry& entry) { return entry.task_id == task_id; }),
                entries.end());
}

}  // namespace

struct TaskLaneAccess {
  static std::mutex& mutex(TaskLane& lane) { return lane.mutex_; }
  static std::condition_variable& changed(TaskLane& lane) { return lane.changed_; }
  static std::deque<TaskLaneEntry>& queued(TaskLane& lane) { return lane.queued_; }
  static std::vector<TaskLaneEntry>& running(TaskLane& lane) { return lane.running_; }
  static unsigned& capacity(TaskLane& lane) { return lane.capacity_; }
  static std::size_t& waiting(TaskLane& lane) { return lane.waiting_runners_; }
  static std::uint64_t& refusals(TaskLane& lane) { return lane.refusals_; }

  // Whether the head of the queue is `task_id` and may run now.
  static bool head_may_run(TaskLane& lane, const std::string& task_id) {
    if (lane.queued_.empty() || lane.queued_.front().task_id != task_id) return false;
    if (lane.running_.size() >= lane.capacity_) return false;
    if (lane.running_.empty()) return true;
    const TaskLaneEntry& head = lane.queued_.front();
    if (head.exclusive) return false;
    return std::none_of(lane.running_.begin(), lane.running_.end(),
                        [&](const TaskLaneEntry& running) {
                          return running.exclusive || (head.run_id && running.run_id == head.run_id);
                        });
  }
};

using Access = TaskLaneAccess;

TaskLanePtr new_shared_task_lane() { return std::make_shared<TaskLane>(); }

Result<TaskLanePtr, AppErrorV1> create_task_lane_with_capacity(unsigned capacity) {
  TaskLanePtr lane = new_shared_task_lane();
  KIV_TRY_VOID(set_task_lane_capacity(*lane, capacity));
  return lane;
}

Result<void, AppErrorV1> set_task_lane_capacity(TaskLane& lane, unsigned capacity) {
  if (capacity < 1 || capacity > 3) return Err(task_errors::lane_capacity_invalid());
  common::CheckedLock lock(Access::mutex(lane), kLanePoisoned);
  if (!Access::running(lane).empty() || !Access::queued(lane).empty()) {
    return Err(task_errors::lane_busy());
  }
  Access::capacity(lane) = capacity;
  return {};
}

bool is_lane_idle(TaskLane& lane) {
  common::CheckedLock lock(Access::mutex(lane), kLanePoisoned);
  return Access::running(lane).empty() && Access::queued(lane).empty();
}

LaneSnapshot snapshot_lane_entries(TaskLane& lane) {
  common::CheckedLock lock(Access::mutex(lane), kLanePoisoned);
  LaneSnapshot snapshot;
  snapshot.running = Access::running(lane);
  snapshot.queued.assign(Access::queued(lane).begin(), Access::queued(lane).end());
  snapshot.capacity = Access::capacity(lane);
  return snapshot;
}

std::size_t count_waiting_lane_runners(TaskLane& lane) {
  common::CheckedLock lock(Access::mutex(lane), kLanePoisoned);
  return Access::waiting(lane);
}

std::uint64_t count_lane_admission_refusals(TaskLane& lane) {
  common::CheckedLock lock(Access::mutex(lane), kLanePoisoned);
  return Access::refusals(lane);
}

void LaneSlot::release() {
  if (!lane_) return;
  {
    common::CheckedLock lock(Access::mutex(*lane_), kLanePoisoned);
    remove_entries(Access::running(*lane_), task_id_);
  }
  Access::changed(*lane_).notify_all();
  lane_.reset();
}

void push_task_lane_entry(TaskLane& lane, TaskLaneEntry entry) {
  common::CheckedLock lock(Access::mutex(lane), kLanePoisoned);
  Access::queued(lane).push_back(std::move(entry));
}

std::optional<LaneSlot> wait_for_lane_admission(const TaskLanePtr& lane,
                                                const std::string& task_id,
                                                const std::function<bool()>& cancellation_requested) {
  for (;;) {
    const bool cancelled = cancellation_requested();
    common::CheckedLock lock(Access::mutex(*lane), kLanePoisoned);
    if (cancelled) {
      remove_entries(Access::queued(*lane), task_id);
      lock.unlock();
      Access::changed(*lane).notify_all();
      return std::nullopt;
    }
    if (Access::head_may_run(*lane, task_id)) {
      auto& queued = Access::queued(*lane);
      Access::running(*lane).push_back(std::move(queued.front()));
      queued.pop_front();
      lock.unlock();
      Access::changed(*lane).notify_all();
      return LaneSlot(task_id, lane);
    }
    ++Access::refusals(*lane);
    ++Access::waiting(*lane);
    Access::changed(*lane).wait_for(lock.native(), kLaneRecheck);
    --Access::waiting(*lane);
  }
}

}  // namespace kiv::orchestrator
