// Keeps the frames that name a task in the order a front end may read them:
// per task, no frame (an event or an answer, at any depth) below a revision
// already written, a command's answer before the events of the task it
// creates, and the events of a task in revision order.
//
// The frame loop opens a hold for every line it dispatches, on the loop or
// on a worker; the answer is built inside a task-mention scope whose sink is
// the hold (orchestrator/sqlite_task_store/task_mentions.hpp), so the hold
// hears of each task the answer creates, changes or reads, at the revision
// read, from that moment on: its "gate" for the task is the lowest revision
// it heard. While the hold lives, an event of such a task at its gate or
// above is kept back, and the ready answer of another line that names the
// task at a revision above the gate waits for it: the answer that read the
// older state goes first. Once its answer is ready the loop tells the hold
// the revisions the answer names (`ready`), which may only lower its gates;
// once it is written the loop drops it (`drop`), and a closing drops every
// hold of the answers it gives. A hold dropped hears nothing more, whatever
// its worker still does. (A task the answer does not name by its id, such as
// a browser download's, stays held: its events follow the answer.)
//
// Events from every producer (the runtimes, the library's jobs, the loop's
// own answers that carry one) go through `release`, which hands out those no
// hold keeps, each task's in revision order, in the order they came.
//
// Threads: holds hear on their workers' threads (under a store or runtime
// lock: the one lock here, "event holds", is taken last); everything else
// runs on the frame loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::provider_host {

// One task event frame waiting to be written: its task and revision, its
// frame id ("sqlite-{taskId}-{revision}") and payload, and whether it tells
// the task's completion.
struct QueuedEvent {
  std::string task_id;
  std::uint64_t revision = 0;
  std::string frame_id;
  json::Value payload;
  bool completion = false;
};

// The event frame of a task event.
QueuedEvent queued_event_of(const orchestrator::TaskEvent& event);

// The tasks an answer names ("taskId" beside "revision" or
// "acceptedRevision", at any depth of its value), each with the highest
// revision it names it at (0: named without one).
using TaskClaims = std::unordered_map<std::string, std::uint64_t>;
TaskClaims task_claims_of(const json::Value& answer);

class EventHolds {
  struct Shared {
    std::mutex mutex;  // "event holds"
    // Per live hold (by its line), each task's gate.
    std::unordered_map<std::uint64_t, std::unordered_map<std::string, std::uint64_t>> holds;
    // Per task, the gates of the live holds that name it, by line.
    std::unordered_map<std::string, std::map<std::uint64_t, std::uint64_t>> by_task;
  };

 public:
  class Hold final : public orchestrator::TaskMentionSink {
   public:
    Hold(std::shared_ptr<Shared> shared, std::uint64_t line, bool on_loop)
        : shared_(std::move(shared)), line_(line), on_loop_(on_loop) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void mention(std::string_view task_id, std::uint64_t revision) override;
    bool releases_on_its_thread() const override { return on_loop_; }
    std::uint64_t line() const { return line_; }

   private:
    std::shared_ptr<Shared> shared_;
    std::uint64_t line_;
    bool on_loop_;
  };

  // A new live hold for the line `line`, naming no task yet; `on_loop`: the
  // line is answered on the frame loop's thread, which releases the events.
  std::shared_ptr<Hold> open(std::uint64_t line, bool on_loop = false);

  // The hold's answer is ready and names `claims`: each of those tasks is
  // gated at most at the revision the answer names it at.
  void ready(const Hold& hold, const TaskClaims& claims);

  // The hold's answer is written (or dropped unwritten): it keeps nothing.
  void drop(const Hold& hold);

  // The lines whose live holds keep back an answer of line `line` that
  // names `claims`: those that name one of its tasks with a gate below the
  // revision the answer names it at.
  std::vector<std::uint64_t> blockers(std::uint64_t line, const TaskClaims& claims) const;

  // The events that may be written now: of those kept from earlier calls and
  // then `fresh` ones, every event whose task no live hold gates at or below
  // its revision; each task's in revision order, in the places its events
  // came in. The others are kept, in order, for a later call.
  std::vector<QueuedEvent> release(std::vector<QueuedEvent> fresh);

  // Whether events are kept for a later call.
  bool keeps_events() const { return !kept_.empty(); }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<QueuedEvent> kept_;  // the loop's thread only
};

}  // namespace kiv::provider_host
