/*
 * Sends cancellation requests straight to a SQLite task store and checks the answer, the task row,
 * the event and the idempotency record each one leaves. A new command id is judged against the
 * task's present state, while a repeated one gets its recorded answer back. A second, raw
 * connection to the same file counts rows, plants damaged values and makes writes fail, so the
 * results are not judged through the store's own functions alone.
 */
#include "orchestrator/sqlite_task_store/cancellation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/sqlite_task_store/store_fixture.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator {
namespace cancellation_test {

using namespace testing;

// Each test starts with task-a queued at revision 1, in a database of its own.
class StoredCancellationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_stored_task(*store, TaskStamp{"task-a", "corr-a", "t0"}));
  }

  StoreResult<StoredCancellationAnswer> request(const char* command_id, const char* fingerprint,
                                                const char* task_id,
                                                std::optional<std::uint64_t> observed = {}) {
    // The fixed time "t1" differs from the creation time "t0", so a changed updated_at shows that
    // the request touched the row.
    return request_stored_task_cancellation(*store, command_id, fingerprint, task_id, observed,
                                            "t1");
  }

  // Reads the current revision first because the update must name it, which spares the tests from
  // tracking it. A failed assertion leaves only this helper; the calling test runs on.
  void advance(const char* task_id, TaskUpdate update) {
    auto read = read_stored_task(*store, task_id);
    ASSERT_TRUE(read && *read);
    ASSERT_TRUE(update_stored_task_state(*store, task_id, (*read)->revision, "t", update));
  }

  std::int64_t count(const char* table) { return count_rows(raw, table); }

  // The order matters: both connections take their path from the directory, and members are
  // destroyed in reverse, so the connections close before it goes.
  TempDir dir;
  TaskStorePtr store = open_or_die(dir / "tasks.db");
  sqlite::Connection raw = raw_connection(dir / "tasks.db");
};

TEST_F(StoredCancellationTest, RequestSetsTheFlagOnceAndReplaysItsAnswer) {
  for (int i = 0; i < 8; ++i) advance("task-a", TaskUpdate{TaskUpdate::Progress{i}});  // rev 9

  // The observed revision 7 is behind the current 9, yet the request is accepted. It is only
  // recorded in the event's payload and does not guard the change.
  auto first = request("cmd-1", "fp", "task-a", 7);
  ASSERT_TRUE(first) << first.error().to_string();
  const StoredCancellationResult requested{"task-a", 10, TaskState::Queued,
                                           CancellationOutcome::Requested};
  const TaskEvent cancel_event{"task-a", "t1", "corr-a",
                               {{"commandId", "cmd-1"}, {"observedRevision", 7}}, 10,
                               TaskEventKind::CancelRequested, TaskState::Queued};
  EXPECT_EQ(*first, (StoredCancellationAnswer{requested, false, cancel_event}));

  auto events = read_task_events_after_revision(*store, "task-a", 9);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0], cancel_event);
  auto row = read_stored_task(*store, "task-a");
  EXPECT_TRUE((*row)->cancel_requested);
  EXPECT_EQ((*row)->updated_at, "t1");
  EXPECT_EQ(query_text(raw, "SELECT response_json FROM command_idempotency"),
            R"({"taskId":"task-a","revision":10,"state":"queued","outcome":"requested"})");

  // The task finishes; the same command id still gets the first answer.
  advance("task-a", TaskUpdate{TaskUpdate::Complete{std::nullopt, std::nullopt,
                                                    TaskState::Cancelled}});
  // The replay reports revision 10 and Queued although the task is now cancelled at 11. It carries
  // no event, and leaving out the observed revision does not make it a different request.
  auto replay = request("cmd-1", "fp", "task-a");
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, (StoredCancellationAnswer{requested, true}));
  // One accepted, eight progress, one cancellation and one completed.
  EXPECT_EQ(count("task_events"), 11);  // no second cancellation event
  EXPECT_EQ(count("command_idempotency"), 1);

  // The fingerprint ties a command id to its content: the same id with another fingerprint is an
  // error, not a replay, and the recorded answer stays.
  auto conflict = request("cmd-1", "other", "task-a");
  ASSERT_FALSE(conflict);
  const auto* idempotency = conflict.error().get<TaskStoreError::IdempotencyConflict>();
  ASSERT_TRUE(idempotency);
  EXPECT_EQ(idempotency->command_kind, "task.requestCancellation");
  EXPECT_EQ(idempotency->idempotency_key, "cmd-1");
  EXPECT_EQ(count("command_idempotency"), 1);
}

