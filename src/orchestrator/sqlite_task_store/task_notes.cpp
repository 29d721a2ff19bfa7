#include "orchestrator/sqlite_task_store/task_notes.hpp"

#include <utility>

namespace kiv::orchestrator {

namespace {

std::string note_prefix(std::string_view topic) { return "task-note:" + std::string(topic) + ":"; }

}  // namespace

StoreResult<void> write_task_note(TaskStore& store, std::string_view topic, std::string_view task_id,
                                  std::string_view text) {
  TaskStore::Locked locked = store.lock();
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("INSERT INTO kiv_metadata(key, value) VALUES (?1, ?2) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  KIV_TRY_VOID(statement.bind(1, note_prefix(topic) + std::string(task_id)));
  KIV_TRY_VOID(statement.bind(2, text));
  KIV_TRY_VOID(statement.run());
  return ok;
}

StoreResult<void> delete_task_note(TaskStore& store, std::string_view topic, std::string_view task_id) {
  TaskStore::Locked locked = store.lock();
  KIV_TRY(sqlite::Statement statement, locked->prepare("DELETE FROM kiv_metadata WHERE key = ?1"));
  KIV_TRY_VOID(statement.bind(1, note_prefix(topic) + std::string(task_id)));
  KIV_TRY_VOID(statement.run());
  return ok;
}

StoreResult<std::map<std::string, std::string>> list_task_notes(TaskStore& store, std::string_view topic) {
  const std::string prefix = note_prefix(topic);
  TaskStore::Locked locked = store.lock();
  // The prefix ends in ':', so every key that starts with it lies below the
  // same text ending in ';'.
  std::string upper = prefix;
  upper.back() = ';';
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("SELECT key, value FROM kiv_metadata WHERE key >= ?1 AND key < ?2 ORDER BY key"));
  KIV_TRY_VOID(statement.bind(1, prefix));
  KIV_TRY_VOID(statement.bind(2, upper));
  std::map<std::string, std::string> notes;
  for (;;) {
    KIV_TRY(const bool row, statement.step());
    if (!row) return notes;
    KIV_TRY(std::string key, statement.column_text(0));
    KIV_TRY(std::string value, statement.column_text(1));
    notes.emplace(key.substr(prefix.size()), std::move(value));
  }
}

}  // namespace kiv::orchestrator
