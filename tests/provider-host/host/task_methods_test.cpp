// The task methods of the host methods family through the frame loop, and
// the answer to a task-store failure.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/host/host_methods.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"

namespace task_methods_test {

using kiv::json::Value;
using kiv::orchestrator::TaskStoreError;
using namespace std::chrono_literals;

class TaskMethods : public ::testing::Test {
 protected:
  TaskMethods() {
    // The body runs after the members are initialised, so it replaces the clock of a finished
    // state. With the clock fixed at one instant, the tests can compare whole lines, including
    // updatedAt and occurredAt.
    state_->clock = std::make_shared<kiv::orchestrator::FakeClock>(
        kiv::orchestrator::SystemTime(std::chrono::milliseconds(1714557600000)));
  }

  kiv::test_support::TempDir dir_;
  std::shared_ptr<kiv::provider_host::HostState> state_ =
      kiv::test::make_test_host_state(dir_.path() / "tasks.db");
};

TEST_F(TaskMethods, ListOnAnEmptyStore) {
  kiv::test::InProcessHost host(state_);
  // The unknown parameter must not cause a refusal.
  host.send_request("l1", "task.list", Value{{"params", {{"ignored", 1}}}});
  // The comparison covers the closing newline that ends a frame. An empty store reports revision 0
  // with an empty array, not null.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"l1","kind":"response","payload":{"contractVersion":"0.1","requestId":"l1","ok":true,)"
            R"("value":{"contractVersion":"0.1","revision":0,"tasks":[]}}})"
            "\n");
}

TEST_F(TaskMethods, DemoTaskIsAcceptedThenSteppedByLaterLines) {
  // The task id is computed from the prefix and the command id, so the test can know it
  // beforehand, and repeating the command leads back to the same task.
  const std::string id = kiv::orchestrator::command_task_id("demo-", "cmd-1");
  kiv::test::InProcessHost host(state_);
  host.send_request("s1", "task.startDemo", Value{{"commandId", "cmd-1"}});
  // The answer comes first and its event second. The correlation id corr-s1 belongs to the request
  // with id s1, and the new task keeps it for life.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"s1","kind":"response","payload":{"contractVersion":"0.1","requestId":"s1","ok":true,)"
            R"("value":{"contractVersion":"0.1","task":{"contractVersion":"0.1","taskId":")" + id +
                R"(","revision":1,"correlationId":"corr-s1","state":"queued","cancellationRequested":false,)"
                R"("recoveryDisposition":"none","updatedAt":"2024-05-01T10:00:00.000Z"}}}})"
                "\n");
  // Frame id and event id are the same text: sqlite-, the task id and revision 1. An accepted
  // event has a null payload.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"sqlite-)" + id +
                R"(-1","kind":"event","payload":{"contractVersion":"0.1","eventId":"sqlite-)" + id +
                R"(-1","taskId":")" + id +
                R"(","revision":1,"occurredAt":"2024-05-01T10:00:00.000Z","correlationId":"corr-s1",)"
                R"("kind":"task.accepted","state":"queued","payload":null}})"
                "\n");

  // The same command again: the line first steps the task, then the answer
  // is the existing task, with no further event.
  host.send_request("s2", "task.startDemo", Value{{"commandId", "cmd-1"}});
  auto stepped = host.next_frame();
  ASSERT_TRUE(stepped);
  // The step raised the task from revision 1 to 2 before the command was looked at, which is why
  // the answer below already says preparing.
  EXPECT_EQ((*stepped)["frameId"], "sqlite-" + id + "-2");
  auto again = host.next_frame();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["frameId"], "s2");
  EXPECT_EQ((*again)["payload"]["value"]["task"]["taskId"], id);
  EXPECT_EQ((*again)["payload"]["value"]["task"]["state"], "preparing");
  // The second request has an id of its own, but the task keeps the correlation id of the request
  // that created it. That shows it was found and not made again.
  EXPECT_EQ((*again)["payload"]["value"]["task"]["correlationId"], "corr-s1");

  host.send_request("g1", "task.get", Value{{"params", {{"taskId", id}}}});
  // Every received line steps the demo tasks, a plain read included. The answer is built after the
  // step, so it shows running at revision 3 and not the state before the line came in.
  EXPECT_EQ((*host.next_frame())["frameId"], "sqlite-" + id + "-3");
  auto got = host.next_frame();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["payload"]["value"]["state"], "running");
  EXPECT_EQ((*got)["payload"]["value"]["revision"], 3);

  host.send_request("l1", "task.list");
  // The first frame is already the answer: the task is running with no cancellation request, so
  // this line's step has nothing to report.
  auto listed = host.next_frame();
  ASSERT_TRUE(listed);
  // With a single task in the store, the list's revision equals that task's revision.
  EXPECT_EQ((*listed)["payload"]["value"]["revision"], 3);
  ASSERT_EQ((*listed)["payload"]["value"]["tasks"].size(), 1u);
  EXPECT_TRUE(host.silent_for(200ms));
}

