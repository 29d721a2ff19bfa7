// "library.list" over a large library: 5,000 products (4,000 owned), 10,000
// downloadables, 3,000 warehouse items (2,000 downloaded, 1,000 imported)
// holding 100,000 copies that all lie on disk, and 200 download batches.
//
// BM_LibraryListPaired alternates the handler (schema "0.3", sorted by
// title, limit 50) with the raw work it cannot avoid: every table it reads
// stepped through the SQLite C API with the same statements, and one lstat
// per copy. The process runs with the provider's heap and SQLite settings.
// The handler reads the other tables on a second connection while it reads
// the copies, then examines the copies on disk on 4 threads; so does the raw
// side: its other statements step on a second connection and thread while
// the copy statement steps, and its lstats run on as many threads once that
// statement has been stepped. It reports raw_time / list_time as "ratio" and
// the list's own time per call as "list_ms". The argument 0 runs on the
// schema's indexes, 1 after dropping the secondary ones.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/batch_status.hpp"
#include "acquisition/download_service.hpp"
#include "acquisition/library_list.hpp"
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
constexpr int kCopies = 100000;
constexpr int kBatches = 200;
// As many threads as the handler examines copies with.
constexpr unsigned kStatThreads = 4;

const char* const kRawStatements[] = {
    "SELECT p.product_id,p.title,p.price_amount,p.price_currency,p.image_urls,p.availability,p.library_type,"
    "COALESCE(m.mapped,0),p.shop_name,p.variant_name,p.subproducts FROM products p LEFT JOIN (SELECT product_id,"
    "COUNT(*) AS mapped FROM artifact_mappings GROUP BY product_id) m ON m.product_id=p.product_id WHERE "
    "p.status='complete' ORDER BY p.product_id",
    "SELECT product_id,source_category FROM products ORDER BY product_id",
    "SELECT product_id,COALESCE(json_array_length(subproducts),0) FROM products",
    "SELECT p.product_id,(SELECT MIN(first_seen_at) FROM product_library_memberships m WHERE "
    "m.product_id=p.product_id),p.source_published_at FROM products p",
    "SELECT warehouse_item_id FROM removed_local_entries",
    "SELECT target_id FROM removed_library_cards",
    "SELECT warehouse_item_id,display_name,folder_name,kind,artifact_mode,created_at FROM warehouse_items "
    "ORDER BY warehouse_item_id",
    "SELECT c.warehouse_item_id,c.relative_path,a.artifact_sha256,a.inspection_state,a.size_bytes,c.role FROM "
    "artifact_copies c JOIN local_artifacts a ON a.artifact_sha256=c.artifact_sha256 ORDER BY "
    "c.warehouse_item_id,c.relative_path",
    "SELECT warehouse_item_id,revision,product_id,thumbnail_ref FROM library_entry_metadata",
    "SELECT downloadable_id,product_id FROM product_downloadables ORDER BY first_seen_at,downloadable_id",
    "SELECT product_id,library_type FROM product_library_memberships ORDER BY product_id,library_type",
    "SELECT key,value FROM zov_meta WHERE key LIKE 'library_ordered_at:%'",
};

// The copy evidence statement; its stored path (column 4) is lstat'ed.
const char* const kRawEvidence =
    "SELECT c.copy_id,c.warehouse_item_id,c.artifact_sha256,c.relative_path,c.stored_path,c.role,"
    "c.created_at,a.size_bytes,(SELECT json_group_array(m.product_id) FROM artifact_mappings m "
    "WHERE m.artifact_sha256=c.artifact_sha256),(SELECT downloadable_id FROM "
    "managed_library_files f WHERE f.copy_id=c.copy_id),EXISTS(SELECT 1 FROM "
    "superseded_generated_copies s WHERE s.copy_id=c.copy_id),(SELECT f.downloadable_id FROM "
    "archive_members m JOIN managed_library_files f ON f.copy_id=m.parent_copy_id WHERE "
    "m.copy_id=c.copy_id),EXISTS(SELECT 1 FROM archive_members m JOIN artifact_copies p ON "
    "p.copy_id=m.parent_copy_id WHERE m.copy_id=c.copy_id AND m.parent_sha256=p.artifact_sha256),"
    "(SELECT state FROM archive_expansions e WHERE e.parent_copy_id=c.copy_id AND "
    "e.parent_sha256=c.artifact_sha256) FROM artifact_copies c JOIN local_artifacts a ON "
    "a.artifact_sha256=c.artifact_sha256 ORDER BY c.created_at,c.copy_id";

const char* const kRawTasks = "SELECT t.task_id,t.created_at,t.state,e.payload_json FROM tasks t JOIN task_events e ON "
                              "e.task_id=t.task_id WHERE t.task_id LIKE 'library-download-%' ORDER BY t.task_id,e.revision";

std::string hex_sha(int n) {
  char digits[65];
  std::snprintf(digits, sizeof digits, "%064x", n);
  return std::string("sha256:") + digits;
}

