// Download histories: 10,000 downloads of five events each (started, three
// progress events, completed), on a library database in WAL mode with
// synchronous=FULL.
//
// BM_IngestPaired alternates one download ingested through
// `ingest_download_event` (history read, rule check, autocommit append) and
// the same five rows inserted raw in autocommit mode on a second database,
// and reports raw_time / ingest_time as "ratio": durable commits dominate
// both and their cost drifts on a shared machine, so the two are measured
// side by side. BM_ListCompletedPaired then alternates
// `list_completed_downloads` over those 10,000 downloads with the same
// per-download statements stepped raw (id list, history read, file lookup,
// second history read, adopted items), each first in every other of six
// iterations, and reports the same ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zov-store/completed_downloads.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace {

using library_bench::TempFolder;
using library_bench::check;

namespace fs = std::filesystem;
using namespace kiv::zov_store;
using Clock = std::chrono::steady_clock;

// Writes the same downloads to two databases, one through the store and one through a prepared
// insert, and then times listing them from each. BM_IngestPaired fills both sides and the files
// folder, and BM_ListCompletedPaired reads what it left, so the ingest has to be registered and
// run first. The link between them is the shared Histories object, whose `written` counter numbers
// the downloads and later tells the listing how many to expect.
constexpr int kDownloads = 10000;
// Serves as the size of the file on disk and as the expected byte count in the events, so the two
// agree when a download completes.
constexpr std::uint64_t kFileSize = 1024;

// A raw connection with the store's journal and the durability asked for.
sqlite3* open_durable(const fs::path& path) {
  // WAL is recorded in the database file, but synchronous belongs to the connection, so it has to
  // be set on each one that is opened.
  sqlite3* db = library_bench::open_raw(path);
  library_bench::exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
  return db;
}

// The five events of download `n`.
std::vector<DownloadEventV01> download_events(int n, const std::string& stored_path) {
  // Six digits for all 10,000 downloads (dl-100000 to dl-109999), so ordering by id as text
  // follows n.
  const std::string id = "dl-" + std::to_string(100000 + n);
  const std::string source = "https://booth.pm/downloadables/" + std::to_string(5000000 + n);
  std::vector<DownloadEventV01> events;
  for (int step = 0; step < 5; ++step) {
    DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = step == 0 ? DownloadEventKind::Started
                       : step == 4 ? DownloadEventKind::Completed : DownloadEventKind::Progress;
    e.download_id = id;
    e.attempt = 1;
    e.source_url = source;
    e.initiated_from_page_url = "https://accounts.booth.pm/library";
    // Exactly two entries; RawHistory::write reads both by index.
    e.url_chain = std::vector<std::string>{source, "https://files.example/" + id + "?sig=abc"};
    e.suggested_file_name = "Avatar_" + std::to_string(n) + ".zip";
    e.stored_path = stored_path;
    e.expected_bytes = kFileSize;
    // Gives 0, 256, 512, 768 and 1024 bytes for steps 0 to 4, so the completed event has received
    // all that was expected.
    e.received_bytes = kFileSize * static_cast<std::uint64_t>(step) / 4;
    e.resumable = true;
    // The minute stays within 10 to 59 and so has two digits, and the step is the second. Download
    // 57 runs from 10:17:00 to 10:17:04, with its events in rising order.
    e.occurred_at = "2025-03-01T10:" + std::to_string(10 + n % 50) + ":0" + std::to_string(step) + ".000Z";
    events.push_back(std::move(e));
  }
  return events;
}

// The five rows inserted raw, in autocommit mode.
class RawHistory {
 public:
  // Prepares the insert once for the life of the object, so write() pays for binding, stepping and
  // committing but not for compiling SQL.
  explicit RawHistory(const fs::path& path) : db_(open_durable(path)) {
    check(sqlite3_prepare_v2(
              db_,
              "INSERT INTO download_events( download_id, attempt, kind, source_url, "
              "initiated_from_page_url, url_chain, suggested_file_name, stored_path, expected_bytes, "
              "received_bytes, resumable, failure_kind, occurred_at ) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
              -1, &insert_, nullptr),
          db_);
  }
  ~RawHistory() {
    sqlite3_finalize(insert_);
    sqlite3_close_v2(db_);
  }

