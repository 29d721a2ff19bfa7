// Library record reads.
//
// Enrichment: `list_products_needing_enrichment` over 100,000 library
// products (a third of them missing a detail, a tenth already attempted)
// beside the same statement stepped through the SQLite C API.
// Entries: `list_entries_with_metadata` over 10,000 edited local entries
// beside the same id list and per-entry statement stepped raw (each entry
// read while the id statement stands on its row, as the store reads them).
// Each paired benchmark alternates the two and reports raw_time / store_time
// as "ratio".
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zov-store/catalog_enrichment.hpp"
#include "zov-store/library_entry_metadata.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace {

using library_bench::TempFolder;
using library_bench::check;
using library_bench::exec;
using library_bench::paired;

namespace fs = std::filesystem;
using namespace kiv::zov_store;

// Of these, 33,334 have no description (i % 3 == 0) and 3,334 of those also carry an attempt mark
// (i % 30 == 0), so 30,000 qualify for enrichment and the limit of 60 cuts a long candidate list.
constexpr int kProducts = 100000;
constexpr int kEntries = 10000;
// Two days after the attempt marks the constructor writes, so they fall inside the query's
// seven-day window and hide their products. A value more than seven days after them would let the
// marked products back in.
constexpr const char* kNow = "2025-03-01T00:00:00.000Z";

