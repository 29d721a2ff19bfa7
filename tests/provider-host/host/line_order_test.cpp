// The frame loop's one rule for the order of lines, as a table of pairs
// (which later line waits for which earlier one), and the loop keeping it
// with a library lane whose requests the test holds: a task request after
// the command that makes its task, a cancellation beside a list that has
// or has not yet read its task, the events an answer kept back at a stop,
// and one task's events in revision order whatever order they were queued
// in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/host/event_holds.hpp"
#include "provider-host/host/library_read_workers.hpp"
#include "provider-host/host/line_order.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace line_order_test {

using namespace std::chrono_literals;
using kiv::json::Value;
namespace kp = kiv::provider_host;
namespace ko = kiv::orchestrator;

kp::InboundFrame request(const std::string& method, const Value& params = Value::object()) {
  return kp::InboundFrame{"0.1", "f", "request",
                          Value{{"contractVersion", "0.1"}, {"requestId", "r"}, {"correlationId", "c"},
                                {"method", method}, {"params", params}}};
}

kp::LineFootprint of(const std::string& method, const Value& params = Value::object()) {
  return kp::footprint_of(request(method, params));
}

TEST(LineOrder, WhichLaterLineFollowsWhichEarlierOne) {
  const Value batch{{"batchId", "library-download-a"}};
  const Value other_batch{{"batchId", "library-download-b"}};
  const Value task_a{{"taskId", "library-download-a"}};
  const Value task_b{{"taskId", "library-download-b"}};
  const auto shutdown = kp::footprint_of(kp::InboundFrame{"0.1", "s", "prepare_shutdown", Value::object()});
  const struct {
    const char* what;
    kp::LineFootprint earlier;
    kp::LineFootprint later;
    bool follows;
  } cases[] = {
      {"a task read after the command that makes it", of("library.beginDownload", batch), of("task.get", task_a), true},
      {"a cancellation after the command that makes it", of("library.beginDownload", batch),
       of("task.requestCancellation", task_a), true},
      {"another task's read passes", of("library.beginDownload", batch), of("task.get", task_b), false},
      {"a batch's status after its cancellation", of("task.requestCancellation", task_a),
       of("library.downloadStatus", batch), true},
      {"another batch's status passes a cancellation", of("task.requestCancellation", task_a),
       of("library.downloadStatus", other_batch), false},
      {"a cancellation after an observation of the batch", of("library.observeDownload", batch),
       of("task.requestCancellation", task_a), true},
      {"a task listing after a removal that starts a task", of("library.removeFiles"), of("task.list"), true},
      {"a task listing after a cancellation", of("task.requestCancellation", task_a), of("task.list"), true},
      {"a task read passes a removal (its task's id is not known yet)", of("library.removeFiles"),
       of("task.get", task_a), false},
      {"every task line after a resolution (it changes a task it does not name)", of("library.resolveRemoval"),
       of("task.get", task_a), true},
      {"a view passes a removal", of("library.removeFiles"), of("library.productFiles"), false},
      {"a list passes a removal", of("library.removeFiles"), of("library.list"), false},
      {"the removal's status after it", of("library.removeFiles"), of("library.removalStatus"), true},
      {"a view after a download command", of("library.beginDownload", batch), of("library.productFiles"), true},
      {"a view after another change of the library", of("library.updateEntryMetadata"), of("library.list"), true},
      {"an import after a removal", of("library.removeFiles"), of("library.importFolders"), true},
      {"a change passes a read", of("library.list"), of("library.updateEntryMetadata"), false},
      {"a cancellation passes a list", of("library.list"), of("task.requestCancellation", task_a), false},
      {"a draft read after the migration", of("recipeDraft.migrateLegacy"), of("recipeDraft.get"), true},
      {"a draft save after the migration", of("recipeDraft.migrateLegacy"), of("recipeDraft.save"), true},
      {"a draft save after a draft check (a draft's revision shows in the census)", of("recipeDraft.legacyCensus"),
       of("recipeDraft.save"), true},
      {"a draft read passes a draft check", of("recipeDraft.selectionStatus"), of("recipeDraft.get"), false},
      {"a draft read passes a library command", of("library.beginDownload", batch), of("recipeDraft.list"), false},
      {"a production read passes a share image's export", of("yox.production.exportShareImage"),
       of("yox.production.list"), false},
      {"a share image's read after its export", of("yox.production.exportShareImage"),
       of("yox.production.readShareImage"), true},
      {"the environment passes everything", of("library.resolveRemoval"), of("environment.getSnapshot"), false},
      {"a stop after a change", of("library.removeFiles"), shutdown, true},
      {"a stop passes a read", of("library.list"), shutdown, false},
      {"every line after a stop", shutdown, of("environment.getSnapshot"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(kp::must_follow(c.later, c.earlier), c.follows) << c.what;
}

// Requests of the library's lanes that the test holds until it lets them go;
// each runs a step of the test's own on its worker first.
struct Held {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> held;
  std::set<std::string> begun;
  std::function<void(const std::string& method)> step;  // guarded by mutex

  void set_step(std::function<void(const std::string& method)> next) {
    std::lock_guard lock(mutex);
    step = std::move(next);
  }

  static std::function<kp::WorkerPayload(const Value&)> answer(const std::shared_ptr<Held>& control) {
    return [control](const Value& payload) {
      const std::string method = payload.value("method", "");
      const std::string id = payload.value("requestId", "");
      std::function<void(const std::string&)> step;
      {
        std::unique_lock lock(control->mutex);
        control->begun.insert(id);
        control->changed.notify_all();
        control->changed.wait(lock, [&] { return !control->held.contains(id); });
        step = control->step;
      }
      if (step) step(method);
      return kp::WorkerPayload(Value{{"contractVersion", "0.1"}, {"requestId", id}, {"ok", true}, {"value", nullptr}});
    };
  }
  void let_go(const std::string& id) {
    std::lock_guard lock(mutex);
    held.erase(id);
    changed.notify_all();
  }
  bool begun_within(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return begun.contains(id); });
  }
};

// A step that reads a task and then waits until the test lets it go; owned
// jointly with the lanes' worker, which outlives the test.
struct ReadThenWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool read = false;
  bool go = false;

  static std::function<void(const std::string&)> step(const std::shared_ptr<ReadThenWait>& gate,
                                                      std::shared_ptr<kp::HostState> state, std::string task) {
    return [gate, state = std::move(state), task = std::move(task)](const std::string&) {
      (void)ko::read_stored_task(*state->task_store, task);
      std::unique_lock lock(gate->mutex);
      gate->read = true;
      gate->changed.notify_all();
      gate->changed.wait_for(lock, 30s, [&] { return gate->go; });
    };
  }
  bool read_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return read; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    go = true;
    changed.notify_all();
  }
};

