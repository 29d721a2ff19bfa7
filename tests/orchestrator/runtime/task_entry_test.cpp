/*
 * Builds stored task heads by hand, turns them into the runtime's in-memory map and checks which
 * fields carry over and which unfinished tasks are flagged for inspection.
 */
#include "orchestrator/runtime/task_entry.hpp"

#include <gtest/gtest.h>

namespace kiv::orchestrator {
namespace task_entry_test {

// The correlation id is derived from the revision, so "corr-9" in the map proves that the row with
// revision 9 won over "corr-4".
StoredTaskHead stored(std::string id, TaskState state, std::uint64_t revision, bool cancel) {
  StoredTaskHead task;
  task.task_id = std::move(id);
  task.correlation_id = "corr-" + std::to_string(revision);
  task.state = state;
  task.revision = revision;
  task.cancel_requested = cancel;
  return task;
}

TEST(TaskMap, RebuiltFromStoredTasks) {
  TaskMap map = build_task_map_from_stored_tasks({
      stored("a", TaskState::Paused, 4, true),
      stored("b", TaskState::SucceededWithWarnings, 7, false),
      stored("a", TaskState::Failed, 9, false),  // a later row replaces the entry
  });
  ASSERT_EQ(map.size(), 2u);
  const TaskEntry& a = map.at("a");
  EXPECT_EQ(a.correlation_id, "corr-9");
  EXPECT_EQ(a.revision, 9u);
  EXPECT_EQ(a.state, TaskState::Failed);
  EXPECT_FALSE(a.inspection_required);
  EXPECT_FALSE(a.cancel_requested.load());
  const TaskEntry& b = map.at("b");
  EXPECT_FALSE(b.inspection_required);
  // Warnings are not restored from the state: the flag stays false even for a
  // SucceededWithWarnings row.
  EXPECT_FALSE(b.journal_failed || b.timed_out.load() || b.has_warnings.load());

  TaskMap paused = build_task_map_from_stored_tasks({stored("p", TaskState::Paused, 2, true)});
  // Paused is unfinished, so unlike the final states above it needs inspection.
  EXPECT_TRUE(paused.at("p").inspection_required);
  EXPECT_TRUE(paused.at("p").cancel_requested.load());
}

}  // namespace
}  // namespace kiv::orchestrator
