// The host's task bookkeeping as the route families that keep tasks of
// their own see it: the task store, the list of task events reported
// outside the frame loop, the clock that stamps changes and the tasks left
// unfinished by an earlier process. A view over the host's own members,
// valid for one request.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

namespace kiv::orchestrator {
class TaskStore;
class Clock;
}  // namespace kiv::orchestrator

namespace kiv::provider_host {

class RuntimeEvents;
struct HostState;

struct HostTasks {
  const std::shared_ptr<orchestrator::TaskStore>& store;
  const std::shared_ptr<RuntimeEvents>& events;
  const std::shared_ptr<orchestrator::Clock>& clock;
  const std::unordered_set<std::string>& unfinished_at_start;
};

// The view over `state`'s task bookkeeping.
HostTasks host_tasks(HostState& state);

}  // namespace kiv::provider_host
