// Local VPM artefact build on a generated package of 2,000 files and
// 200 MiB (four fifths incompressible bytes and one fifth repeated text per
// file, in 20 folders), against the least any packer must do on the same
// bytes: one zlib deflate at level 6 and one SHA-256 over every file.
//   BM_BuildLocalVpmArtifact  vs  BM_Deflate6PlusSha256
// Throughput is MB/s (10^6 bytes per second) of package bytes. The files
// stay in the page cache; each build's store is removed outside the timed part.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "unity-bridge/local_vpm_artifact/local_vpm_artifact.hpp"
#include "bench_support.hpp"

namespace local_vpm_artifact_bench {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 200ull * 1024 * 1024 / kFiles;

struct BenchPackage {
  kiv::bench::TempFolder folder{"kiv-vpm-artifact-bench"};
  fs::path base = folder.path();
  fs::path source;
  std::vector<fs::path> files;
  std::uint64_t size = 0;

  BenchPackage() {
    source = base / "com.example.bench";
    fs::create_directories(source);
    std::ofstream(source / "package.json") << R"({"name":"com.example.bench","version":"0.1.0"})";
    files.push_back(source / "package.json");
    kiv::bench::AssetContent content;
    std::string data(kFileSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
      content.fill(data);
      const fs::path folder = source / "Runtime" / ("Folder" + std::to_string(i % 20));
      fs::create_directories(folder);
      const fs::path file = folder / ("Asset" + std::to_string(i) + ".bin");
      std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
      files.push_back(file);
      size += data.size();
    }
  }
};

BenchPackage& package() {
  static BenchPackage p;
  return p;
}

void BM_BuildLocalVpmArtifact(benchmark::State& state) {
  BenchPackage& p = package();
  int round = 0;
  for (auto _ : state) {
    const fs::path store = p.base / ("store" + std::to_string(round++));
    auto built = kiv::unity_bridge::build_local_vpm_artifact(p.source, store, "com.example.bench", "0.1.0");
    if (!built) state.SkipWithError(built.error().to_string().c_str());
    benchmark::DoNotOptimize(built);
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(store, ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size));
}
BENCHMARK(BM_BuildLocalVpmArtifact)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Deflate6PlusSha256(benchmark::State& state) {
  BenchPackage& p = package();
  std::string in(1 << 20, '\0');
  std::string out(1 << 20, '\0');
  for (auto _ : state) {
    kiv::common::Sha256Hasher sha;
    std::uint64_t compressed = 0;
    for (const fs::path& file : p.files) {
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      std::ifstream f(file, std::ios::binary);
      for (;;) {
        f.read(in.data(), static_cast<std::streamsize>(in.size()));
        const auto n = static_cast<std::size_t>(f.gcount());
        sha.update(std::string_view(in.data(), n));
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        const int flush = n < in.size() ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
          z.next_out = reinterpret_cast<Bytef*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
          rc = deflate(&z, flush);
          compressed += out.size() - z.avail_out;
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (flush == Z_FINISH) break;
      }
      deflateEnd(&z);
    }
    benchmark::DoNotOptimize(sha.finish());
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size));
}
BENCHMARK(BM_Deflate6PlusSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace local_vpm_artifact_bench
