#include "orchestrator/sqlite_task_store/legacy_import.hpp"

#include <system_error>

#include "common/path_text.hpp"
#include "common/winpath.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSplitMarkerValue = "host";

TaskStoreError no_rows() {
  return TaskStoreError(sqlite::query_returned_no_rows());
}

StoreResult<bool> split_import_recorded(sqlite::Connection& connection) {
  KIV_TRY(sqlite::Statement statement,
          connection.prepare(
              "SELECT EXISTS(SELECT 1 FROM kiv_metadata WHERE key = 'module_split_import_v1')"));
  KIV_TRY(const bool row, statement.step());
  if (!row) return Err(no_rows());
  KIV_TRY(const std::int64_t flag, statement.column_int64(0));
  return flag != 0;
}

StoreResult<void> record_split_import_marker(sqlite::Connection& connection) {
  KIV_TRY(sqlite::Statement statement,
          connection.prepare("INSERT INTO kiv_metadata(key, value) "
                             "VALUES ('module_split_import_v1', ?1)"));
  KIV_TRY_VOID(statement.bind(1, kSplitMarkerValue));
  KIV_TRY_VOID(statement.run());
  return ok;
}

// Checks the attached legacy database and copies the host's rows from it.
StoreResult<void> import_from_attached(sqlite::Connection& connection) {
  {
    KIV_TRY(sqlite::Statement statement,
            connection.prepare(
                "SELECT value FROM legacy.kiv_metadata WHERE key = 'format_version'"));
    KIV_TRY(const bool row, statement.step());
    if (!row) return Err(no_rows());
    KIV_TRY(const std::string format, statement.column_text(0));
    if (format != kTaskFormatVersion) {
      return Err(TaskStoreError(TaskStoreError::UnsupportedFormat{format}));
    }
  }
  {
    KIV_TRY(sqlite::Statement statement, connection.prepare("PRAGMA legacy.user_version"));
    KIV_TRY(const bool row, statement.step());
    if (!row) return Err(no_rows());
    KIV_TRY(const std::int64_t version, statement.column_int64(0));
    // An older legacy schema is refused, never migrated: the copies below need
    // both databases' tables to have the same columns in the same order.
    if (version != kTaskSchemaVersion) {
      return Err(TaskStoreError(
          TaskStoreError::UnsupportedFormat{"legacy-migration-" + std::to_string(version)}));
    }
  }

  return with_write_transaction(connection, [&](WriteTransaction&) -> StoreResult<void> {
    KIV_TRY_VOID(connection.execute("CREATE TEMP TABLE split_owned_tasks(task_id TEXT PRIMARY KEY);"));
    KIV_TRY_VOID(connection.execute(
        "INSERT INTO split_owned_tasks SELECT DISTINCT task_id FROM legacy.command_idempotency "
        "WHERE command_kind LIKE 'environment.%' OR command_kind = 'task.startDemo'"));
    // Parents before children, so the foreign keys hold at every insert.
    KIV_TRY_VOID(connection.execute(
        "INSERT INTO main.tasks SELECT * FROM legacy.tasks "
        "WHERE task_id IN (SELECT task_id FROM split_owned_tasks)"));
    KIV_TRY_VOID(connection.execute(
        "INSERT INTO main.task_events SELECT * FROM legacy.task_events "
        "WHERE task_id IN (SELECT task_id FROM split_owned_tasks)"));
    KIV_TRY_VOID(connection.execute(
        "INSERT INTO main.command_idempotency SELECT * FROM legacy.command_idempotency "
        "WHERE task_id IN (SELECT task_id FROM split_owned_tasks)"));
    KIV_TRY_VOID(record_split_import_marker(connection));
    KIV_TRY_VOID(connection.execute("DROP TABLE split_owned_tasks;"));
    return ok;
  });
}

}  // namespace

std::string legacy_attach_uri(std::string_view path_text) {
  std::string text(path_text);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.rfind("//?/", 0) == 0) text.erase(0, 4);
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (const char c : text) {
    if (c == '%') {
      escaped += "%25";
    } else if (c == '?') {
      escaped += "%3F";
    } else if (c == '#') {
      escaped += "%23";
    } else {
      escaped += c;
    }
  }
  return "file:" + escaped + "?mode=ro";
}

bool same_path_components(std::string_view a, std::string_view b) {
  return winpath::components(a) == winpath::components(b);
}

StoreResult<void> import_legacy_task_database(TaskStore& store, const fs::path& legacy_path) {
  std::error_code ec;
  if (!fs::is_regular_file(legacy_path, ec)) return ok;  // nothing to import
  if (store.file_path() && same_path_components(common::path_to_utf8(legacy_path), common::path_to_utf8(*store.file_path()))) {
    return ok;
  }

  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  KIV_TRY(const bool recorded, split_import_recorded(connection));
  if (recorded) return ok;

  {
    KIV_TRY(sqlite::Statement attach, connection.prepare("ATTACH DATABASE ?1 AS legacy"));
    KIV_TRY_VOID(attach.bind(1, legacy_attach_uri(common::path_to_utf8(legacy_path))));
    KIV_TRY_VOID(attach.run());
  }
  StoreResult<void> imported = import_from_attached(connection);
  StoreResult<void> detached = [&]() -> StoreResult<void> {
    KIV_TRY_VOID(connection.execute("DETACH DATABASE legacy"));
    return ok;
  }();
  if (!imported) return imported;
  return detached;
}

}  // namespace kiv::orchestrator
