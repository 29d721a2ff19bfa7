// Command idempotency records: per command kind and idempotency key, which
// request (by its fingerprint) created which task and what receipt it got.
//
// The idempotent creation runs in one BEGIN IMMEDIATE transaction: it either
// replays the stored receipt, refuses a different request under the same key,
// or writes the task, its accepted event and the idempotency row together.
// Because the write lock is taken before the lookup, two creations with the
// same kind and key cannot both miss the row.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator {

struct IdempotentCreateOutcome {
  // The task was new: its row and accepted event.
  struct Created {
    StoredTask task;
    TaskEvent event;
  };
  // The same request came before: its task and its stored response.
  struct Replayed {
    std::string task_id;
    json::Value response;
  };

  std::variant<Created, Replayed> value;
};

struct IdempotencyRecordRow {
  std::string idempotency_key;
  std::string request_fingerprint;
  std::string task_id;

  bool operator==(const IdempotencyRecordRow&) const = default;
};

// Fingerprints are opaque and compared byte for byte. `response` is stored as
// compact JSON text (the runtime passes its acceptance receipt).
StoreResult<IdempotentCreateOutcome> record_idempotent_task_command(
    TaskStore& store, std::string_view command_kind, std::string_view idempotency_key,
    std::string_view request_fingerprint, const TaskStamp& stamp, const json::Value& response);

// The rows of one command kind, by key in ascending byte order.
StoreResult<std::vector<IdempotencyRecordRow>> list_idempotency_keys_for_command(
    TaskStore& store, std::string_view command_kind);

}  // namespace kiv::orchestrator
