// The dependency queries over a library database of 20,000 products and
// 100,000 dependency observations (the schema file, no index beyond it):
// each product has five observations in two recordings a day apart, so
// every query keeps the latest one of each product; one observation in four
// is resolved.
//
// BM_DependencyLookup: "dependencies.lookup" through the service, a name
// matching one observation name in eight, a page of 50 at offset 100 with
// its total. BM_DependencyListByProduct: "dependencies.listByProduct" of one
// product. The paired benchmarks alternate each with the same statements
// stepped through the SQLite C API, giving the same rows (checked once
// before timing): the raw lookup keeps each product's latest observed_at and
// the matches of one scan in standard containers, sorts them and reads the
// page's rows and products; the raw list reads the product's rows and keeps
// the latest. Each reports raw_time / service_time as "ratio" (1.0: no cost
// over the raw read; 0.67: the service takes 1.5 times as long).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "provider-host/catalog_routes/library_dependency_queries.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace {

using library_bench::check;
using library_bench::TempFolder;
namespace fs = std::filesystem;
namespace ph = kiv::provider_host;

// Builds one database in a temporary folder and answers the same questions from it in two ways:
// through the service's query object and through plain statements on a second connection. The
// first benchmark to call dependencies() pays for the build, before its timed loop, and later ones
// share the result. The rows are computed from loop counters, so the expected page can be worked
// out by hand. The raw reads return what they found, which lets same_answers compare them with the
// service before the paired lookup is timed.
constexpr int kProducts = 20000;
// Five times kProducts, because the loop below gives five consecutive rows to a product. At these
// sizes the wrap in `(j / 5) % kProducts` is never reached; raising this count alone would give
// the first products ten rows, six of them in the latest recording.
constexpr int kObservations = 100000;
// Equal to product_key(1234), so it exists while kProducts is above 1234. Its observations are j =
// 6170 to 6174, and the last three carry the later date, so its list holds three rows.
const char* const kListedProduct = "booth:5001234";

// The number keeps seven digits for every i below kProducts (booth:5000000 to booth:5019999), so
// sorting keys as text gives the same order as sorting by i.
std::string product_key(int i) { return "booth:" + std::to_string(5000000 + i); }

// A raw match: what the page shows, enough to compare with the service's.
struct RawMatch {
  std::int64_t id = 0;
  std::string product_id;
  std::string dep_name;
  std::string title;
};

