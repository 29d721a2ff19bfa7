// A task runtime over a temp task database, with a fixed clock and id source,
// a subscription that records every event, and small synchronisation helpers
// (gates and bounded waits) so that tests never sleep.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/store_fixture.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator::testing {

// Longest a test waits for something that should happen at once.
inline constexpr std::chrono::seconds kPatience{20};

// Opens once; everyone waiting is let through.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};
using GatePtr = std::shared_ptr<Gate>;
inline GatePtr make_gate() { return std::make_shared<Gate>(); }

// Spins (yielding) until `condition` holds; false after kPatience.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline TaskCommand command(TaskBody body, std::optional<std::string> correlation_id = {}) {
  TaskCommand cmd;
  cmd.correlation_id = std::move(correlation_id);
  cmd.body = std::move(body);
  return cmd;
}

inline TaskBodyOutcome result_of(json::Value value) {
  return std::optional<json::Value>(std::move(value));
}

// Ids count from 1 with a fixed time: "task-1000-0001", "task-1000-0002", ...
class FixedTimeIdSource final : public TaskIdSource {
 public:
  std::string next_task_id() override { return format_task_id(1000, ++counter_); }

 private:
  std::atomic<std::uint64_t> counter_{0};
};

// Hands out the same id every time.
class ConstantIdSource final : public TaskIdSource {
 public:
  explicit ConstantIdSource(std::string id) : id_(std::move(id)) {}
  std::string next_task_id() override { return id_; }

 private:
  std::string id_;
};

// Receives from `events` until the completion of `task_id` (returned; a
// default event when it does not come).
inline TaskEvent await_completion(common::Receiver<TaskEvent>& events, const std::string& task_id) {
  for (;;) {
    auto event = events.receive_for(kPatience);
    if (!event) {
      ADD_FAILURE() << "no completion of " << task_id;
      return TaskEvent{};
    }
    if (event->task_id == task_id && event->kind == TaskEventKind::Completed) return *event;
  }
}

