#include "provider-host/host/event_holds.hpp"

#include <iterator>
#include <utility>

#include "common/checked_lock.hpp"

namespace kiv::provider_host {

namespace {
constexpr const char* kPoisoned = "event holds poisoned";
}

EventHolds::Hold::~Hold() {
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  for (const std::string& task : tasks_) {
    const auto it = shared_->held.find(task);
    if (it != shared_->held.end() && --it->second == 0) shared_->held.erase(it);
  }
}

void EventHolds::Hold::mention(std::string_view task_id) {
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  if (tasks_.emplace(task_id).second) ++shared_->held[std::string(task_id)];
}

std::shared_ptr<EventHolds::Hold> EventHolds::open() { return std::make_shared<Hold>(shared_); }

std::vector<orchestrator::TaskEvent> EventHolds::release(std::vector<orchestrator::TaskEvent> fresh) {
  if (kept_.empty() && fresh.empty()) return {};
  std::vector<orchestrator::TaskEvent> pending = std::exchange(kept_, {});
  if (pending.empty()) {
    pending = std::move(fresh);
  } else {
    pending.insert(pending.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  }
  // Looked at after the events were taken: a task named before an event was
  // queued is seen held here.
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  if (shared_->held.empty()) return pending;
  std::vector<orchestrator::TaskEvent> ready;
  ready.reserve(pending.size());
  for (auto& event : pending) {
    if (shared_->held.count(event.task_id) != 0) {
      kept_.push_back(std::move(event));
    } else {
      ready.push_back(std::move(event));
    }
  }
  return ready;
}

}  // namespace kiv::provider_host