TEST_F(TaskMethods, RefusedRequests) {
  struct Case {
    std::string method;
    Value extra;
    const char* code;
  };
  // The command id has to be a non-empty string at the top level of the payload. It is refused
  // when missing, empty or a number, and also when it sits inside params, where task.get does
  // expect its taskId.
  const std::vector<Case> cases = {
      {"task.startDemo", Value::object(), "kiv.demo.invalid_command"},
      {"task.startDemo", Value{{"commandId", ""}}, "kiv.demo.invalid_command"},
      {"task.startDemo", Value{{"commandId", 7}}, "kiv.demo.invalid_command"},
      {"task.startDemo", Value{{"params", {{"commandId", "c"}}}}, "kiv.demo.invalid_command"},
      {"task.get", Value::object(), "kiv.task.not_found"},
      {"task.get", Value{{"params", {{"taskId", "task-1"}}}}, "kiv.task.not_found"},
  };
  kiv::test::InProcessHost host(state_);
  for (const Case& c : cases) {
    host.send_request("r", c.method, c.extra);
    // The first frame after each request has to be its refusal. Had an earlier refused start
    // created a task, the step event of that task would come out first.
    auto frame = host.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["payload"]["error"]["code"], c.code) << c.method << c.extra.dump();
    EXPECT_EQ((*frame)["payload"]["error"]["category"], "validation");
  }
  // A one-letter command id is enough.
  host.send_request("s", "task.startDemo", Value{{"commandId", "c"}});
  EXPECT_EQ((*host.next_frame())["payload"]["ok"], true);
}

TEST_F(TaskMethods, CancellationOfADemoTaskCompletesItOnTheNextLine) {
  const std::string id = kiv::orchestrator::command_task_id("demo-", "cmd-1");
  // The observed revision stays at 1 in every request of this test, although the task moves on
  // with each line.
  const Value params{{"taskId", id}, {"observedRevision", 1}};
  kiv::test::InProcessHost host(state_);
  host.send_request("s1", "task.startDemo", Value{{"commandId", "cmd-1"}});
  // This reads the answer to the start and the next call its event, so that later reads begin with
  // the cancellation's own frames.
  host.next_frame();
  host.next_frame();  // accepted

  host.send_request("c1", "task.requestCancellation", Value{{"commandId", "k1"}, {"params", params}});
  EXPECT_EQ((*host.next_frame())["payload"]["state"], "preparing");  // the line's step
  // The step took the task to revision 2 and the request itself makes it 3. The observed revision
  // 1 is out of date by then and is still accepted. The state stays preparing, because the request
  // only sets a flag.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"c1","kind":"response","payload":{"contractVersion":"0.1","requestId":"c1","ok":true,)"
            R"("value":{"taskId":")" + id + R"(","revision":3,"state":"preparing","outcome":"requested"}}})"
            "\n");
  // The observed revision is recorded in the event's payload next to the command id.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"sqlite-)" + id +
                R"(-3","kind":"event","payload":{"contractVersion":"0.1","eventId":"sqlite-)" + id +
                R"(-3","taskId":")" + id +
                R"(","revision":3,"occurredAt":"2024-05-01T10:00:00.000Z","correlationId":"corr-s1",)"
                R"("kind":"task.cancellationRequested","state":"preparing","payload":{"commandId":"k1","observedRevision":1}}})"
                "\n");

  // The same command again: its first answer, no event. The line steps the
  // task to running.
  host.send_request("c2", "task.requestCancellation", Value{{"commandId", "k1"}, {"params", params}});
  // The flag is already set, and the task still goes from preparing to running. A demo task ends
  // as cancelled only from running, so the step after this one completes it.
  EXPECT_EQ((*host.next_frame())["payload"]["state"], "running");
  auto replay = host.next_frame();
  EXPECT_EQ((*replay)["payload"]["value"]["outcome"], "requested");
  // The step has just raised the task to revision 4, but the replay returns the stored answer with
  // revision 3, not a fresh one.
  EXPECT_EQ((*replay)["payload"]["value"]["revision"], 3);

  // Another command id: the flag is set already. The line completes the task first.
  host.send_request("c3", "task.requestCancellation", Value{{"commandId", "k2"}, {"params", params}});
  auto completed = host.next_frame();
  EXPECT_EQ((*completed)["payload"]["kind"], "task.completed");
  EXPECT_EQ((*completed)["payload"]["state"], "cancelled");
  auto terminal = host.next_frame();
  // The step runs before the request is handled, so the new command id meets a task that has
  // already ended. It is answered as a success with its own outcome and writes no event.
  EXPECT_EQ((*terminal)["payload"]["value"]["outcome"], "already_terminal");
  EXPECT_TRUE(host.silent_for(200ms));
}

