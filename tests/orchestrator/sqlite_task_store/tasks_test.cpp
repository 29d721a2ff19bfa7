/*
 * Exercises task creation, updates, event history and listings against a real SQLite file. The
 * fixture opens a store in a new folder for each test and offers helpers that walk a task to a
 * wanted state through the store's own update call. An update names the revision it expects. When
 * accepted it raises the revision by one and adds one event carrying the new number, and many
 * checks compare the task row with its events on that basis. Rows the store would not write itself
 * are planted with raw SQL through the store's locked connection.
 */
#include "orchestrator/sqlite_task_store/tasks.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "store_fixture.hpp"

namespace kiv::orchestrator {
namespace tasks_test {

using testing::count_rows;
using testing::exec;
using testing::query_text;
using testing::TempDir;
using S = TaskState;
using Kind = TaskStoreError::Kind;

// The payload is an empty object here, while the target state travels beside it.
TaskUpdate state_change(S to) { return {TaskUpdate::StateChange{json::Value::object(), to}}; }
// Carries a payload but no state, so a task that accepts it keeps the state it had.
TaskUpdate progress(int percent) {
  return {TaskUpdate::Progress{json::Value{{"percent", percent}}}};
}
TaskUpdate cancel_request() { return {TaskUpdate::CancelRequest{json::Value{{"by", "user"}}}}; }
// Passes neither an error nor a result, which makes the event payload null. Tests that need an
// outcome build the Complete value themselves.
TaskUpdate complete(S state) { return {TaskUpdate::Complete{std::nullopt, std::nullopt, state}}; }

// Shared setup for the store tests. GoogleTest builds a new object for each test, so no rows carry
// over from one test to the next.
class TasksTest : public ::testing::Test {
 protected:
  TasksTest() : store_(testing::open_or_die(dir_ / "tasks.db")) {}

  // Leaves the task queued at revision 1. The correlation id is derived from the task id, for
  // example corr-h for h, and later tests rely on that pattern. Tasks created with the default
  // time tie on it, so their place in a listing then depends on the id.
  StoredTask create(const std::string& id, const std::string& at = "2024-01-01T00:00:00.000Z") {
    auto created = create_stored_task(*store_, TaskStamp{id, "corr-" + id, at});
    if (!created) ADD_FAILURE() << created.error().to_string();
    return created->task;
  }

  // Creates a task and walks it to `state` along allowed steps.
  StoredTask create_in(const std::string& id, S state) {
    // This copy follows the walk only in its revision and state. Its other fields, such as
    // updated_at, stay as they were at creation, so read the task again when those matter.
    StoredTask task = create(id);
    auto step = [&](const TaskUpdate& update) {
      auto event = update_stored_task_state(*store_, id, task.revision, "t-step", update);
      ASSERT_TRUE(event) << event.error().to_string();
      // The next step must name the revision this one produced, or the store refuses it with a
      // conflict.
      task.revision = (*event)->revision;
      task.state = (*event)->state;
    };
    if (state == S::Queued) return task;
    // Cancelling is a completion that a queued task accepts directly, so this path ends at
    // revision 2.
    if (state == S::Cancelled) {
      step(complete(S::Cancelled));
      return task;
    }
    // A queued task cannot go straight to running, so the walk passes through preparing. That
    // gives fixed revisions which tests use as literals: preparing is 2, running is 3, and paused,
    // waiting or a finish reached from running is 4.
    step(state_change(S::Preparing));
    if (state == S::Preparing) return task;
    step(state_change(S::Running));
    if (state == S::WaitingForInput || state == S::Paused) step(state_change(state));
    if (is_terminal(state)) step(complete(state));
    return task;
  }

  void plant(const char* sql) {
    auto locked = store_->lock();
    exec(locked.connection(), "PRAGMA ignore_check_constraints = ON");
    exec(locked.connection(), sql);
    exec(locked.connection(), "PRAGMA ignore_check_constraints = OFF");
  }

