// Demo tasks: stored tasks with ids beginning "demo-" that no worker runs.
// The frame loop steps every live one once per received line, so the front
// end can watch a task move: queued -> preparing -> running, where it stays
// until its cancellation is requested; the next step then completes it as
// cancelled.
#pragma once

#include <vector>

#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/host/host_state.hpp"

namespace kiv::provider_host {

// Applies one step to every live demo task, in creation order, each in its
// own store transaction at the task's listed revision, stamped with the
// host's clock. Returns the events of the applied steps. Only the live demo
// rows are read. A store failure (a revision conflict included) ends the
// call; the events of steps already applied are then dropped.
orchestrator::StoreResult<std::vector<orchestrator::TaskEvent>> advance_demo_tasks(
    HostState& state);

}  // namespace kiv::provider_host
