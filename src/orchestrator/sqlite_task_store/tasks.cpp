#include "orchestrator/sqlite_task_store/tasks.hpp"

#include <array>
#include <utility>

#include "orchestrator/sqlite_task_store/task_mentions.hpp"

namespace kiv::orchestrator {

namespace {

constexpr std::array<std::string_view, 6> kEventKindTexts = {
    "accepted", "state_changed", "progress", "cancel_requested", "completed", "persistence_failed",
};

#define KIV_TASK_COLUMNS                                        \
  "SELECT task_id, correlation_id, state, revision, cancel_requested, " \
  "error_json, result_json, created_at, updated_at "

constexpr const char* kSelectOneTask = KIV_TASK_COLUMNS "FROM tasks WHERE task_id = ?1";
constexpr const char* kSelectAllTasks = KIV_TASK_COLUMNS "FROM tasks ORDER BY created_at, task_id";
constexpr const char* kSelectTaskHeads = "SELECT task_id, correlation_id, state, revision, cancel_requested FROM tasks";
constexpr const char* kSelectTasksInRange =
    KIV_TASK_COLUMNS "FROM tasks WHERE task_id >= ?1 AND task_id < ?2 ORDER BY created_at, task_id";
constexpr const char* kSelectTasksFrom =
    KIV_TASK_COLUMNS "FROM tasks WHERE task_id >= ?1 ORDER BY created_at, task_id";

// Word for word the condition of the live tasks' index (schema.hpp), so the
// range queries below read that index.
#define KIV_LIVE_STATES "state IN ('queued', 'preparing', 'running', 'waiting_for_input', 'paused') "
constexpr const char* kSelectLiveTasksInRange =
    KIV_TASK_COLUMNS "FROM tasks WHERE task_id >= ?1 AND task_id < ?2 AND " KIV_LIVE_STATES
                     "ORDER BY created_at, task_id";
constexpr const char* kSelectLiveTasksFrom =
    KIV_TASK_COLUMNS "FROM tasks WHERE task_id >= ?1 AND " KIV_LIVE_STATES
                     "ORDER BY created_at, task_id";
#undef KIV_LIVE_STATES

#undef KIV_TASK_COLUMNS

StoreResult<json::Value> parse_stored_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(TaskStoreError(TaskStoreError::Json{parsed.error().to_string()}));
  return std::move(parsed).value();
}

StoreResult<TaskState> decode_state(std::string text) {
  auto state = parse_task_state(text);
  if (!state) return Err(TaskStoreError(TaskStoreError::CorruptValue{"task state", std::move(text)}));
  return *state;
}

// Reads the five columns of a task head row, then decodes them.
StoreResult<StoredTaskHead> decode_task_head(const sqlite::Statement& row) {
  StoredTaskHead head;
  KIV_TRY(head.task_id, row.column_text(0));
  KIV_TRY(head.correlation_id, row.column_text(1));
  KIV_TRY(std::string state_text, row.column_text(2));
  KIV_TRY(const std::int64_t revision, row.column_int64(3));
  KIV_TRY(const std::int64_t cancel_requested, row.column_int64(4));
  KIV_TRY(head.state, decode_state(std::move(state_text)));
  KIV_TRY(head.revision, sql_integer_to_counter(revision, "task revision"));
  head.cancel_requested = cancel_requested != 0;
  mention_task(head.task_id, head.revision);
  return head;
}

// Reads the nine columns of a task query row (its head's five first), then
// decodes them.
StoreResult<StoredTask> decode_task_row(const sqlite::Statement& row) {
  KIV_TRY(StoredTaskHead head, decode_task_head(row));
  StoredTask task;
  task.task_id = std::move(head.task_id);
  task.correlation_id = std::move(head.correlation_id);
  task.state = head.state;
  task.revision = head.revision;
  task.cancel_requested = head.cancel_requested;
  KIV_TRY(const std::optional<std::string> error_json, row.column_optional_text(5));
  KIV_TRY(const std::optional<std::string> result_json, row.column_optional_text(6));
  KIV_TRY(task.created_at, row.column_text(7));
  KIV_TRY(task.updated_at, row.column_text(8));
  if (error_json) {
    auto error = read_app_error_json(*error_json);
    if (!error) return Err(TaskStoreError(TaskStoreError::Json{std::move(error).error()}));
    task.error = std::move(error).value();
  }
  if (result_json) {
    KIV_TRY(json::Value result, parse_stored_json(*result_json));
    task.result = std::move(result);
  }
  return task;
}

StoreResult<std::vector<StoredTask>> collect_tasks(sqlite::Statement& statement) {
  std::vector<StoredTask> tasks;
  for (;;) {
    KIV_TRY(const bool row, statement.step());
    if (!row) return tasks;
    KIV_TRY(StoredTask task, decode_task_row(statement));
    tasks.push_back(std::move(task));
  }
}

StoreResult<TaskEvent> decode_event_row(const sqlite::Statement& row) {
  TaskEvent event;
  KIV_TRY(event.task_id, row.column_text(0));
  KIV_TRY(const std::int64_t revision, row.column_int64(1));
  KIV_TRY(std::string kind_text, row.column_text(2));
  KIV_TRY(std::string state_text, row.column_text(3));
  KIV_TRY(event.occurred_at, row.column_text(4));
  KIV_TRY(event.correlation_id, row.column_text(5));
  KIV_TRY(const std::string payload_json, row.column_text(6));

  KIV_TRY(event.revision, sql_integer_to_counter(revision, "event revision"));
  const std::optional<TaskEventKind> kind = parse_task_event_kind(kind_text);
  if (!kind) {
    return Err(TaskStoreError(TaskStoreError::CorruptValue{"task event kind", std::move(kind_text)}));
  }
  event.kind = *kind;
  KIV_TRY(event.state, decode_state(std::move(state_text)));
  KIV_TRY(event.payload, parse_stored_json(payload_json));
  return event;
}

// The smallest text above every text that begins with `prefix`, in byte
// order; none when no such text exists (the prefix is all 0xFF bytes).
std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  std::string bound(prefix);
  while (!bound.empty()) {
    auto last = static_cast<unsigned char>(bound.back());
    if (last != 0xFF) {
      bound.back() = static_cast<char>(last + 1);
      return bound;
    }
    bound.pop_back();
  }
  return std::nullopt;
}

