// The tasks that the answer being built on this thread names.
//
// A request answered away from the frame loop is written some time after it
// was built, while the loop goes on writing task events. So that no event of
// a task goes out before the answer that names it (a receipt before its
// task's first event; a status never older than an event already sent), the
// worker that builds such an answer opens a scope on its thread, and every
// task row this thread creates, changes or reads while it is open is told to
// the scope's sink. The telling happens under the store's connection lock
// (and, for the runtime's in-memory reads, under its tasks lock), before the
// lock is let go: any change of that task journalled after the read, and so
// any event of it queued after, is queued after the sink heard of the task.
//
// Each telling carries the task's revision as this thread saw it there: the
// revision of the row read, created or changed, or of the newest event read
// (0 where none is known, as for a command's idempotency record).
//
// Outside a scope the calls cost one thread-local read. Scopes nest: the
// innermost one hears; a scope with no sink hears nothing (work whose answer
// shows no task it reads).
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv::orchestrator {

class TaskMentionSink {
 public:
  // Called on the scope's thread, with a store or runtime lock held: it
  // must only take a lock of its own that nothing else is held under.
  virtual void mention(std::string_view task_id, std::uint64_t revision) = 0;

  // Whether the events this sink holds back go out on the thread it hears
  // on (the frame loop's own answers): then a mention made after a read
  // comes before any release of an event the read did not see, wherever the
  // read was made, and such a read need not take the store's writing
  // connection.
  virtual bool releases_on_its_thread() const { return false; }

 protected:
  ~TaskMentionSink() = default;
};

// Makes `sink` hear of the tasks this thread touches until the scope ends.
class TaskMentionScope {
 public:
  explicit TaskMentionScope(TaskMentionSink* sink);
  ~TaskMentionScope();
  TaskMentionScope(const TaskMentionScope&) = delete;
  TaskMentionScope& operator=(const TaskMentionScope&) = delete;

 private:
  TaskMentionSink* previous_;
};

// Tells the scope open on this thread, if any, of `task_id` at `revision`.
void mention_task(std::string_view task_id, std::uint64_t revision);

// The sink of the scope open on this thread (null for none): for work that
// an answer hands to another thread, which opens a scope of its own on it.
TaskMentionSink* current_task_mention_sink();

}  // namespace kiv::orchestrator