// Owns the folder, the service and the raw connection, both of which read the one file at path_.
// The constructor does all the writing; the queries afterwards find a finished database.
class Dependencies {
 public:
  Dependencies() : path_(folder_.path() / "library.db") {
    sqlite3* db = library_bench::create_library_database(path_);
    // One transaction around all 120,000 inserts; without it every insert would be a commit of its
    // own and the setup would be dominated by them.
    library_bench::exec(db, "BEGIN");
    sqlite3_stmt* product = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO products(product_id, native_product_id, source_url, status, title, "
                             "availability, search_text_normalized, content_hash, observed_at, processor_version, "
                             "missing_fields) VALUES (?1, ?2, 'https://booth.pm/ja/items/1', 'complete', ?3, ?4, '', "
                             "'sha256:0', '2025-01-01T00:00:00.000Z', 'bench/1', '[]')",
                             -1, &product, nullptr),
          db);
    for (int i = 0; i < kProducts; ++i) {
      const std::string key = product_key(i);
      // Drops the six characters of "booth:", so "booth:5001234" leaves "5001234".
      const std::string native = key.substr(6);
      const std::string title = "Product " + std::to_string(i);
      // The strings die at the end of each turn, so SQLite is told to copy them; the literals
      // bound with SQLITE_STATIC live as long as the program and need no copy.
      sqlite3_bind_text(product, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(product, 2, native.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(product, 3, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(product, 4, i % 3 == 0 ? "https://schema.org/OutOfStock" : "https://schema.org/InStock", -1,
                        SQLITE_STATIC);
      check(sqlite3_step(product), db);
      sqlite3_reset(product);
    }
    sqlite3_finalize(product);
    sqlite3_stmt* observation = nullptr;
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO dependency_observations(product_id, dep_kind, dep_name, raw_quote, source_span, "
              "resolved_ref_product_id, resolution_evidence, extraction_method, extracted_by, observed_at, "
              "processor_version) VALUES (?1, ?2, ?3, ?4, 'description_link', ?5, ?6, 'link', 'bench/1', ?7, "
              "'bench/1')",
              -1, &observation, nullptr),
          db);
    // Eight names against five rows per product: the two cycles share no factor, so each name
    // falls evenly on both recordings. "Lilt Shader" is on 12,500 rows, and 3 in 5 of those,
    // 7,500, belong to a latest recording. That is the total the lookup should report.
    static const char* const kNames[] = {"Lilt Shader", "Modular Avatar", "Avatar Base", "Hair Pack",
                                         "Outfit Set",  "Pose Tool",      "Texture Kit", "Gimmick"};
    for (int j = 0; j < kObservations; ++j) {
      // Five observations per product: two of its first recording, three of its latest.
      const int p = (j / 5) % kProducts;
      // Positions 0 and 1 of a product's five rows go to the first recording, 2 to 4 to the
      // second. For product 1234, j = 6171 gives 0 and j = 6172 gives 1.
      const int recording = j % 5 < 2 ? 0 : 1;
      const std::string key = product_key(p);
      const std::string name = std::string(kNames[j % 8]) + " " + std::to_string(j % 997);
      const std::string quote = "https://booth.pm/ja/items/" + std::to_string(7000000 + j % 5000);
      const std::string resolved = product_key((p * 7 + j) % kProducts);
      // JSON put together by hand. Names and quotes hold no quotation marks or backslashes, so
      // nothing has to be escaped.
      const std::string evidence = R"([{"linkText":")" + name + R"(","linkUrl":")" + quote +
                                   R"(","span":"description_link","note":null}])";
      const std::string at = "2025-02-0" + std::to_string(1 + recording) + "T00:00:00.000Z";
      sqlite3_bind_text(observation, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(observation, 2, j % 8 == 0 ? "shader" : "other", -1, SQLITE_STATIC);
      sqlite3_bind_text(observation, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(observation, 4, quote.c_str(), -1, SQLITE_TRANSIENT);
      // Rows with j % 8 == 0 also have j % 4 == 0, so every "Lilt Shader" match is a resolved one
      // and carries its evidence text.
      if (j % 4 == 0) {
        sqlite3_bind_text(observation, 5, resolved.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(observation, 6, evidence.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        // sqlite3_reset keeps earlier bindings, so the nulls must be bound explicitly; otherwise
        // an unresolved row would repeat the reference and evidence of the row before it.
        sqlite3_bind_null(observation, 5);
        sqlite3_bind_null(observation, 6);
      }
      sqlite3_bind_text(observation, 7, at.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(observation), db);
      sqlite3_reset(observation);
    }
    sqlite3_finalize(observation);
    // ANALYZE stores its statistics in the file, so connections opened afterwards plan their
    // queries with them. Both readers are opened below this line for that reason.
    library_bench::exec(db, "COMMIT; ANALYZE;");
    sqlite3_close_v2(db);

    auto opened = kiv::zov_store::open_library_store(path_);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
      std::abort();
    }
    queries_ = std::make_unique<ph::LibraryDependencyQueries>(std::move(opened).value());
    raw_ = library_bench::open_raw(path_);
  }
  // Closes the raw connection first; the members then go in reverse order, the service before the
  // folder, so the files are removed after their readers are gone.
  ~Dependencies() { sqlite3_close_v2(raw_); }

  const ph::LibraryDependencyQueries& queries() const { return *queries_; }

  // The lookup's statements, stepped raw: the total and the page.
  std::pair<std::size_t, std::vector<RawMatch>> raw_lookup(const std::string& lowered_name, std::size_t limit,
                                                           std::size_t offset) {
    // Just what filtering and sorting need. The wide rows are read later, for the 50 on the page
    // and not for all candidates.
    struct Candidate {
      std::int64_t id;
      std::string product_id;
      std::string observed_at;
    };
    // Latest observed_at per product. A new entry starts as an empty string, which sorts before
    // any timestamp, and the fixed-width timestamps compare as text in time order.
    std::unordered_map<std::string, std::string> latest;
    std::vector<Candidate> candidates;
    sqlite3_stmt* scan = prepare(
        "SELECT observation_id, product_id, observed_at, dep_kind, dep_name FROM dependency_observations");
    while (sqlite3_step(scan) == SQLITE_ROW) {
      const std::string product = text(scan, 1);
      const std::string at = text(scan, 2);
      // Updated before the name test, from matching and other rows alike. A product whose newest
      // recording lacks the name must drop out instead of showing an older match.
      auto& known = latest[product];
      if (known < at) known = at;
      std::string name = text(scan, 4);
      // Folds ASCII letters only, and folds the stored name alone: `lowered_name` has to arrive in
      // lower case or nothing with a capital in it will match.
      for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      if (name.find(lowered_name) == std::string::npos) continue;
      candidates.push_back(Candidate{sqlite3_column_int64(scan, 0), product, at});
    }
    sqlite3_finalize(scan);
    // Can run only after the whole scan, since a later row may still raise a product's latest
    // time. It also has to come before the size is taken as the total.
    std::erase_if(candidates, [&](const Candidate& c) { return latest[c.product_id] != c.observed_at; });
    // Product first, then observation id, which makes the order complete: ids are unique, so
    // paging cannot shuffle equal entries.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.product_id != b.product_id ? a.product_id < b.product_id : a.id < b.id;
    });
    std::vector<RawMatch> page;
    sqlite3_stmt* row = prepare(
        "SELECT observation_id, product_id, dep_kind, dep_name, raw_quote, source_span, version_hint, "
        "resolved_ref_product_id, resolution_evidence, confirmed_by_human, extraction_method, extracted_by, "
        "observed_at, processor_version, content_hash, run_id FROM dependency_observations "
        "WHERE observation_id = ?1");
    sqlite3_stmt* product = prepare("SELECT title, availability FROM products WHERE product_id = ?1");
    // With 7,500 candidates, offset 100 and limit 50 this visits 100 to 149. An offset past the
    // end visits nothing and gives an empty page beside the full total.
    for (std::size_t i = offset; i < std::min(candidates.size(), offset + limit); ++i) {
      sqlite3_bind_int64(row, 1, candidates[i].id);
      check(sqlite3_step(row), raw_);
      RawMatch match;
      match.id = sqlite3_column_int64(row, 0);
      match.product_id = text(row, 1);
      match.dep_name = text(row, 3);
      // Reads the remaining columns without keeping them, so that the raw side also pays for
      // fetching them; DoNotOptimize stops the compiler from discarding the results.
      for (int column = 4; column < 16; ++column) benchmark::DoNotOptimize(sqlite3_column_text(row, column));
      // The reset comes after the values are copied out, because it invalidates column pointers,
      // and before the next bind, which SQLite refuses on a statement still in progress.
      sqlite3_reset(row);
      sqlite3_bind_text(product, 1, candidates[i].product_id.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(product), raw_);
      match.title = text(product, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(product, 1));
      sqlite3_reset(product);
      page.push_back(std::move(match));
    }
    sqlite3_finalize(row);
    sqlite3_finalize(product);
    return {candidates.size(), std::move(page)};
  }

  // The list's statements, stepped raw: the product's latest recording.
  std::vector<std::int64_t> raw_list(const std::string& product_id) {
    sqlite3_stmt* status = prepare("SELECT status FROM products WHERE product_id = ?1");
    sqlite3_bind_text(status, 1, product_id.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(status), raw_);
    benchmark::DoNotOptimize(sqlite3_column_text(status, 0));
    sqlite3_finalize(status);
    sqlite3_stmt* rows = prepare(
        "SELECT observation_id, product_id, dep_kind, dep_name, raw_quote, source_span, version_hint, "
        "resolved_ref_product_id, resolution_evidence, confirmed_by_human, extraction_method, extracted_by, "
        "observed_at, processor_version, content_hash, run_id FROM dependency_observations "
        "WHERE product_id = ?1 ORDER BY observation_id");
    sqlite3_bind_text(rows, 1, product_id.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<std::int64_t, std::string>> found;
    std::string latest;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      for (int column = 2; column < 16; ++column) benchmark::DoNotOptimize(sqlite3_column_text(rows, column));
      found.emplace_back(sqlite3_column_int64(rows, 0), text(rows, 12));
      // Rows arrive in id order, not time order, so the latest time is known only at the end. That
      // is why the ids are picked in a second pass over `found`.
      latest = std::max(latest, found.back().second);
    }
    sqlite3_finalize(rows);
    std::vector<std::int64_t> ids;
    for (const auto& [id, at] : found) {
      if (at == latest) ids.push_back(id);
    }
    return ids;
  }

 private:
  // The caller owns the statement and must finalize it, or closing the connection would be put
  // off.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(raw_, sql, -1, &statement, nullptr), raw_);
    return statement;
  }
  // NULL becomes an empty string. sqlite3_column_text is called before sqlite3_column_bytes so
  // that the length is that of the UTF-8 text.
  static std::string text(sqlite3_stmt* statement, int column) {
    const unsigned char* value = sqlite3_column_text(statement, column);
    return value == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(value),
                                          static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  }

  // Declared first because path_ is built from it, and so destroyed last.
  TempFolder folder_;
  fs::path path_;
  std::unique_ptr<ph::LibraryDependencyQueries> queries_;
  sqlite3* raw_ = nullptr;
};