  // A failed count gives -1, so it cannot pass for an empty table.
  std::int64_t rows(const char* table) {
    auto locked = store_->lock();
    return count_rows(locked.connection(), table);
  }

  // Must stay declared before the store: members are built in this order and destroyed in reverse,
  // so the folder exists when the database is opened and the store is gone before the folder is
  // removed.
  TempDir dir_;
  TaskStorePtr store_;
};

TEST_F(TasksTest, CreateStoresQueuedTaskWithAcceptedEvent) {
  auto created = create_stored_task(*store_, TaskStamp{"task-1", "corr-1", "2024-05-01T10:00:00.000Z"});
  ASSERT_TRUE(created) << created.error().to_string();
  const StoredTask expected_task{"task-1", "corr-1", S::Queued, 1, false, std::nullopt,
                                 std::nullopt, "2024-05-01T10:00:00.000Z",
                                 "2024-05-01T10:00:00.000Z"};
  const TaskEvent expected_event{"task-1", "2024-05-01T10:00:00.000Z", "corr-1", json::Value(),
                                 1, TaskEventKind::Accepted, S::Queued};
  EXPECT_EQ(created->task, expected_task);
  EXPECT_EQ(created->event, expected_event);
  EXPECT_EQ(*read_stored_task(*store_, "task-1"), expected_task);
  EXPECT_EQ(*read_task_events_after_revision(*store_, "task-1", 0),
            std::vector<TaskEvent>{expected_event});
  // The bound is exclusive: asking for events after revision 1 leaves out the event with revision
  // 1, so a reader can pass the last revision it saw.
  EXPECT_TRUE(read_task_events_after_revision(*store_, "task-1", 1)->empty());
  {
    // The missing payload is stored as the JSON text null. An SQL NULL would come back as an empty
    // optional and fail this comparison. The block releases the lock before the store is called
    // again.
    auto locked = store_->lock();
    EXPECT_EQ(query_text(locked.connection(), "SELECT payload_json FROM task_events"), "null");
  }

  // A refused creation must leave both tables alone: the first task keeps its correlation id and
  // times, and the event count stays at 1.
  auto duplicate = create_stored_task(*store_, TaskStamp{"task-1", "other", "t2"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().to_string(),
            "SQLite task store failed: UNIQUE constraint failed: tasks.task_id");
  EXPECT_EQ(*read_stored_task(*store_, "task-1"), expected_task);
  EXPECT_EQ(rows("task_events"), 1);
}

// Reading an unknown id succeeds with an empty answer, whereas updating one is an error. Callers
// of the read must therefore check the inner optional as well as the outer result.
TEST_F(TasksTest, UnknownTask) {
  EXPECT_FALSE(*read_stored_task(*store_, "nope"));
  EXPECT_TRUE(read_task_events_after_revision(*store_, "nope", 0)->empty());
  auto updated = update_stored_task_state(*store_, "nope", 1, "t", progress(1));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().to_string(), "unknown task nope");
}

TEST_F(TasksTest, UpdatesFollowTheStepRule) {
  struct Case {
    S from;
    TaskUpdate update;
    std::optional<S> after;  // none: refused
    const char* error;       // display text of the refusal
  };
  // State changes and completions are separate routes: running reaches succeeded only through a
  // completion, and a completion naming running is rejected as a bad value, not as a bad
  // transition. A paused task may fail but not succeed, and a queued one may be cancelled but not
  // fail. Once a task is terminal, progress and a second completion are both refused.
  const Case cases[] = {
      {S::Queued, state_change(S::Preparing), S::Preparing, ""},
      {S::Queued, state_change(S::Running), std::nullopt,
       "task x cannot transition from queued to running"},
      {S::Running, state_change(S::Running), std::nullopt,
       "task x cannot transition from running to running"},
      {S::Running, state_change(S::Succeeded), std::nullopt,
       "task x cannot transition from running to succeeded"},
      {S::Running, state_change(S::Paused), S::Paused, ""},
      {S::Paused, state_change(S::Running), S::Running, ""},
      {S::WaitingForInput, progress(5), S::WaitingForInput, ""},
      {S::Running, complete(S::Running), std::nullopt,
       "invalid persisted completion state: running"},
      {S::Queued, complete(S::Failed), std::nullopt,
       "task x cannot transition from queued to failed"},
      {S::Queued, complete(S::Cancelled), S::Cancelled, ""},
      {S::Paused, complete(S::Succeeded), std::nullopt,
       "task x cannot transition from paused to succeeded"},
      {S::Paused, complete(S::Failed), S::Failed, ""},
      {S::Running, complete(S::SucceededWithWarnings), S::SucceededWithWarnings, ""},
      {S::Succeeded, progress(1), std::nullopt, "task x is terminal"},
      {S::Cancelled, complete(S::Failed), std::nullopt, "task x is terminal"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "x";
    SCOPED_TRACE(n);
    // A new database per case lets all of them use the id x, which is part of the expected error
    // texts.
    TempDir dir;
    store_ = testing::open_or_die(dir / "tasks.db");
    const StoredTask before = create_in(id, c.from);
    auto event = update_stored_task_state(*store_, id, before.revision, "t-now", c.update);
    // Read back on both paths, because a refusal must also prove that it changed neither the row
    // nor the history.
    const StoredTask after = **read_stored_task(*store_, id);
    if (c.after) {
      ASSERT_TRUE(event) << event.error().to_string();
      ASSERT_TRUE(*event);
      EXPECT_EQ((*event)->revision, before.revision + 1);
      EXPECT_EQ((*event)->state, *c.after);
      EXPECT_EQ(after.state, *c.after);
      EXPECT_EQ(after.revision, before.revision + 1);
      EXPECT_EQ(after.updated_at, "t-now");
      EXPECT_EQ(read_task_events_after_revision(*store_, id, before.revision)->size(), 1u);
    } else {
      ASSERT_FALSE(event);
      EXPECT_EQ(event.error().to_string(), c.error);
      EXPECT_EQ(after.revision, before.revision);
      EXPECT_EQ(after.state, before.state);
      EXPECT_TRUE(read_task_events_after_revision(*store_, id, before.revision)->empty());
    }
    ++n;
  }
}

// The revision is compared before the state is looked at. The finished task is at revision 4 and
// the update names 3, so the answer is a revision conflict although the task is terminal too.
TEST_F(TasksTest, StaleRevisionConflictsBeforeAnythingElse) {
  const StoredTask running = create_in("r", S::Running);
  auto stale = update_stored_task_state(*store_, "r", running.revision - 1, "t", progress(1));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(),
            "task r no longer has expected revision " + std::to_string(running.revision - 1));
  EXPECT_EQ((*read_stored_task(*store_, "r"))->revision, running.revision);

  const StoredTask done = create_in("d", S::Succeeded);
  auto terminal_stale = update_stored_task_state(*store_, "d", done.revision - 1, "t", progress(1));
  ASSERT_FALSE(terminal_stale);
  EXPECT_EQ(terminal_stale.error().kind(), Kind::RevisionConflict);
}

// A cancel request only sets a flag and adds an event; the task stays running until something
// completes it. Its result has three outcomes: an error, an event, or success with no event when
// there was nothing to do.
TEST_F(TasksTest, CancelRequestMarksOnceAndNeverFailsOnRevision) {
  const StoredTask task = create_in("c", S::Running);
  auto first = update_stored_task_state(*store_, "c", task.revision, "t1", cancel_request());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->kind, TaskEventKind::CancelRequested);
  EXPECT_EQ((*first)->state, S::Running);
  EXPECT_EQ((*first)->payload, (json::Value{{"by", "user"}}));
  EXPECT_TRUE((*read_stored_task(*store_, "c"))->cancel_requested);

