// Temp databases for the task store tests, and raw SQL helpers with which the
// tests plant rows the store would never write and look at what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "orchestrator/sqlite/sqlite.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "support/temp_dir.hpp"

namespace kiv::orchestrator::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir() : path_(test_support::make_private_temp_dir("kiv-store")) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A second connection of the test's own on a database file.
inline sqlite::Connection raw_connection(const fs::path& path) {
  auto connection = sqlite::Connection::open(
      path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!connection) fatal("cannot open the test database");
  (void)connection->set_busy_timeout(5000);
  return std::move(connection).value();
}

inline void exec(sqlite::Connection& connection, const char* sql) {
  auto done = connection.execute_batch(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

inline std::optional<std::int64_t> query_int(sqlite::Connection& connection, const char* sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  auto value = statement->column_int64(0);
  if (!value) return std::nullopt;
  return *value;
}

inline std::optional<std::string> query_text(sqlite::Connection& connection, const char* sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  auto value = statement->column_optional_text(0);
  if (!value) return std::nullopt;
  return *value;
}

inline std::int64_t count_rows(sqlite::Connection& connection, const std::string& table) {
  const std::string sql = "SELECT COUNT(*) FROM " + table;
  return query_int(connection, sql.c_str()).value_or(-1);
}

inline TaskStorePtr open_or_die(const fs::path& path) {
  auto store = open_task_store(path);
  if (!store) fatal(("cannot open the task store: " + store.error().to_string()).c_str());
  return std::move(store).value();
}

}  // namespace kiv::orchestrator::testing