class LoopOrder : public ::testing::Test {
 protected:
  LoopOrder() {
    state_->spawn_library_request_lanes = [control = control_] {
      return kp::spawn_library_request_lanes(Held::answer(control));
    };
  }

  // Task `id`, made in the store and its first event queued for the loop.
  void make_task(const std::string& id) {
    auto created = ko::create_stored_task(*state_->task_store, ko::TaskStamp{id, id, "2026-01-01T00:00:00.000Z"});
    ASSERT_TRUE(created);
    state_->runtime_events->push(created->event);
  }
  // Asks for task `id`'s cancellation in the store, as its batch does, and
  // queues the event.
  void cancel_in_store(const std::string& id) {
    auto task = ko::read_stored_task(*state_->task_store, id);
    ASSERT_TRUE(task && *task);
    auto event = ko::update_stored_task_state(*state_->task_store, id, (*task)->revision, "2026-01-01T00:00:01.000Z",
                                              ko::TaskUpdate{ko::TaskUpdate::CancelRequest{Value()}});
    ASSERT_TRUE(event && *event);
    state_->runtime_events->push(**event);
  }

  // The next frames until one answers `frame_id` (that one included).
  std::vector<Value> frames_until(kiv::test::InProcessHost& host, const std::string& frame_id) {
    std::vector<Value> frames;
    for (int i = 0; i < 20; ++i) {
      auto frame = host.next_frame();
      if (!frame) break;
      frames.push_back(*frame);
      if ((*frame)["kind"] != "event" && (*frame)["frameId"] == frame_id) return frames;
    }
    ADD_FAILURE() << "no answer to " << frame_id;
    return frames;
  }

