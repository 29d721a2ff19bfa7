/*
 * Pins the exact text and the number handling of the task store's errors. One table test builds an
 * error of each listed kind and compares its kind, its display text and its debug text with
 * literals, so a changed word or field order fails here. The other test drives the two conversions
 * between unsigned counters and SQLite's signed 64-bit integers to their limits. Both conversions
 * report a number that does not fit as a corrupt value error, which ties them to the last row of
 * the table.
 */
#include "orchestrator/sqlite_task_store/task_store_error.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kiv::orchestrator {
namespace task_store_error_test {

using E = TaskStoreError;

TEST(TaskStoreError, DisplayAndDiagnosticForms) {
  struct Case {
    TaskStoreError error;
    E::Kind kind;
    const char* display;
    const char* debug;
  };
  // The display text leaves out parts that the debug text keeps, such as the SQLite code 1555. The
  // rows also fix details that are easy to lose: a revision of 18446744073709551615 must print as
  // unsigned, states read waiting_for_input in one form and WaitingForInput in the other, and the
  // quotes in bogus "x" are escaped only in the debug text.
  const Case cases[] = {
      {E::Database{{1555, "UNIQUE constraint failed: tasks.task_id"}}, E::Kind::Database,
       "SQLite task store failed: UNIQUE constraint failed: tasks.task_id",
       "Database(SqliteError { code: 1555, message: \"UNIQUE constraint failed: tasks.task_id\" })"},
      {E::Json{"expected value at line 1 column 1"}, E::Kind::Json,
       "SQLite task JSON failed: expected value at line 1 column 1",
       "Json(\"expected value at line 1 column 1\")"},
      {E::UnsupportedFormat{"missing"}, E::Kind::UnsupportedFormat,
       "unsupported SQLite task format missing", "UnsupportedFormat(\"missing\")"},
      {E::RevisionConflict{"task-1", 18446744073709551615ull}, E::Kind::RevisionConflict,
       "task task-1 no longer has expected revision 18446744073709551615",
       "RevisionConflict { task_id: \"task-1\", expected: 18446744073709551615 }"},
      {E::UnknownTask{"task-2"}, E::Kind::UnknownTask, "unknown task task-2",
       "UnknownTask(\"task-2\")"},
      {E::TerminalTask{"task-3"}, E::Kind::TerminalTask, "task task-3 is terminal",
       "TerminalTask(\"task-3\")"},
      {E::InvalidTransition{"t", TaskState::WaitingForInput, TaskState::SucceededWithWarnings},
       E::Kind::InvalidTransition,
       "task t cannot transition from waiting_for_input to succeeded_with_warnings",
       "InvalidTransition { task_id: \"t\", from: WaitingForInput, to: SucceededWithWarnings }"},
      {E::IdempotencyConflict{"library.removeFiles", "key-1"}, E::Kind::IdempotencyConflict,
       "idempotency key key-1 was reused for a different library.removeFiles request",
       "IdempotencyConflict { command_kind: \"library.removeFiles\", idempotency_key: \"key-1\" }"},
      {E::LeaseHeld{"sha256:ab", "inst", 7, true}, E::Kind::LeaseHeld,
       "project sha256:ab is held by inst at generation 7 (recovery required: true)",
       "LeaseHeld { project_identity: \"sha256:ab\", owner_instance_id: \"inst\", generation: 7, "
       "recovery_required: true }"},
      {E::LeaseFenceMismatch{"p", 2}, E::Kind::LeaseFenceMismatch,
       "project p no longer has lease generation 2",
       "LeaseFenceMismatch { project_identity: \"p\", expected_generation: 2 }"},
      {E::LeaseInspectionRequired{"p"}, E::Kind::LeaseInspectionRequired,
       "project p requires inspection before lease release or takeover",
       "LeaseInspectionRequired(\"p\")"},
      {E::CorruptValue{"task state", "bogus \"x\""}, E::Kind::CorruptValue,
       "invalid persisted task state: bogus \"x\"",
       "CorruptValue { field: \"task state\", value: \"bogus \\\"x\\\"\" }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(TaskStoreError, CounterConversionsNeverClampOrWrap) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(*revision_to_sql_integer(0), 0);
  EXPECT_EQ(*revision_to_sql_integer(static_cast<std::uint64_t>(kMax)), kMax);
  // The cast comes before the addition because adding 1 to the signed maximum would overflow. The
  // sum 9223372036854775808 is one more than SQLite can hold, and it must appear in full in the
  // error instead of being clamped or turning negative.
  auto too_large = revision_to_sql_integer(static_cast<std::uint64_t>(kMax) + 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().to_string(), "invalid persisted revision: 9223372036854775808");

  EXPECT_EQ(*sql_integer_to_counter(0, "task revision"), 0u);
  EXPECT_EQ(*sql_integer_to_counter(kMax, "task revision"), static_cast<std::uint64_t>(kMax));
  // The second argument becomes the field name in the error, so a caller's choice of words there
  // reaches the message.
  auto negative = sql_integer_to_counter(-5, "lease generation");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().debug_string(),
            "CorruptValue { field: \"lease generation\", value: \"-5\" }");
  // The lowest signed value has no positive counterpart in 64 bits, so printing it by negating it
  // first would overflow.
  auto lowest = sql_integer_to_counter(std::numeric_limits<std::int64_t>::min(), "event revision");
  ASSERT_FALSE(lowest);
  EXPECT_EQ(lowest.error().to_string(), "invalid persisted event revision: -9223372036854775808");
}

}  // namespace
}  // namespace kiv::orchestrator
