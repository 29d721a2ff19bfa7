#include "provider-host/yox_production_routes/line_view.hpp"

#include <utility>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_line_view {

bool last_step_running(const orchestrator::ProductionRun& line) {
  return !line.steps.empty() && line.steps.back().state == "running";
}

bool is_candidate(const orchestrator::ProductionRun& line) {
  return is_unity_work_phase(line.phase) || last_step_running(line);
}

// Whether live work holds the line: admitted, on the lane, or its task live
// in this process's runtime.
bool has_live_work(const orchestrator::ProductionRun& line, UnityWorkLaneState& lanes) {
  if (lanes.is_run_in_admission_set(line.run_id)) return true;
  if (line.task_id.empty()) return false;
  const auto snapshot = orchestrator::read_task_snapshot(*lanes.runtime(), line.task_id);
  // The runtime mirrors the tasks of earlier processes as needing
  // inspection; none of them can still be working on the line.
  return snapshot && !orchestrator::is_terminal(snapshot->state) && !snapshot->recovery_required;
}

}  // namespace detail_line_view

bool is_unity_work_phase(std::string_view phase) {
  return phase == "inspecting" || phase == "assembling" || phase == "preparing" || phase == "restoring";
}

orchestrator::ProductionRun annotate_line_with_live_state(orchestrator::ProductionRun line,
                                                          UnityWorkLaneState& lanes) {
  namespace d = detail_line_view;
  if (!d::is_candidate(line) || d::has_live_work(line, lanes)) return line;
  // The work may have ended (and saved the line) between the first reading
  // and the lane check: judge a fresh copy when there is one.
  if (auto fresh = orchestrator::read_production_run(lanes.service(), line.run_id)) {
    line = std::move(fresh).value();
    if (!d::is_candidate(line) || d::has_live_work(line, lanes)) return line;
  }
  if (is_unity_work_phase(line.phase)) line.phase = "inspect_required";
  if (d::last_step_running(line)) line.steps.back().state = "interrupted";
  return line;
}

json::Value production_line_view(const orchestrator::ProductionRun& line) {
  return orchestrator::production_line_snapshot(line);
}

}  // namespace kiv::provider_host