  // Again, with a stale revision: nothing is written and nothing fails.
  auto second = update_stored_task_state(*store_, "c", 1, "t2", cancel_request());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ((*read_stored_task(*store_, "c"))->revision, task.revision + 1);

  const StoredTask done = create_in("d", S::Failed);
  // Revision 99 never existed for this task, yet the request is a quiet no-op because the task has
  // already finished. The flag stays clear.
  auto terminal = update_stored_task_state(*store_, "d", 99, "t3", cancel_request());
  ASSERT_TRUE(terminal);
  EXPECT_FALSE(*terminal);
  EXPECT_FALSE((*read_stored_task(*store_, "d"))->cancel_requested);
}

TEST_F(TasksTest, CompletionWritesErrorResultAndPayload) {
  create_in("a", S::Running);
  AppErrorV1 error = new_app_error("kiv.task.failed", ErrorCategory::Internal,
                                   "errors.task.failed", "corr-a");
  const json::Value result{{"files", 3}};
  // Revision 3 is where create_in leaves a running task. With both an error and a result given,
  // the row keeps both but the event payload holds the error. The cases below show the rest of the
  // order: the result if there is no error, and null if there is neither.
  auto both = update_stored_task_state(*store_, "a", 3, "t-end",
                                       {TaskUpdate::Complete{error, result, S::Failed}});
  ASSERT_TRUE(both && *both) << both.error().to_string();
  EXPECT_EQ((*both)->payload, app_error_to_json_value(error));
  EXPECT_EQ((*both)->kind, TaskEventKind::Completed);
  const StoredTask stored = **read_stored_task(*store_, "a");
  EXPECT_EQ(stored.error, error);
  EXPECT_EQ(stored.result, result);
  {
    auto locked = store_->lock();
    // Compares the raw column text, so a change in how the JSON is written shows up even if it
    // would still parse to an equal value.
    EXPECT_EQ(query_text(locked.connection(), "SELECT error_json FROM tasks WHERE task_id = 'a'"),
              write_app_error_json(error));
    EXPECT_EQ(query_text(locked.connection(), "SELECT result_json FROM tasks WHERE task_id = 'a'"),
              "{\"files\":3}");
  }

  create_in("b", S::Running);
  auto neither = update_stored_task_state(*store_, "b", 3, "t-end", complete(S::Succeeded));
  ASSERT_TRUE(neither && *neither);
  EXPECT_TRUE((*neither)->payload.is_null());
  EXPECT_FALSE((*read_stored_task(*store_, "b"))->error);
  EXPECT_FALSE((*read_stored_task(*store_, "b"))->result);

  create_in("c", S::Running);
  auto result_only = update_stored_task_state(*store_, "c", 3, "t-end",
                                              {TaskUpdate::Complete{std::nullopt, result, S::Succeeded}});
  ASSERT_TRUE(result_only && *result_only);
  EXPECT_EQ((*result_only)->payload, result);
}

TEST_F(TasksTest, EventsAreTheGapFreeHistory) {
  // The walk to succeeded writes four events: accepted, preparing, running and completed, with
  // revisions 1 to 4. Reading after revision 2 therefore returns two.
  create_in("h", S::Succeeded);
  auto events = read_task_events_after_revision(*store_, "h", 0);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 4u);
  const TaskEventKind kinds[] = {TaskEventKind::Accepted, TaskEventKind::StateChanged,
                                 TaskEventKind::StateChanged, TaskEventKind::Completed};
  for (std::size_t i = 0; i < events->size(); ++i) {
    EXPECT_EQ((*events)[i].revision, i + 1);
    EXPECT_EQ((*events)[i].kind, kinds[i]);
    EXPECT_EQ((*events)[i].correlation_id, "corr-h");
  }
  EXPECT_EQ(read_task_events_after_revision(*store_, "h", 2)->size(), 2u);
  // This is 2 to the power 63, one above the largest SQLite integer. The read must report it
  // rather than wrap to a negative bound, which would match the whole history.
  auto too_large = read_task_events_after_revision(*store_, "h", 1ull << 63);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().to_string(), "invalid persisted revision: 9223372036854775808");
}