struct UpdatePlan {
  TaskEventKind kind;
  TaskState new_state;
  std::optional<std::int64_t> cancel_flag;
  std::optional<std::string> error_json;
  std::optional<std::string> result_json;
  json::Value payload;
};

// Checks `update` against the stored task and works out what it writes.
StoreResult<UpdatePlan> plan_update(const StoredTask& stored, const TaskUpdate& update) {
  return std::visit(
      [&](const auto& change) -> StoreResult<UpdatePlan> {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, TaskUpdate::StateChange>) {
          if (is_terminal(change.to) || !is_allowed_task_transition(stored.state, change.to)) {
            return Err(TaskStoreError(
                TaskStoreError::InvalidTransition{stored.task_id, stored.state, change.to}));
          }
          return UpdatePlan{TaskEventKind::StateChanged, change.to, std::nullopt, std::nullopt,
                            std::nullopt, change.payload};
        } else if constexpr (std::is_same_v<T, TaskUpdate::Progress>) {
          return UpdatePlan{TaskEventKind::Progress, stored.state, std::nullopt, std::nullopt,
                            std::nullopt, change.payload};
        } else if constexpr (std::is_same_v<T, TaskUpdate::CancelRequest>) {
          return UpdatePlan{TaskEventKind::CancelRequested, stored.state, std::int64_t{1},
                            std::nullopt, std::nullopt, change.payload};
        } else {
          if (!is_terminal(change.state)) {
            return Err(TaskStoreError(TaskStoreError::CorruptValue{
                "completion state", std::string(to_string(change.state))}));
          }
          if (!is_allowed_task_transition(stored.state, change.state)) {
            return Err(TaskStoreError(
                TaskStoreError::InvalidTransition{stored.task_id, stored.state, change.state}));
          }
          UpdatePlan plan{TaskEventKind::Completed, change.state, std::nullopt, std::nullopt,
                          std::nullopt, json::Value()};
          if (change.error) plan.error_json = write_app_error_json(*change.error);
          if (change.result) plan.result_json = json::write_compact(*change.result);
          if (change.error) {
            plan.payload = app_error_to_json_value(*change.error);
          } else if (change.result) {
            plan.payload = *change.result;
          }
          return plan;
        }
      },
      update.change);
}

