// The shutdown exchange through the real frame loop, with an environment
// runtime whose task runs until the test lets it finish.
#include "provider-host/host/shutdown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/leases.hpp"
#include "orchestrator/time/task_id.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/host/environment_service.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace kiv::provider_host {
namespace shutdown_test {

using namespace std::chrono_literals;
using json::Value;

// The payload is JSON text spliced in as it stands, so "null" becomes a JSON null and an object
// stays an object. The id and kind are put between quotes without escaping and must hold no quote
// or backslash.
Value frame_of(const std::string& id, const std::string& kind, const std::string& payload) {
  return Value::parse(R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":")" + kind +
                      R"(","payload":)" + payload + "}");
}

// Holds the host state and the promise that keeps a test's task running. A test starts its
// blocking task first, then asks for the stop while the task still waits on the promise.
class ShutdownTest : public ::testing::Test {
 protected:
  ShutdownTest() : state_(test::make_test_host_state(dir_.path() / "tasks.db")) {
    auto runtime = orchestrator::open_task_runtime_with_store(
        state_->task_store, orchestrator::make_system_clock(), orchestrator::make_task_id_source());
    EXPECT_TRUE(runtime);
    state_->environment = std::make_shared<EnvironmentService>();
    state_->environment->deployment_runtime = std::move(runtime).value();
  }
  // Lets a body that still waits run to its end, since nothing else would wake it. A promise takes
  // a value only once and a second set_value throws, which in a destructor ends the process; a
  // test that released the task itself must put a new promise here first.
  ~ShutdownTest() override { release_.set_value(); }

  // Accepts a task that runs until the test releases it; returns its id
  // once it is running.
  std::string start_blocking_task(orchestrator::TaskRuntimePtr on = nullptr) {
    if (!on) on = runtime();
    // A promise gives out its future only once, so a second call in the same test would throw
    // unless release_ had been replaced. The body holds its own copy of the shared future.
    std::shared_future<void> released = release_.get_future().share();
    orchestrator::TaskCommand command;
    command.body = [released](orchestrator::TaskContext&) -> orchestrator::TaskBodyOutcome {
      released.wait();
      return std::optional<Value>(Value(true));
    };
    auto accepted = orchestrator::accept_task_command(on, std::move(command));
    EXPECT_TRUE(accepted);
    const std::string id = accepted->task_id;
    // Polls up to 500 times with 2 ms between, so at least a second passes before it gives up.
    // Returning only at Running matters because the expected answers name that state.
    for (int i = 0; i < 500; ++i) {
      auto snapshot = orchestrator::read_task_snapshot(*on, id);
      if (snapshot && snapshot->state == orchestrator::TaskState::Running) return id;
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the task did not start";
    return id;
  }
  const orchestrator::TaskRuntimePtr& runtime() { return state_->environment->deployment_runtime; }
  // The answers are compared as compact text, so the key order and the revision count as well as
  // the values. Revision 3 is the one these tests expect for a task that has reached running and
  // not moved on.
  std::string entry(const std::string& id) {
    return R"({"taskId":")" + id + R"(","revision":3,"state":"running"})";
  }

  // Must stay ahead of state_: members are built in this order, and state_ takes its database path
  // from here. They are destroyed in reverse, so the directory goes after the fixture's hold on
  // the state.
  test_support::TempDir dir_;
  std::shared_ptr<HostState> state_;
  std::promise<void> release_;
};

// Missing, zero, negative, fractional and string values all read as 1. The last row is 2^64 - 1,
// the largest value the type holds, and must come through unchanged.
TEST_F(ShutdownTest, TimeoutIsAPositiveIntegerElseOneMillisecond) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"null", 1},          {"{}", 1},
      {R"({"timeoutMs":0})", 1}, {R"({"timeoutMs":-1})", 1},
      {R"({"timeoutMs":2.5})", 1}, {R"({"timeoutMs":"5"})", 1},
      {R"({"timeoutMs":5000})", 5000},
      {R"({"timeoutMs":18446744073709551615})", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(read_shutdown_timeout_ms(Value::parse(payload)), expected) << payload;
  }
}

TEST_F(ShutdownTest, RunningTaskNeedsTheUsersChoiceThenWaitEndsWhenItFinishes) {
  const std::string id = start_blocking_task();
  test::InProcessHost host(state_);
  // A null payload means a timeout of 1 ms, so the answer comes while the task is still held.
  host.send_frame(frame_of("p1", "prepare_shutdown", "null"));
  auto frame = host.next_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(json::write_compact((*frame)["payload"]),
            R"({"contractVersion":"0.1","outcome":"needs_user_choice","blockingTasks":[)" +
                entry(id) + "]}");

  // Requests are still served while the user decides.
  host.send_request("l1", "task.list");
  EXPECT_EQ((*host.next_frame())["frameId"], "l1");

  // A wait with the largest timeout (which must not overflow) ends as soon
  // as the task has finished.
  std::thread finisher([this] {
    std::this_thread::sleep_for(150ms);
    release_.set_value();
  });
  const auto asked = std::chrono::steady_clock::now();
  host.send_frame(frame_of(
      "w1", "continue_shutdown", R"({"decision":"wait","timeoutMs":18446744073709551615})"));
  frame = host.next_frame();
  // Joined before the promise is replaced, because the thread writes to the same member, and
  // before the next ASSERT, whose early return would destroy a joinable thread and end the
  // process.
  finisher.join();
  release_ = std::promise<void>();  // the fixture releases a fresh one
  ASSERT_TRUE(frame);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(json::write_compact(*frame),
            R"({"frameVersion":"0.1","frameId":"w1","kind":"response","payload":)"
            R"({"contractVersion":"0.1","outcome":"safe_to_stop","blockingTasks":[]}})");
  EXPECT_TRUE(host.finish());
}