// Path texts kept end to end, each followed by its NUL.
struct PathTexts {
  std::string bytes;
  std::vector<std::size_t> starts;
};

// Steps every row of `sql`; the texts of `path_column`, if any, are kept in
// `paths` for their lstat.
std::size_t step_all(sqlite3* db, const char* sql, int path_column = -1, PathTexts* paths = nullptr) {
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < columns; ++column) {
      if (sqlite3_column_type(statement, column) == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        bytes += size;
        if (column == path_column && paths != nullptr) {
          paths->starts.push_back(paths->bytes.size());
          paths->bytes.append(text, size).push_back('\0');
        }
      } else {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, column));
      }
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

class Library {
 public:
  explicit Library(bool drop_indexes) {
    root_ = folder_.path() / "data";
    fs::create_directories(root_);
    const fs::path path = folder_.path() / "library.db";
    sqlite3* db = library_bench::create_library_database(path);
    library_bench::exec(db, "PRAGMA journal_mode = WAL; BEGIN;");
    fill(db);
    if (drop_indexes) {
      library_bench::exec(db,
                          "DROP INDEX products_native_product_id; DROP INDEX product_downloadables_product;"
                          "DROP INDEX artifact_copies_artifact; DROP INDEX artifact_mappings_product;"
                          "DROP INDEX managed_library_files_copy; DROP INDEX archive_members_parent;");
    }
    library_bench::exec(db, "COMMIT; ANALYZE;");
    sqlite3_close_v2(db);
    auto store = kiv::zov_store::open_library_store(path);
    auto tasks = orch::open_task_store(folder_.path() / "tasks.db");
    if (!store || !tasks) std::abort();
    service_.library_store = std::move(store).value();
    service_.task_store = std::move(tasks).value();
    fill_batches();
    raw_ = library_bench::open_raw(path);
    raw_beside_ = library_bench::open_raw(path);
    raw_tasks_ = library_bench::open_raw(folder_.path() / "tasks.db");
  }
  ~Library() {
    sqlite3_close_v2(raw_);
    sqlite3_close_v2(raw_beside_);
    sqlite3_close_v2(raw_tasks_);
  }

  bool list() {
    const view::LibraryViewInputs inputs{*service_.library_store, root_,
                                         kiv::zov_store::ArtifactMode::UseOriginalUnitypackage, service_, "booth.pm"};
    auto answer = view::handle_library_list(
        inputs, kiv::json::Value::parse(R"({"schemaVersion":"0.3","sort":"title_asc","limit":50})"));
    // Every product is owned or holds a managed copy; every imported item is a local row.
    return answer && (*answer)["total"] == kProducts + (kItems - kDownloadedItems) && (*answer)["items"].size() == 50;
  }

  std::size_t raw() {
    std::size_t beside_bytes = 0;
    std::thread beside([&] {
      for (const char* sql : kRawStatements) beside_bytes += step_all(raw_beside_, sql);
    });
    PathTexts paths;
    std::size_t bytes = step_all(raw_, kRawEvidence, 4, &paths);
    // One lstat per copy, in kStatThreads parts, while the rest is stepped
    // and the other statements finish.
    std::vector<std::size_t> sizes(kStatThreads, 0);
    std::vector<std::thread> stats;
    const std::size_t part = paths.starts.size() / kStatThreads;
    for (unsigned t = 0; t < kStatThreads; ++t) {
      const std::size_t first = t * part;
      const std::size_t last = t + 1 == kStatThreads ? paths.starts.size() : first + part;
      stats.emplace_back([&paths, &sizes, t, first, last] {
        struct stat status {};
        for (std::size_t i = first; i < last; ++i) {
          if (::lstat(paths.bytes.data() + paths.starts[i], &status) == 0) sizes[t] += static_cast<std::size_t>(status.st_size);
        }
      });
    }
    bytes += step_all(raw_tasks_, kRawTasks);
    beside.join();
    bytes += beside_bytes;
    for (unsigned t = 0; t < kStatThreads; ++t) {
      stats[t].join();
      bytes += sizes[t];
    }
    return bytes;
  }

 private:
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
      const int per_item = kCopies / kItems + (i < kCopies % kItems ? 1 : 0);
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
  fs::path root_;
  dl::LibraryDownloadService service_;
  sqlite3* raw_ = nullptr;
  sqlite3* raw_beside_ = nullptr;
  sqlite3* raw_tasks_ = nullptr;
};

void BM_LibraryListPaired(benchmark::State& state) {
  Library library(state.range(0) != 0);
  using Clock = std::chrono::steady_clock;
  Clock::duration list_time{};
  std::int64_t calls = 0;
  library_bench::paired(
      state,
      [&] {
        const auto start = Clock::now();
        const bool listed = library.list();
        list_time += Clock::now() - start;
        ++calls;
        return listed;
      },
      [&] { return library.raw(); });
  if (calls > 0) state.counters["list_ms"] = std::chrono::duration<double, std::milli>(list_time).count() / calls;
}
BENCHMARK(BM_LibraryListPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
