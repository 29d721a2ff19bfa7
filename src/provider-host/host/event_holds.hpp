// Holds back the task events of the tasks that an answer still to be written
// names, so that the front end reads every answer before the events that
// follow it: a receipt before its task's first event, a status never older
// than an event of its task already written.
//
// The frame loop opens a hold for every request it hands to a worker; the
// worker builds the answer inside a task-mention scope whose sink is the hold
// (orchestrator/sqlite_task_store/task_mentions.hpp), so every task the
// answer creates or reads is held from that moment. The hold ends when it is
// dropped: the loop drops it once it has written the answer (or the answer is
// dropped unwritten, e.g. after a closing). The loop's event writer passes
// each turn's events through `release`, which keeps the events of held tasks
// (in their order) and hands them out on a later turn, once no hold names
// their task. Events of tasks no hold names pass at once.
//
// Threads: holds are opened and events released on the frame loop's thread;
// a hold hears of tasks on its worker's thread and may be dropped on any
// thread. One lock ("event holds"), taken alone.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::provider_host {

class EventHolds {
  struct Shared {
    std::mutex mutex;  // "event holds"
    // How many live holds name each task.
    std::unordered_map<std::string, std::size_t> held;
  };

 public:
  class Hold final : public orchestrator::TaskMentionSink {
   public:
    explicit Hold(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void mention(std::string_view task_id) override;

   private:
    std::shared_ptr<Shared> shared_;
    std::unordered_set<std::string> tasks_;  // guarded by the shared mutex
  };

  // A new hold, naming no task yet.
  std::shared_ptr<Hold> open();

  // The events that may be written now, in order: first those kept from
  // earlier turns whose tasks are no longer held, then `fresh` ones of tasks
  // no hold names. The others are kept, in order, for a later call.
  std::vector<orchestrator::TaskEvent> release(std::vector<orchestrator::TaskEvent> fresh);

  // Whether events are kept for a later call.
  bool keeps_events() const { return !kept_.empty(); }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<orchestrator::TaskEvent> kept_;  // the loop's thread only
};

}  // namespace kiv::provider_host
