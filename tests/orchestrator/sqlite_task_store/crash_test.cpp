/*
 * Forks a process that keeps committing task acceptances, kills it with SIGKILL and checks the
 * database it left. The child sends one byte through a pipe after an acceptance has returned
 * success, so a byte read by the parent stands for a commit that must survive. The parent then
 * reopens the store and counts rows over a second, raw connection.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "store_fixture.hpp"

namespace kiv::orchestrator {
namespace crash_test {

using testing::query_int;
using testing::query_text;
using testing::raw_connection;
using testing::TempDir;

// A writer killed in the middle of its acceptances leaves every committed
// acceptance whole (task, accepted event, idempotency row) and no part of an
// uncommitted one.
TEST(TaskStoreCrash, KilledWriterLosesNothingCommitted) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto store = open_task_store(path);
    // The child leaves by _exit, which skips the exit handlers it inherited from the test process;
    // codes 2, 3 and 4 tell the failing steps apart.
    if (!store) ::_exit(2);
    for (int n = 1;; ++n) {
      const std::string id = "task-" + std::to_string(n);
      auto outcome = record_idempotent_task_command(**store, "environment.x", id, "fp",
                                                    TaskStamp{id, "corr", "t"},
                                                    json::Value{{"taskId", id}});
      if (!outcome) ::_exit(3);
      const char committed = 1;
      if (::write(ready[1], &committed, 1) != 1) ::_exit(4);
    }
  }
  ::close(ready[1]);
  // With the parent's write end closed, a child that exits early gives end of file, and the loop
  // stops short of 20 instead of hanging.
  constexpr int kCommitted = 20;
  int seen = 0;
  char byte = 0;
  while (seen < kCommitted && ::read(ready[0], &byte, 1) == 1) ++seen;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_EQ(seen, kCommitted);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto store = open_task_store(path);
  ASSERT_TRUE(store) << store.error().to_string();
  auto connection = raw_connection(path);
  EXPECT_EQ(query_text(connection, "PRAGMA integrity_check"), "ok");
  // The child may commit again between the twentieth byte and the signal, hence at least 20 tasks
  // and not exactly 20.
  EXPECT_GE(query_int(connection, "SELECT COUNT(*) FROM tasks").value_or(0), kCommitted);
  // Every task has exactly its accepted event and its idempotency row.
  EXPECT_EQ(query_int(connection,
                      "SELECT COUNT(*) FROM tasks t WHERE "
                      "(SELECT COUNT(*) FROM task_events e WHERE e.task_id = t.task_id) <> 1 OR "
                      "(SELECT COUNT(*) FROM command_idempotency i WHERE i.task_id = t.task_id) <> 1"),
            0);
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM task_events"),
            query_int(connection, "SELECT COUNT(*) FROM tasks"));
}

}  // namespace
}  // namespace kiv::orchestrator
