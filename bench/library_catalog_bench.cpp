// Catalog reads over a library database of 100,000 products (the schema file
// with its indexes; one product in ten mapped to an artifact).
//
// BM_CatalogListFiltered: the catalog list with a text filter and a page of
// 50. BM_CatalogListAll: the unpaged list, which converts every product.
// BM_RawCatalogScan: the same SELECT stepped through the SQLite C API,
// reading the same columns, without filtering or converting. The paired
// benchmark alternates the filtered list and the raw scan (each first every
// other iteration) and reports
// raw_time / list_time as "ratio" (1.0: no cost over the raw scan).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "zov-store/catalog.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace {

using library_bench::TempFolder;
using library_bench::check;

namespace fs = std::filesystem;
using namespace kiv::zov_store;

constexpr int kProducts = 100000;

// Builds the database once for every benchmark of the process.
class Catalog {
 public:
  // Fills the file through a plain connection, closes that, and only then opens the two
  // connections the benchmarks use: the store and the raw one. Any failure ends the process, so a
  // constructed object has both.
  Catalog() : path_(folder_.path() / "library.db") {
    sqlite3* db = library_bench::create_library_database(path_);
    // One transaction covers all the inserts. Without it each row would commit on its own, which
    // would make the setup very slow.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    // Prepared once and bound again for each row. The columns written as literals are the same in
    // all rows; status must stay 'complete', because the raw scan selects on it.
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO products(product_id, native_product_id, source_url, status, title, "
              "price_amount, price_currency, image_urls, availability, library_type, shop_name, "
              "subproducts, search_text_normalized, content_hash, observed_at, processor_version, "
              "missing_fields) VALUES (?1, ?2, ?3, 'complete', ?4, ?5, 'JPY', ?6, "
              "'https://schema.org/InStock', ?7, ?8, ?9, '', ?10, '2025-01-01T00:00:00.000Z', "
              "'bench/1', '[]')",
              -1, &insert, nullptr),
          db);
    sqlite3_stmt* mapping = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO artifact_mappings(artifact_sha256, product_id, mapped_at) "
                             "VALUES (?1, ?2, 't')",
                             -1, &mapping, nullptr),
          db);
    // Picked by i % 10, so each kind names 10,000 products. "Dress" is at index 0, the word the
    // text filter looks for, and those are also the rows that get an artifact mapping below.
    static const char* const kKinds[] = {"Dress", "Hair", "Shoes", "Avatar", "Shader",
                                         "Texture", "Gimmick", "Accessory", "Tool", "Pose"};
    static const char* const kTypes[] = {"bought", "gifts", "free_downloads"};
    const std::string hash = "sha256:" + std::string(64, 'b');
    for (int i = 0; i < kProducts; ++i) {
      // Runs from 4000000 to 4699993 in steps of 7. All ids have seven digits, so their text order
      // is their numeric order and rows are inserted in product_id order.
      const std::string native = std::to_string(4000000 + i * 7);
      const std::string id = "booth:" + native;
      const std::string url = "https://booth.pm/ja/items/" + native;
      // For i = 12 the middle part reads "Shoes Vol.12". As 10 and 97 share no factor, kind and
      // volume together repeat only after 970 products.
      const std::string title = "\u30AA\u30EA\u30B8\u30CA\u30EB\u3000" + std::string(kKinds[i % 10]) +
                                " Vol." + std::to_string(i % 97) + " \u300C\u5B63\u7BC0\u300D";
      // Forty prices from 500 to 4400; i = 12 gives 500 + 12 * 100 = 1700.
      const std::string price = "\uFFE5" + std::to_string(500 + i % 40 * 100);
      const std::string images = "[\"https://booth.pximg.net/c/" + native + "/a.jpg\"," +
                                 "\"https://booth.pximg.net/c/" + native + "/b.jpg\"]";
      const std::string shop = "Shop " + std::to_string(i % 500);
      const std::string subs = "[{\"variation_id\":\"" + native + "1\",\"name\":\"PC\",\"price_amount\":\"" +
                               price + "\",\"price_currency\":\"JPY\",\"availability\":null}," +
                               "{\"variation_id\":\"" + native + "2\",\"name\":\"Quest\",\"price_amount\":\"\uFFE51,500\"," +
                               "\"price_currency\":\"JPY\",\"availability\":null}]";
      // SQLITE_TRANSIENT makes SQLite take its own copy, since these strings live only for one
      // pass of the loop.
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, native.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, url.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, price.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, images.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 7, kTypes[i % 3], -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 8, shop.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 9, subs.c_str(), -1, SQLITE_TRANSIENT);
      // SQLITE_STATIC takes no copy, which is valid because the hash string is unchanged and
      // outlives the statement.
      sqlite3_bind_text(insert, 10, hash.c_str(), -1, SQLITE_STATIC);
      check(sqlite3_step(insert), db);
      // A stepped statement must be reset before it can be bound again. Reset keeps the old
      // bindings, so a parameter left out of the list above would silently carry over the previous
      // row's value.
      sqlite3_reset(insert);
      if (i % 10 == 0) {
        const std::string artifact = "sha256:" + std::to_string(i);
        sqlite3_bind_text(mapping, 1, artifact.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(mapping, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(mapping), db);
        sqlite3_reset(mapping);
      }
    }
    // Both statements are finalized before the close; sqlite3_close_v2 would otherwise keep the
    // connection alive until they were.
    sqlite3_finalize(insert);
    sqlite3_finalize(mapping);
    // ANALYZE runs after the commit, over the full tables, so the query planner has statistics
    // that match the data being read.
    check(sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr), db);
    sqlite3_close_v2(db);

    auto opened = open_library_store(path_);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
      std::abort();
    }
    store_ = std::move(opened).value();
    raw_ = library_bench::open_raw(path_);
  }
  // Closes the raw connection first. The members then go in reverse order of declaration, so the
  // store is released before the temp folder.
  ~Catalog() { sqlite3_close_v2(raw_); }

  ZovStore& store() { return *store_; }

  // The list's SELECT, stepped raw; returns the bytes read so the reads stay.
  std::size_t raw_scan() {
    sqlite3_stmt* select = nullptr;
    // Preparing the statement is part of each scan and is therefore timed. The column order
    // matters to the loop below, which treats index 7, the COUNT, differently.
    check(sqlite3_prepare_v2(raw_,
                             "SELECT p.product_id, p.title, p.price_amount, p.price_currency, "
                             "p.image_urls, p.availability, p.library_type, "
                             "(SELECT COUNT(*) FROM artifact_mappings m "
                             "WHERE m.product_id = p.product_id) AS imported_artifacts, "
                             "p.shop_name, p.variant_name, p.subproducts "
                             "FROM products p WHERE p.status = 'complete' ORDER BY p.product_id",
                             -1, &select, nullptr),
          raw_);
    std::size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int column = 0; column < 11; ++column) {
        // The count is an integer. Reading it as text would make SQLite convert it and add a cost
        // that has nothing to do with the scan.
        if (column == 7) {
          bytes += static_cast<std::size_t>(sqlite3_column_int64(select, column));
          continue;
        }
        // The text is fetched before its length, so that sqlite3_column_bytes reports the size of
        // the text form. A NULL column gives a null pointer and adds nothing.
        const unsigned char* text = sqlite3_column_text(select, column);
        if (text != nullptr) bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, column));
      }
    }
    sqlite3_finalize(select);
    return bytes;
  }

 private:
  // Declared first because path_ is made from it and because it must outlive the store, whose
  // database file lies inside it.
  TempFolder folder_;
  fs::path path_;
  ZovStorePtr store_;
  sqlite3* raw_ = nullptr;
};