inline SystemTime test_time() { return SystemTime(std::chrono::milliseconds(1'700'000'000'123)); }
inline constexpr const char* kTestTimeText = "2023-11-14T22:13:20.123Z";

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() : events_(subscribe_task_events(*runtime)) {}
  ~RuntimeTest() override { release_task(); }

  // The running task a job under test is given: started on first use; its
  // body waits until release_task() or the end of the test.
  TaskContext& task() {
    if (!task_) {
      parked_ = start_parked([](TaskContext&) { return result_of(json::Value::object()); });
      task_ = context_of(parked_.id);
    }
    return *task_;
  }
  void cancel_task() { ASSERT_TRUE(request_task_cancellation(*runtime, task().task_id)); }
  // Lets the body of task() return (nothing when it was never started); the
  // next task() starts a fresh running task, so a test that runs a job once
  // per case releases the task at the end of each case.
  void release_task() {
    if (parked_.release) parked_.release->open();
    parked_ = {};
    task_.reset();
    seen_payloads_ = 0;
  }
  // The progress payloads task() published since the last call (none when
  // it was never started).
  std::vector<json::Value> progress_payloads() {
    std::vector<json::Value> all;
    for (const TaskEvent& event : drain_events()) {
      if (task_ && event.task_id == task_->task_id && event.kind == TaskEventKind::Progress) {
        all.push_back(event.payload);
      }
    }
    std::vector<json::Value> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_payloads_), all.end());
    seen_payloads_ = all.size();
    return fresh;
  }

  // The events of one task seen so far and up to the one `until` accepts.
  std::vector<TaskEvent> events_of(const std::string& task_id,
                                   const std::function<bool(const TaskEvent&)>& until) {
    std::vector<TaskEvent> seen;
    for (const TaskEvent& event : log_) {
      if (event.task_id != task_id) continue;
      seen.push_back(event);
      if (until(event)) return seen;
    }
    for (;;) {
      auto event = events_.receive_for(kPatience);
      if (!event) {
        ADD_FAILURE() << "no further event for " << task_id;
        return seen;
      }
      log_.push_back(*event);
      if (event->task_id != task_id) continue;
      seen.push_back(std::move(*event));
      if (until(seen.back())) return seen;
    }
  }

  // Every event of the task up to and including its completion.
  std::vector<TaskEvent> events_until_completed(const std::string& task_id) {
    return events_of(task_id,
                     [](const TaskEvent& event) { return event.kind == TaskEventKind::Completed; });
  }

  // The first event of the task with `kind` (waiting for it when needed).
  TaskEvent await_event(const std::string& task_id, TaskEventKind kind) {
    auto seen = events_of(task_id, [&](const TaskEvent& event) { return event.kind == kind; });
    if (seen.empty() || seen.back().kind != kind) return TaskEvent{};
    return seen.back();
  }

  // Events queued now that nobody has looked at yet, for any task.
  std::vector<TaskEvent> drain_events() {
    while (auto event = events_.try_receive()) log_.push_back(std::move(*event));
    return log_;
  }

  StoredTask stored(const std::string& task_id) {
    auto read = read_stored_task(*store, task_id);
    if (!read || !*read) {
      ADD_FAILURE() << "no stored task " << task_id;
      return StoredTask{};
    }
    return **read;
  }

  std::vector<TaskEvent> stored_events(const std::string& task_id) {
    auto read = read_task_events_after_revision(*store, task_id, 0);
    if (!read) {
      ADD_FAILURE() << read.error().to_string();
      return {};
    }
    return *read;
  }

  TaskRuntimePtr open_runtime(std::shared_ptr<TaskIdSource> ids = nullptr) {
    if (!ids) ids = std::make_shared<FixedTimeIdSource>();
    auto opened = open_task_runtime_with_store(store, clock, std::move(ids));
    if (!opened) fatal(("cannot open the runtime: " + opened.error().to_string()).c_str());
    return std::move(opened).value();
  }

  // Replaces `runtime` by a new one over the same store (picking up rows
  // planted since) and subscribes to it instead.
  void reopen() {
    runtime = open_runtime();
    events_ = subscribe_task_events(*runtime);
    log_.clear();
  }

  // Writes task rows directly, in one transaction: revision 1, no events,
  // correlation id "corr-planted".
  void plant(const std::vector<std::pair<std::string, TaskState>>& tasks) {
    sqlite::Connection raw = raw_connection(dir / "tasks.db");
    exec(raw, "BEGIN");
    for (const auto& [id, state] : tasks) {
      auto insert = raw.prepare(
          "INSERT INTO tasks(task_id, correlation_id, state, revision, cancel_requested, "
          "created_at, updated_at) VALUES (?1, 'corr-planted', ?2, 1, 0, 't0', 't0')");
      ASSERT_TRUE(insert);
      ASSERT_TRUE(insert->bind(1, id));
      ASSERT_TRUE(insert->bind(2, to_string(state)));
      ASSERT_TRUE(insert->run());
    }
    exec(raw, "COMMIT");
  }

  // A task (laned when `lane` is given) whose body waits for `release` and
  // then runs `then`; returned once the task is running.
  struct Parked {
    std::string id;
    GatePtr release;
  };
  Parked start_parked(std::function<TaskBodyOutcome(TaskContext&)> then,
                      TaskLanePtr lane = nullptr, std::optional<TaskTimeLimit> limit = {}) {
    GatePtr release = make_gate();
    TaskCommand cmd = command([release, then = std::move(then)](TaskContext& context) {
      release->wait();
      return then(context);
    });
    cmd.time_limit = limit;
    auto accepted = lane ? accept_laned_task_command(runtime, std::move(cmd), LaneAssignment{lane})
                         : accept_task_command(runtime, std::move(cmd));
    if (!accepted) {
      ADD_FAILURE() << accepted.error().code;
      return {};
    }
    await_state(accepted->task_id, TaskState::Running);
    return {accepted->task_id, release};
  }

  void await_state(const std::string& task_id, TaskState state) {
    events_of(task_id, [&](const TaskEvent& event) {
      return event.kind == TaskEventKind::StateChanged && event.state == state;
    });
  }

  TaskContext context_of(const std::string& task_id) { return TaskContext{task_id, runtime}; }

  TempDir dir;
  TaskStorePtr store = open_or_die(dir / "tasks.db");
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(test_time());
  TaskRuntimePtr runtime = open_runtime();

 private:
  common::Receiver<TaskEvent> events_;
  std::vector<TaskEvent> log_;
  Parked parked_;
  std::optional<TaskContext> task_;
  std::size_t seen_payloads_ = 0;
};

}  // namespace kiv::orchestrator::testing