  // No transaction is opened, so each step commits its row: five durable commits per download. It
  // stops at the first failed row and leaves the earlier ones in place. The optional fields are
  // read unchecked, so the events must have them set, as download_events does.
  bool write(const std::vector<DownloadEventV01>& events) {
    for (const auto& e : events) {
      // Builds the JSON array by hand, which works because the two entries hold nothing that needs
      // escaping.
      const std::string chain = "[\"" + (*e.url_chain)[0] + "\",\"" + (*e.url_chain)[1] + "\"]";
      const char* kind = e.kind == DownloadEventKind::Started     ? "started"
                         : e.kind == DownloadEventKind::Completed ? "completed"
                                                                  : "progress";
      sqlite3_bind_text(insert_, 1, e.download_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, 2, e.attempt);
      sqlite3_bind_text(insert_, 3, kind, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 4, e.source_url.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 5, e.initiated_from_page_url->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 6, chain.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 7, e.suggested_file_name->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 8, e.stored_path->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, 9, static_cast<sqlite3_int64>(*e.expected_bytes));
      sqlite3_bind_int64(insert_, 10, static_cast<sqlite3_int64>(*e.received_bytes));
      sqlite3_bind_int64(insert_, 11, e.resumable ? 1 : 0);
      // None of the generated events is a failure, so the failure kind is null in each row.
      sqlite3_bind_null(insert_, 12);
      sqlite3_bind_text(insert_, 13, e.occurred_at.c_str(), -1, SQLITE_TRANSIENT);
      const int rc = sqlite3_step(insert_);
      // Reset before the result is looked at, so the statement is ready for another use even when
      // the step failed.
      sqlite3_reset(insert_);
      if (rc != SQLITE_DONE) return false;
    }
    return true;
  }

  // The listing's statements per download, stepped raw.
  std::size_t list_completed() {
    // A running sum that gives the reads a visible result, not a true size: it mixes text lengths,
    // integer values, file sizes and one per adopted item.
    std::size_t bytes = 0;
    sqlite3_stmt* ids = nullptr;
    sqlite3_stmt* history = nullptr;
    sqlite3_stmt* adopted = nullptr;
    check(sqlite3_prepare_v2(db_, "SELECT DISTINCT download_id FROM download_events ORDER BY download_id",
                             -1, &ids, nullptr),
          db_);
    // The ids are collected and their statement finalized before the per-download work starts, so
    // no scan stays open during it.
    std::vector<std::string> all;
    while (sqlite3_step(ids) == SQLITE_ROW) {
      all.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(ids, 0)));
    }
    sqlite3_finalize(ids);
    for (const auto& id : all) {
      std::string stored_path;
      // Two identical history reads with the file lookup between them. The statement is compiled
      // anew in each pass, so that cost is part of the raw time.
      for (int pass = 0; pass < 2; ++pass) {
        check(sqlite3_prepare_v2(
                  db_,
                  "SELECT event_id, download_id, attempt, kind, source_url, initiated_from_page_url, "
                  "url_chain, suggested_file_name, stored_path, expected_bytes, received_bytes, "
                  "resumable, failure_kind, occurred_at FROM download_events WHERE download_id = ?1 "
                  "ORDER BY attempt, event_id",
                  -1, &history, nullptr),
              db_);
        sqlite3_bind_text(history, 1, id.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(history) == SQLITE_ROW) {
          for (int column = 0; column < 14; ++column) {
            // Text is fetched as text and everything else as an integer, which avoids converting
            // numbers to strings. A null, such as the failure kind, adds 0.
            if (sqlite3_column_type(history, column) == SQLITE_TEXT) {
              sqlite3_column_text(history, column);
              bytes += static_cast<std::size_t>(sqlite3_column_bytes(history, column));
            } else {
              bytes += static_cast<std::size_t>(sqlite3_column_int64(history, column));
            }
          }
          // Overwritten by each row, so the last one in attempt and event order wins: the
          // completed event. write() binds a path in every row, so the pointer is not null here.
          stored_path = reinterpret_cast<const char*>(sqlite3_column_text(history, 8));
        }
        sqlite3_finalize(history);
        if (pass == 0) {
          struct stat info {};
          // A missing file ends the whole listing with 0 instead of skipping the download. The
          // history statement is already finalized at this point.
          if (::stat(stored_path.c_str(), &info) != 0) return 0;
          bytes += static_cast<std::size_t>(info.st_size);
        }
      }
      check(sqlite3_prepare_v2(
                db_,
                "SELECT DISTINCT wi.warehouse_item_id FROM local_artifacts la JOIN artifact_copies ac "
                "ON ac.artifact_sha256 = la.artifact_sha256 JOIN warehouse_items wi ON "
                "wi.warehouse_item_id = ac.warehouse_item_id WHERE la.download_id = ?1 ORDER BY "
                "wi.warehouse_item_id",
                -1, &adopted, nullptr),
            db_);
      sqlite3_bind_text(adopted, 1, id.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(adopted) == SQLITE_ROW) bytes += 1;
      sqlite3_finalize(adopted);
    }
    return bytes;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// Both databases and the downloaded files, shared by the benchmarks in order.