// The first benchmark to call this pays for the build, outside its timed loop; the later ones
// share the same data and connections.
Catalog& catalog() {
  static Catalog instance;
  return instance;
}

// With offset 100 and limit 50 the page holds matches 101 to 150, so at least 150 products must
// match for it to be full.
CatalogListFilter text_filter() {
  CatalogListFilter filter;
  filter.text = "dress";
  filter.limit = 50;
  filter.offset = 100;
  return filter;
}

void BM_CatalogListFiltered(benchmark::State& state) {
  auto& c = catalog();
  const auto filter = text_filter();
  for (auto _ : state) {
    auto page = list_catalog_products(c.store(), filter);
    // A short page counts as a failure too, so a filter that stopped matching cannot pass as a
    // fast run.
    if (!page || page->entries.size() != 50) {
      state.SkipWithError("list failed");
      return;
    }
    benchmark::DoNotOptimize(page->total);
  }
  // Counts the products in the table, not the 50 returned, so the items per second can be compared
  // with the unpaged list and the raw scan.
  state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_CatalogListFiltered)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatalogListAll(benchmark::State& state) {
  auto& c = catalog();
  for (auto _ : state) {
    auto all = list_all_catalog_products(c.store());
    // Expects the full count, as every product is inserted with status 'complete'.
    if (!all || all->size() != kProducts) {
      state.SkipWithError("list failed");
      return;
    }
    benchmark::DoNotOptimize(all->data());
  }
  state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_CatalogListAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawCatalogScan(benchmark::State& state) {
  auto& c = catalog();
  for (auto _ : state) benchmark::DoNotOptimize(c.raw_scan());
  state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_RawCatalogScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filtered list and the raw scan alternately, under the same conditions.
void BM_CatalogListFilteredPaired(benchmark::State& state) {
  auto& c = catalog();
  const auto filter = text_filter();
  // Both callbacks use the one shared catalog. The first returns false on an error or a short
  // page, which ends the run. If the raw scans took 200 ms in total and the lists 250 ms, the
  // ratio would be 0.8.
  library_bench::paired(
      state,
      [&] {
        auto page = list_catalog_products(c.store(), filter);
        return page && page->entries.size() == 50;
      },
      [&] { return c.raw_scan(); });
}
BENCHMARK(BM_CatalogListFilteredPaired)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
