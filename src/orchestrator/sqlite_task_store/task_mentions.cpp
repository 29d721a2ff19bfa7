#include "orchestrator/sqlite_task_store/task_mentions.hpp"

namespace kiv::orchestrator {

namespace {

// A plain pointer: a thread_local with a destructor is not safe under
// mingw-w64's emulated TLS.
thread_local TaskMentionSink* current_sink = nullptr;

}  // namespace

TaskMentionScope::TaskMentionScope(TaskMentionSink* sink) : previous_(current_sink) { current_sink = sink; }

TaskMentionScope::~TaskMentionScope() { current_sink = previous_; }

void mention_task(std::string_view task_id, std::uint64_t revision) {
  if (current_sink != nullptr) current_sink->mention(task_id, revision);
}

TaskMentionSink* current_task_mention_sink() { return current_sink; }

}  // namespace kiv::orchestrator
