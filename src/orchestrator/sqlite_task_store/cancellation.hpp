// Cancellation requests recorded directly in the task database.
//
// The front end's cancellation command goes straight to the store: one
// BEGIN IMMEDIATE transaction, keyed by the request's command id, sets the
// task's cancel flag with a new revision and a "cancel_requested" event, and
// stores the answer so that the same command id replays it. A running task
// learns of the flag the next time it asks whether it must stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator {

// The command kind of every idempotency row written here.
inline constexpr std::string_view kCancellationCommandKind = "task.requestCancellation";

struct StoredCancellationAnswer {
  StoredCancellationResult result;
  // The answer of an earlier request with the same command id.
  bool replayed = false;
  // The "cancel_requested" event this request wrote (outcome "requested",
  // not replayed); none otherwise.
  std::optional<TaskEvent> event;

  bool operator==(const StoredCancellationAnswer&) const = default;
};

// Outcomes: "already_terminal" for a finished task, "already_requested" when
// the flag is set already (both with the stored revision and state, nothing
// but the idempotency row written), else "requested" with the new revision.
// `observed_revision` (the revision the front end last saw) is recorded in
// the event's payload only. `at` stamps the row, the event and the
// idempotency row. Errors: IdempotencyConflict (same command id, another
// fingerprint), Json (stored answer unreadable), UnknownTask,
// RevisionConflict, CorruptValue ("revision"), Database; on any error the
// database is left as it was.
StoreResult<StoredCancellationAnswer> request_stored_task_cancellation(
    TaskStore& store, std::string_view command_id, std::string_view request_fingerprint,
    std::string_view task_id, std::optional<std::uint64_t> observed_revision,
    std::string_view at);

}  // namespace kiv::orchestrator
