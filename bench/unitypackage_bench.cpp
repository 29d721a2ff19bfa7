// Unity package I/O on a generated package of about 256 MiB (320 assets of
// 1 MiB, four fifths incompressible bytes and one fifth repeated text, each
// with its pathname and meta entries), against the system tools on the same
// file:
//   BM_Sha256FileHex  vs BM_Sha256sum               (digest of the package)
//   BM_InspectSource  vs BM_Sha256sumPlusGzipDc     (digest pass + archive pass)
//   BM_ExtractPackage vs BM_TarXzf                  (two decompressions vs one)
// Throughput is MB/s (10^6 bytes per second) of package bytes. The package
// stays in the page cache; extraction targets are removed outside the timed
// part. Run with --benchmark_repetitions to see the spread on a busy machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/unitypackage_builder.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"
#include "unity-bridge/material_exec/unity_package.hpp"
#include "unity-bridge/material_intake/source_inspection.hpp"
#include "bench_support.hpp"

namespace unitypackage_bench {

namespace fs = std::filesystem;

constexpr int kAssets = 320;
constexpr std::size_t kAssetSize = 1 << 20;

struct BenchPackage {
  kiv::bench::TempFolder folder{"kiv-unitypackage-bench"};
  fs::path base = folder.path();
  fs::path source;   // the material source folder holding the package
  fs::path package;  // source/Outfit.unitypackage
  std::uint64_t size = 0;

  BenchPackage() {
    source = base / "Source";
    fs::create_directories(source);
    package = source / "Outfit.unitypackage";
    kiv::bench::AssetContent content;
    std::string data(kAssetSize, '\0');
    kiv::test::write_unity_package_streamed(package, [&](const auto& add) {
      for (int i = 0; i < kAssets; ++i) {
        content.fill(data);
        const std::string guid = "0123456789abcdef0123456789ab" + std::to_string(1000 + i);
        add(guid + "/pathname", "Assets/Outfit/Textures/tex" + std::to_string(i) + ".png\n00");
        add(guid + "/asset", data);
        add(guid + "/asset.meta", "fileFormatVersion: 2\nguid: " + guid + "\n");
      }
    });
    size = fs::file_size(package);
    ::sync();
  }
};

BenchPackage& bench_package() {
  static BenchPackage generated;
  return generated;
}

using kiv::bench::set_rate;

void BM_Sha256FileHex(benchmark::State& state) {
  const auto& p = bench_package();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto digest = kiv::unity_bridge::sha256_file_hex(p.package);
    if (!digest) {
      state.SkipWithError(digest.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(digest->data());
    bytes += p.size;
  }
  set_rate(state, bytes);
}
BENCHMARK(BM_Sha256FileHex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Sha256sum(benchmark::State& state) {
  const auto& p = bench_package();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (!kiv::bench::run_quiet_tool({"sha256sum", p.package.string()})) {
      state.SkipWithError("sha256sum failed");
      break;
    }
    bytes += p.size;
  }
  set_rate(state, bytes);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_InspectSource(benchmark::State& state) {
  const auto& p = bench_package();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto inspection = kiv::unity_bridge::inspect_material_source(p.source.string(), "bench");
    if (!inspection) {
      state.SkipWithError(inspection.error().code.c_str());
      break;
    }
    if (inspection->packages.at(0).asset_paths.size() != kAssets) state.SkipWithError("wrong asset count");
    bytes += p.size;
  }
  set_rate(state, bytes);
}
BENCHMARK(BM_InspectSource)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The reference for the inspection's two reads: a digest and a decompression.
void BM_Sha256sumPlusGzipDc(benchmark::State& state) {
  const auto& p = bench_package();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (!kiv::bench::run_quiet_tool({"sha256sum", p.package.string()}) || !kiv::bench::run_quiet_tool({"gzip", "-dc", p.package.string()})) {
      state.SkipWithError("sha256sum or gzip failed");
      break;
    }
    bytes += p.size;
  }
  set_rate(state, bytes);
}
BENCHMARK(BM_Sha256sumPlusGzipDc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ExtractPackage(benchmark::State& state) {
  const auto& p = bench_package();
  const fs::path target = p.base / "extract";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    state.ResumeTiming();
    auto assets = kiv::unity_bridge::extract_unity_package(p.package, target);
    if (!assets) {
      state.SkipWithError(assets.error().to_string().c_str());
      break;
    }
    bytes += p.size;
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  set_rate(state, bytes);
}
BENCHMARK(BM_ExtractPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_TarXzf(benchmark::State& state) {
  const auto& p = bench_package();
  const fs::path target = p.base / "tar";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::create_directories(target);
    state.ResumeTiming();
    if (!kiv::bench::run_quiet_tool({"tar", "-xzf", p.package.string(), "-C", target.string()})) {
      state.SkipWithError("tar -xzf failed");
      break;
    }
    bytes += p.size;
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  set_rate(state, bytes);
}
BENCHMARK(BM_TarXzf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace unitypackage_bench