StoreResult<std::optional<TaskEvent>> apply_update(sqlite::Connection& connection,
                                                   std::string_view task_id,
                                                   std::uint64_t expected_revision,
                                                   std::string_view at, const TaskUpdate& update,
                                                   WriteTransaction& transaction) {
  KIV_TRY(const std::optional<StoredTask> stored, select_stored_task_row(connection, task_id));
  if (!stored) return Err(TaskStoreError(TaskStoreError::UnknownTask{std::string(task_id)}));
  // A cancellation request that changes nothing is answered before the
  // revision is looked at, so it never fails on a stale revision.
  if (std::holds_alternative<TaskUpdate::CancelRequest>(update.change) &&
      (stored->cancel_requested || is_terminal(stored->state))) {
    transaction.discard();
    return std::optional<TaskEvent>();
  }
  if (stored->revision != expected_revision) {
    return Err(TaskStoreError(
        TaskStoreError::RevisionConflict{std::string(task_id), expected_revision}));
  }
  if (is_terminal(stored->state)) {
    return Err(TaskStoreError(TaskStoreError::TerminalTask{std::string(task_id)}));
  }
  KIV_TRY(UpdatePlan plan, plan_update(*stored, update));
  // The next revision must fit the signed column; the expected one does, as
  // it was read from it.
  KIV_TRY(const std::int64_t new_revision, revision_to_sql_integer(expected_revision + 1));
  KIV_TRY(const std::int64_t bound_expected, revision_to_sql_integer(expected_revision));

  {
    KIV_TRY(sqlite::Statement statement,
            connection.prepare("UPDATE tasks SET state = ?1, revision = ?2, "
                               "cancel_requested = COALESCE(?3, cancel_requested), "
                               "error_json = COALESCE(?4, error_json), "
                               "result_json = COALESCE(?5, result_json), updated_at = ?6 "
                               "WHERE task_id = ?7 AND revision = ?8"));
    KIV_TRY_VOID(statement.bind(1, to_string(plan.new_state)));
    KIV_TRY_VOID(statement.bind(2, new_revision));
    KIV_TRY_VOID(statement.bind(3, plan.cancel_flag));
    KIV_TRY_VOID(statement.bind(4, plan.error_json));
    KIV_TRY_VOID(statement.bind(5, plan.result_json));
    KIV_TRY_VOID(statement.bind(6, at));
    KIV_TRY_VOID(statement.bind(7, task_id));
    KIV_TRY_VOID(statement.bind(8, bound_expected));
    KIV_TRY_VOID(statement.run());
  }
  if (connection.changes() != 1) {
    return Err(TaskStoreError(
        TaskStoreError::RevisionConflict{std::string(task_id), expected_revision}));
  }
  const TaskStamp stamp{std::string(task_id), stored->correlation_id, std::string(at)};
  KIV_TRY(TaskEvent event, insert_task_event_row(connection, stamp, expected_revision + 1,
                                                 plan.kind, plan.new_state, plan.payload));
  return std::optional<TaskEvent>(std::move(event));
}

}  // namespace

std::string_view task_event_kind_text(TaskEventKind kind) {
  return kEventKindTexts[static_cast<std::size_t>(kind)];
}

std::optional<TaskEventKind> parse_task_event_kind(std::string_view text) {
  for (std::size_t i = 0; i < kEventKindTexts.size(); ++i) {
    if (kEventKindTexts[i] == text) return static_cast<TaskEventKind>(i);
  }
  return std::nullopt;
}

// --- building blocks ---------------------------------------------------------

StoreResult<std::optional<StoredTask>> select_stored_task_row(sqlite::Connection& connection,
                                                              std::string_view task_id) {
  KIV_TRY(sqlite::Statement statement, connection.prepare(kSelectOneTask));
  KIV_TRY_VOID(statement.bind(1, task_id));
  KIV_TRY(const bool row, statement.step());
  if (!row) return std::optional<StoredTask>();
  KIV_TRY(StoredTask task, decode_task_row(statement));
  return std::optional<StoredTask>(std::move(task));
}

