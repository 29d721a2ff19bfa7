// "library.list" over a large library: 5,000 products (4,000 owned), 10,000
// downloadables, 3,000 warehouse items (2,000 downloaded, 1,000 imported)
// holding the copies, which all lie on disk, and 200 download batches. The
// library is made at 100,000 and at 1,000,000 copies; each is also copied,
// page for page, into a file without its secondary indexes (a library file of
// an older maker may lack them).
//
// BM_LibraryList times the handler answering the first page of 50 (schema
// "0.3", sorted by title). Each iteration is one round over the four
// libraries, one after the other: each is opened anew and asked five times
// (the first call on a newly opened store steps every copy; the later ones
// start from the facts it kept). Measuring the sizes side by side, round by
// round, keeps a change of the machine's speed between two cases out of
// their ratio. Counters, each the median over the rounds: per library
// (<library> "100k", "1M", "100k_bare", "1M_bare") "list_ms_<library>" the
// mean of its five calls, "first_ms_<library>" its first call and
// "later_ms_<library>" the mean of the other four; of each round's own
// figures, "ratio" = list_ms_1M / list_ms_100k, and "bare_100k" and
// "bare_1M" = list_ms without the secondary indexes / with them. Each round
// is also printed as it ends.
// The process runs with the provider's heap and SQLite settings.
//
// BM_LibraryListWhole (run first) times the same answer built from the
// whole library (every copy read and examined on disk), what a query that
// filters by the copies' state costs, at 100,000 copies.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_view/library_list.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"
#include "orchestrator/sqlite/sqlite.hpp"
#include "platform/process_heap.hpp"

namespace {

// The provider sets its heap policy and SQLite's at start-up; the list runs
// under them.
[[maybe_unused]] const bool kProviderHeap = kiv::platform::configure_process_heap();
[[maybe_unused]] const bool kProviderSqlite = kiv::orchestrator::sqlite::configure_sqlite_for_process();

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace view = kiv::acquisition::library_view;
namespace orch = kiv::orchestrator;
using library_bench::check;
using library_bench::TempFolder;

constexpr int kProducts = 5000;
constexpr int kOwned = 4000;
constexpr int kItems = 3000;
constexpr int kDownloadedItems = 2000;
constexpr int kBatches = 200;

std::string hex_sha(int n) {
  char digits[65];
  std::snprintf(digits, sizeof digits, "%064x", n);
  return std::string("sha256:") + digits;
}

class Library {
 public:
  explicit Library(int copies) : copies_(copies) {
    root_ = folder_.path() / "data";
    fs::create_directories(root_);
    path_ = folder_.path() / "library.db";
    sqlite3* db = library_bench::create_library_database(path_);
    library_bench::exec(db, "PRAGMA journal_mode = WAL; BEGIN;");
    fill(db);
    library_bench::exec(db, "COMMIT; ANALYZE;");
    sqlite3_close_v2(db);
    open();
    fill_batches();
  }

  // A page-for-page copy of `source`'s file without its secondary indexes;
  // its copies are those on disk of `source`.
  struct WithoutSecondaryIndexes {};
  Library(const Library& source, WithoutSecondaryIndexes) : copies_(source.copies_), root_(source.root_) {
    path_ = folder_.path() / "library.db";
    sqlite3* from = library_bench::open_raw(source.path_);
    sqlite3* to = nullptr;
    library_bench::check(sqlite3_open_v2(path_.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                         to);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) std::abort();
    library_bench::check(sqlite3_backup_step(backup, -1), to);
    library_bench::check(sqlite3_backup_finish(backup), to);
    sqlite3_close_v2(from);
    library_bench::exec(to,
                        "DROP INDEX products_native_product_id; DROP INDEX product_downloadables_product;"
                        "DROP INDEX artifact_copies_artifact; DROP INDEX artifact_mappings_product;"
                        "DROP INDEX managed_library_files_copy; DROP INDEX archive_members_parent; ANALYZE;");
    sqlite3_close_v2(to);
    open();
    fill_batches();
  }

  // Opens the library anew: the next call starts from no kept facts.
  void reopen() {
    service_.library_store.reset();
    auto store = kiv::zov_store::open_library_store(path_);
    if (!store) std::abort();
    service_.library_store = std::move(store).value();
  }