TEST_F(TaskMethods, CancellationRefusalsAndObservedRevisions) {
  for (const char* id : {"task-1", "task-2"}) {
    // These ids lack the demo prefix, so no step events come between the frames read below.
    ASSERT_TRUE(kiv::orchestrator::create_stored_task(*state_->task_store, {id, "c", "t0"}));
  }
  kiv::test::InProcessHost host(state_);
  // Without a command id both use the empty key: the second task conflicts.
  host.send_request("a", "task.requestCancellation",
                    Value{{"params", {{"taskId", "task-1"}, {"observedRevision", -1}}}});
  // An observed revision of -1 does not stop the request. The event payload checked below leaves
  // it out and keeps only the command id.
  EXPECT_EQ((*host.next_frame())["payload"]["value"]["outcome"], "requested");
  auto event = host.next_frame();
  EXPECT_EQ((*event)["payload"]["payload"], (Value{{"commandId", ""}}));
  host.send_request("b", "task.requestCancellation", Value{{"params", {{"taskId", "task-2"}}}});
  // A command key belongs to the first task it was used for. Using it again for the same task
  // replays the answer, while using it for another one is a conflict.
  EXPECT_EQ((*host.next_frame())["payload"]["error"]["code"], "kiv.command.id_conflict");

  host.send_request("c", "task.requestCancellation",
                    Value{{"commandId", "x"}, {"params", {{"taskId", "task-9"}}}});
  auto unknown = host.next_frame();
  EXPECT_EQ((*unknown)["payload"]["error"]["code"], "kiv.task.not_found");
  // The code is specific to the missing task, but the message key is the general one for store
  // errors.
  EXPECT_EQ((*unknown)["payload"]["error"]["messageKey"], "errors.provider.persistence");

  // Neither a fraction nor a number written as text counts as a revision, yet both requests must
  // succeed. The value becomes part of the command id, so the second is a new command and not a
  // replay of the first.
  for (const Value& observed : {Value(1.5), Value("2")}) {
    host.send_request("d", "task.requestCancellation",
                      Value{{"commandId", "obs-" + observed.dump()},
                            {"params", {{"taskId", "task-2"}, {"observedRevision", observed}}}});
    auto answer = host.next_frame();
    EXPECT_EQ((*answer)["payload"]["ok"], true);
    // Only the request that first sets the flag produces an event. It has to be read here, or the
    // next round would take it for its answer.
    if ((*answer)["payload"]["value"]["outcome"] == "requested") host.next_frame();  // its event
  }
  auto second = kiv::orchestrator::read_task_events_after_revision(*state_->task_store, "task-2", 1);
  ASSERT_TRUE(second);
  // Three requests named task-2: one was a conflict and two succeeded. Just one event follows the
  // creation at revision 1, so repeating the request under a new command id adds none.
  ASSERT_EQ(second->size(), 1u);
  // An observed revision that cannot be used is left out of the stored payload altogether, not
  // written as null.
  EXPECT_FALSE((*second)[0].payload.contains("observedRevision"));
}

