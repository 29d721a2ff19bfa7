/*
 * Puts production work on one shared task lane and remembers the run id and method of each
 * submitted command, matched to the lane's tasks by task id. One mutex guards those entries along
 * with submissions and capacity changes, another guards the set of admitted run ids, and no method
 * here takes one while holding the other. A run counts as occupied when it is in that set or has
 * an entry for a task on the lane. An admission object removes its run id from the set when
 * released.
 */
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/checked_lock.hpp"
#include "orchestrator/yox_production/lines/line_capacity.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::provider_host {

bool is_exclusive_unity_work_method(std::string_view method) {
  return std::ranges::find(kExclusiveUnityWorkMethods, method) != std::end(kExclusiveUnityWorkMethods);
}

// A second call does nothing, because the first one empties state_. The reset comes last, as it
// may drop the last reference to the state that the line before still uses.
void UnityWorkAdmission::release() {
  if (!state_) return;
  state_->release_admission(run_id_);
  state_.reset();
}

UnityWorkLaneState::UnityWorkLaneState(std::shared_ptr<const orchestrator::ProductionService> service,
                                       orchestrator::TaskRuntimePtr runtime, orchestrator::TaskLanePtr lane)
    : service_(std::move(service)), runtime_(std::move(runtime)), lane_(std::move(lane)) {
  // Tests the members, not the parameters, which have been moved from by now.
  if (!service_ || !runtime_ || !lane_) fatal("the Unity work lane needs its service, runtime and lane");
}

Result<void, orchestrator::AppErrorV1> UnityWorkLaneState::set_unity_work_capacity(unsigned capacity) {
  common::CheckedLock lock(entries_mutex_, "lane entries poisoned");
  // The idle test comes first: a change while work runs is busy whatever
  // the value, and no submission can slip in before the change.
  if (!orchestrator::is_lane_idle(*lane_)) {
    return Err(orchestrator::new_yox_production_error("busy", "Change capacity when no Unity work runs or waits."));
  }
  // Saved before it is applied: a failed save returns with the lane's capacity untouched.
  KIV_TRY_VOID(orchestrator::save_production_capacity_setting(*service_, capacity));
  return orchestrator::set_task_lane_capacity(*lane_, capacity);
}

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> UnityWorkLaneState::submit_unity_lane_command(
    orchestrator::TaskCommand command, std::string run_id, std::string method) {
  // Held from acceptance to push_back, so a status reader cannot find the new task on the lane
  // while its entry is still missing.
  common::CheckedLock lock(entries_mutex_, "lane entries poisoned");
  const bool exclusive = is_exclusive_unity_work_method(method);
  KIV_TRY(orchestrator::CommandAcceptedV1 accepted,
          orchestrator::accept_laned_task_command(runtime_, std::move(command),
                                                  orchestrator::LaneAssignment{lane_, run_id, exclusive}));
  const orchestrator::LaneSnapshot snapshot = orchestrator::snapshot_lane_entries(*lane_);
  auto on_lane = [&](const orchestrator::LaneEntry& entry) {
    auto same = [&](const orchestrator::TaskLaneEntry& lane_entry) { return lane_entry.task_id == entry.task_id; };
    return std::ranges::any_of(snapshot.running, same) || std::ranges::any_of(snapshot.queued, same);
  };
  // Entries of tasks that have left the lane are dropped here, at the next submission. With A
  // finished and B running, submitting C erases A and leaves B and C. The new entry is added after
  // the pruning, so it stays even if its task has already ended.
  std::erase_if(entries_, [&](const orchestrator::LaneEntry& entry) { return !on_lane(entry); });
  entries_.push_back(orchestrator::LaneEntry{accepted.task_id, std::move(run_id), std::move(method)});
  return accepted;
}

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> UnityWorkLaneState::accept_unity_lane_task(
    UnityLaneSubmission submission, std::string_view command_kind, std::string_view idempotency_key,
    std::string_view request_fingerprint) {
  orchestrator::TaskCommand command;
  command.correlation_id = std::move(submission.correlation_id);
  command.body = std::move(submission.body);
  common::CheckedLock lock(entries_mutex_, "lane entries poisoned");
  // The task is exclusive and names no run. No entry is recorded for it, so unity_lane_status
  // leaves it out although it takes its place on the lane.
  return orchestrator::accept_idempotent_laned_task_command(
      runtime_, std::move(command), orchestrator::LaneAssignment{lane_, std::nullopt, true}, command_kind,
      idempotency_key, request_fingerprint);
}

UnityWorkAdmission UnityWorkLaneState::admit_unity_work_run(std::string run_id) {
  {
    common::CheckedLock lock(admission_mutex_, "admission set poisoned");
    admission_.insert(run_id);
  }
  // shared_from_this needs the state to be owned by a shared_ptr, as create_unity_work_lane_state
  // arranges. The id was copied into the set above, so it can be moved here.
  return UnityWorkAdmission(std::move(run_id), shared_from_this());
}

void UnityWorkLaneState::release_admission(const std::string& run_id) noexcept {
  // A release never fails: on an unexpected failure the set is left as it is.
  try {
    // Locking can throw std::system_error, which would end the process if it left this noexcept
    // function.
    std::lock_guard lock(admission_mutex_);
    admission_.erase(run_id);
  } catch (const std::exception&) {
  }
}

bool UnityWorkLaneState::is_run_in_admission_set(std::string_view run_id) {
  {
    // The set is asked before the lane: a run that is submitted first and released afterwards is
    // then found in one of the two. The inner scope frees this mutex before unity_lane_status
    // takes the other.
    common::CheckedLock lock(admission_mutex_, "admission set poisoned");
    if (admission_.contains(run_id)) return true;
  }
  const UnityLaneStatus status = unity_lane_status();
  auto same = [&](const orchestrator::LaneEntry& entry) { return entry.run_id == run_id; };
  return std::ranges::any_of(status.running, same) || std::ranges::any_of(status.queued, same);
}

UnityLaneStatus UnityWorkLaneState::unity_lane_status() {
  common::CheckedLock lock(entries_mutex_, "lane entries poisoned");
  return status_locked();
}

// The caller must hold entries_mutex_; this function does not lock it.
UnityLaneStatus UnityWorkLaneState::status_locked() {
  const orchestrator::LaneSnapshot snapshot = orchestrator::snapshot_lane_entries(*lane_);
  auto entries_of = [&](const std::vector<orchestrator::TaskLaneEntry>& tasks) {
    std::vector<orchestrator::LaneEntry> out;
    for (const auto& task : tasks) {
      auto it = std::ranges::find_if(entries_, [&](const auto& entry) { return entry.task_id == task.task_id; });
      // A lane task without an entry is left out, and the others keep the lane's order.
      if (it != entries_.end()) out.push_back(*it);
    }
    return out;
  };
  return UnityLaneStatus{entries_of(snapshot.running), entries_of(snapshot.queued), snapshot.capacity};
}

std::shared_ptr<UnityWorkLaneState> create_unity_work_lane_state(
    std::shared_ptr<const orchestrator::ProductionService> service, orchestrator::TaskRuntimePtr runtime) {
  // Reads through `service` before the constructor's null test can run, so the caller must pass a
  // real one.
  const unsigned capacity = orchestrator::read_production_capacity_setting(*service);
  auto lane = orchestrator::create_task_lane_with_capacity(capacity);
  // A stored capacity that the lane refuses ends the process; no other value is tried.
  if (!lane) fatal("validated stored capacity");
  return std::make_shared<UnityWorkLaneState>(std::move(service), std::move(runtime), std::move(lane).value());
}

}  // namespace kiv::provider_host