  bool list(bool whole = false) {
    const view::LibraryViewInputs inputs{*service_.library_store, root_,
                                         kiv::zov_store::ArtifactMode::UseOriginalUnitypackage, service_, "booth.pm"};
    const auto params = kiv::json::Value::parse(R"({"schemaVersion":"0.3","sort":"title_asc","limit":50})");
    auto answer = whole ? view::handle_library_list_whole(inputs, params) : view::handle_library_list(inputs, params);
    // Every product is owned or holds a managed copy; every imported item is a local row.
    return answer && (*answer)["total"] == kProducts + (kItems - kDownloadedItems) && (*answer)["items"].size() == 50;
  }

 private:
  void open() {
    auto store = kiv::zov_store::open_library_store(path_);
    auto tasks = orch::open_task_store(folder_.path() / "tasks.db");
    if (!store || !tasks) std::abort();
    service_.library_store = std::move(store).value();
    service_.task_store = std::move(tasks).value();
  }

  void fill(sqlite3* db) {
    std::string sql;
    for (int p = 0; p < kProducts; ++p) {
      const std::string key = "booth:" + std::to_string(100000 + p);
      sql += "INSERT INTO products(product_id,native_product_id,source_url,status,title,shop_name,price_amount,"
             "price_currency,source_category,search_text_normalized,content_hash,observed_at,processor_version,"
             "missing_fields,source_published_at) VALUES ('" + key + "','" + std::to_string(100000 + p) +
             "','u','complete','Product " + std::to_string(p * 7919 % kProducts) + "','Shop " +
             std::to_string(p % 97) + "','" + std::to_string(100 + p % 5000) + "','JPY','Category " +
             std::to_string(p % 11) + "','','h','t','b/1','[]','2025-01-01T00:00:00Z');";
      if (p < kOwned) {
        sql += "INSERT INTO product_library_memberships VALUES ('" + key + "','bought','2024-01-" +
               std::to_string(1 + p % 28) + "T00:00:00.000Z','t');";
      }
      for (int d = 0; d < 2; ++d) {
        sql += "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
               "VALUES (" + std::to_string(p * 2 + d + 1) + ",'" + key + "','file.zip','t','t');";
      }
    }
    library_bench::exec(db, sql);

    sqlite3_stmt* artifact = nullptr;
    sqlite3_stmt* copy = nullptr;
    sqlite3_stmt* mapping = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) "
                                 "VALUES (?1,0,'admitted','t')", -1, &artifact, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO artifact_copies VALUES (?1,?2,?3,?4,?5,'original',?6)", -1, &copy,
                             nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO artifact_mappings(artifact_sha256,product_id,channel,mapped_at) "
                                 "VALUES (?1,?2,'download','t')", -1, &mapping, nullptr), db);
    std::string items;
    int n = 0;
    for (int i = 0; i < kItems; ++i) {
      const bool downloaded = i < kDownloadedItems;
      char id[32];
      std::snprintf(id, sizeof id, "whi-%08d", i);
      items += std::string("INSERT INTO warehouse_items VALUES ('") + id + "','Item " + std::to_string(i) + "','" +
               id + "','" + (downloaded ? "downloaded_material" : "imported_material") + "','2024-02-01T00:00:00Z',NULL);";
      const fs::path folder = root_ / id;
      fs::create_directories(folder);
      const int per_item = copies_ / kItems + (i < copies_ % kItems ? 1 : 0);
      for (int k = 0; k < per_item; ++k, ++n) {
        const std::string sha = hex_sha(n);
        const std::string name = "part" + std::to_string(k) + ".unitypackage";
        const std::string stored = (folder / name).string();
        std::ofstream(stored).flush();
        sqlite3_bind_text(artifact, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(artifact), db);
        sqlite3_reset(artifact);
        const std::string copy_id = "cpy-" + std::to_string(n);
        const std::string created = "2024-02-01T00:00:" + std::to_string(10 + n % 50) + ".000Z";
        sqlite3_bind_text(copy, 1, copy_id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 2, sha.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 3, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 5, stored.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 6, created.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(copy), db);
        sqlite3_reset(copy);
        if (downloaded) {
          const std::string product = "booth:" + std::to_string(100000 + (i * 2 + k % 2) % kOwned);
          sqlite3_bind_text(mapping, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(mapping, 2, product.c_str(), -1, SQLITE_TRANSIENT);
          check(sqlite3_step(mapping), db);
          sqlite3_reset(mapping);
          if (k < 5 && i * 5 + k < kProducts * 2) {
            items += "INSERT INTO managed_library_files VALUES (" + std::to_string(i * 5 + k + 1) + ",'" + copy_id +
                     "','dl','t');";
          }
        }
      }
    }
    sqlite3_finalize(artifact);
    sqlite3_finalize(copy);
    sqlite3_finalize(mapping);
    library_bench::exec(db, items);
  }

  void fill_batches() {
    for (int b = 0; b < kBatches; ++b) {
      const std::string id = "library-download-" + std::to_string(b);
      char at[40];
      std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02d.000Z", b / 60, b % 60);
      if (!orch::create_stored_task(*service_.task_store, {id, id, at})) std::abort();
      const dl::Checkpoint checkpoint{"0.1", "library.download", id, "booth:" + std::to_string(100000 + b),
                                      {dl::File{b * 2 + 1, "file.zip"}}, std::nullopt};
      for (auto to : {orch::TaskState::Preparing, orch::TaskState::Running}) {
        orch::TaskUpdate update{orch::TaskUpdate::StateChange{dl::serialize_download_checkpoint(checkpoint), to}};
        if (!dl::update_download_batch_task(service_, id, update, [](const orch::TaskEvent&) {})) std::abort();
      }
    }
  }

  TempFolder folder_;
  int copies_ = 0;
  fs::path root_;
  fs::path path_;
  dl::LibraryDownloadService service_;
};