StoreResult<StoredTask> insert_task_row(sqlite::Connection& connection, const TaskStamp& stamp) {
  mention_task(stamp.task_id, 1);
  KIV_TRY(sqlite::Statement statement,
          connection.prepare("INSERT INTO tasks(task_id, correlation_id, state, revision, "
                             "cancel_requested, created_at, updated_at) "
                             "VALUES (?1, ?2, 'queued', 1, 0, ?3, ?3)"));
  KIV_TRY_VOID(statement.bind(1, stamp.task_id));
  KIV_TRY_VOID(statement.bind(2, stamp.correlation_id));
  KIV_TRY_VOID(statement.bind(3, stamp.at));
  KIV_TRY_VOID(statement.run());
  StoredTask task;
  task.task_id = stamp.task_id;
  task.correlation_id = stamp.correlation_id;
  task.state = TaskState::Queued;
  task.revision = 1;
  task.cancel_requested = false;
  task.created_at = stamp.at;
  task.updated_at = stamp.at;
  return task;
}

StoreResult<TaskEvent> insert_task_event_row(sqlite::Connection& connection,
                                             const TaskStamp& stamp, std::uint64_t revision,
                                             TaskEventKind kind, TaskState state,
                                             const json::Value& payload) {
  mention_task(stamp.task_id, revision);
  KIV_TRY(const std::int64_t bound_revision, revision_to_sql_integer(revision));
  const std::string payload_json = json::write_compact(payload);
  KIV_TRY(sqlite::Statement statement,
          connection.prepare("INSERT INTO task_events(task_id, revision, kind, state, "
                             "occurred_at, correlation_id, payload_json) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  KIV_TRY_VOID(statement.bind(1, stamp.task_id));
  KIV_TRY_VOID(statement.bind(2, bound_revision));
  KIV_TRY_VOID(statement.bind(3, task_event_kind_text(kind)));
  KIV_TRY_VOID(statement.bind(4, to_string(state)));
  KIV_TRY_VOID(statement.bind(5, stamp.at));
  KIV_TRY_VOID(statement.bind(6, stamp.correlation_id));
  KIV_TRY_VOID(statement.bind(7, payload_json));
  KIV_TRY_VOID(statement.run());
  return TaskEvent{stamp.task_id, stamp.at, stamp.correlation_id, payload, revision, kind, state};
}

// --- operations --------------------------------------------------------------

StoreResult<CreatedTask> create_stored_task(TaskStore& store, const TaskStamp& stamp) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  return with_write_transaction(connection, [&](WriteTransaction&) -> StoreResult<CreatedTask> {
    KIV_TRY(StoredTask task, insert_task_row(connection, stamp));
    KIV_TRY(TaskEvent event, insert_task_event_row(connection, stamp, 1, TaskEventKind::Accepted,
                                                   TaskState::Queued, json::Value()));
    return CreatedTask{std::move(task), std::move(event)};
  });
}

StoreResult<std::optional<TaskEvent>> update_stored_task_state(TaskStore& store,
                                                               std::string_view task_id,
                                                               std::uint64_t expected_revision,
                                                               std::string_view at,
                                                               const TaskUpdate& update) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  return with_write_transaction(connection, [&](WriteTransaction& transaction) {
    return apply_update(connection, task_id, expected_revision, at, update, transaction);
  });
}

StoreResult<std::optional<TaskEvent>> update_stored_task_at_current_revision(
    TaskStore& store, const Clock& clock, std::string_view task_id, const TaskUpdate& update) {
  KIV_TRY(const std::optional<StoredTask> stored, read_stored_task(store, task_id));
  if (!stored) return Err(TaskStoreError(TaskStoreError::UnknownTask{std::string(task_id)}));
  const std::string at = clock.format_now_rfc3339_millis();
  return update_stored_task_state(store, task_id, stored->revision, at, update);
}

StoreResult<std::optional<StoredTask>> read_stored_task(TaskStore& store,
                                                        std::string_view task_id) {
  TaskStore::Locked locked = store.lock_for_reading();
  return select_stored_task_row(locked.connection(), task_id);
}

StoreResult<std::vector<StoredTask>> list_stored_tasks(TaskStore& store) {
  TaskStore::Locked locked = store.lock_for_reading();
  KIV_TRY(sqlite::Statement statement, locked->prepare(kSelectAllTasks));
  return collect_tasks(statement);
}