// Fills a temporary database once, then holds two ways into the same file: the store under test
// and a plain SQLite connection that runs the comparison statements. Both are opened only after
// the writing connection has committed and closed, so they read the same finished rows.
class Library {
 public:
  Library() : path_(folder_.path() / "library.db") {
    sqlite3* db = library_bench::create_library_database(path_);
    // One transaction spans all the inserts; without it each row would commit on its own and the
    // setup would take far longer.
    exec(db, "BEGIN");
    const std::string hash = "sha256:" + std::string(64, 'b');
    sqlite3_stmt* product = nullptr;
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO products(product_id, native_product_id, source_url, status, title, "
              "description, source_category, shop_name, shop_url, source_published_at, "
              "search_text_normalized, content_hash, observed_at, processor_version, "
              "missing_fields) VALUES (?1, ?2, 'https://booth.pm/ja/items/' || ?2, 'complete', "
              "'title', ?3, '3D', 'shop', 'https://shop.booth.pm', '2024-01-01', '', ?4, "
              "'2025-01-01T00:00:00.000Z', 'bench/1', '[]')",
              -1, &product, nullptr),
          db);
    sqlite3_stmt* membership = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO product_library_memberships(product_id, library_type, "
                             "first_seen_at, last_seen_at) VALUES (?1, ?2, 't', 't')",
                             -1, &membership, nullptr),
          db);
    sqlite3_stmt* mark = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO zov_meta(key, value) VALUES ('enrich_attempted_at:' || ?1, "
                             "'2025-02-27T00:00:00.000Z')",
                             -1, &mark, nullptr),
          db);
    // The index i % 3 is also what decides a missing description, so every product that needs
    // enrichment is a "bought" one. The query's CASE therefore ranks all candidates 0 and
    // product_id alone settles their order.
    static const char* const kTypes[] = {"bought", "gifts", "free_downloads"};
    for (int i = 0; i < kProducts; ++i) {
      // Steps of 3 from 4000000 end at 4299997, so every number has seven digits and the text
      // order of the ids equals their numeric order.
      const std::string native = std::to_string(4000000 + i * 3);
      const std::string id = "booth:" + native;
      // SQLITE_TRANSIENT makes SQLite copy the text, since these strings die with each pass while
      // a binding survives sqlite3_reset. The hash and the type names outlive the loop and can be
      // bound as SQLITE_STATIC.
      sqlite3_bind_text(product, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(product, 2, native.c_str(), -1, SQLITE_TRANSIENT);
      if (i % 3 == 0) {
        // The description is the only detail that varies; category, shop name, shop URL and
        // publication date are filled for every product, so this NULL alone makes one a candidate.
        sqlite3_bind_null(product, 3);
      } else {
        sqlite3_bind_text(product, 3, "\u8AAC\u660E", -1, SQLITE_STATIC);
      }
      sqlite3_bind_text(product, 4, hash.c_str(), -1, SQLITE_STATIC);
      check(sqlite3_step(product), db);
      sqlite3_reset(product);
      sqlite3_bind_text(membership, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(membership, 2, kTypes[i % 3], -1, SQLITE_STATIC);
      check(sqlite3_step(membership), db);
      sqlite3_reset(membership);
      if (i % 10 == 0) {
        sqlite3_bind_text(mark, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(mark), db);
        sqlite3_reset(mark);
      }
    }
    sqlite3_stmt* item = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO warehouse_items(warehouse_item_id, display_name, "
                             "folder_name, kind, created_at) VALUES (?1, ?2, ?1, "
                             "'imported_material', 't')",
                             -1, &item, nullptr),
          db);
    sqlite3_stmt* metadata = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO library_entry_metadata(warehouse_item_id, revision, "
                             "product_id, thumbnail_ref, updated_at) VALUES (?1, 3, ?2, ?3, 't')",
                             -1, &metadata, nullptr),
          db);
    for (int i = 0; i < kEntries; ++i) {
      char id[32];
      // Zero padding gives ids of equal length, such as whi-00000000193a0001 for i = 1: 20
      // characters and the terminator, within the 32-byte buffer.
      std::snprintf(id, sizeof id, "whi-%016x", 0x193a0000 + i);
      const std::string name = "\u8863\u88C5\u30BB\u30C3\u30C8 " + std::to_string(i);
      // The same formula as for the products, so entry i points at product i, which exists because
      // kEntries is smaller than kProducts.
      const std::string product_id = "booth:" + std::to_string(4000000 + i * 3);
      // Sixteen different references in turn, each one hex digit repeated 64 times: i = 17 gives
      // 64 times '1'.
      const std::string thumb = "kiv-img://local/" + std::string(64, "0123456789abcdef"[i % 16]);
      sqlite3_bind_text(item, 1, id, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(item), db);
      sqlite3_reset(item);
      sqlite3_bind_text(metadata, 1, id, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(metadata, 2, product_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(metadata, 3, thumb.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(metadata), db);
      sqlite3_reset(metadata);
    }
    for (sqlite3_stmt* s : {product, membership, mark, item, metadata}) sqlite3_finalize(s);
    // ANALYZE stores table statistics for the query planner. It runs before the two connections
    // below are opened, so both can plan with them.
    exec(db, "COMMIT; ANALYZE;");
    sqlite3_close_v2(db);

    auto opened = open_library_store(path_);
    if (!opened) std::abort();
    store_ = std::move(opened).value();
    raw_ = library_bench::open_raw(path_);
  }
  ~Library() { sqlite3_close_v2(raw_); }

  ZovStore& store() { return *store_; }

  std::size_t raw_enrichment() {
    sqlite3_stmt* select = nullptr;
    // A product qualifies when it is in some library, is not removed, lacks at least one of five
    // details (NULL or blank) and has no recent attempt. With kNow the cutoff is 22 February, so a
    // mark of 27 February excludes its product; a mark whose date cannot be parsed excludes it
    // too.
    check(sqlite3_prepare_v2(
              raw_,
              "SELECT p.product_id FROM products p WHERE length(p.native_product_id) BETWEEN 1 AND 20 "
              "AND EXISTS(SELECT 1 FROM product_library_memberships m WHERE m.product_id=p.product_id) "
              "AND NOT EXISTS(SELECT 1 FROM removed_library_cards r WHERE r.kind='product' AND "
              "r.target_id=p.product_id) AND (NULLIF(TRIM(p.source_category),'') IS NULL OR "
              "NULLIF(TRIM(p.shop_name),'') IS NULL OR NULLIF(TRIM(p.shop_url),'') IS NULL OR "
              "NULLIF(TRIM(p.description),'') IS NULL OR NULLIF(TRIM(p.source_published_at),'') IS "
              "NULL) AND NOT EXISTS(SELECT 1 FROM zov_meta a WHERE a.key='enrich_attempted_at:' || "
              "p.product_id AND (julianday(a.value) IS NULL OR julianday(a.value) > "
              "julianday(?1)-7)) ORDER BY CASE WHEN EXISTS(SELECT 1 FROM product_library_memberships "
              "m WHERE m.product_id=p.product_id AND m.library_type='bought') THEN 0 WHEN "
              "EXISTS(SELECT 1 FROM product_library_memberships m WHERE m.product_id=p.product_id "
              "AND m.library_type='gifts') THEN 1 ELSE 2 END,p.product_id LIMIT ?2",
              -1, &select, nullptr),
          raw_);
    sqlite3_bind_text(select, 1, kNow, -1, SQLITE_STATIC);
    // Must equal the limit given to the store in BM_EnrichmentPaired, or the two sides would do
    // different work.
    sqlite3_bind_int64(select, 2, 60);
    std::size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      // Asking for the text first makes the byte count below that of the UTF-8 form. Sixty ids of
      // 13 characters, like booth:4000009, add up to 780.
      sqlite3_column_text(select, 0);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, 0));
    }
    sqlite3_finalize(select);
    return bytes;
  }

  // The id list and the per-entry statement, the entry read while the id
  // statement stands on its row, as the store reads them.
  std::size_t raw_entries() {
    sqlite3_stmt* ids = nullptr;
    check(sqlite3_prepare_v2(raw_, "SELECT warehouse_item_id FROM library_entry_metadata", -1, &ids,
                             nullptr),
          raw_);
    sqlite3_stmt* load = nullptr;
    // The LEFT JOIN keeps an item without metadata and reports its revision as 0; here each entry
    // has a metadata row with revision 3.
    check(sqlite3_prepare_v2(
              raw_,
              "SELECT w.kind,w.display_name,COALESCE(m.revision,0),m.product_id,m.thumbnail_ref "
              "FROM warehouse_items w LEFT JOIN library_entry_metadata m ON "
              "m.warehouse_item_id=w.warehouse_item_id WHERE w.warehouse_item_id=?1",
              -1, &load, nullptr),
          raw_);
    std::size_t bytes = 0;
    while (sqlite3_step(ids) == SQLITE_ROW) {
      // Bound without a copy: the pointer belongs to the current row of `ids` and stays valid
      // until that statement is stepped again, by which time `load` has been stepped and reset.
      sqlite3_bind_text(load, 1, reinterpret_cast<const char*>(sqlite3_column_text(ids, 0)),
                        sqlite3_column_bytes(ids, 0), SQLITE_STATIC);
      if (sqlite3_step(load) == SQLITE_ROW) {
        for (int column : {0, 1, 3, 4}) {
          sqlite3_column_text(load, column);
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(load, column));
        }
        // Column 2 is the integer revision, so its value is added instead of a length; that way
        // all five columns are read.
        bytes += static_cast<std::size_t>(sqlite3_column_int64(load, 2));
      }
      // Needed on every pass, because SQLite refuses to bind to a statement that has been stepped
      // and not reset.
      sqlite3_reset(load);
    }
    sqlite3_finalize(load);
    sqlite3_finalize(ids);
    return bytes;
  }

 private:
  // Declared first so that path_ can be built from it, and destroyed last, after the destructor
  // has closed raw_ and store_ has been released.
  TempFolder folder_;
  fs::path path_;
  ZovStorePtr store_;
  sqlite3* raw_ = nullptr;
};

Library& library() {
  // Built on the first call and shared by both benchmarks, so the setup is not repeated when the
  // framework calls a benchmark function again with another iteration count.
  static Library instance;
  return instance;
}

void BM_EnrichmentPaired(benchmark::State& state) {
  auto& l = library();
  paired(
      state,
      [&] {
        auto ids = list_products_needing_enrichment(l.store(), 60, kNow);
        // A failed call or a short list yields false. With 30,000 candidates the limit is always
        // reached, so anything but 60 means the store and the data disagree.
        return ids && ids->size() == 60;
      },
      [&] { return l.raw_enrichment(); });
}
BENCHMARK(BM_EnrichmentPaired)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EntriesWithMetadataPaired(benchmark::State& state) {
  auto& l = library();
  paired(
      state,
      [&] {
        auto entries = list_entries_with_metadata(l.store());
        // Every entry was given metadata, so the full list must come back; a smaller count would
        // mean the store had done less work than the raw side.
        return entries && entries->size() == kEntries;
      },
      [&] { return l.raw_entries(); });
}
BENCHMARK(BM_EntriesWithMetadataPaired)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
