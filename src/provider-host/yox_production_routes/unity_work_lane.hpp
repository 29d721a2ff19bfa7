// The one Unity work lane of the process, as the production routes, the
// release and share-image routes and the Unity licence check share it.
//
// Every piece of production work that needs the Unity Editor runs as a task
// on one lane of the task runtime, at most "capacity" (1 to 3, kept in the
// production "settings.json") at a time. This state records which command
// each lane task runs for which line (the lane entries), which brand-new
// lines a route is still setting up (the admission set), answers whether a
// line is busy, and changes the capacity while nothing runs or waits.
//
// Locks: "lane entries" serialises submissions, the licence check's accept,
// the capacity change and the status snapshot, and is always taken before
// the task runtime's own lane lock; "admission set" guards only the set.
// No operation holds both at once.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_lane.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"
#include "provider-host/unity_license/unity_work_lanes.hpp"

namespace kiv::orchestrator {
class ProductionService;
}

namespace kiv::provider_host {

// The commands that run alone on the lane: nothing else runs beside them.
inline constexpr std::string_view kExclusiveUnityWorkMethods[] = {
    "yox.production.open", "yox.production.upload", "yox.production.delete", "yox.production.localTest",
    "yox.production.closeEditor"};

bool is_exclusive_unity_work_method(std::string_view method);

// The running and queued lane entries (running order, queue order) and the
// lane's capacity. Lane tasks without an entry (a licence check) are left
// out.
struct UnityLaneStatus {
  std::vector<orchestrator::LaneEntry> running;
  std::vector<orchestrator::LaneEntry> queued;
  unsigned capacity = 1;
};

class UnityWorkLaneState;

// A line a route is setting up before its task is on the lane: while the
// value lives the run id is in the admission set, and it leaves the set on
// every path the value leaves scope.
class UnityWorkAdmission {
 public:
  UnityWorkAdmission(std::string run_id, std::shared_ptr<UnityWorkLaneState> state)
      : run_id_(std::move(run_id)), state_(std::move(state)) {}
  UnityWorkAdmission(UnityWorkAdmission&& other) noexcept = default;
  UnityWorkAdmission& operator=(UnityWorkAdmission&&) = delete;
  UnityWorkAdmission(const UnityWorkAdmission&) = delete;
  UnityWorkAdmission& operator=(const UnityWorkAdmission&) = delete;
  ~UnityWorkAdmission() { release(); }

  const std::string& run_id() const { return run_id_; }
  // Takes the run id out of the admission set (once).
  void release();

 private:
  std::string run_id_;
  std::shared_ptr<UnityWorkLaneState> state_;
};

class UnityWorkLaneState final : public UnityWorkLanes,
                                 public std::enable_shared_from_this<UnityWorkLaneState> {
 public:
  UnityWorkLaneState(std::shared_ptr<const orchestrator::ProductionService> service,
                     orchestrator::TaskRuntimePtr runtime, orchestrator::TaskLanePtr lane);

  const orchestrator::ProductionService& service() const { return *service_; }
  const std::shared_ptr<const orchestrator::ProductionService>& service_handle() const { return service_; }
  const orchestrator::TaskRuntimePtr& runtime() const { return runtime_; }
  const orchestrator::TaskLanePtr& lane() const { return lane_; }

  // Refuses with busy "Change capacity when no Unity work runs or waits."
  // while anything runs or waits on the lane (a licence check included),
  // whatever the value; then saves the value (its params_invalid or
  // store_failed passes unchanged, the lane keeping its capacity) and sets
  // it on the lane.
  Result<void, orchestrator::AppErrorV1> set_unity_work_capacity(unsigned capacity);

  // Accepts `command` as a lane task for the line `run_id` (exclusive for
  // the five exclusive methods) and records its lane entry. The runtime's
  // refusal passes unchanged and records nothing. Entries of tasks that
  // left the lane are dropped here.
  Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> submit_unity_lane_command(
      orchestrator::TaskCommand command, std::string run_id, std::string method);

  // The licence check: exclusive, for no line, with its idempotency record;
  // no lane entry is recorded.
  Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_unity_lane_task(
      UnityLaneSubmission submission, std::string_view command_kind, std::string_view idempotency_key,
      std::string_view request_fingerprint) override;

  // Puts `run_id` into the admission set until the returned value is
  // released.
  UnityWorkAdmission admit_unity_work_run(std::string run_id);

  // Whether the line has Unity work admitted, queued or running.
  bool is_run_in_admission_set(std::string_view run_id);

  UnityLaneStatus unity_lane_status();

 private:
  friend class UnityWorkAdmission;
  void release_admission(const std::string& run_id) noexcept;
  UnityLaneStatus status_locked();

  std::shared_ptr<const orchestrator::ProductionService> service_;
  orchestrator::TaskRuntimePtr runtime_;
  orchestrator::TaskLanePtr lane_;
  std::mutex entries_mutex_;  // "lane entries"
  std::vector<orchestrator::LaneEntry> entries_;
  std::mutex admission_mutex_;  // "admission set"
  std::set<std::string, std::less<>> admission_;
};

// The state over a new runtime lane with the stored capacity (1 when none
// is stored or the stored value is not 1 to 3).
std::shared_ptr<UnityWorkLaneState> create_unity_work_lane_state(
    std::shared_ptr<const orchestrator::ProductionService> service, orchestrator::TaskRuntimePtr runtime);

}  // namespace kiv::provider_host
