// "download.ingest" of one download's progress events, one event per
// request, through the route (history check and append in the library
// database, progress recorded on the transfer task in the task database),
// against the same rows inserted raw in autocommit mode on a second library
// database. Both library databases are in WAL mode with synchronous=FULL,
// as is the task database.
//
// BM_ProgressIngest/N ingests a started event and then N progress events,
// each with new byte counts (so each records a task event), alternating one
// routed event and one raw insert so that both meet the same machine. It
// reports "ratio" (route time / raw time) and "us_per_event" (route time
// per event); comparing us_per_event at N = 1,000 and N = 10,000 shows
// whether an event's cost grows with the length of the history.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "provider-host/download_routes/download_routes.hpp"
#include "provider-host/host/host_state.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::json::Value;
using library_bench::check;
using library_bench::TempFolder;
using Clock = std::chrono::steady_clock;

// "2026-01-01T" plus the time `n` milliseconds after midnight.
std::string event_time(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:%02d.%03dZ", n / 3600000, n / 60000 % 60, n / 1000 % 60,
                n % 1000);
  return text;
}

Value progress_event(int n) {
  return Value{{"schemaVersion", "0.1"},
               {"kind", n == 0 ? "download.started" : "download.progress"},
               {"downloadId", "d1"},
               {"attempt", std::uint64_t{1}},
               {"sourceUrl", "https://booth.pm/downloadables/5"},
               {"suggestedFileName", "Avatar.zip"},
               {"expectedBytes", std::uint64_t{1} << 30},
               {"receivedBytes", static_cast<std::uint64_t>(n) * 4096},
               {"resumable", true},
               {"occurredAt", event_time(n)}};
}

class RawInserts {
 public:
  explicit RawInserts(const fs::path& path) {
    sqlite3* created = library_bench::create_library_database(path);
    library_bench::exec(created, "PRAGMA journal_mode = WAL;");
    sqlite3_close_v2(created);
    db_ = library_bench::open_raw(path);
    library_bench::exec(db_, "PRAGMA synchronous = FULL;");
    check(sqlite3_prepare_v2(db_,
                             "INSERT INTO download_events( download_id, attempt, kind, source_url, "
                             "suggested_file_name, expected_bytes, received_bytes, resumable, occurred_at ) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                             -1, &insert_, nullptr),
          db_);
  }
  ~RawInserts() {
    sqlite3_finalize(insert_);
    sqlite3_close_v2(db_);
  }

  bool insert(const Value& e) {
    const std::string& kind = e["kind"].get_ref<const std::string&>();
    sqlite3_bind_text(insert_, 1, "d1", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 2, 1);
    sqlite3_bind_text(insert_, 3, kind.c_str() + 9, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 4, e["sourceUrl"].get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 5, "Avatar.zip", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 6, e["expectedBytes"].get<sqlite3_int64>());
    sqlite3_bind_int64(insert_, 7, e["receivedBytes"].get<sqlite3_int64>());
    sqlite3_bind_int64(insert_, 8, 1);
    sqlite3_bind_text(insert_, 9, e["occurredAt"].get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

void BM_ProgressIngest(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  Clock::duration route_time{};
  Clock::duration raw_time{};
  for (auto _ : state) {
    TempFolder folder;
    const fs::path library = folder.path() / "library.sqlite3";
    {
      sqlite3* created = library_bench::create_library_database(library);
      library_bench::exec(created, "PRAGMA journal_mode = WAL;");
      sqlite3_close_v2(created);
    }
    RawInserts raw(folder.path() / "raw.sqlite3");
    kiv::provider_host::HostState host;
    host.task_store = kiv::orchestrator::open_task_store(folder.path() / "tasks.db").value();
    auto downloads = std::make_shared<kiv::provider_host::DownloadIntentService>();
    downloads->library = kiv::zov_store::open_library_store(library).value();
    host.downloads = downloads;

    for (int n = 0; n <= events; ++n) {
      const Value event = progress_event(n);
      const Value payload{{"params", {{"schemaVersion", "0.1"}, {"events", Value::array({event})}}}};
      for (int turn = 0; turn < 2; ++turn) {
        const auto start = Clock::now();
        if ((turn == 0) == (n % 2 == 0)) {
          const Value answer = kiv::provider_host::handle_download_request(
              kiv::provider_host::host_tasks(host), host.downloads.get(), "download.ingest", payload, "r", "c");
          if (answer["value"]["folded"] != 1) {
            state.SkipWithError("an event was not folded");
            return;
          }
          route_time += Clock::now() - start;
        } else {
          if (!raw.insert(event)) {
            state.SkipWithError("raw insert failed");
            return;
          }
          raw_time += Clock::now() - start;
        }
      }
      // The frame loop would take these on its next turn.
      if (n % 256 == 0) (void)kiv::provider_host::take_runtime_events(host);
    }
  }
  const double route = std::chrono::duration<double>(route_time).count();
  state.counters["ratio"] = route / std::chrono::duration<double>(raw_time).count();
  state.counters["us_per_event"] = route * 1e6 / (static_cast<double>(state.iterations()) * (events + 1));
}

BENCHMARK(BM_ProgressIngest)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