// Both leases name the same task, so the number of entries in the answer tells which ones were
// counted: runtime plus own lease gives two, and the other instance's lease would have made it
// three.
TEST_F(ShutdownTest, ForcedStopListsRuntimeAndLeaseTasksAndMarksOwnLeases) {
  const std::string id = start_blocking_task();
  auto& store = *state_->task_store;
  const std::string own = common::sha256_digest_text("own");
  const std::string other = common::sha256_digest_text("other");
  ASSERT_TRUE(orchestrator::acquire_project_mutation_lease(store, own, "provider-test", id, "t0"));
  // A lease of another instance does not block.
  ASSERT_TRUE(orchestrator::acquire_project_mutation_lease(store, other, "provider-old", id, "t0"));

  test::InProcessHost host(state_);
  // The decision must be a string and match in case. A force also needs a decision id that isn't
  // blank: the raw string leaves the escapes to the JSON parser, which makes a space, an
  // ideographic space and a tab of them.
  const std::pair<const char*, const char*> refused[] = {
      {"null", "kiv.provider.invalid_shutdown_decision"},
      {R"({"decision":"Force"})", "kiv.provider.invalid_shutdown_decision"},
      {R"({"decision":1})", "kiv.provider.invalid_shutdown_decision"},
      {R"({"decision":"force"})", "kiv.provider.force_requires_user_decision"},
      {R"({"decision":"force","userDecisionId":" \u3000\t"})",
       "kiv.provider.force_requires_user_decision"},
  };
  // One host takes all five frames, which also shows that a refused decision leaves the loop
  // serving.
  for (const auto& [payload, code] : refused) {
    host.send_frame(frame_of("c", "continue_shutdown", payload));
    auto frame = host.next_frame();
    ASSERT_TRUE(frame) << payload;
    EXPECT_EQ(json::write_compact((*frame)["payload"]), std::string(R"({"code":")") + code + "\"}")
        << payload;
  }
  // The spaces around the id come back unchanged in the answer; blankness is only a test for
  // refusal.
  host.send_frame(frame_of("f1", "continue_shutdown",
                           R"({"decision":"force","userDecisionId":" choice-1 "})"));
  auto frame = host.next_frame();
  ASSERT_TRUE(frame);
  // The task is listed once for the runtime and once for this instance's lease.
  EXPECT_EQ(json::write_compact((*frame)["payload"]),
            R"({"contractVersion":"0.1","outcome":"forced","userDecisionId":" choice-1 ",)"
            R"("interruptedTasks":[)" +
                entry(id) + "," + entry(id) + "]}");
  EXPECT_TRUE(host.finish());
  // Read after the loop has finished, so the mark is looked for in what the stop left in the
  // store.
  auto lease = orchestrator::read_project_mutation_lease_locked(store, own);
  ASSERT_TRUE(lease && *lease);
  EXPECT_TRUE((*lease)->recovery_required);
}

TEST_F(ShutdownTest, TasksThatAlreadyNeedRecoveryDoNotBlock) {
  // A task left running by an earlier process is loaded as needing recovery.
  auto created = orchestrator::create_stored_task(*state_->task_store, {"task-old", "corr", "t0"});
  ASSERT_TRUE(created);
  // Opened only now because the stored task has to exist when the runtime loads. It then takes the
  // place of the one the fixture opened on the empty store.
  auto runtime = orchestrator::open_task_runtime_with_store(
      state_->task_store, orchestrator::make_system_clock(), orchestrator::make_task_id_source());
  ASSERT_TRUE(runtime);
  state_->environment->deployment_runtime = std::move(runtime).value();
  test::InProcessHost host(state_);
  host.send_frame(frame_of("p1", "prepare_shutdown", R"({"timeoutMs":-1})"));
  auto frame = host.next_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["payload"]["outcome"], "safe_to_stop");
  EXPECT_TRUE(host.finish());
}

// The projects' runtime (project creation and import, package applies) is
// looked at too, and a stop asked for from outside the process ends even
// the longest wait at once.
TEST_F(ShutdownTest, ProjectTasksBlockAndAStopRequestEndsTheWait) {
  auto projects = std::make_shared<project_manager::ProjectService>();
  auto runtime = orchestrator::open_task_runtime_with_store(
      state_->task_store, orchestrator::make_system_clock(), orchestrator::make_task_id_source());
  ASSERT_TRUE(runtime);
  projects->runtime = std::move(runtime).value();
  state_->projects = projects;
  // The task runs on the projects' runtime alone and the environment's has none, so the entry in
  // the answer can only come from the projects.
  const std::string id = start_blocking_task(projects->runtime);
  state_->stop_notice = std::make_shared<StopNotice>();
  // Requested before the check starts. The task is released only in the fixture's destructor, so
  // without this notice the longest timeout would keep the call below from returning.
  state_->stop_notice->request();
  const DispatchOutcome outcome = check_shutdown_readiness(*state_, std::numeric_limits<std::uint64_t>::max());
  // Gives null when the outcome holds another alternative, which the ASSERT catches before the
  // payload is read.
  const auto* response = std::get_if<DispatchOutcome::Response>(&outcome.value);
  ASSERT_TRUE(response);
  EXPECT_EQ(json::write_compact(response->payload),
            R"({"contractVersion":"0.1","outcome":"needs_user_choice","blockingTasks":[)" + entry(id) + "]}");
}

}  // namespace
}  // namespace kiv::provider_host
