// Checking a downloaded installer (size, SHA-256 in 256 KiB blocks, "MZ")
// against `sha256sum` reading the same 512 MiB file. Both read from the
// page cache after the first pass; the target is at most 1.2 times the
// time of sha256sum.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/hash.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "project-manager/installers/installer_road.hpp"
#include "bench_support.hpp"

namespace {

namespace pm = kiv::project_manager;

// 512 << 20 is 536,870,912 bytes, a whole multiple of the 1 MiB block below, so the division in
// the write loop drops nothing.
constexpr std::uint64_t kFileBytes = 512ull << 20;

struct Fixture {
  kiv::bench::TempFolder folder;
  std::filesystem::path dir = folder.path();
  std::filesystem::path file;
  std::string sha256;

  Fixture() {
    file = dir / "installer.exe";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    kiv::common::Sha256Hasher hasher;
    for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) {
      // Changes one byte in 64, so neighbouring blocks differ: at j = 64, block 0 gets 1 and block
      // 1 gets 2. The cast keeps the low eight bits.
      for (std::size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j / 64);
      // Must follow the fill loop, which sets byte 0 on each pass and would overwrite the 'M'.
      if (i == 0) block[0] = 'M', block[1] = 'Z';
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      // Hashes the same buffer that was just written, so the expected digest needs no second read
      // of the file.
      hasher.update(block);
    }
    sha256 = kiv::common::to_hex_lower(hasher.finish());
  }
};

// Built on the first call, which both benchmarks make before their timed loop, so writing the file
// is never timed.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_VerifyInstaller(benchmark::State& state) {
  const Fixture& f = fixture();
  pm::InstallerCheck check;
  // Equal bounds accept exactly one size.
  check.min_size = kFileBytes;
  check.max_size = kFileBytes;
  check.expected_sha256 = f.sha256;
  check.require_mz = true;
  pm::InstallerServices services;
  const pm::StepCallback report = [](const kiv::orchestrator::DeploymentActivity&) {
    return std::optional<pm::DeploymentCode>();
  };
  for (auto _ : state) {
    auto verified = pm::verify_installer_file(f.file, check, services, report);
    if (!verified) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_VerifyInstaller)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const Fixture& f = fixture();
  kiv::orchestrator::SystemProcessRunner runner;
  auto options = kiv::orchestrator::new_child_process_options();
  options.program = "sha256sum";
  options.arguments = {f.file.string()};
  options.run_time_limit = std::chrono::seconds(120);
  options.output_limit_bytes = 4096;
  for (auto _ : state) {
    auto run = runner.run_process(options);
    // sha256sum prints the 64 hex digits first and then the file name, so only the prefix is
    // compared. Shorter output cannot match either.
    if (!run || run->exit_code != 0 || run->stdout_text.substr(0, 64) != f.sha256) {
      state.SkipWithError("sha256sum failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
// Wall time is needed here because the hashing runs in a child process, whose CPU time is not
// charged to this one.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