  kiv::test_support::TempDir dir_;
  std::shared_ptr<kp::HostState> state_ = kiv::test::make_test_host_state(dir_.path() / "tasks.db");
  std::shared_ptr<Held> control_ = std::make_shared<Held>();
};

std::vector<std::string> ids_of(const std::vector<Value>& frames) {
  std::vector<std::string> ids;
  for (const Value& frame : frames) ids.push_back(frame["frameId"]);
  return ids;
}

TEST_F(LoopOrder, ATaskRequestWaitsForTheCommandThatMakesItsTask) {
  const std::string batch = "library-download-x";
  control_->held = {"b"};
  control_->set_step([this, batch](const std::string&) { make_task(batch); });
  kiv::test::InProcessHost host(state_);
  host.send_request("b", "library.beginDownload", Value{{"params", {{"batchId", batch}}}});
  ASSERT_TRUE(control_->begun_within("b", 10s));
  host.send_request("g", "task.get", Value{{"params", {{"taskId", batch}}}});
  // What touches nothing of the command passes it.
  host.send_line(R"({"frameVersion":"0.1","frameId":"h","kind":"handshake"})");
  auto first = host.next_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["frameId"], "h");
  EXPECT_TRUE(host.silent_for(200ms)) << "the task's read was answered before the command that makes it";
  control_->let_go("b");
  const auto frames = frames_until(host, "g");
  EXPECT_EQ(ids_of(frames), (std::vector<std::string>{"b", "sqlite-library-download-x-1", "g"}));
  EXPECT_EQ(frames.back()["payload"]["value"]["revision"], 1);
  host.close_input();
  EXPECT_TRUE(host.finish());
}

// A list that has read a batch's task keeps the cancellation's answer and
// event back until its own answer is out; one that has not read it yet
// holds up nothing.
TEST_F(LoopOrder, ACancellationWaitsOnlyForAListThatReadItsTask) {
  std::string batch = "library-download-y";
  make_task(batch);
  make_task("library-download-y2");
  control_->held = {"l1"};
  control_->set_step([state = state_, batch](const std::string&) {
    // The list reads the batch's task last, as it answers.
    (void)ko::read_stored_task(*state->task_store, batch);
  });
  kiv::test::InProcessHost host(state_);
  ASSERT_TRUE(host.next_frame());  // the tasks' first events
  ASSERT_TRUE(host.next_frame());
  host.send_request("l1", "library.list");
  ASSERT_TRUE(control_->begun_within("l1", 10s));
  host.send_request("c1", "task.requestCancellation",
                    Value{{"kind", "command"}, {"commandId", "c1"}, {"params", {{"taskId", batch}}}});
  auto frames = frames_until(host, "c1");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front()["frameId"], "c1") << "the cancellation waited for a list that had not read its task";
  // Its event is not kept either. It is read before the list goes on: a
  // list that read the task first would rightly keep it until its answer.
  const auto first_event = host.next_frame();
  ASSERT_TRUE(first_event);
  EXPECT_EQ((*first_event)["frameId"], "sqlite-library-download-y-2");
  control_->let_go("l1");
  frames = frames_until(host, "l1");
  EXPECT_EQ(ids_of(frames), (std::vector<std::string>{"l1"}));

  // Now the list reads another batch's task before its cancellation comes.
  batch = "library-download-y2";
  auto gate = std::make_shared<ReadThenWait>();
  control_->set_step(ReadThenWait::step(gate, state_, batch));
  host.send_request("l2", "library.list");
  ASSERT_TRUE(gate->read_within(10s));
  host.send_request("c2", "task.requestCancellation",
                    Value{{"kind", "command"}, {"commandId", "c2"}, {"params", {{"taskId", batch}}}});
  if (auto early = host.next_frame(200ms)) ADD_FAILURE() << "written before the list: " << early->dump();
  gate->let_go();
  frames = frames_until(host, "c2");
  // The list, the cancellation, then its event.
  EXPECT_EQ(ids_of(frames), (std::vector<std::string>{"l2", "c2"}));
  const auto event = host.next_frame();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["frameId"], "sqlite-library-download-y2-2");
  host.close_input();
  EXPECT_TRUE(host.finish());
}

