// The removal plan of one product in a library of 100,000 present copies
// (10,000 warehouse items of 10 empty files each), against a raw loop of
// realpath() over the same 100,000 stored paths. The plan keys every stored
// path for its shared-file index (one lstat per copy, one realpath per
// folder) after reading the copy evidence once.
//
// BM_RemovalPlan times one plan_library_removal of booth:100000 (mapped to
// the copies of the first item) and, in the same iteration, one realpath
// loop; "ratio" is plan time / loop time. The target is at most 3. Benchmarks
// never run under ctest.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition/library_download/download_service.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/task_id.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace removal_plan_bench {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace orch = kiv::orchestrator;
using SteadyClock = std::chrono::steady_clock;
using library_bench::check;

// The two counts multiply to the number of files, copies and artifacts. With 10,000 items of 10,
// the running number goes from 0 to 99,999.
constexpr int kItems = 10000;
constexpr int kPerItem = 10;

// Pads the number to 64 hex digits, so each number gives its own well-formed digest text: 255 ends
// in "00ff". The text takes 71 characters and a terminator, which fits the buffer of 80. No file
// content is hashed.
std::string hex_sha(int n) {
  char text[80];
  std::snprintf(text, sizeof text, "sha256:%064x", n);
  return text;
}

// The constructor writes the database and the files first, then opens the service over them.
// Several members depend on declaration order: root is built from dir, and stores keeps a raw
// pointer to the object that drafts owns, so drafts must live as long as stores is used.
struct Library {
  Library() {
    auto* db = library_bench::create_library_database(dir.path() / "library.db");
    // One transaction spans all the inserts, so SQLite does not commit, and flush, once per row.
    library_bench::exec(db, "BEGIN");
    // This is the product that plan() asks for by id, and the mapping statement below names the
    // same id. Change all three together.
    library_bench::exec(
        db, "INSERT INTO products(product_id,native_product_id,source_url,status,title,shop_name,price_amount,"
            "price_currency,source_category,search_text_normalized,content_hash,observed_at,processor_version,"
            "missing_fields,source_published_at) VALUES ('booth:100000','100000','u','complete','Product','Shop','100',"
            "'JPY','Category','','h','t','b/1','[]','2025-01-01T00:00:00Z');"
            "INSERT INTO product_library_memberships VALUES ('booth:100000','bought','2024-01-01T00:00:00.000Z','t');");
    // Prepared once and reused for every row, which saves parsing the SQL 100,000 times.
    sqlite3_stmt* artifact = nullptr;
    sqlite3_stmt* copy = nullptr;
    sqlite3_stmt* mapping = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) "
                                 "VALUES (?1,0,'admitted','t')", -1, &artifact, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO artifact_copies VALUES (?1,?2,?3,?4,?5,'original','t')", -1, &copy,
                             nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO artifact_mappings(artifact_sha256,product_id,channel,mapped_at) "
                                 "VALUES (?1,'booth:100000','download','t')", -1, &mapping, nullptr), db);
    // Item rows are gathered as text and run after the loop, so the copies go in before the items
    // they name. Both become visible together at COMMIT.
    std::string items;
    // Runs on across items instead of restarting, which keeps digests and copy ids unique: item 3,
    // part 4 is number 34.
    int n = 0;
    for (int i = 0; i < kItems; ++i) {
      char id[32];
      // The id also serves as the folder name under root, for example "whi-00000042".
      std::snprintf(id, sizeof id, "whi-%08d", i);
      // The first item holds downloaded material, so its mapped copies count
      // for the product and the plan has files to list.
      items += std::string("INSERT INTO warehouse_items VALUES ('") + id + "','Item','" + id + "','" +
               (i == 0 ? "downloaded_material" : "imported_material") + "','2024-02-01T00:00:00Z',NULL);";
      const fs::path folder = root / id;
      fs::create_directories(folder);
      for (int k = 0; k < kPerItem; ++k, ++n) {
        const std::string sha = hex_sha(n);
        const std::string name = "part" + std::to_string(k) + ".unitypackage";
        const std::string stored = (folder / name).string();
        // Creates an empty file, matching the size of 0 in the artifact row. The file has to
        // exist, since realpath fails on a missing path. The temporary stream closes at the end of
        // the statement, so no descriptors pile up.
        std::ofstream(stored).flush();
        stored_paths.push_back(stored);
        // SQLITE_TRANSIENT makes SQLite copy the text, so a binding does not depend on strings
        // that end with this pass of the loop.
        sqlite3_bind_text(artifact, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(artifact), db);
        // A statement that has been stepped must be reset before it can be bound again for the
        // next row.
        sqlite3_reset(artifact);
        const std::string copy_id = "cpy-" + std::to_string(n);
        sqlite3_bind_text(copy, 1, copy_id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 2, sha.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 3, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 5, stored.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(copy), db);
        sqlite3_reset(copy);
        // Only the ten copies of the first item are mapped to the product. The other 99,990 are
        // the library that the plan has to look through.
        if (i == 0) {
          sqlite3_bind_text(mapping, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
          check(sqlite3_step(mapping), db);
          sqlite3_reset(mapping);
        }
      }
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so these
    // go first.
    sqlite3_finalize(artifact);
    sqlite3_finalize(copy);
    sqlite3_finalize(mapping);
    library_bench::exec(db, items);
    library_bench::exec(db, "COMMIT");
    // The writing connection is closed after the commit and before the store opens the same file,
    // so the two never overlap.
    sqlite3_close(db);
    auto store = kiv::zov_store::open_library_store(dir.path() / "library.db");
    auto tasks = orch::open_task_store(dir.path() / "tasks.db");
    if (!store || !tasks) std::abort();
    auto runtime = orch::open_task_runtime_with_store(*tasks, orch::make_system_clock(), orch::make_task_id_source());
    if (!runtime) std::abort();
    auto built = dl::open_library_download_service(root, dir.path() / "downloads-staging", *tasks, *store, *runtime);
    if (!built) std::abort();
    service = *built;
    drafts = std::make_unique<kiv::acquisition::recipe_draft::RecipeDraftStore>(dir.path() / "drafts",
                                                                               orch::make_system_clock());
    stores.drafts = drafts.get();
  }

  // Aborts on failure, so a plan that stopped early cannot pass for a fast one. The file count
  // goes back to the benchmark to be reported.
  std::size_t plan() {
    auto planned = kiv::acquisition::removal::plan_library_removal(
        *service, {"product", "booth:100000"}, std::nullopt, stores);
    if (!planned) {
      std::fprintf(stderr, "plan failed: %s\n", planned.error().c_str());
      std::abort();
    }
    return planned->files.size();
  }

  // The reference loop resolves every stored path in full. Passing a buffer of PATH_MAX, as
  // realpath requires, spares an allocation per path. The count gives the caller a result to keep,
  // so the loop is not optimised away.
  std::size_t raw() {
    std::size_t resolved = 0;
    char buffer[PATH_MAX];
    for (const auto& path : stored_paths) {
      if (::realpath(path.c_str(), buffer) != nullptr) ++resolved;
    }
    return resolved;
  }

  library_bench::TempFolder dir;
  fs::path root = dir.path() / "data";
  std::vector<std::string> stored_paths;
  std::shared_ptr<dl::LibraryDownloadService> service;
  std::unique_ptr<kiv::acquisition::recipe_draft::RecipeDraftStore> drafts;
  kiv::acquisition::removal::ReferenceStores stores;
};

