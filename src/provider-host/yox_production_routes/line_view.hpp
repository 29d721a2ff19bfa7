// The production line as the front end sees it. A stored line that shows
// Unity work in progress is first checked against the live state: when no
// work for it is admitted, queued or running in this process, the work was
// interrupted (typically by a restart) and the line is shown as needing a
// new inspection, its running step as interrupted. The stored document is
// never changed here. The view then drops the engine's internal members.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::provider_host {

class UnityWorkLaneState;

// "inspecting", "assembling", "preparing" and "restoring".
bool is_unity_work_phase(std::string_view phase);

// The line to show: the line itself, a fresh copy from the run store, or
// either completed as interrupted. A task counts as live only when this
// process's runtime runs or queues it: a task an earlier process left
// unfinished does not keep its line busy. Never fails.
orchestrator::ProductionRun annotate_line_with_live_state(orchestrator::ProductionRun line,
                                                          UnityWorkLaneState& lanes);

// The line's view object: its JSON form without "assetPaths" of its sources,
// "snapshotSources", "snapshotOptimizer", "appliedFits", "observedAt" and its
// revisions' "state", each removal moving the object's last member into the
// freed place.
json::Value production_line_view(const orchestrator::ProductionRun& line);

}  // namespace kiv::provider_host