// At an accepted stop the answer given for a request still outstanding
// lets its hold go: the events it kept back are written before the stop's
// answer.
TEST_F(LoopOrder, AtAStopTheEventsAnOutstandingAnswerKeptBackAreWritten) {
  const std::string batch = "library-download-z";
  make_task(batch);
  // The list never goes on by itself: the stop answers it.
  auto gate = std::make_shared<ReadThenWait>();
  control_->set_step(ReadThenWait::step(gate, state_, batch));
  kiv::test::InProcessHost host(state_);
  ASSERT_TRUE(host.next_frame());
  host.send_request("l", "library.list");
  ASSERT_TRUE(gate->read_within(10s));
  cancel_in_store(batch);
  host.send_line(R"({"frameVersion":"0.1","frameId":"s","kind":"prepare_shutdown","payload":{"timeoutMs":0}})");
  const auto frames = frames_until(host, "s");
  EXPECT_EQ(ids_of(frames), (std::vector<std::string>{"l", "sqlite-library-download-z-2", "s"}));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]["payload"]["error"]["code"], "kiv.library.unavailable");
  EXPECT_EQ(frames[2]["payload"]["outcome"], "safe_to_stop") << frames[2].dump();
  EXPECT_TRUE(host.finish());
  gate->let_go();
}

TEST(EventHolds, EachTasksEventsLeaveInRevisionOrderAndAHoldKeepsOnlyFromItsRead) {
  kp::EventHolds holds;
  const auto event = [](const std::string& task, std::uint64_t revision) {
    kp::QueuedEvent out;
    out.task_id = task;
    out.revision = revision;
    out.frame_id = "sqlite-" + task + "-" + std::to_string(revision);
    return out;
  };
  const auto ids = [](const std::vector<kp::QueuedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.frame_id);
    return out;
  };
  // Queued out of turn by two producers: one task's events are put in order,
  // in the places its events came in.
  EXPECT_EQ(ids(holds.release({event("a", 3), event("b", 1), event("a", 2)})),
            (std::vector<std::string>{"sqlite-a-2", "sqlite-b-1", "sqlite-a-3"}));

  // A hold that read task a at revision 4 keeps its events from 4 on, not
  // those before its read; it keeps back another answer that names a at 5,
  // not one that names it at 4.
  auto hold = holds.open(7);
  {
    const ko::TaskMentionScope scope(hold.get());
    ko::mention_task("a", 4);
  }
  EXPECT_EQ(ids(holds.release({event("a", 3), event("a", 4), event("b", 2)})),
            (std::vector<std::string>{"sqlite-a-3", "sqlite-b-2"}));
  EXPECT_EQ(holds.blockers(8, {{"a", 5}}), (std::vector<std::uint64_t>{7}));
  EXPECT_TRUE(holds.blockers(8, {{"a", 4}}).empty());
  EXPECT_TRUE(holds.blockers(7, {{"a", 5}}).empty());
  holds.drop(*hold);
  // A dropped hold hears nothing more.
  {
    const ko::TaskMentionScope scope(hold.get());
    ko::mention_task("b", 1);
  }
  EXPECT_EQ(ids(holds.release({event("a", 5), event("b", 3)})),
            (std::vector<std::string>{"sqlite-a-4", "sqlite-a-5", "sqlite-b-3"}));
  EXPECT_FALSE(holds.keeps_events());
}

}  // namespace line_order_test
