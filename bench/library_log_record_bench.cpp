// What knowing which file the library's log was written for costs.
//
// BM_CommitsWithLogRecord: small commits through the store (one row each),
// in bursts of 50 with a pause between bursts long enough for the idle
// checkpoint to empty the log (so every burst begins a new generation of
// the log, as an import after a pause does), over a store opened as the
// provider opens it (`open_library_store`, which keeps the record) and over
// the same file wrapped without it. Counters: "us_per_commit_record",
// "us_per_commit_plain", "ratio" (record / plain), "record_writes" and
// "record_writes_per_burst" (one per generation, and one before its first
// checkpoint writes the file).
//
// BM_StartAtCopies: `open_library_store` of a library of 1,000,000 copies,
// as an ordinary start finds it ("ms_start") and after a stop that left a
// replaced file's log ("ms_start_checked": the start runs `PRAGMA
// quick_check` before it serves the library).
//
// Benchmarks never run under ctest.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "library_bench_support.hpp"
#include "zov-store/log_owner.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace library_log_record_bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace zs = kiv::zov_store;

constexpr int kBursts = 20;
constexpr int kPerBurst = 50;

fs::path make_library(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path path = folder / "library.sqlite3";
  sqlite3* db = library_bench::create_library_database(path);
  sqlite3_close(db);
  return path;
}

// Runs the bursts on `store`; the time of the commits alone.
std::chrono::nanoseconds run_bursts(zs::ZovStore& store, int& row) {
  std::chrono::nanoseconds spent{0};
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int i = 0; i < kPerBurst; ++i) {
      const auto start = Clock::now();
      {
        auto locked = store.lock();
        if (!locked->execute("INSERT INTO zov_meta VALUES ('row-" + std::to_string(row++) + "', 'value')")) {
          std::abort();
        }
      }
      spent += Clock::now() - start;
    }
    // The idle checkpoint runs 0.2 s after the last commit.
    const auto done = store.idle_checkpoints();
    const auto deadline = Clock::now() + 5s;
    while (store.idle_checkpoints() == done && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }
  return spent;
}

void BM_CommitsWithLogRecord(benchmark::State& state) {
  library_bench::TempFolder dir;
  const fs::path with_record = make_library(dir.path() / "a");
  const fs::path plain = make_library(dir.path() / "b");
  double record_us = 0;
  double plain_us = 0;
  double writes = 0;
  int row = 0;
  for (auto _ : state) {
    {
      auto opened = zs::open_library_store(with_record);
      if (!opened) std::abort();
      const auto spent = run_bursts(**opened, row);
      record_us = std::chrono::duration<double, std::micro>(spent).count() / (kBursts * kPerBurst);
      auto record = zs::read_log_record(with_record);
      if (!record) std::abort();
    }
    {
      auto connection = kiv::orchestrator::sqlite::Connection::open(plain.string(), SQLITE_OPEN_READWRITE);
      if (!connection) std::abort();
      auto store = std::make_shared<zs::ZovStore>(std::move(connection).value(), plain);
      store->start_idle_checkpoints();
      const auto spent = run_bursts(*store, row);
      plain_us = std::chrono::duration<double, std::micro>(spent).count() / (kBursts * kPerBurst);
    }
  }
  // The record's writes, counted by reopening with a keeper of our own over
  // the same bursts.
  {
    auto owner = zs::LogOwner::create(with_record, std::nullopt);
    auto connection =
        kiv::orchestrator::sqlite::Connection::open(with_record.string(), SQLITE_OPEN_READWRITE, owner->vfs_name());
    if (!connection) std::abort();
    auto store = std::make_shared<zs::ZovStore>(std::move(connection).value(), with_record);
    std::shared_ptr<zs::LogOwner> shared = std::move(owner);
    store->keep_log_record(shared);
    store->start_idle_checkpoints();
    (void)run_bursts(*store, row);
    writes = static_cast<double>(shared->record_writes());
  }
  state.counters["us_per_commit_record"] = record_us;
  state.counters["us_per_commit_plain"] = plain_us;
  state.counters["ratio"] = plain_us > 0 ? record_us / plain_us : 0;
  state.counters["record_writes"] = writes;
  state.counters["record_writes_per_burst"] = writes / kBursts;
}
BENCHMARK(BM_CommitsWithLogRecord)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StartAtCopies(benchmark::State& state) {
  library_bench::TempFolder dir;
  const fs::path path = dir.path() / "library.sqlite3";
  sqlite3* db = library_bench::create_library_database(path);
  library_bench::exec(db, "BEGIN");
  sqlite3_stmt* item = nullptr;
  sqlite3_stmt* artifact = nullptr;
  sqlite3_stmt* copy = nullptr;
  library_bench::check(sqlite3_prepare_v2(db, "INSERT INTO warehouse_items VALUES (?1,'Item',?1,'imported_material',"
                                              "'2024-02-01T00:00:00Z',NULL)", -1, &item, nullptr), db);
  library_bench::check(sqlite3_prepare_v2(db, "INSERT INTO local_artifacts(artifact_sha256,size_bytes,"
                                              "inspection_state,first_seen_at) VALUES (?1,0,'admitted','t')",
                                          -1, &artifact, nullptr), db);
  library_bench::check(sqlite3_prepare_v2(db, "INSERT INTO artifact_copies VALUES (?1,?2,?3,?4,?5,'original',?6)",
                                          -1, &copy, nullptr), db);
  const int copies = static_cast<int>(state.range(0));
  for (int n = 0; n < copies; ++n) {
    char id[32];
    std::snprintf(id, sizeof id, "whi-%08d", n / 10);
    if (n % 10 == 0) {
      sqlite3_bind_text(item, 1, id, -1, SQLITE_TRANSIENT);
      library_bench::check(sqlite3_step(item), db);
      sqlite3_reset(item);
    }
    char sha[80];
    std::snprintf(sha, sizeof sha, "sha256:%064x", n);
    sqlite3_bind_text(artifact, 1, sha, -1, SQLITE_TRANSIENT);
    library_bench::check(sqlite3_step(artifact), db);
    sqlite3_reset(artifact);
    const std::string copy_id = "cpy-" + std::to_string(1000000 + n);
    const std::string name = "part" + std::to_string(n % 10) + ".unitypackage";
    const std::string stored = (dir.path() / id / name).string();
    sqlite3_bind_text(copy, 1, copy_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 2, sha, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 3, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 5, stored.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 6, "2024-03-01T00:00:00Z", -1, SQLITE_TRANSIENT);
    library_bench::check(sqlite3_step(copy), db);
    sqlite3_reset(copy);
  }
  sqlite3_finalize(item);
  sqlite3_finalize(artifact);
  sqlite3_finalize(copy);
  library_bench::exec(db, "COMMIT");
  library_bench::exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);

  const auto time_open = [&](bool flagged) {
    if (flagged) {
      zs::LibraryLogRecord record;
      record.replaced_log_left = true;
      if (!kiv::common::write_file_atomic(zs::log_record_path(path), kiv::json::to_compact(record))) std::abort();
    }
    const auto start = Clock::now();
    auto opened = zs::open_library_store(path);
    const auto spent = Clock::now() - start;
    if (!opened) std::abort();
    return std::chrono::duration<double, std::milli>(spent).count();
  };
  double plain_ms = 0;
  double checked_ms = 0;
  for (auto _ : state) {
    plain_ms = time_open(false);
    checked_ms = time_open(true);
  }
  state.counters["ms_start"] = plain_ms;
  state.counters["ms_start_checked"] = checked_ms;
}
BENCHMARK(BM_StartAtCopies)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace library_log_record_bench