// The library of `copies` copies, with its secondary indexes or without
// them; each made when first asked for and kept while the process runs.
Library& library(int copies, bool indexed) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Library>> made;
  std::unique_ptr<Library>& kept = made[{copies, indexed}];
  if (!kept) {
    kept = indexed ? std::make_unique<Library>(copies)
                   : std::make_unique<Library>(library(copies, true), Library::WithoutSecondaryIndexes{});
  }
  return *kept;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

void BM_LibraryListWhole(benchmark::State& state) {
  Library& l = library(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    if (!l.list(true)) {
      state.SkipWithError("library list failed or answered wrong");
      return;
    }
  }
}
BENCHMARK(BM_LibraryListWhole)->ArgNames({"copies"})->Args({100000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


void BM_LibraryList(benchmark::State& state) {
  struct Case {
    const char* name;
    int copies;
    bool indexed;
  };
  constexpr Case kCases[] = {
      {"100k", 100000, true}, {"1M", 1000000, true}, {"100k_bare", 100000, false}, {"1M_bare", 1000000, false}};
  constexpr std::size_t kCaseCount = std::size(kCases);
  constexpr int kCalls = 5;
  std::vector<Library*> libraries;
  for (const Case& c : kCases) libraries.push_back(&library(c.copies, c.indexed));

  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::duration<double, std::milli>;
  std::vector<double> list[kCaseCount], first[kCaseCount], later[kCaseCount];
  std::vector<double> ratio, bare_small, bare_large;
  for (auto _ : state) {
    double round_list[kCaseCount];
    for (std::size_t k = 0; k < kCaseCount; ++k) {
      libraries[k]->reopen();
      Clock::duration total{};
      Clock::duration first_took{};
      for (int call = 0; call < kCalls; ++call) {
        const auto start = Clock::now();
        if (!libraries[k]->list()) {
          state.SkipWithError("library list failed or answered wrong");
          return;
        }
        const auto took = Clock::now() - start;
        if (call == 0) first_took = took;
        total += took;
      }
      round_list[k] = Ms(total).count() / kCalls;
      list[k].push_back(round_list[k]);
      first[k].push_back(Ms(first_took).count());
      later[k].push_back(Ms(total - first_took).count() / (kCalls - 1));
    }
    ratio.push_back(round_list[1] / round_list[0]);
    bare_small.push_back(round_list[2] / round_list[0]);
    bare_large.push_back(round_list[3] / round_list[1]);
    std::fprintf(stderr, "round %zu: list_ms 100k %.1f, 1M %.1f (first %.1f), ratio %.2f; without indexes %.2fx, %.2fx\n",
                 ratio.size(), round_list[0], round_list[1], first[1].back(), ratio.back(), bare_small.back(),
                 bare_large.back());
  }
  for (std::size_t k = 0; k < kCaseCount; ++k) {
    const std::string name = kCases[k].name;
    state.counters["list_ms_" + name] = median(list[k]);
    state.counters["first_ms_" + name] = median(first[k]);
    state.counters["later_ms_" + name] = median(later[k]);
  }
  state.counters["ratio"] = median(ratio);
  state.counters["bare_100k"] = median(bare_small);
  state.counters["bare_1M"] = median(bare_large);
}
BENCHMARK(BM_LibraryList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

}  // namespace
