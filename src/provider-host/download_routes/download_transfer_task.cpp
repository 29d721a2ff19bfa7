#include "provider-host/download_routes/download_transfer_task.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/host/host_state.hpp"

namespace kiv::provider_host {

namespace detail_download_transfer_task {

using orchestrator::StoredTask;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;
using orchestrator::TaskUpdate;
using zov_store::DownloadEventKind;
using zov_store::DownloadEventV01;

using TaskRead = Result<std::optional<StoredTask>, TaskStoreError>;

json::Value optional_count(const std::optional<std::uint64_t>& count) {
  return count ? json::Value(*count) : json::Value();
}

// {"receivedBytes","expectedBytes"}: the event's values, null when absent.
json::Value state_change_payload(const DownloadEventV01& event) {
  json::Value payload = json::Value::object();
  payload["receivedBytes"] = optional_count(event.received_bytes);
  payload["expectedBytes"] = optional_count(event.expected_bytes);
  return payload;
}

json::Value progress_payload(const DownloadEventV01& event) {
  const bool has_total = event.expected_bytes && *event.expected_bytes != 0;
  json::Value params = json::Value::object();
  params["operation"] = "download.transfer";
  params["downloadId"] = event.download_id;
  params["attempt"] = event.attempt;
  if (event.received_bytes) params["receivedBytes"] = *event.received_bytes;
  if (has_total) params["expectedBytes"] = *event.expected_bytes;
  if (event.suggested_file_name) params["fileName"] = *event.suggested_file_name;
  json::Value payload = json::Value::object();
  payload["completed"] = event.received_bytes.value_or(0);
  payload["messageKey"] = "tasks.download.transfer";
  payload["params"] = std::move(params);
  if (has_total) payload["total"] = *event.expected_bytes;
  return payload;
}

orchestrator::AppErrorV1 transfer_failure_error(const DownloadEventV01& event) {
  const bool policy = event.failure_kind == zov_store::DownloadFailureKind::Policy;
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error_with_correlation("kiv.download.failed", orchestrator::ErrorCategory::ExternalFailure,
                                                   "errors.download.failed", event.download_id),
      "failureKind", policy ? "policy" : "unknown");
}

Result<void, TaskStoreError> update_and_queue(const HostTasks& tasks, const StoredTask& task, std::string_view at,
                                              const TaskUpdate& update) {
  auto event = orchestrator::update_stored_task_state(*tasks.store, task.task_id, task.revision, at, update);
  if (!event) return Err(std::move(event).error());
  enqueue_runtime_event(*tasks.events, std::move(*event));
  return ok;
}

Result<void, TaskStoreError> create_if_missing(const HostTasks& tasks, const std::string& task_id,
                                               const DownloadEventV01& event) {
  TaskRead task = orchestrator::read_stored_task(*tasks.store, task_id);
  if (!task) return Err(std::move(task).error());
  if (*task) return ok;
  auto created = orchestrator::create_stored_task(*tasks.store,
                                                  orchestrator::TaskStamp{task_id, event.download_id, event.occurred_at});
  if (!created) return Err(std::move(created).error());
  enqueue_runtime_event(*tasks.events, std::move(created->event));
  return ok;
}

// queued -> preparing, then preparing -> running; a step whose source
// state the task is not in is skipped.
Result<void, TaskStoreError> walk_to_running(const HostTasks& tasks, const std::string& task_id,
                                             const DownloadEventV01& event) {
  constexpr std::pair<TaskState, TaskState> kSteps[] = {{TaskState::Queued, TaskState::Preparing},
                                                        {TaskState::Preparing, TaskState::Running}};
  for (const auto& [from, to] : kSteps) {
    TaskRead task = orchestrator::read_stored_task(*tasks.store, task_id);
    if (!task) return Err(std::move(task).error());
    if (!*task || (*task)->state != from) continue;
    KIV_TRY_VOID(update_and_queue(tasks, **task, event.occurred_at,
                                  TaskUpdate{TaskUpdate::StateChange{state_change_payload(event), to}}));
  }
  return ok;
}

// Records progress on a running task unless its latest event is already a
// progress event with the same payload. Only that one latest event is read,
// so the cost does not grow with the length of the download's history.
Result<void, TaskStoreError> progress_step(const HostTasks& tasks, const std::string& task_id,
                                           const DownloadEventV01& event) {
  TaskRead task = orchestrator::read_stored_task(*tasks.store, task_id);
  if (!task) return Err(std::move(task).error());
  if (!*task || (*task)->state != TaskState::Running) return ok;
  json::Value payload = progress_payload(event);
  auto latest = orchestrator::find_newest_task_event(*tasks.store, task_id,
                                                     [](const orchestrator::TaskEvent&) { return true; });
  if (!latest) return Err(std::move(latest).error());
  if (*latest && (*latest)->kind == orchestrator::TaskEventKind::Progress && (*latest)->payload == payload) return ok;
  return update_and_queue(tasks, **task, event.occurred_at, TaskUpdate{TaskUpdate::Progress{std::move(payload)}});
}

}  // namespace detail_download_transfer_task

std::string download_transfer_task_id(std::string_view download_id, std::uint32_t attempt) {
  return "dl-" + std::string(download_id) + "-a" + std::to_string(attempt);
}

Result<void, orchestrator::TaskStoreError> update_stored_task_and_emit_event(
    const HostTasks& tasks, std::string_view task_id, std::string_view at, orchestrator::TaskState state,
    std::optional<orchestrator::AppErrorV1> error) {
  using namespace detail_download_transfer_task;
  TaskRead task = orchestrator::read_stored_task(*tasks.store, task_id);
  if (!task) return Err(std::move(task).error());
  if (!*task || orchestrator::is_terminal((*task)->state)) return ok;
  TaskUpdate::Complete complete;
  complete.state = state;
  complete.error = std::move(error);
  return update_and_queue(tasks, **task, at, TaskUpdate{std::move(complete)});
}

Result<void, orchestrator::TaskStoreError> apply_download_event_to_task(const HostTasks& tasks,
                                                                        const zov_store::DownloadEventV01& event) {
  using namespace detail_download_transfer_task;
  const std::string task_id = download_transfer_task_id(event.download_id, event.attempt);
  switch (event.kind) {
    case DownloadEventKind::Interrupted:
      return ok;
    case DownloadEventKind::Progress:
      return progress_step(tasks, task_id, event);
    case DownloadEventKind::Started:
      KIV_TRY_VOID(create_if_missing(tasks, task_id, event));
      KIV_TRY_VOID(walk_to_running(tasks, task_id, event));
      return progress_step(tasks, task_id, event);
    case DownloadEventKind::Completed:
      KIV_TRY_VOID(create_if_missing(tasks, task_id, event));
      KIV_TRY_VOID(walk_to_running(tasks, task_id, event));
      KIV_TRY_VOID(progress_step(tasks, task_id, event));
      return update_stored_task_and_emit_event(tasks, task_id, event.occurred_at, TaskState::Succeeded, std::nullopt);
    case DownloadEventKind::Failed:
      KIV_TRY_VOID(create_if_missing(tasks, task_id, event));
      KIV_TRY_VOID(walk_to_running(tasks, task_id, event));
      return update_stored_task_and_emit_event(tasks, task_id, event.occurred_at, TaskState::Failed,
                                               transfer_failure_error(event));
    case DownloadEventKind::Cancelled:
      KIV_TRY_VOID(create_if_missing(tasks, task_id, event));
      return update_stored_task_and_emit_event(tasks, task_id, event.occurred_at, TaskState::Cancelled, std::nullopt);
  }
  return ok;
}

}  // namespace kiv::provider_host
