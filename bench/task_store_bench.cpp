// Accepted-task writes per second: one idempotent acceptance writes the task
// row, its accepted event and the idempotency row in one durable transaction
// (WAL, synchronous=FULL). The raw baseline does the same three inserts in
// one transaction with the same pragmas, on statements prepared once, through
// the SQLite C API alone.
//
// Durable commits are dominated by the disk's flush, whose speed drifts on a
// shared machine; BM_AcceptedTaskPaired therefore alternates one store write
// and one baseline write per iteration and reports both rates and their ratio
// measured under the same conditions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;

// Measures how fast two interchangeable writers record new tasks durably. Each writer owns a
// temporary folder with its own tasks.db, and its write() takes a fresh id from a counter and
// returns whether the write succeeded, so one benchmark template can drive either. The paired
// benchmark holds both and times each write itself. A failed write ends the benchmark with an
// error instead of a rate.
constexpr const char* kAt = "2024-01-01T00:00:00.000Z";
constexpr const char* kKind = "environment.executeDeployment";

using kiv::bench::TempFolder;

// Joins the text without escaping, which works because ids are "task-" plus digits. The fields
// match the receipt in StoreWriter::write(); keep the two alike so that both writers store the
// same content.
std::string receipt_text(const std::string& task_id) {
  return R"({"schemaVersion":1,"taskId":")" + task_id +
         R"(","acceptedRevision":1,"initialState":"queued"})";
}

// Acceptances through the task store.
class StoreWriter {
 public:
  StoreWriter() {
    auto opened = open_task_store(folder_.path() / "tasks.db");
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
      std::abort();
    }
    store_ = std::move(opened).value();
  }

  bool write() {
    // The id also serves as the idempotency key, so a new one per call makes each write a first
    // acceptance and not a repeat. The constant fingerprint is enough because no key comes twice.
    const std::string task_id = "task-" + std::to_string(++count_);
    const kiv::json::Value receipt{{"schemaVersion", 1},
                                   {"taskId", task_id},
                                   {"acceptedRevision", 1},
                                   {"initialState", "queued"}};
    auto outcome = record_idempotent_task_command(
        *store_, kKind, task_id, "fingerprint", TaskStamp{task_id, "corr-" + task_id, kAt},
        receipt);
    return outcome.has_value();
  }

 private:
  // Declared before store_, so the folder exists when the store opens and outlives it on
  // destruction.
  TempFolder folder_;
  TaskStorePtr store_;
  std::uint64_t count_ = 0;
};

