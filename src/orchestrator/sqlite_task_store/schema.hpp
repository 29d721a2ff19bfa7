// The task database schema, as the two steps that build it.
//
// A new file runs step 1 and then step 2; a file at version 1 runs step 2.
// Each step is one transaction together with its user_version update, so a
// file is always at a version whose tables are all present. Every table is
// STRICT. The statements of a step are fixed text and take no parameters.
#pragma once

namespace kiv::orchestrator::schema {

// Step 1: metadata with the format row, tasks and their events, idempotency
// records, and project lease generations and leases.
inline constexpr const char* kStep1Script = R"sql(
CREATE TABLE kiv_metadata (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
) STRICT;
INSERT INTO kiv_metadata(key, value) VALUES ('format_version', '0.1');
CREATE TABLE tasks (
  task_id TEXT PRIMARY KEY NOT NULL,
  correlation_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('queued', 'preparing', 'running', 'waiting_for_input',
    'paused', 'succeeded', 'succeeded_with_warnings', 'failed', 'cancelled')),
  revision INTEGER NOT NULL CHECK (revision >= 1),
  cancel_requested INTEGER NOT NULL DEFAULT 0 CHECK (cancel_requested IN (0, 1)),
  error_json TEXT,
  result_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;
CREATE TABLE task_events (
  event_id INTEGER PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(task_id) ON DELETE CASCADE,
  revision INTEGER NOT NULL CHECK (revision >= 1),
  kind TEXT NOT NULL CHECK (kind IN ('accepted', 'state_changed', 'progress',
    'cancel_requested', 'completed')),
  state TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  correlation_id TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  UNIQUE (task_id, revision)
) STRICT;
CREATE INDEX task_events_after_revision ON task_events(task_id, revision);
CREATE TABLE command_idempotency (
  command_kind TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  request_fingerprint TEXT NOT NULL,
  task_id TEXT NOT NULL REFERENCES tasks(task_id),
  response_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (command_kind, idempotency_key)
) STRICT;
CREATE TABLE project_lease_generations (
  project_identity TEXT PRIMARY KEY NOT NULL,
  generation INTEGER NOT NULL CHECK (generation >= 1)
) STRICT;
CREATE TABLE project_mutation_leases (
  project_identity TEXT PRIMARY KEY NOT NULL
    REFERENCES project_lease_generations(project_identity),
  generation INTEGER NOT NULL CHECK (generation >= 1),
  owner_instance_id TEXT NOT NULL,
  task_id TEXT NOT NULL REFERENCES tasks(task_id),
  acquired_at TEXT NOT NULL,
  heartbeat_at TEXT NOT NULL,
  recovery_required INTEGER NOT NULL DEFAULT 0 CHECK (recovery_required IN (0, 1)),
  recovery_marked_at TEXT,
  inspection_id TEXT
) STRICT;
)sql";

// Step 2: the production domain records.
inline constexpr const char* kStep2Script = R"sql(
CREATE TABLE production_domain_records (
  domain_id TEXT PRIMARY KEY NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('inspection', 'plan')),
  task_id TEXT NOT NULL REFERENCES tasks(task_id),
  document_json TEXT NOT NULL,
  binding_json TEXT NOT NULL,
  created_at TEXT NOT NULL
) STRICT;
CREATE INDEX idx_domain_records_task ON production_domain_records(task_id);
)sql";

// The unfinished tasks by id, so that a query for the live tasks of an id
// range (the frame loop's demo steps, once per received line) reads only
// those, however many finished tasks the file holds. Its condition is the
// live-state test of those queries, word for word, which is what lets
// SQLite choose it for them.
inline constexpr const char* kLiveTasksIndex =
    "CREATE INDEX IF NOT EXISTS tasks_live ON tasks(task_id) "
    "WHERE state IN ('queued', 'preparing', 'running', 'waiting_for_input', 'paused')";

inline constexpr const char* kSetVersion1 = "PRAGMA user_version = 1";
inline constexpr const char* kSetVersion2 = "PRAGMA user_version = 2";

}  // namespace kiv::orchestrator::schema