StoreResult<std::vector<StoredTaskHead>> list_stored_task_heads(TaskStore& store) {
  TaskStore::Locked locked = store.lock_for_reading();
  KIV_TRY(sqlite::Statement statement, locked->prepare(kSelectTaskHeads));
  std::vector<StoredTaskHead> heads;
  for (;;) {
    KIV_TRY(const bool row, statement.step());
    if (!row) return heads;
    KIV_TRY(StoredTaskHead head, decode_task_head(statement));
    heads.push_back(std::move(head));
  }
}

StoreResult<std::vector<StoredTask>> list_live_stored_tasks(TaskStore& store) {
  return list_live_stored_tasks_with_id_prefix(store, "");
}

StoreResult<std::vector<StoredTask>> list_stored_tasks_with_id_prefix(TaskStore& store,
                                                                      std::string_view prefix) {
  TaskStore::Locked locked = store.lock_for_reading();
  const std::optional<std::string> upper = prefix_upper_bound(prefix);
  KIV_TRY(sqlite::Statement statement,
          locked->prepare(upper ? kSelectTasksInRange : kSelectTasksFrom));
  KIV_TRY_VOID(statement.bind(1, prefix));
  if (upper) KIV_TRY_VOID(statement.bind(2, *upper));
  return collect_tasks(statement);
}

StoreResult<std::vector<StoredTask>> list_live_stored_tasks_with_id_prefix(TaskStore& store,
                                                                           std::string_view prefix) {
  TaskStore::Locked locked = store.lock_for_reading();
  const std::optional<std::string> upper = prefix_upper_bound(prefix);
  KIV_TRY(sqlite::Statement statement,
          locked->prepare(upper ? kSelectLiveTasksInRange : kSelectLiveTasksFrom));
  KIV_TRY_VOID(statement.bind(1, prefix));
  if (upper) KIV_TRY_VOID(statement.bind(2, *upper));
  return collect_tasks(statement);
}

StoreResult<std::vector<TaskEvent>> read_task_events_after_revision(TaskStore& store,
                                                                    std::string_view task_id,
                                                                    std::uint64_t revision) {
  TaskStore::Locked locked = store.lock_for_reading();
  KIV_TRY(const std::int64_t bound_revision, revision_to_sql_integer(revision));
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("SELECT task_id, revision, kind, state, occurred_at, correlation_id, "
                          "payload_json FROM task_events "
                          "WHERE task_id = ?1 AND revision > ?2 ORDER BY revision"));
  KIV_TRY_VOID(statement.bind(1, task_id));
  KIV_TRY_VOID(statement.bind(2, bound_revision));
  std::vector<TaskEvent> events;
  for (;;) {
    KIV_TRY(const bool row, statement.step());
    if (!row) break;
    KIV_TRY(TaskEvent event, decode_event_row(statement));
    events.push_back(std::move(event));
  }
  // The newest event read is the task's revision as read here.
  if (!events.empty()) mention_task(events.back().task_id, events.back().revision);
  return events;
}

StoreResult<std::optional<TaskEvent>> find_newest_task_event(
    TaskStore& store, std::string_view task_id, const std::function<bool(const TaskEvent&)>& wanted) {
  TaskStore::Locked locked = store.lock_for_reading();
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("SELECT task_id, revision, kind, state, occurred_at, correlation_id, "
                          "payload_json FROM task_events WHERE task_id = ?1 ORDER BY revision DESC"));
  KIV_TRY_VOID(statement.bind(1, task_id));
  for (bool newest = true;; newest = false) {
    KIV_TRY(const bool row, statement.step());
    if (!row) return std::optional<TaskEvent>();
    KIV_TRY(TaskEvent event, decode_event_row(statement));
    // The newest event is the task's revision as read here.
    if (newest) mention_task(event.task_id, event.revision);
    if (wanted(event)) return std::optional<TaskEvent>(std::move(event));
  }
}

StoreResult<std::uint64_t> read_task_journal_revision(TaskStore& store) {
  TaskStore::Locked locked = store.lock_for_reading();
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("SELECT COALESCE(MAX(event_id), 0) FROM task_events"));
  KIV_TRY(const bool row, statement.step());
  if (!row) {
    return Err(TaskStoreError(sqlite::query_returned_no_rows()));
  }
  KIV_TRY(const std::int64_t value, statement.column_int64(0));
  return sql_integer_to_counter(value, "application revision");
}

}  // namespace kiv::orchestrator