TEST_F(TasksTest, JournalRevisionAndListing) {
  EXPECT_EQ(*read_task_journal_revision(*store_), 0u);
  create("task-b", "2024-01-01T00:00:00.000Z");
  create("task-a", "2024-01-01T00:00:00.000Z");
  // The journal revision spans all tasks: two creations wrote one event each, so it is 2 while
  // both tasks are still at revision 1.
  EXPECT_EQ(*read_task_journal_revision(*store_), 2u);
  create("demo-1", "2023-12-31T00:00:00.000Z");
  auto all = list_stored_tasks(*store_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // Listings are ordered by creation time and then by id. The task demo-1 was inserted last but
  // has the earliest time, and task-a precedes task-b because their times are equal.
  EXPECT_EQ((*all)[0].task_id, "demo-1");
  EXPECT_EQ((*all)[1].task_id, "task-a");
  EXPECT_EQ((*all)[2].task_id, "task-b");
  auto demos = list_stored_tasks_with_id_prefix(*store_, "demo-");
  ASSERT_TRUE(demos);
  ASSERT_EQ(demos->size(), 1u);
  EXPECT_EQ((*demos)[0].task_id, "demo-1");

  // The live listing leaves the finished tasks of the family out.
  create_in("demo-2", S::Cancelled);
  create_in("demo-3", S::Paused);
  EXPECT_EQ(list_stored_tasks_with_id_prefix(*store_, "demo-")->size(), 3u);
  auto live = list_live_stored_tasks_with_id_prefix(*store_, "demo-");
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 2u);
  EXPECT_EQ((*live)[0].task_id, "demo-1");
  EXPECT_EQ((*live)[1].task_id, "demo-3");
  // So does the live listing of every family; the heads name every task.
  auto every_live = list_live_stored_tasks(*store_);
  ASSERT_TRUE(every_live);
  std::vector<std::string> ids;
  for (const auto& task : *every_live) ids.push_back(task.task_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"demo-1", "demo-3", "task-a", "task-b"}));
  // Sets the flag directly in the row, so no event is written and the revision stays at 4. This
  // gives the comparison below one task with the flag set.
  plant("UPDATE tasks SET cancel_requested = 1 WHERE task_id = 'demo-3'");
  // Takes both full tasks and heads, since it uses only the fields the two have in common. Both
  // lists of lines are sorted before comparing, so the order of the heads is left open.
  const auto head_text = [](const auto& task) {
    return task.task_id + " " + task.correlation_id + " " + std::string(to_string(task.state)) + " " +
           std::to_string(task.revision) + (task.cancel_requested ? " cancel" : "");
  };
  auto listed = list_stored_tasks(*store_);
  ASSERT_TRUE(listed);
  std::vector<std::string> expected;
  for (const auto& task : *listed) expected.push_back(head_text(task));
  std::sort(expected.begin(), expected.end());
  auto heads = list_stored_task_heads(*store_);
  ASSERT_TRUE(heads);
  std::vector<std::string> read;
  for (const auto& head : *heads) read.push_back(head_text(head));
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, expected);
  // A literal check guards against both listings being wrong in the same way. Index 2 follows
  // demo-1 and demo-2 in the sorted list.
  EXPECT_EQ(read[2], "demo-3 corr-demo-3 paused 4 cancel");
}

