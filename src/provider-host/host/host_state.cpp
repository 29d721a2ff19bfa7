/*
 * Queues task events and download intents for the frame loop, and carries a stop request from
 * outside to an attached wake-up. Producers append under a short lock, and the runtime list is
 * emptied by one swap. The stop flag and its wake-up share a lock, so a request is delivered
 * whether it comes before or after the attach.
 */
#include "provider-host/host/host_state.hpp"

#include <utility>

#include "common/checked_lock.hpp"

namespace kiv::provider_host {

void RuntimeEvents::push(orchestrator::TaskEvent event) {
  common::CheckedLock lock(mutex_, "runtime events poisoned");
  events_.push_back(std::move(event));
}

std::vector<orchestrator::TaskEvent> RuntimeEvents::take() {
  std::vector<orchestrator::TaskEvent> taken;
  common::CheckedLock lock(mutex_, "runtime events poisoned");
  taken.swap(events_);
  return taken;
}

void enqueue_runtime_event(RuntimeEvents& events, std::optional<orchestrator::TaskEvent> event) {
  if (event) events.push(std::move(*event));
}

void StopNotice::request() {
  common::CheckedLock lock(mutex_, "stop notice poisoned");
  if (requested_) return;
  requested_ = true;
  // The wake-up runs with `mutex_` held, so it must not call back into this notice. In return,
  // once detach() has returned, the old wake-up is neither running nor able to start.
  if (wake_) wake_();
}

bool StopNotice::requested() const {
  common::CheckedLock lock(mutex_, "stop notice poisoned");
  return requested_;
}

void StopNotice::attach(std::function<void()> wake) {
  common::CheckedLock lock(mutex_, "stop notice poisoned");
  wake_ = std::move(wake);
  if (requested_ && wake_) wake_();
}

void StopNotice::detach() {
  common::CheckedLock lock(mutex_, "stop notice poisoned");
  wake_ = nullptr;
}

HostTasks host_tasks(HostState& state) {
  return HostTasks{state.task_store, state.runtime_events, state.clock, state.unfinished_at_start};
}

std::vector<orchestrator::TaskEvent> take_runtime_events(HostState& state) {
  return state.runtime_events->take();
}

std::uint64_t enqueue_download_intent_event(DownloadIntentService& service,
                                            std::string_view download_id,
                                            std::string_view intent) {
  std::uint64_t sequence = 0;
  {
    common::CheckedLock lock(service.sequences_mutex, "download intents poisoned");
    sequence = ++service.intent_sequences[std::string(download_id)];
  }
  json::Value event = json::Value::object();
  event["kind"] = "download.intent";
  event["downloadId"] = std::string(download_id);
  event["intent"] = std::string(intent);
  event["intentSeq"] = sequence;
  {
    // The sequence lock is already released, so two threads may append intents 2 and 1 of one
    // download in that order; "intentSeq" gives their true order, not the position in the list.
    common::CheckedLock lock(service.pending_mutex, "pending intents poisoned");
    service.pending_intents.push_back(std::move(event));
  }
  return sequence;
}

}  // namespace kiv::provider_host
