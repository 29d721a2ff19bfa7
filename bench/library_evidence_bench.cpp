// Library evidence over a warehouse of copies in items of five: an archive
// bound to a downloadable and mapped to two products, three members expanded
// from it, and a generated VPM copy (every other one superseded); every copy
// has content of its own. The schema file's indexes serve the correlated
// sub-selects of the copy evidence.
//
// BM_CopyEvidencePaired/<copies> alternates `list_library_copy_evidence` with
// its statement stepped raw through the SQLite C API (every column read),
// each first every other iteration, and reports raw_time / store_time as
// "ratio"; "store_ns_per_copy" at 10,000 and 100,000 copies shows whether
// the read grows linearly. BM_WarehouseListingPaired does the same for
// `list_warehouse_items_with_artifacts` and its two statements. The process
// runs with the provider's heap and SQLite settings, as the provider sets
// them at its start-up.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "zov-store/library_evidence.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"
#include "orchestrator/sqlite/sqlite.hpp"
#include "platform/process_heap.hpp"

namespace {

using library_bench::TempFolder;
using library_bench::check;

namespace fs = std::filesystem;
using namespace kiv::zov_store;
using Clock = std::chrono::steady_clock;

// The division in fill() drops a remainder, so the copy count asked for must be a multiple of
// this: 10,003 would still make 2,000 items and 10,000 copies, and the row count check in
// BM_CopyEvidencePaired would fail. fill() also relies on slot 0 as the archive, 1 to 3 as its
// members and 4 as the VPM copy.
constexpr int kCopiesPerItem = 5;

// Both initialisers run in this order before main, so the settings are in place before a benchmark
// builds its Warehouse and opens a connection.
[[maybe_unused]] const bool kProviderHeap = kiv::platform::configure_process_heap();
[[maybe_unused]] const bool kProviderSqlite = kiv::orchestrator::sqlite::configure_sqlite_for_process();

// The ratio means something only while this text asks for the same work as the store's own read. A
// copy without mappings gives the text "[]" in the product column, while the scalar sub-selects
// give NULL when no row matches. The created_at values repeat, so copy_id settles the order.
constexpr const char* kEvidenceSql =
    "SELECT c.copy_id,c.warehouse_item_id,c.artifact_sha256,c.relative_path,c.stored_path,c.role,"
    "c.created_at,a.size_bytes, (SELECT json_group_array(m.product_id) FROM artifact_mappings m "
    "WHERE m.artifact_sha256=c.artifact_sha256), (SELECT downloadable_id FROM "
    "managed_library_files f WHERE f.copy_id=c.copy_id), EXISTS(SELECT 1 FROM "
    "superseded_generated_copies s WHERE s.copy_id=c.copy_id), (SELECT f.downloadable_id FROM "
    "archive_members m JOIN managed_library_files f ON f.copy_id=m.parent_copy_id WHERE "
    "m.copy_id=c.copy_id), EXISTS(SELECT 1 FROM archive_members m JOIN artifact_copies p ON "
    "p.copy_id=m.parent_copy_id WHERE m.copy_id=c.copy_id AND m.parent_sha256=p.artifact_sha256), "
    "(SELECT state FROM archive_expansions e WHERE e.parent_copy_id=c.copy_id AND "
    "e.parent_sha256=c.artifact_sha256) FROM artifact_copies c JOIN local_artifacts a ON "
    "a.artifact_sha256=c.artifact_sha256 ORDER BY c.created_at,c.copy_id";
// Both listing statements sort by warehouse_item_id first, so the copies of one item arrive
// together and in the order of the items.
constexpr const char* kItemsSql =
    "SELECT warehouse_item_id, display_name, folder_name, kind, artifact_mode, created_at "
    "FROM warehouse_items ORDER BY warehouse_item_id";
constexpr const char* kCopiesSql =
    "SELECT c.warehouse_item_id, c.relative_path, a.artifact_sha256, a.inspection_state, "
    "a.size_bytes, c.role FROM artifact_copies c JOIN local_artifacts a "
    "ON a.artifact_sha256 = c.artifact_sha256 ORDER BY c.warehouse_item_id, c.relative_path";

std::string hex_sha(int n) {
  // Holds 64 hex digits and the terminating NUL. Different n give different digests, which is what
  // keeps the content of the copies distinct: 10 ends in "0a", 11 in "0b".
  char digits[65];
  std::snprintf(digits, sizeof digits, "%064x", n);
  return std::string("sha256:") + digits;
}

// Steps `sql` raw and reads every column of every row.
std::size_t step_raw(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  // Adds text lengths and integer values together, so the sum is no size; it gives each column
  // read a use.
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < columns; ++column) {
      // The type is asked for before the value, since reading a column as text may convert it. A
      // NULL takes the other branch and adds 0.
      if (sqlite3_column_type(statement, column) == SQLITE_TEXT) {
        sqlite3_column_text(statement, column);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      } else {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, column));
      }
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