TEST_F(TasksTest, UpdateAtCurrentRevisionUsesTheClock) {
  // The value is in milliseconds since the Unix epoch and equals 2024-01-01T00:00:00.123Z. Its odd
  // 123 shows that milliseconds survive formatting, both in the event and in the task row.
  FakeClock clock(SystemTime(std::chrono::milliseconds(1704067200123)));
  create_in("prod-1", S::Running);
  auto event = update_stored_task_at_current_revision(
      *store_, clock, "prod-1",
      {TaskUpdate::Complete{std::nullopt, json::Value{{"ok", true}}, S::Succeeded}});
  ASSERT_TRUE(event && *event) << event.error().to_string();
  EXPECT_EQ((*event)->revision, 4u);
  EXPECT_EQ((*event)->occurred_at, "2024-01-01T00:00:00.123Z");
  EXPECT_EQ((*read_stored_task(*store_, "prod-1"))->updated_at, "2024-01-01T00:00:00.123Z");

  auto missing = update_stored_task_at_current_revision(*store_, clock, "prod-2", progress(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::UnknownTask);
}

TEST_F(TasksTest, TaskAtTheLargestRevisionCannotChange) {
  create_in("m", S::Running);
  // Planted because no test could reach this revision by stepping. The update names the same
  // number, so it passes the conflict check and fails on the successor, 9223372036854775808, which
  // does not fit the column.
  plant("UPDATE tasks SET revision = 9223372036854775807 WHERE task_id = 'm'");
  auto updated = update_stored_task_state(*store_, "m", std::numeric_limits<std::int64_t>::max(),
                                          "t", progress(1));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().debug_string(),
            "CorruptValue { field: \"revision\", value: \"9223372036854775808\" }");
}