Dependencies& dependencies() {
  // Built on the first call and kept until the program ends; callers fetch it ahead of their timed
  // loop so the build is not measured.
  static Dependencies instance;
  return instance;
}

ph::DependenciesLookupParams lookup_params() {
  ph::DependenciesLookupParams params;
  // Mixed case on purpose of the comparison: the service has to fold it to match what raw_lookup
  // finds for "lilt shader".
  params.name = "lilt SHADER";
  params.limit = 50;
  params.offset = 100;
  return params;
}

// The service and the raw read give the same page, total and list.
bool same_answers(Dependencies& d) {
  auto page = d.queries().lookup(lookup_params());
  const auto [total, raw] = d.raw_lookup("lilt shader", 50, 100);
  // Totals and page lengths are compared first, which also makes it valid to index both pages with
  // one counter below.
  if (!page || page->total != static_cast<std::int64_t>(total) || page->matches.size() != raw.size()) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto& match = page->matches[i];
    if (match.product_id != raw[i].product_id || match.dep_name != raw[i].dep_name ||
        match.product_title != raw[i].title) {
      return false;
    }
  }
  // Two layers to test: the call may fail, and a successful call may hold no product. An empty
  // list counts as a difference, since two empty answers would prove nothing.
  auto listed = d.queries().list_by_product(kListedProduct);
  return listed && *listed && (*listed)->observations.size() == d.raw_list(kListedProduct).size() &&
         !(*listed)->observations.empty();
}