// Owns one filled database and two ways into it: the store under test and a raw connection for the
// baseline. Both are opened only after the rows are committed and analysed.
class Warehouse {
 public:
  explicit Warehouse(int copies) : copies_(copies), path_(folder_.path() / "library.db") {
    sqlite3* db = library_bench::create_library_database(path_);
    library_bench::exec(db, "PRAGMA journal_mode = WAL; BEGIN;");
    fill(db);
    // ANALYZE runs on the full tables, so the planner has statistics that match the data when the
    // store and the raw connection prepare their statements.
    library_bench::exec(db, "COMMIT; ANALYZE;");
    sqlite3_close_v2(db);
    auto opened = open_library_store(path_);
    if (!opened) std::abort();
    store_ = std::move(opened).value();
    raw_ = library_bench::open_raw(path_);
  }
  // The raw connection is closed here, before the members, the store and the folder among them,
  // are destroyed.
  ~Warehouse() { sqlite3_close_v2(raw_); }

  int copies() const { return copies_; }
  ZovStore& store() { return *store_; }
  sqlite3* raw() { return raw_; }

 private:
  // Expects the caller to hold a transaction open. The three bulk inserts are prepared once and
  // rebound; the few link rows of an item go in as one SQL text after its copies exist.
  void fill(sqlite3* db) {
    sqlite3_stmt* item = nullptr;
    sqlite3_stmt* artifact = nullptr;
    sqlite3_stmt* copy = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO warehouse_items(warehouse_item_id,display_name,folder_name,"
                             "kind,created_at,artifact_mode) VALUES (?1,?2,?1,'downloaded_material',"
                             "?3,?4)",
                             -1, &item, nullptr),
          db);
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO local_artifacts(artifact_sha256,size_bytes,"
                             "suggested_file_name,inspection_state,first_seen_at) VALUES "
                             "(?1,?2,?3,?4,'2025-01-01T00:00:00.000Z')",
                             -1, &artifact, nullptr),
          db);
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO artifact_copies(copy_id,artifact_sha256,warehouse_item_id,"
                             "relative_path,stored_path,role,created_at) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                             -1, &copy, nullptr),
          db);
    static const char* const kStates[] = {"untrusted", "inspected", "admitted", "rejected"};
    const int items = copies_ / kCopiesPerItem;
    for (int i = 0; i < items; ++i) {
      char id[32];
      // Zero-padded hex of fixed width makes text order equal number order, so sorting by id gives
      // the items in the order of i.
      std::snprintf(id, sizeof id, "whi-%016x", 0x18000000 + i);
      // Seconds stay within 10 to 59 and the fraction within 100 to 999, so the width is fixed and
      // text order is time order. Times do not rise with i: item 49 gets 59.149 and item 50 gets
      // 10.150, so sorting by created_at differs from insertion order.
      const std::string created = "2025-02-01T10:00:" + std::to_string(10 + i % 50) + "." +
                                  std::to_string(100 + i % 900) + "Z";
      sqlite3_bind_text(item, 1, id, -1, SQLITE_TRANSIENT);
      const std::string name = "\u30A2\u30D0\u30BF\u30FC\u7D20\u6750 " + std::to_string(i);
      sqlite3_bind_text(item, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 3, created.c_str(), -1, SQLITE_TRANSIENT);
      if (i % 3 == 0) {
        sqlite3_bind_text(item, 4, "generate_vpm", -1, SQLITE_STATIC);
      } else {
        // Bindings survive sqlite3_reset, so without this item 1 would keep the mode bound for
        // item 0.
        sqlite3_bind_null(item, 4);
      }
      check(sqlite3_step(item), db);
      // A statement must be reset after a step before it accepts new bindings.
      sqlite3_reset(item);
      std::string copy_ids[kCopiesPerItem];
      std::string shas[kCopiesPerItem];
      for (int k = 0; k < kCopiesPerItem; ++k) {
        // Numbers the copies across the whole warehouse: item 2, slot 3 is copy 13. The copy id,
        // digest, size and inspection state all derive from it.
        const int n = i * kCopiesPerItem + k;
        char copy_id[40];
        std::snprintf(copy_id, sizeof copy_id, "cpy-%016x", 0x19000000 + n);
        copy_ids[k] = copy_id;
        shas[k] = hex_sha(n);
        // Member paths mix both separators: item 7, slot 2 becomes "Avatar_7/Assets\Part
        // 2.unitypackage". The paths exist only as text in the database; no file is written for
        // them.
        const std::string relative = k == 0   ? "Avatar_" + std::to_string(i) + ".zip"
                                     : k == 4 ? "vpm/com.example.avatar" + std::to_string(i) + ".zip"
                                              : "Avatar_" + std::to_string(i) + "/Assets\\Part " +
                                                    std::to_string(k) + ".unitypackage";
        const std::string stored = "C:\\Users\\me\\AppData\\Local\\kiv\\warehouse\\" +
                                   std::string(id) + "\\" + relative;
        sqlite3_bind_text(artifact, 1, shas[k].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(artifact, 2, 1000 + n);
        sqlite3_bind_text(artifact, 3, relative.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(artifact, 4, kStates[n % 4], -1, SQLITE_STATIC);
        check(sqlite3_step(artifact), db);
        sqlite3_reset(artifact);
        sqlite3_bind_text(copy, 1, copy_id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 2, shas[k].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 3, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 4, relative.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 5, stored.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(copy, 6, k == 4 ? "generated_vpm" : "original", -1, SQLITE_STATIC);
        sqlite3_bind_text(copy, 7, created.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(copy), db);
        sqlite3_reset(copy);
      }
      const std::string downloadable = std::to_string(6000000 + i);
      // The archive is mapped to a product of its own and to one shared by two neighbouring items:
      // items 6 and 7 both name booth:5000003. Inserts without a column list depend on the column
      // order of the schema.
      std::string sql =
          "INSERT INTO artifact_mappings(artifact_sha256,product_id,channel,mapped_at) VALUES ('" +
          shas[0] + "','booth:" + std::to_string(4000000 + i) + "','download','t'),('" + shas[0] +
          "','booth:" + std::to_string(5000000 + i / 2) + "','download','t'),('" + shas[4] +
          "','booth:" + std::to_string(4000000 + i) + "','generate_vpm','t');"
          "INSERT INTO managed_library_files VALUES (" + downloadable + ",'" + copy_ids[0] +
          "','dl-" + downloadable + "','t');"
          "INSERT INTO archive_expansions VALUES ('" + copy_ids[0] + "','" + shas[0] +
          "','expanded',NULL,'t');";
      for (int k = 1; k <= 3; ++k) {
        // The parent digest equals that of the copy in slot 0, so the parent check in kEvidenceSql
        // holds for these three and their parent's downloadable is found.
        sql += "INSERT INTO archive_members VALUES ('" + copy_ids[k] + "','" + copy_ids[0] + "','" +
               shas[0] + "','Assets/Part " + std::to_string(k) + ".unitypackage');";
      }
      if (i % 2 == 0) {
        sql += "INSERT INTO superseded_generated_copies VALUES ('" + copy_ids[4] + "','" + shas[0] +
               "','t');";
      }
      library_bench::exec(db, sql);
    }
    sqlite3_finalize(item);
    sqlite3_finalize(artifact);
    sqlite3_finalize(copy);
  }

  // Declared before path_, whose initialiser asks it for the folder; being destroyed last, it also
  // outlives the store.
  TempFolder folder_;
  int copies_;
  fs::path path_;
  ZovStorePtr store_;
  sqlite3* raw_ = nullptr;
};

// Builds a warehouse on the first request for its size and keeps it, so benchmarks of the same
// size share one. The map holds pointers, so a returned reference stays valid when another size is
// added.
Warehouse& warehouse(int copies) {
  static std::map<int, std::unique_ptr<Warehouse>> made;
  auto& slot = made[copies];
  if (!slot) slot = std::make_unique<Warehouse>(copies);
  return *slot;
}

void BM_CopyEvidencePaired(benchmark::State& state) {
  auto& w = warehouse(static_cast<int>(state.range(0)));
  Clock::duration store_time{};
  library_bench::paired(
      state,
      [&] {
        const auto start = Clock::now();
        auto rows = list_library_copy_evidence(w.store());
        // The clock stops before the result is checked and freed, so neither counts towards the
        // time per copy.
        store_time += Clock::now() - start;
        return rows && static_cast<int>(rows->size()) == w.copies();
      },
      [&] { return step_raw(w.raw(), kEvidenceSql); });
  // Divides the summed time by all copies read: 0.2 s over 10 iterations of 10,000 copies is 2,000
  // ns per copy.
  state.counters["store_ns_per_copy"] =
      std::chrono::duration<double, std::nano>(store_time).count() /
      (static_cast<double>(state.iterations()) * w.copies());
}
// An even number of iterations lets each side go first equally often.
BENCHMARK(BM_CopyEvidencePaired)->Arg(10000)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarehouseListingPaired(benchmark::State& state) {
  auto& w = warehouse(static_cast<int>(state.range(0)));
  library_bench::paired(
      state,
      [&] {
        auto cards = list_warehouse_items_with_artifacts(w.store(), ArtifactMode::UseOriginalUnitypackage);
        // The count is compared first, so back() is reached only with the expected cards: 20,000
        // for 100,000 copies.
        return cards && static_cast<int>(cards->size()) == w.copies() / kCopiesPerItem &&
               cards->back().artifacts.size() == kCopiesPerItem;
      },
      [&] { return step_raw(w.raw(), kItemsSql) + step_raw(w.raw(), kCopiesSql); });
}
BENCHMARK(BM_WarehouseListingPaired)->Arg(100000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