TEST_F(TasksTest, DamagedRowsFailOnlyTheReadsThatNeedThem) {
  create("demo-ok");
  create("task-ok");
  struct Case {
    const char* id;
    const char* damage;
    const char* error;
  };
  // State names are matched exactly, so Running with a capital is corrupt. A null error text means
  // that only the JSON kind is checked, leaving the parser's wording open. The error_json case is
  // well-formed JSON of the wrong shape and must still fail as JSON.
  const Case cases[] = {
      {"task-state", "UPDATE tasks SET state = 'Running' WHERE task_id = 'task-state'",
       "invalid persisted task state: Running"},
      {"task-empty-state", "UPDATE tasks SET state = '' WHERE task_id = 'task-empty-state'",
       "invalid persisted task state: "},
      {"task-revision", "UPDATE tasks SET revision = -1 WHERE task_id = 'task-revision'",
       "invalid persisted task revision: -1"},
      {"task-error", "UPDATE tasks SET error_json = '{\"code\":1}' WHERE task_id = 'task-error'",
       nullptr},
      {"task-result", "UPDATE tasks SET result_json = '{' WHERE task_id = 'task-result'",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    create(c.id);
    plant(c.damage);
    auto one = read_stored_task(*store_, c.id);
    ASSERT_FALSE(one);
    if (c.error != nullptr) {
      EXPECT_EQ(one.error().to_string(), c.error);
    } else {
      EXPECT_EQ(one.error().kind(), Kind::Json);
    }
    // One bad row fails the whole listing with the same message as the single read, instead of
    // being skipped silently.
    auto all = list_stored_tasks(*store_);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().to_string(), one.error().to_string());
    // The heads fail on a damaged head only; a damaged outcome is not read.
    auto heads = list_stored_task_heads(*store_);
    if (c.error != nullptr) {
      ASSERT_FALSE(heads);
      EXPECT_EQ(heads.error().to_string(), one.error().to_string());
    } else {
      ASSERT_TRUE(heads) << heads.error().to_string();
      // The three are demo-ok, task-ok and the damaged task, whose id, state and revision are
      // still readable.
      EXPECT_EQ(heads->size(), 3u);
    }
    // Reads of other tasks and of another family are unaffected.
    EXPECT_TRUE(read_stored_task(*store_, "task-ok"));
    auto demos = list_stored_tasks_with_id_prefix(*store_, "demo-");
    ASSERT_TRUE(demos) << demos.error().to_string();
    EXPECT_EQ(demos->size(), 1u);
    EXPECT_TRUE(read_task_events_after_revision(*store_, c.id, 0));
    // The damaged row has to go before the next case. If it stayed, the full listing could report
    // the earlier damage instead of the one under test.
    plant(("DELETE FROM task_events WHERE task_id = '" + std::string(c.id) + "';" +
           "DELETE FROM tasks WHERE task_id = '" + c.id + "'")
              .c_str());
  }
}

