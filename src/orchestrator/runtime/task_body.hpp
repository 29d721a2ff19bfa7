// What a task runs: the body a route hands to the task runtime, and the
// context the body receives on its worker thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

class TaskRuntime;

// The handle a body uses to talk to its runtime (progress, the cancellation
// question, the warnings flag; see task_runtime.hpp). Owned by the task's
// runner for the life of its thread.
struct TaskContext {
  std::string task_id;
  std::shared_ptr<TaskRuntime> runtime;
};

// What a body returns: a result value (the task succeeds), no value (the task
// ends as cancelled), or an error (the task fails; an error of category
// cancelled ends it as cancelled instead).
using TaskBodyOutcome = Result<std::optional<json::Value>, AppErrorV1>;

// A move-only callable that runs at most once. Anything callable as
// `TaskBodyOutcome(TaskContext&)` converts into one; an empty body (default
// constructed or moved from) must not be run.
class TaskBody {
 public:
  TaskBody() = default;
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, TaskBody> &&
                                          std::is_invocable_r_v<TaskBodyOutcome, F&, TaskContext&>,
                                      int> = 0>
  TaskBody(F&& function)  // NOLINT: implicit by design, like std::function
      : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(function))) {}

  TaskBody(TaskBody&&) noexcept = default;
  TaskBody& operator=(TaskBody&&) noexcept = default;
  TaskBody(const TaskBody&) = delete;
  TaskBody& operator=(const TaskBody&) = delete;

  explicit operator bool() const { return callable_ != nullptr; }

  // Runs the body and destroys it (with whatever it captured) before
  // returning; the body is empty afterwards.
  TaskBodyOutcome run_once(TaskContext& context) {
    if (!callable_) fatal("task body is empty or already ran");
    std::unique_ptr<Callable> callable = std::move(callable_);
    TaskBodyOutcome outcome = callable->call(context);
    callable.reset();
    return outcome;
  }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual TaskBodyOutcome call(TaskContext& context) = 0;
  };
  template <class F>
  struct Holder final : Callable {
    template <class G>
    explicit Holder(G&& function) : function(std::forward<G>(function)) {}
    TaskBodyOutcome call(TaskContext& context) override { return function(context); }
    F function;
  };

  std::unique_ptr<Callable> callable_;
};

}  // namespace kiv::orchestrator
