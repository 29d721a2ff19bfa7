// Library databases for tests: a fresh database in a temp folder, made from
// the schema file (typed), or from the same schema with the column types and
// NOT NULL dropped (untyped), so that a test can plant rows the typed file
// would convert or refuse: an integer in a text column, NULLs, bad JSON.
// Keys, unique constraints and defaults are the same in both.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/sqlite/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/zov_store.hpp"
#include "zov-store/zov_store_opener.hpp"
#include "support/build_paths.hpp"

namespace kiv::zov_store::library_db_fixture {

enum class Flavour { Typed, Untyped };

inline std::string library_schema_sql() {
  return test_support::read_text(std::filesystem::path(KIV_SOURCE_DIR) / "src" / "zov-store" /
                                 "library_schema.sql");
}

// The schema with "name TYPE [NOT NULL] rest" column lines turned into
// "name rest"; an INTEGER PRIMARY KEY keeps its type (it is the row id).
inline std::string untyped_schema_sql() {
  static const std::regex column(R"(^(\s+)(\w+) (TEXT|INTEGER)( NOT NULL)?(.*)$)");
  std::istringstream in(library_schema_sql());
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, column) &&
        !(m[3] == "INTEGER" && m[5].str().rfind(" PRIMARY KEY", 0) == 0)) {
      line = m[1].str() + m[2].str() + m[5].str();
    }
    out += line;
    out += '\n';
  }
  return out;
}

inline orchestrator::sqlite::Connection raw_connection(const std::filesystem::path& path,
                                                       int flags = SQLITE_OPEN_READWRITE) {
  auto opened = orchestrator::sqlite::Connection::open(path.string(), flags);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    std::abort();
  }
  return std::move(opened).value();
}

inline void create_library_database(const std::filesystem::path& path, Flavour flavour) {
  auto raw = raw_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Tests need no durability: without syncs a database is made in a few ms.
  const std::string sql = "PRAGMA synchronous=OFF;\n" +
                          (flavour == Flavour::Typed ? library_schema_sql() : untyped_schema_sql());
  auto created = raw.execute_batch(sql.c_str());
  if (!created) {
    ADD_FAILURE() << created.error().message;
    std::abort();
  }
}

// The schema of the database `raw` is open on, as its other connections
// see it: the schema version, then one line for each object.
inline std::vector<std::string> file_schema(orchestrator::sqlite::Connection& raw) {
  std::vector<std::string> out;
  auto version = raw.prepare("PRAGMA schema_version");
  if (version && version->step().value_or(false)) {
    out.push_back(std::to_string(version->column_int64(0).value_or(-1)));
  }
  auto select = raw.prepare(
      "SELECT type||' '||name||' '||tbl_name||' '||ifnull(sql,'') FROM sqlite_master ORDER BY 1");
  while (select && select->step().value_or(false)) out.push_back(select->column_text(0).value_or(""));
  return out;
}

// One library database with the store opened over it and a second raw
// connection for planting and inspecting rows.
struct LibraryDb {
  explicit LibraryDb(Flavour flavour = Flavour::Typed)
      : path(dir.path() / "library.db"), created((create_library_database(path, flavour), true)) {
    auto opened = open_library_store(path);
    if (!opened) {
      ADD_FAILURE() << opened.error().to_string();
      std::abort();
    }
    store = std::move(opened).value();
    (void)raw.set_busy_timeout(5000);
    (void)raw.execute("PRAGMA synchronous=OFF");
  }

  // Runs SQL on the raw connection (another connection than the store's);
  // a failure fails the test.
  void exec(const std::string& sql) {
    auto done = raw.execute_batch(sql.c_str());
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
  }

  // Runs SQL on the store's own connection, as the provider's writes run;
  // a failure fails the test.
  void exec_on_store(const std::string& sql) {
    auto locked = store->lock();
    auto done = locked->execute_batch(sql.c_str());
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
  }

  std::int64_t count(std::string_view table) {
    auto select = raw.prepare("SELECT COUNT(*) FROM " + std::string(table));
    if (!select || !select->step()) return -1;
    return select->column_int64(0).value_or(-1);
  }

  // The first column of the first row as text; none for no row or NULL.
  std::optional<std::string> text(const std::string& sql) {
    auto select = raw.prepare(sql);
    EXPECT_TRUE(select) << sql;
    if (!select) return std::nullopt;
    auto row = select->step();
    if (!row || !*row) return std::nullopt;
    return select->column_optional_text(0).value_or(std::nullopt);
  }

  ZovStore& operator*() { return *store; }

  test_support::TempDir dir;
  std::filesystem::path path;
  bool created;
  ZovStorePtr store;
  orchestrator::sqlite::Connection raw = raw_connection(path);
};

// A product row for tests that read the catalog: only the NOT NULL columns
// and the ones given.
inline std::string product_insert(std::string_view product_id, std::string_view extra_columns = "",
                                  std::string_view extra_values = "") {
  std::string native(product_id.substr(product_id.find(':') + 1));
  std::string sql =
      "INSERT INTO products(product_id, native_product_id, source_url, status, "
      "search_text_normalized, content_hash, observed_at, processor_version, missing_fields";
  if (!extra_columns.empty()) sql += ", " + std::string(extra_columns);
  sql += ") VALUES ('" + std::string(product_id) + "', '" + native +
         "', 'https://booth.pm/ja/items/" + native +
         "', 'complete', '', 'sha256:" + std::string(64, 'a') +
         "', '2025-01-01T00:00:00.000Z', 'test/1', '[]'";
  if (!extra_values.empty()) sql += ", " + std::string(extra_values);
  sql += ");";
  return sql;
}

// An artifact identity made of one repeated hexadecimal digit.
inline std::string sha(char digit) { return "sha256:" + std::string(64, digit); }

// A wall clock a test sets by hand.
class ManualIdClock final : public IdClock {
 public:
  explicit ManualIdClock(std::int64_t now) : now_(now) {}
  std::int64_t nanoseconds_since_epoch() override { return now_; }
  void set(std::int64_t now) { now_ = now; }

 private:
  std::int64_t now_;
};

// Gives the store a manual id clock and returns it.
inline std::shared_ptr<ManualIdClock> use_manual_id_clock(ZovStore& store, std::int64_t now) {
  auto clock = std::make_shared<ManualIdClock>(now);
  store.use_id_clock(clock);
  return clock;
}

}  // namespace kiv::zov_store::library_db_fixture
