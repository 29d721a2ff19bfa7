// What the library-store benchmarks share: a temp folder, a library
// database made from the schema file, and the paired timing of a store read
// against the same statements stepped raw.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "bench_support.hpp"
#include "support/build_paths.hpp"

namespace library_bench {

using TempFolder = kiv::bench::TempFolder;

// Ends the benchmark on a failed SQLite call.
inline void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

inline void exec(sqlite3* db, const std::string& sql) {
  check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// A new library database at `path`, left open for filling.
inline sqlite3* create_library_database(const std::filesystem::path& path) {
  std::ifstream in(std::filesystem::path(KIV_SOURCE_DIR) / "src" / "zov-store" / "library_schema.sql");
  std::stringstream schema;
  schema << in.rdbuf();
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db);
  exec(db, schema.str());
  return db;
}

// A second, raw connection to the same file, as the store's opener makes it.
inline sqlite3* open_raw(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// Runs the store read and the raw read alternately, each first every other
// iteration so that neither always meets the caches the other left, and
// reports raw_time / store_time as "ratio" (1.0: no cost over the raw read).
// `store_run` returns false when the read failed or gave the wrong answer.
template <class StoreRun, class RawRun>
void paired(benchmark::State& state, StoreRun store_run, RawRun raw_run) {
  using Clock = std::chrono::steady_clock;
  Clock::duration store_time{};
  Clock::duration raw_time{};
  bool store_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == store_first) {
        if (!store_run()) {
          state.SkipWithError("store read failed");
          return;
        }
        store_time += Clock::now() - start;
      } else {
        benchmark::DoNotOptimize(raw_run());
        raw_time += Clock::now() - start;
      }
    }
    store_first = !store_first;
  }
  state.counters["ratio"] = std::chrono::duration<double>(raw_time).count() /
                            std::chrono::duration<double>(store_time).count();
}

}  // namespace library_bench
