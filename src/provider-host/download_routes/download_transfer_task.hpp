// The download transfer task: each attempt of a browser download shown to
// the front end as a task "dl-<download id>-a<attempt>" with the download id
// as its correlation id. It has no worker: every change is made here when a
// download event is recorded or replayed, through the task store with the
// revision just read, stamped with the event's "occurredAt", and every
// committed change queues its task event on the host's runtime-event list
// at once, so a later failure never withdraws an earlier event.
//
// Terminal tasks never change again and every step looks at the stored
// state first, so replaying a history changes nothing that is already done.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/task_store_error.hpp"
#include "zov-store/download_history.hpp"

namespace kiv::provider_host {

struct HostTasks;

// "dl-" + download id + "-a" + attempt.
std::string download_transfer_task_id(std::string_view download_id, std::uint32_t attempt);

// Mirrors one event on its attempt's task: interrupted changes nothing;
// progress records progress on a running task; started creates the task and
// walks it to running; completed and failed create, walk and complete it;
// cancelled creates and cancels it.
Result<void, orchestrator::TaskStoreError> apply_download_event_to_task(const HostTasks& tasks,
                                                                        const zov_store::DownloadEventV01& event);

// Completes the task in `state` with `error` when it exists and is not
// terminal; otherwise changes nothing and answers ok.
Result<void, orchestrator::TaskStoreError> update_stored_task_and_emit_event(
    const HostTasks& tasks, std::string_view task_id, std::string_view at, orchestrator::TaskState state,
    std::optional<orchestrator::AppErrorV1> error);

}  // namespace kiv::provider_host
