/*
 * Decides when task events and answers may be written, from a gate per task and live line. The
 * gates are stored twice under one mutex: `holds` by line, for lowering and dropping, and
 * `by_task` by task, for the lookups in `blockers` and `release`. Whatever changes one map must
 * change the other before the lock ends. Events kept back wait in `kept_`, outside the mutex,
 * until a later `release` finds their gate gone.
 */
#include "provider-host/host/event_holds.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/checked_lock.hpp"
#include "provider-host/host/task_events.hpp"

namespace kiv::provider_host {

namespace {

constexpr const char* kPoisoned = "event holds poisoned";

// An absent member, a non-number, a fraction, zero and a negative number all give 0, which the
// callers read as "no revision". A positive number stored as signed counts like an unsigned one.
std::uint64_t revision_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// The id and its revision must sit in the same object, but the search goes on below it.
// {"taskId":"a","revision":3,"tasks":[{"taskId":"a","revision":5}]} claims "a" at 5.
void collect_claims(const json::Value& value, TaskClaims& claims) {
  if (value.is_array()) {
    for (const json::Value& item : value) {
      if (item.is_structured()) collect_claims(item, claims);
    }
    return;
  }
  if (!value.is_object()) return;
  const auto task = value.find("taskId");
  if (task != value.end() && task->is_string()) {
    const std::uint64_t revision =
        std::max(revision_member(value, "revision"), revision_member(value, "acceptedRevision"));
    auto [it, added] = claims.try_emplace(task->get<std::string>(), revision);
    if (!added) it->second = std::max(it->second, revision);
  }
  for (const auto& member : value) {
    if (member.is_structured()) collect_claims(member, claims);
  }
}

}  // namespace

QueuedEvent queued_event_of(const orchestrator::TaskEvent& event) {
  QueuedEvent out;
  out.task_id = event.task_id;
  out.revision = event.revision;
  out.frame_id = task_event_id(event);
  out.payload = build_task_event_payload(out.frame_id, event);
  out.completion = event.kind == orchestrator::TaskEventKind::Completed;
  return out;
}

TaskClaims task_claims_of(const json::Value& answer) {
  TaskClaims claims;
  collect_claims(answer, claims);
  return claims;
}

void EventHolds::Hold::mention(std::string_view task_id, std::uint64_t revision) {
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  const auto hold = shared_->holds.find(line_);
  if (hold == shared_->holds.end()) return;  // dropped
  // The first mention sets the gate and later ones can lower it: 7, then 5, then 9 leaves 5.
  auto [gate, added] = hold->second.try_emplace(std::string(task_id), revision);
  if (!added) {
    if (revision >= gate->second) return;
    gate->second = revision;
  }
  shared_->by_task[gate->first][line_] = gate->second;
}

std::shared_ptr<EventHolds::Hold> EventHolds::open(std::uint64_t line, bool on_loop) {
  {
    common::CheckedLock lock(shared_->mutex, kPoisoned);
    // The line is registered before its hold is handed out, since a mention for an unregistered
    // line is ignored as dropped.
    shared_->holds.try_emplace(line);
  }
  return std::make_shared<Hold>(shared_, line, on_loop);
}

void EventHolds::ready(const Hold& hold, const TaskClaims& claims) {
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  const auto found = shared_->holds.find(hold.line());
  if (found == shared_->holds.end()) return;
  for (auto& [task, gate] : found->second) {
    const auto claim = claims.find(task);
    // A claim of 0 carries no revision to compare, so the gate stays. With a gate of 7, a claim of
    // 5 lowers it to 5 and a claim of 9 changes nothing.
    if (claim == claims.end() || claim->second == 0 || claim->second >= gate) continue;
    gate = claim->second;
    shared_->by_task[task][hold.line()] = gate;
  }
}

void EventHolds::drop(const Hold& hold) {
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  const auto found = shared_->holds.find(hold.line());
  if (found == shared_->holds.end()) return;
  // The hold's own task list tells which `by_task` entries to clear, so it is erased last. Emptied
  // tasks go too, which lets `release` take its short way out. A second drop finds no line and
  // does nothing.
  for (const auto& [task, gate] : found->second) {
    (void)gate;
    const auto lines = shared_->by_task.find(task);
    if (lines == shared_->by_task.end()) continue;
    lines->second.erase(hold.line());
    if (lines->second.empty()) shared_->by_task.erase(lines);
  }
  shared_->holds.erase(found);
}

std::vector<std::uint64_t> EventHolds::blockers(std::uint64_t line, const TaskClaims& claims) const {
  std::vector<std::uint64_t> out;
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  for (const auto& [task, revision] : claims) {
    if (revision == 0) continue;
    const auto lines = shared_->by_task.find(task);
    if (lines == shared_->by_task.end()) continue;
    for (const auto& [other, gate] : lines->second) {
      // A line does not wait for itself. A gate of 5 blocks an answer at 6 but not one at 5, which
      // shows the same state.
      if (other != line && gate < revision && std::find(out.begin(), out.end(), other) == out.end()) {
        out.push_back(other);
      }
    }
  }
  return out;
}

std::vector<QueuedEvent> EventHolds::release(std::vector<QueuedEvent> fresh) {
  if (kept_.empty() && fresh.empty()) return {};
  // `kept_` is emptied here because the last loop fills it again. The older events go first, so
  // they keep their place before the fresh ones.
  std::vector<QueuedEvent> pending = std::exchange(kept_, {});
  if (pending.empty()) {
    pending = std::move(fresh);
  } else {
    pending.insert(pending.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  }
  // Each task's events into revision order, in the places its events hold:
  // producers on different threads may queue one task's events out of turn.
  std::unordered_map<std::string, std::vector<std::size_t>> places;
  for (std::size_t i = 0; i < pending.size(); ++i) places[pending[i].task_id].push_back(i);
  for (auto& [task, at] : places) {
    (void)task;
    if (at.size() < 2) continue;
    const bool sorted = std::is_sorted(at.begin(), at.end(), [&](std::size_t a, std::size_t b) {
      return pending[a].revision < pending[b].revision;
    });
    if (sorted) continue;
    std::vector<QueuedEvent> events;
    events.reserve(at.size());
    // For A3, B1, A2 the places of A are 0 and 2, and the result is A2, B1, A3: B does not move.
    for (std::size_t i : at) events.push_back(std::move(pending[i]));
    std::stable_sort(events.begin(), events.end(),
                     [](const QueuedEvent& a, const QueuedEvent& b) { return a.revision < b.revision; });
    for (std::size_t k = 0; k < at.size(); ++k) pending[at[k]] = std::move(events[k]);
  }
  places.clear();
  // Looked at after the events were taken: a hold that heard of a task
  // before an event of it was queued is seen here.
  common::CheckedLock lock(shared_->mutex, kPoisoned);
  if (shared_->by_task.empty()) return pending;
  std::vector<QueuedEvent> ready;
  ready.reserve(pending.size());
  for (auto& event : pending) {
    std::uint64_t gate = std::numeric_limits<std::uint64_t>::max();
    if (const auto lines = shared_->by_task.find(event.task_id); lines != shared_->by_task.end()) {
      for (const auto& [line, held] : lines->second) {
        (void)line;
        gate = std::min(gate, held);
      }
    }
    // The lowest gate of the task's holds decides. As its events are sorted by now, a gate of 4
    // over 3, 4, 5 releases 3 and keeps 4 and 5, so no later revision overtakes a kept one.
    if (event.revision < gate) {
      ready.push_back(std::move(event));
    } else {
      kept_.push_back(std::move(event));
    }
  }
  return ready;
}

}  // namespace kiv::provider_host