// A task an earlier process left running (one start-up could not close) has
// no worker to see the request: the request ends it. A task of this
// process's own runtime, or one of the front end's own families, only gets
// the flag.
TEST_F(TaskMethods, CancellationEndsATaskAnEarlierProcessLeftRunning) {
  using kiv::orchestrator::TaskState;
  using kiv::orchestrator::TaskUpdate;
  for (const char* id : {"task-old", "task-new", "catalog-sync-run-1"}) {
    ASSERT_TRUE(kiv::orchestrator::create_stored_task(*state_->task_store, {id, std::string("corr-") + id, "t0"}));
    // The new row has revision 1, which the update must name. All three tasks then stand in
    // preparing at revision 2.
    ASSERT_TRUE(kiv::orchestrator::update_stored_task_state(*state_->task_store, id, 1, "t1",
                                                            {TaskUpdate::StateChange{Value(), TaskState::Preparing}}));
  }
  // Two of the three count as left over from an earlier process. catalog-sync-run-1 is among them
  // and must still not be ended, so being in this set is not enough: the task's family is looked
  // at too.
  state_->unfinished_at_start = {"task-old", "catalog-sync-run-1"};
  kiv::test::InProcessHost host(state_);
  for (const char* id : {"task-old", "task-new", "catalog-sync-run-1"}) {
    host.send_request(std::string("c-") + id, "task.requestCancellation",
                      Value{{"commandId", std::string("k-") + id}, {"params", {{"taskId", id}}}});
    EXPECT_EQ((*host.next_frame())["payload"]["value"]["outcome"], "requested") << id;
    EXPECT_EQ((*host.next_frame())["payload"]["kind"], "task.cancellationRequested") << id;
    // The other two must have nothing more to send. Nothing is read for them here, so a stray
    // completion would turn up as the wrong frame in the next round or break the silence checked
    // at the end.
    if (std::string(id) != "task-old") continue;
    // The completion goes out on the loop's next turn.
    auto completed = host.next_frame();
    ASSERT_TRUE(completed);
    EXPECT_EQ((*completed)["payload"]["taskId"], "task-old");
    EXPECT_EQ((*completed)["payload"]["kind"], "task.completed");
    EXPECT_EQ((*completed)["payload"]["state"], "cancelled");
  }
  EXPECT_TRUE(host.silent_for(200ms));
  const std::pair<const char*, TaskState> expected[] = {
      {"task-old", TaskState::Cancelled}, {"task-new", TaskState::Preparing}, {"catalog-sync-run-1", TaskState::Preparing}};
  for (const auto& [id, state] : expected) {
    // The outcome in the answer is the same for all three tasks, so only the stored state shows
    // which one was really ended.
    EXPECT_EQ(kiv::orchestrator::read_stored_task(*state_->task_store, id).value()->state, state) << id;
  }
}

