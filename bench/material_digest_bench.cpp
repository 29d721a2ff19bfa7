// Material package digests and embedded-package extraction on a 1 GiB
// package: the adapter's cold digest against `sha256sum`, a warm cache hit
// (one metadata read, no content), and the shared ZIP reader's copy of a
// 1 GiB stored member against `unzip -p`.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/zip/zip_reader.hpp"
#include "platform/child_process.hpp"
#include "support/production_sources.hpp"
#include "provider-host/yox_production_adapter/material_digests.hpp"

namespace material_digest_bench {

namespace fs = std::filesystem;

// Holds the 1 GiB package and an archive with the same bytes as a stored member, so digests and
// copies all work on equal amounts of data. The destructor removes the folder with everything in
// it.
struct Files {
  fs::path dir;
  fs::path package;
  fs::path archive;
  Files() {
    // The process id keeps two runs at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("kiv-digest-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    package = dir / "big.unitypackage";
    std::string block(1 << 20, '\0');
    // A fixed seed gives the same bytes in every run.
    std::mt19937_64 random(7);
    // The block's 1,048,576 bytes divide evenly by 8, so 131,072 values fill it with no tail left
    // as zeros.
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      std::uint64_t v = random();
      std::memcpy(block.data() + i, &v, 8);
    }
    {
      // The inner scope closes the stream, so all bytes are flushed before libzip reads the file.
      std::ofstream out(package, std::ios::binary);
      // 1,024 blocks of 1 MiB make the 2^30 bytes that the throughput figures below count per
      // iteration; change them together.
      for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    archive = dir / "big.zip";
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // Start 0 and length -1 take the whole file. libzip reads it only in zip_close, so the package
    // must stay in place until then.
    zip_source_t* source = zip_source_file(z, package.c_str(), 0, -1);
    zip_int64_t index = zip_file_add(z, "big.unitypackage", source, 0);
    // Without this libzip would deflate the member, and the copy benchmarks would time
    // decompression as well.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    zip_close(z);
  }
  ~Files() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

// Returns once the child has ended, so a caller's timing includes the process start. A failed
// start or wait ends the program.
void run_quietly(const std::string& program, std::vector<std::string> arguments) {
  kiv::platform::SpawnRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  auto child = kiv::platform::spawn_child(request);
  if (!child || !child->wait()) std::abort();
}

void BM_ColdDigest(benchmark::State& state) {
  const Files& f = files();
  const kiv::orchestrator::ProductionSource input = kiv::test_support::source_input("s", f.package.string(), std::nullopt);
  for (auto _ : state) {
    // A new snapshot per iteration, so no digest remembered in it carries over to the next round.
    kiv::provider_host::MaterialHashSnapshot snapshot;
    auto digest = kiv::provider_host::verify_material_source_hash(snapshot, f.dir / "data", input);
    if (!digest) std::abort();
    benchmark::DoNotOptimize(*digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1ll << 30));
}
BENCHMARK(BM_ColdDigest)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256sum(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) run_quietly("sha256sum", {f.package.string()});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1ll << 30));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WarmHit(benchmark::State& state) {
  const Files& f = files();
  const kiv::orchestrator::ProductionSource input = kiv::test_support::source_input("s", f.package.string(), std::nullopt);
  kiv::provider_host::MaterialHashSnapshot snapshot;
  // The first call, outside the timing, fills the snapshot that the loop then reuses. It does not
  // go through `counting`, so its read of the package is not held against the warm hits.
  if (!kiv::provider_host::verify_material_source_hash(snapshot, f.dir / "data", input)) std::abort();
  int hashed = 0;
  // Does the real hashing as well as counting, so a miss would still get a true digest but show up
  // in `hashed`.
  auto counting = [&](const fs::path& p) {
    ++hashed;
    return kiv::common::sha256_file(p);
  };
  for (auto _ : state) {
    auto digest = kiv::provider_host::verify_material_source_hash(snapshot, f.dir / "data", input, counting);
    benchmark::DoNotOptimize(digest);
  }
  if (hashed != 0) state.SkipWithError("a warm hit read the package");
}
BENCHMARK(BM_WarmHit)->Unit(benchmark::kMicrosecond);

void BM_ZipCopyStored(benchmark::State& state) {
  const Files& f = files();
  // Opening the archive and finding the member happen once, ahead of the loop; the iterations time
  // the copy alone.
  auto reader = kiv::common::zip::ZipReader::open(f.archive);
  if (!reader) std::abort();
  auto member = reader->find("big.unitypackage");
  if (!member) std::abort();
  // Writes to /dev/null cost a system call per chunk but no disk work.
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    auto copied = reader->copy_member(member->index, 8589934592ull, [&](std::string_view chunk) {
      return ::write(null_fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    });
    if (!copied) std::abort();
  }
  ::close(null_fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1ll << 30));
}
BENCHMARK(BM_ZipCopyStored)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnzipPipe(benchmark::State& state) {
  const Files& f = files();
  // Unlike BM_ZipCopyStored, every iteration here also starts a process and opens the archive,
  // small costs beside 1 GiB of data.
  for (auto _ : state) run_quietly("unzip", {"-p", f.archive.string(), "big.unitypackage"});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1ll << 30));
}
BENCHMARK(BM_UnzipPipe)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace material_digest_bench