// The same three inserts on statements prepared once.
class RawWriter {
 public:
  RawWriter() {
    const fs::path path = folder_.path() / "tasks.db";
    // The schema as the store creates it; then a plain connection of our own.
    if (!open_task_store(path)) std::abort();
    // Without the create flag a missing file is an error, not a new empty database. NOMUTEX drops
    // the connection's own locking, so only one thread at a time may use it.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    // foreign_keys and synchronous belong to the connection, not the file, so what the store set
    // on its own connection doesn't carry over.
    sqlite3_exec(db_,
                 "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;",
                 nullptr, nullptr, nullptr);
    // IMMEDIATE takes the write lock at once, so a lock conflict shows here and not at the first
    // insert.
    prepare(&begin_, "BEGIN IMMEDIATE");
    prepare(&commit_, "COMMIT");
    // ?3 stands twice, so one bound time fills both created_at and updated_at.
    prepare(&task_,
            "INSERT INTO tasks(task_id, correlation_id, state, revision, cancel_requested, "
            "created_at, updated_at) VALUES (?1, ?2, 'queued', 1, 0, ?3, ?3)");
    prepare(&event_,
            "INSERT INTO task_events(task_id, revision, kind, state, occurred_at, correlation_id, "
            "payload_json) VALUES (?1, 1, 'accepted', 'queued', ?2, ?3, 'null')");
    prepare(&idempotency_,
            "INSERT INTO command_idempotency(command_kind, idempotency_key, request_fingerprint, "
            "task_id, response_json, created_at) VALUES (?1, ?2, 'fingerprint', ?2, ?3, ?4)");
  }
  // Statements are finalized first, since SQLite keeps a connection alive while any remain. The
  // folder_ member is destroyed after this body, once the database is closed.
  ~RawWriter() {
    for (sqlite3_stmt* s : {begin_, commit_, task_, event_, idempotency_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;

  bool write() {
    const std::string task_id = "task-" + std::to_string(++count_);
    const std::string corr = "corr-" + task_id;
    const std::string receipt = receipt_text(task_id);
    bool ok = run(begin_);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the local strings must live
    // until their statement has run. A reset doesn't clear bindings, so each write has to bind
    // every text again before stepping.
    sqlite3_bind_text(task_, 1, task_id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(task_, 2, corr.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(task_, 3, kAt, -1, SQLITE_STATIC);
    ok = ok && run(task_);
    sqlite3_bind_text(event_, 1, task_id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(event_, 2, kAt, -1, SQLITE_STATIC);
    sqlite3_bind_text(event_, 3, corr.c_str(), -1, SQLITE_STATIC);
    ok = ok && run(event_);
    sqlite3_bind_text(idempotency_, 1, kKind, -1, SQLITE_STATIC);
    sqlite3_bind_text(idempotency_, 2, task_id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(idempotency_, 3, receipt.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(idempotency_, 4, kAt, -1, SQLITE_STATIC);
    ok = ok && run(idempotency_);
    ok = ok && run(commit_);
    // Autocommit is off only while a transaction is open. A failed BEGIN needs no rollback, but a
    // failed insert or COMMIT can leave the transaction open, and the next BEGIN would then fail.
    if (!ok && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  void prepare(sqlite3_stmt** statement, const char* sql) {
    if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK) std::abort();
  }
  // None of these statements returns rows, so anything but SQLITE_DONE is a failure. The reset
  // readies the statement for the next write, whatever the result.
  static bool run(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE;
  }

  TempFolder folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* task_ = nullptr;
  sqlite3_stmt* event_ = nullptr;
  sqlite3_stmt* idempotency_ = nullptr;
  std::uint64_t count_ = 0;
};

template <class Writer>
void BM_AcceptedTask(benchmark::State& state) {
  // The library may call this function several times with different iteration counts. Each call
  // gets a new database, so ids starting again at task-1 don't collide, and the setup stays
  // outside the timed loop.
  Writer writer;
  for (auto _ : state) {
    if (!writer.write()) {
      state.SkipWithError("write failed");
      // SkipWithError doesn't leave a range-for loop by itself, hence the return.
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_AcceptedTask, StoreWriter)
    ->Name("BM_StoreAcceptedTask")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_AcceptedTask, RawWriter)
    ->Name("BM_RawSqliteAcceptedTask")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_AcceptedTaskPaired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  StoreWriter store;
  RawWriter raw;
  Clock::duration store_time{};
  Clock::duration raw_time{};
  bool store_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      // With store_first true, turn 0 is the store and turn 1 the baseline; with it false, the
      // order is reversed.
      const bool store_turn = (turn == 0) == store_first;
      // The library's timer covers both writes of an iteration, so each one needs its own
      // measurement.
      const auto start = Clock::now();
      const bool ok = store_turn ? store.write() : raw.write();
      (store_turn ? store_time : raw_time) += Clock::now() - start;
      if (!ok) {
        state.SkipWithError("write failed");
        return;
      }
    }
    // Swapping the order keeps either writer from always following the other's flush.
    store_first = !store_first;
  }
  const double n = static_cast<double>(state.iterations());
  const double store_s = std::chrono::duration<double>(store_time).count();
  const double raw_s = std::chrono::duration<double>(raw_time).count();
  state.counters["store_writes_per_s"] = n / store_s;
  state.counters["raw_writes_per_s"] = n / raw_s;
  // Both made n writes, so n cancels out of the ratio of the rates. With n = 100, 0.5 s for the
  // store and 0.4 s raw, the rates are 200 and 250 and the ratio is 0.8.
  state.counters["store_vs_raw"] = raw_s / store_s;
}
BENCHMARK(BM_AcceptedTaskPaired)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