void BM_RemovalPlan(benchmark::State& state) {
  // Static, so the library is built once even if the framework calls this function again, and it
  // is built before the timed loop.
  static Library library;
  double plan = 0, raw = 0;
  std::size_t files = 0;
  // Each iteration runs the plan and then the reference, so a change in machine load tends to
  // touch both. The framework's own time covers the two together; use the counters to tell them
  // apart.
  for (auto _ : state) {
    auto start = SteadyClock::now();
    files = library.plan();
    plan += std::chrono::duration<double>(SteadyClock::now() - start).count();
    start = SteadyClock::now();
    benchmark::DoNotOptimize(library.raw());
    raw += std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  // Holds the count from the last iteration. A zero here would mean that the plan found no files
  // and that its time says little.
  state.counters["planned_files"] = static_cast<double>(files);
  state.counters["plan_s"] = plan / static_cast<double>(state.iterations());
  state.counters["realpath_s"] = raw / static_cast<double>(state.iterations());
  // Divides the summed times, not the per-iteration ratios: 6 s of planning against 3 s of
  // realpath gives 2.
  state.counters["ratio"] = plan / raw;
}
// The iteration count is fixed because one pass covers 100,000 paths twice, and the averages above
// are then taken over the same five passes in every run.
BENCHMARK(BM_RemovalPlan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace removal_plan_bench
