// The threads of a task: the runner that waits for the task's lane, moves the
// task through preparing and running, calls the body and completes the task
// from its outcome; and the watchdog that asks the task to stop once its time
// limit has passed. Acceptance starts both (the watchdog only with a time
// limit); each is detached and owns what it needs.
#pragma once

#include <chrono>
#include <string>

#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/runtime/task_lane.hpp"
#include "orchestrator/runtime/task_runtime.hpp"

namespace kiv::orchestrator {

struct TaskRunnerStart {
  std::string task_id;
  TaskRuntimePtr runtime;
  TaskBody body;
  TaskLanePtr lane;  // null when the task has no lane
};

struct TaskWatchdogStart {
  std::string task_id;
  TaskTimeLimit time_limit;
  TaskRuntimePtr runtime;
};

// The runner thread's whole life. The outcome maps to the final state:
// a result -> succeeded (succeeded_with_warnings when the body marked
// warnings); no value, or an error of category cancelled -> cancelled without
// error; any other error -> failed with it. Once the watchdog has fired the
// task fails with "kiv.task.timeout" whatever the body returned. A laned task
// cancelled while queued is completed as cancelled without running. The lane
// slot is released only after the completion.
void run_task(TaskRunnerStart start);

// The watchdog thread's whole life: sleeps for the limit, then requests
// cancellation with payload {"reason": "timeout"} and marks the task timed
// out (only the mark when cancellation was already requested); does nothing
// for an unknown or finished task or one whose journal failed.
void watch_task_time_limit(TaskWatchdogStart start);

// Starts the runner, and the watchdog when `time_limit` is given, each on a
// detached thread. A thread that cannot be started ends the process.
void start_task_threads(TaskRunnerStart runner, const std::optional<TaskTimeLimit>& time_limit);

// now + limit on the monotonic clock, held at the clock's largest time when
// the sum does not fit.
std::chrono::steady_clock::time_point time_limit_deadline(std::chrono::steady_clock::time_point now,
                                                          const TaskTimeLimit& limit);

}  // namespace kiv::orchestrator
