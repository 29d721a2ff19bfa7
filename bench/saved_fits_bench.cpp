// The saved fit store at its limit: 500 fits of 2,048 objects each (about
// 600 KiB per file). ListSavedFits reads and decodes the whole folder and
// sorts it; FindByIdentities is the lookup that the line view and the
// assembly make once per outfit (the same folder read, then a match).
// NlohmannParseFolder reads the same files and parses each with a plain
// nlohmann::ordered_json parse, no record decode: the store's read is to
// stay within 1.5x of it (ListSavedFits / NlohmannParseFolder <= 1.5).
// Compare within one run; the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"

namespace saved_fits_bench {

using namespace kiv::orchestrator;

constexpr int kFits = 500;
constexpr int kObjects = 2048;

FitIdentity garment_of(int i) { return {std::string(62, 'a') + std::to_string(10 + i % 90), "Assets/G/G.prefab", "Coat"}; }
const FitIdentity kAvatar{std::string(64, 'b'), "Assets/Mika/Mika.prefab", "Mika"};

// A temporary store for the whole program, removed at exit.
struct BenchStore {
  BenchStore() {
    for (int f = 0; f < kFits; ++f) {
      StoredFit fit{"0.1", "fit-" + std::to_string(1'700'000'000'000'000'000LL + f), "Fit " + std::to_string(f),
                    "2026-03-01T10:00:00.000Z", "2026-03-01T10:00:00.000Z", garment_of(f), kAvatar, {}};
      fit.garment.name += std::to_string(f);
      for (int o = 0; o < kObjects; ++o) {
        const double v = o * 0.001 + f;
        fit.objects.push_back({"Armature/Hips/Spine/Bone_" + std::to_string(o / 16) + "/Leaf#" + std::to_string(o),
                               {v, -v / 3, 0.25},
                               {0.0, 0.7071067811865476, 0.0, 0.7071067811865476},
                               {1.0, 1.0, 1.0 + v / 1000}});
      }
      if (!write_saved_fit(root, fit)) std::abort();
    }
  }
  kiv::bench::TempFolder folder{"kiv-saved-fits-bench"};
  std::filesystem::path root = folder.path();
};

BenchStore& store() {
  static BenchStore s;
  return s;
}

void ListSavedFits(benchmark::State& state) {
  const auto& root = store().root;
  for (auto _ : state) {
    auto fits = list_saved_fits(root);
    if (fits.size() != kFits) state.SkipWithError("missing fits");
    benchmark::DoNotOptimize(fits);
  }
}
BENCHMARK(ListSavedFits)->Unit(benchmark::kMillisecond);

void FindByIdentities(benchmark::State& state) {
  const auto& root = store().root;
  FitIdentity wanted = garment_of(kFits - 1);
  wanted.name += std::to_string(kFits - 1);
  for (auto _ : state) {
    auto fit = find_saved_fit_by_identities(root, wanted, kAvatar);
    if (!fit) state.SkipWithError("fit not found");
    benchmark::DoNotOptimize(fit);
  }
}
BENCHMARK(FindByIdentities)->Unit(benchmark::kMillisecond);

void NlohmannParseFolder(benchmark::State& state) {
  const auto& root = store().root;
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / "fits")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      auto value = nlohmann::ordered_json::parse(text.str());
      benchmark::DoNotOptimize(value);
      ++parsed;
    }
    if (parsed != kFits) state.SkipWithError("missing files");
  }
}
BENCHMARK(NlohmannParseFolder)->Unit(benchmark::kMillisecond);

}  // namespace saved_fits_bench