void BM_DependencyLookup(benchmark::State& state) {
  auto& d = dependencies();
  const auto params = lookup_params();
  for (auto _ : state) {
    auto page = d.queries().lookup(params);
    if (!page || page->matches.size() != 50) {
      state.SkipWithError("lookup failed");
      return;
    }
    benchmark::DoNotOptimize(page->total);
  }
  // Counts observations in the table, not matches, so the items rate reads as rows gone through
  // per second.
  state.SetItemsProcessed(state.iterations() * kObservations);
}
BENCHMARK(BM_DependencyLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DependencyLookupPaired(benchmark::State& state) {
  auto& d = dependencies();
  // Runs ahead of the timing, so the comparison costs nothing in the ratio; a ratio between
  // different answers would mean nothing.
  if (!same_answers(d)) {
    state.SkipWithError("the service and the raw read differ");
    return;
  }
  const auto params = lookup_params();
  library_bench::paired(
      state,
      [&] {
        auto page = d.queries().lookup(params);
        return page && page->matches.size() == 50;
      },
      [&] { return d.raw_lookup("lilt shader", 50, 100).first; });
}
BENCHMARK(BM_DependencyLookupPaired)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DependencyListByProductPaired(benchmark::State& state) {
  auto& d = dependencies();
  library_bench::paired(
      state,
      [&] {
        auto listed = d.queries().list_by_product(kListedProduct);
        return listed && *listed && !(*listed)->observations.empty();
      },
      [&] { return d.raw_list(kListedProduct).size(); });
}
BENCHMARK(BM_DependencyListByProductPaired)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