TEST_F(TasksTest, DamagedEventRows) {
  create("e");
  struct Case {
    const char* damage;
    std::optional<TaskEventKind> kind;
    const char* error;
  };
  // The cases share one event row and run in order, so each must undo the damage before it. The
  // third restores the kind to accepted so that the bad state is what fails, and the fourth
  // restores the state so that only the payload is broken. The first is no damage at all: it is a
  // valid kind that must be readable.
  const Case cases[] = {
      {"UPDATE task_events SET kind = 'persistence_failed'", TaskEventKind::PersistenceFailed, ""},
      {"UPDATE task_events SET kind = 'running'", std::nullopt,
       "invalid persisted task event kind: running"},
      {"UPDATE task_events SET kind = 'accepted', state = 'done'", std::nullopt,
       "invalid persisted task state: done"},
      {"UPDATE task_events SET state = 'queued', payload_json = 'nul'", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    plant(c.damage);
    auto events = read_task_events_after_revision(*store_, "e", 0);
    if (c.kind) {
      ASSERT_TRUE(events) << events.error().to_string();
      ASSERT_EQ(events->size(), 1u);
      EXPECT_EQ((*events)[0].kind, *c.kind);
      continue;
    }
    ASSERT_FALSE(events);
    if (c.error != nullptr) {
      EXPECT_EQ(events.error().to_string(), c.error);
    } else {
      EXPECT_EQ(events.error().kind(), Kind::Json);
    }
  }
}

TEST_F(TasksTest, NegativeJournalRevisionIsCorrupt) {
  create("j");
  // The journal revision comes from the event ids, not from the revisions of the tasks, so this
  // column is the one to damage.
  plant("UPDATE task_events SET event_id = -7");
  auto revision = read_task_journal_revision(*store_);
  ASSERT_FALSE(revision);
  EXPECT_EQ(revision.error().to_string(), "invalid persisted application revision: -7");
}

TEST_F(TasksTest, ConcurrentWritersSerialise) {
  create_in("p", S::Running);
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> written{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Retry on conflicts: another thread moved the revision meanwhile.
        for (;;) {
          // Read and update are two separate calls, so another thread can write between them. The
          // loser gets a revision conflict, reads the new number and tries again; any other error
          // ends its thread early and shows up in the final count.
          const std::uint64_t revision = (*read_stored_task(*store_, "p"))->revision;
          auto event = update_stored_task_state(*store_, "p", revision, "t", progress(i));
          if (event) {
            ++written;
            break;
          }
          ASSERT_EQ(event.error().kind(), Kind::RevisionConflict);
        }
      }
    });
  }
  // The threads use local variables by reference, so they must all be joined before the counts are
  // read and the test returns.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(written.load(), kThreads * kEach);
  auto events = read_task_events_after_revision(*store_, "p", 0);
  ASSERT_TRUE(events);
  // Three events come from walking the task to running and 20 from the threads, 23 in all.
  // Revisions 1 to 23 without a gap or repeat show that no two writers were granted the same
  // revision.
  ASSERT_EQ(events->size(), 3u + kThreads * kEach);
  for (std::size_t i = 0; i < events->size(); ++i) EXPECT_EQ((*events)[i].revision, i + 1);
}

}  // namespace
}  // namespace kiv::orchestrator
