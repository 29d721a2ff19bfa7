// Loading a large VPM repository listing: the public listing of the shared
// fixtures, grown in memory to 5 MiB by repeating its packages under new
// ids, read into a repository document (strict parse, then each version's
// manifest), and read back as a repository cache file.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json.hpp"
#include "project-manager/vpm/repo_cache_file.hpp"
#include "project-manager/vpm/repository.hpp"
#include "support/build_paths.hpp"

namespace {

using kiv::json::Value;

// The least size of the grown text; the last round of copies may carry it past this.
constexpr std::size_t kTargetBytes = 5u * 1024 * 1024;

const std::string& listing_text() {
  static const std::string text = [] {
    std::ifstream in(KIV_SHARED_DIR + "/fixtures/real/vpm/listing-anatawa12.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto parsed = kiv::json::parse(s.str());
    if (!parsed) {
      std::fprintf(stderr, "cannot read the listing fixture\n");
      std::abort();
    }
    // A separate copy, because the loop below inserts into the live object. Iterating over that
    // object instead would also copy the copies.
    const Value original = (*parsed)["packages"];
    // Refers into the parsed document, so the packages added through it appear in the next
    // write_pretty.
    Value& packages = (*parsed)["packages"];
    std::string out = kiv::json::write_pretty(*parsed);
    // Each round adds every original package once under a new suffix (".copy1", then ".copy2") and
    // measures the text again. A 2 MiB listing would pass 4 MiB after one round and stop near 6
    // MiB after two. The fixture needs at least one package, or the text would never grow.
    for (int copy = 1; out.size() < kTargetBytes; ++copy) {
      for (auto it = original.begin(); it != original.end(); ++it) {
        packages[it.key() + ".copy" + std::to_string(copy)] = it.value();
      }
      out = kiv::json::write_pretty(*parsed);
    }
    return out;
  }();
  return text;
}

void BM_ReadRepositoryListing(benchmark::State& state) {
  const std::string& text = listing_text();
  std::size_t versions = 0;
  for (auto _ : state) {
    auto repo = kiv::project_manager::vpm::parse_repository_document(text);
    if (!repo) state.SkipWithError("listing did not read");
    // Reset in each iteration, so the counter shows the versions of one document rather than a sum
    // over all iterations.
    versions = 0;
    for (const auto& [id, list] : repo->packages) versions += list.size();
    benchmark::DoNotOptimize(versions);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["versions"] = static_cast<double>(versions);
}
BENCHMARK(BM_ReadRepositoryListing)->Unit(benchmark::kMillisecond);

void BM_ReadRepositoryCacheFile(benchmark::State& state) {
  // The listing is already a complete JSON object, so it is spliced in as the value of "repo"
  // without parsing. This happens before the loop and is not timed.
  const std::string text = "{\"repo\":" + listing_text() + ",\"headers\":{},\"kiv\":{\"etag\":\"e\"}}";
  for (auto _ : state) {
    auto cache = kiv::project_manager::vpm::parse_repo_cache_file(text);
    if (!cache) state.SkipWithError("cache file did not read");
    benchmark::DoNotOptimize(cache->etag);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRepositoryCacheFile)->Unit(benchmark::kMillisecond);

}  // namespace