TEST_F(StoredCancellationTest, FlaggedAndFinishedTasksAreAnsweredWithoutAChange) {
  ASSERT_TRUE(request("cmd-1", "fp", "task-a"));  // revision 2, flagged
  auto again = request("cmd-2", "fp", "task-a");
  ASSERT_TRUE(again);
  // Nothing changed, so the revision stays at 2 and no event is attached. This is a fresh answer
  // to a new command id, hence not a replay.
  EXPECT_EQ(*again, (StoredCancellationAnswer{{"task-a", 2, TaskState::Queued,
                                               CancellationOutcome::AlreadyRequested},
                                              false}));

  advance("task-a", TaskUpdate{TaskUpdate::Complete{std::nullopt, std::nullopt,
                                                    TaskState::Cancelled}});
  auto finished = request("cmd-3", "fp", "task-a");
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, (StoredCancellationAnswer{{"task-a", 3, TaskState::Cancelled,
                                                  CancellationOutcome::AlreadyTerminal},
                                                 false}));
  EXPECT_EQ(count("task_events"), 3);  // accepted, the one request, completed
  // Commands that change nothing are recorded too, so that they can be replayed like the others.
  EXPECT_EQ(count("command_idempotency"), 3);

  // A succeeded task without the flag.
  ASSERT_TRUE(create_stored_task(*store, TaskStamp{"task-b", "corr-b", "t0"}));
  // The task passes through Preparing and Running before it succeeds, one revision each, which
  // gives the 4 checked below.
  advance("task-b", TaskUpdate{TaskUpdate::StateChange{nullptr, TaskState::Preparing}});
  advance("task-b", TaskUpdate{TaskUpdate::StateChange{nullptr, TaskState::Running}});
  advance("task-b", TaskUpdate{TaskUpdate::Complete{std::nullopt, 1, TaskState::Succeeded}});
  auto succeeded = request("cmd-4", "fp", "task-b");
  ASSERT_TRUE(succeeded);
  EXPECT_EQ(succeeded->result.outcome, CancellationOutcome::AlreadyTerminal);
  EXPECT_EQ(succeeded->result.state, TaskState::Succeeded);
  EXPECT_EQ(succeeded->result.revision, 4u);
}

TEST_F(StoredCancellationTest, FailuresLeaveNothingBehind) {
  auto unknown = request("cmd-1", "fp", "task-none");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<TaskStoreError::UnknownTask>());
  // A recorded failure would answer the retry below with the old error, so an unknown task must
  // leave the command id unused.
  EXPECT_EQ(count("command_idempotency"), 0);
  // Retried once the task exists, the same command id is a new request.
  ASSERT_TRUE(create_stored_task(*store, TaskStamp{"task-none", "c", "t0"}));
  auto retried = request("cmd-1", "fp", "task-none");
  ASSERT_TRUE(retried);
  EXPECT_FALSE(retried->replayed);
  EXPECT_EQ(retried->result.outcome, CancellationOutcome::Requested);

  // An unreadable stored answer.
  exec(raw, "UPDATE command_idempotency SET response_json = '{\"taskId\":1}'");
  // The text is valid JSON but not a valid answer. The request fails rather than being treated as
  // new, which could cancel a second time.
  auto unreadable = request("cmd-1", "fp", "task-none");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is<TaskStoreError::Json>());

  // A failing event insert rolls the flag back.
  exec(raw,
       "CREATE TRIGGER refuse_events BEFORE INSERT ON task_events "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  auto failed = request("cmd-2", "fp", "task-a");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<TaskStoreError::Database>());
  // The flag, the revision and the event stand or fall together; the single idempotency row left
  // is the one from cmd-1.
  auto row = read_stored_task(*store, "task-a");
  EXPECT_FALSE((*row)->cancel_requested);
  EXPECT_EQ((*row)->revision, 1u);
  EXPECT_EQ(count("command_idempotency"), 1);
}

TEST_F(StoredCancellationTest, RevisionBeyondTheSignedRangeIsCorrupt) {
  // This is the largest value a signed 64-bit SQLite integer can hold, so the next revision has no
  // place in the column.
  exec(raw, "UPDATE tasks SET revision = 9223372036854775807 WHERE task_id = 'task-a'");
  auto overflow = request("cmd-1", "fp", "task-a");
  ASSERT_FALSE(overflow);
  const auto* corrupt = overflow.error().get<TaskStoreError::CorruptValue>();
  ASSERT_TRUE(corrupt);
  EXPECT_STREQ(corrupt->field, "revision");
  // The reported value is the revision the request would have written, one above the stored one.
  EXPECT_EQ(corrupt->value, "9223372036854775808");
  EXPECT_EQ(count("command_idempotency"), 0);
}

}  // namespace
}  // namespace kiv::orchestrator