struct Histories {
  Histories() {
    // Created and closed at once; the store and RawHistory open their own connections to the
    // finished files.
    sqlite3_close_v2(library_bench::create_library_database(folder.path() / "store.db"));
    sqlite3_close_v2(library_bench::create_library_database(folder.path() / "raw.db"));
    auto opened = open_library_store(folder.path() / "store.db");
    if (!opened) std::abort();
    store = std::move(opened).value();
    {
      auto locked = store->lock();
      if (!locked->execute("PRAGMA synchronous = FULL")) std::abort();
    }
    raw = std::make_unique<RawHistory>(folder.path() / "raw.db");
    // Needed before file_for runs, because an ofstream does not create missing folders.
    fs::create_directories(folder.path() / "files");
  }

  std::string file_for(int n) {
    const auto path = folder.path() / "files" / ("Avatar_" + std::to_string(n) + ".zip");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when its path is returned.
    std::ofstream(path, std::ios::binary) << std::string(kFileSize, 'x');
    return path.string();
  }

  // First member, so it is destroyed last, after both databases are closed.
  TempFolder folder;
  ZovStorePtr store;
  std::unique_ptr<RawHistory> raw;
  // The number of the next download and, once ingestion is done, the row count the listing must
  // return.
  int written = 0;
};

Histories& histories() {
  static Histories instance;
  return instance;
}

void BM_IngestPaired(benchmark::State& state) {
  auto& h = histories();
  Clock::duration ingest_time{};
  Clock::duration raw_time{};
  for (auto _ : state) {
    const int n = h.written++;
    // Events and file are made before either clock starts. They stay out of the ratio but are part
    // of the iteration time that the benchmark itself reports.
    const auto events = download_events(n, h.file_for(n));
    const bool store_first = n % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      bool ok = true;
      // Even downloads go to the store first, odd ones to the raw side. For n = 5, turn 0 compares
      // true with false and writes raw; turn 1 compares false with false and ingests.
      if ((turn == 0) == store_first) {
        // Once an event is refused, the `&&` keeps the later ones from being sent.
        for (const auto& e : events) ok = ok && ingest_download_event(*h.store, e).has_value();
        ingest_time += Clock::now() - start;
      } else {
        ok = h.raw->write(events);
        raw_time += Clock::now() - start;
      }
      if (!ok) {
        state.SkipWithError("write failed");
        return;
      }
    }
  }
  // Below 1.0 the store is slower: 6 s raw against 8 s ingesting gives 0.75.
  state.counters["ratio"] = std::chrono::duration<double>(raw_time).count() /
                            std::chrono::duration<double>(ingest_time).count();
  state.counters["ingest_ms_per_download"] =
      std::chrono::duration<double, std::milli>(ingest_time).count() / state.iterations();
}
// A fixed count, so both databases end with 10,000 downloads and 50,000 event rows whatever the
// machine's speed.
BENCHMARK(BM_IngestPaired)->Iterations(kDownloads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListCompletedPaired(benchmark::State& state) {
  auto& h = histories();
  library_bench::paired(
      state,
      [&] {
        auto rows = list_completed_downloads(*h.store);
        // Every generated download ends with a completed event, so the listing must return as many
        // rows as were written.
        return rows && static_cast<int>(rows->size()) == h.written;
      },
      [&] { return h.raw->list_completed(); });
}
// Registered after the ingest, whose rows and files it lists. Each listing walks all the
// downloads, so six iterations are already a long run.
BENCHMARK(BM_ListCompletedPaired)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