TEST_F(TaskMethods, CancellingABrowserDownloadQueuesAnAbandonIntent) {
  // The test keeps no queue of its own: the intent has to reach this service through the
  // cancellation request.
  auto downloads = std::make_shared<kiv::provider_host::DownloadIntentService>();
  state_->downloads = downloads;
  // The correlation id of a browser download's task is the download's id. That is how a request
  // naming dl-7 leads to an intent for download-7.
  ASSERT_TRUE(kiv::orchestrator::create_stored_task(*state_->task_store, {"dl-7", "download-7", "t0"}));
  // The task is ended before the request arrives, so the intent below cannot depend on the task
  // still being live.
  ASSERT_TRUE(kiv::orchestrator::update_stored_task_state(
      *state_->task_store, "dl-7", 1, "t1",
      {kiv::orchestrator::TaskUpdate::Complete{std::nullopt, std::nullopt,
                                               kiv::orchestrator::TaskState::Cancelled}}));
  kiv::test::InProcessHost host(state_);
  host.send_request("c", "task.requestCancellation",
                    Value{{"commandId", "k"}, {"params", {{"taskId", "dl-7"}}}});
  // Nothing is left to cancel in the store, but the browser may still be downloading, so the
  // abandon intent is queued all the same.
  EXPECT_EQ((*host.next_frame())["payload"]["value"]["outcome"], "already_terminal");
  // The intent goes out when the next line arrives.
  host.send_line("x");
  // The frame id is built from the download id and the intent's sequence number, here 1. The
  // payload is written without the contract version that the task events carry.
  EXPECT_EQ(host.next_line(),
            R"({"frameVersion":"0.1","frameId":"download-intent-download-7-1","kind":"event","payload":{"kind":"download.intent","downloadId":"download-7","intent":"abandon","intentSeq":1}})"
            "\n");
  // The queued intent goes out ahead of the answer to the unreadable line that let it out.
  EXPECT_EQ((*host.next_frame())["frameId"], "invalid");
  // A replay has no side effect: nothing more is written, not even at the
  // end of input.
  host.send_request("c", "task.requestCancellation",
                    Value{{"commandId", "k"}, {"params", {{"taskId", "dl-7"}}}});
  // The first frame is the replayed answer. A second intent would otherwise have come with
  // sequence number 2, either here or after the input closes.
  EXPECT_EQ((*host.next_frame())["frameId"], "c");
  host.close_input();
  EXPECT_TRUE(host.finish());
  // The host has finished by now, so whatever it wrote at the end of input would already be
  // waiting to be read.
  EXPECT_FALSE(host.next_line(1s));
}

TEST(PersistenceError, CodeAndCategoryByStoreErrorVariant) {
  struct Case {
    TaskStoreError error;
    const char* code;
    const char* category;
  };
  // Code and category are chosen separately. A fence mismatch has a code ending in conflict but
  // the category internal; only the revision and idempotency conflicts have the category conflict.
  // A terminal task has no code of its own and falls back to the general persistence failure.
  const std::vector<Case> cases = {
      {TaskStoreError::Json{"x"}, "kiv.provider.persistence_failed", "internal"},
      {TaskStoreError::RevisionConflict{"t", 1}, "kiv.task.revision_conflict", "conflict"},
      {TaskStoreError::UnknownTask{"t"}, "kiv.task.not_found", "validation"},
      {TaskStoreError::TerminalTask{"t"}, "kiv.provider.persistence_failed", "internal"},
      {TaskStoreError::IdempotencyConflict{"k", "i"}, "kiv.command.id_conflict", "conflict"},
      {TaskStoreError::LeaseHeld{"p", "o", 1, false}, "kiv.provider.persistence_failed", "internal"},
      {TaskStoreError::LeaseFenceMismatch{"p", 1}, "kiv.project.lease_conflict", "internal"},
      {TaskStoreError::LeaseInspectionRequired{"p"}, "kiv.project.inspect_required", "internal"},
      {TaskStoreError::CorruptValue{"f", "v"}, "kiv.provider.persistence_failed", "internal"},
  };
  const Value payload = Value::object();
  const kiv::provider_host::RequestContext request{"task.get", payload, "q", "c"};
  for (const Case& c : cases) {
    auto outcome = kiv::provider_host::respond_persistence_error(request, c.error);
    // The outcome can hold other kinds of answer. std::get throws if this is not a plain response,
    // which fails the test before any text is compared.
    const Value& envelope =
        std::get<kiv::provider_host::DispatchOutcome::Response>(outcome.value).payload;
    // Everything but the code and the category is the same for every variant. The request id q and
    // the correlation id c come from the request context, so the caller can match the refusal to
    // what it sent.
    EXPECT_EQ(kiv::json::write_compact(envelope),
              std::string(R"({"contractVersion":"0.1","requestId":"q","ok":false,"error":{"contractVersion":"0.1","code":")") +
                  c.code + R"(","category":")" + c.category +
                  R"(","messageKey":"errors.provider.persistence","recoverable":true,"retryable":false,"correlationId":"c"}})");
  }
}

}  // namespace
