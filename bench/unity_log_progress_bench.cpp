// Run progress over a long Unity Editor log: a generated 256 MiB batch-mode
// log (import lines with their timings, compilation, package and licensing
// lines, and the bulk of lines no rule names) tailed by polls of
// observe_bridge_run_progress from its start to its end, 4 MiB per poll.
//
// Throughput is reported as MB/s (10^6 bytes per second) of log consumed.
// The reference, BM_GrepCountFixedRuleTexts, runs "grep -c -F" with the
// sixteen texts the classifier looks for on the same file, through the
// process runner; both read the file from the page cache after the first
// iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/time/clock.hpp"
#include "unity-bridge/bridge/bridge_progress.hpp"
#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv::unity_bridge;

// A floor, not an exact size: the generator writes whole blocks of 64 lines until it is reached,
// so the file may run over by less than one block.
constexpr std::uint64_t kLogBytes = 256ull << 20;

// Each entry becomes its own pattern on grep's command line. The observer never reads this list,
// so a changed entry alters only the reference's work.
const std::vector<std::string> kRuleTexts = {
    "[KIV] stage=",
    "Batchmode quit successfully invoked",
    "Exiting batchmode",
    "Application will terminate with return code",
    "Loaded scene 'Assets/KIV/Production.unity'",
    "Start importing ",
    "Rebuilding Library because the asset database could not be found",
    "[ScriptCompilation]",
    "Requested script compilation",
    "Begin MonoManager ReloadAssembly",
    "Reloading assemblies",
    "[Package Manager]",
    "Resolving packages",
    "Packages were changed",
    "[Licensing::",
    "LICENSE SYSTEM",
};

// A project folder holding .kiv/logs/bench.log, removed at exit.
class GeneratedLog {
 public:
  // Fills the log in blocks and counts the bytes as it goes. The stream is closed when the
  // constructor ends, which flushes the last bytes, so a finished object has a file that matches
  // size().
  GeneratedLog() {
    fs::create_directories(root_ / ".kiv/logs");
    std::ofstream out(log(), std::ios::binary);
    const std::vector<std::string> other = {
        "Refreshing native plugins compatible for Editor in 1.23 ms, found 3 plugins.\n",
        "Preloading 0 native plugins for Editor in 0.00 ms.\n",
        "  ImportTime: 12.345 ms\n",
        "[Worker3] Import took 0.012 seconds .\n",
        "UnloadTime: 0.812300 ms\n",
        "Unloading 12 Unused Serialized files (Serialized files now loaded: 0)\n",
        "System memory in use before: 164.2 MB.\n",
        "Asset Pipeline Refresh (id=2c1a9e): Total: 1.234 seconds - Initiated by RefreshV2(NoUpdateAssetOptions)\n",
        "\tApplyChangesToAssetFolders: 0.123ms\n",
        "Shader 'VRChat/Mobile/Toon Lit': fallback shader 'Unlit/Texture' not found\r\n",
    };
    std::uint64_t written = 0;
    std::uint64_t n = 0;
    std::string block;
    while (written < kLogBytes) {
      block.clear();
      for (int i = 0; i < 64; ++i, ++n) {
        // The tests run in order and the first match wins, so n = 0 and n = 707 (7 * 101) both
        // give an import line, while n = 101 gives a compilation line. A block of 64 consecutive
        // numbers holds at least nine multiples of 7, so import lines occur right up to the end of
        // the file.
        if (n % 7 == 0) {
          block += "Start importing Assets/Avatars/Outfit_" + std::to_string(n) +
                   "/Textures/Body_MainTex.png using Guid(9f86d081884c7d659a2feaa0c55ad015) "
                   "Importer(2089858483,5b6c8f2a7a1e3d4c9b0a1f2e3d4c5b6a)\n";
        } else if (n % 101 == 0) {
          block += "[ScriptCompilation] Requested script compilation because: Assetdatabase observed changes in script compilation related files\n";
        } else if (n % 997 == 0) {
          block += "[Package Manager] Registered 42 packages:\n";
        } else if (n % 4099 == 0) {
          block += "[Licensing::Client] Successfully resolved entitlements\n";
        } else {
          // The remaining numbers cycle through the ten filler lines by their last digit: n = 13
          // picks other[3], the Worker3 line.
          block += other[n % other.size()];
        }
      }
      out << block;
      written += block.size();
    }
    size_ = written;
  }
  const fs::path& root() const { return root_; }
  fs::path log() const { return root_ / ".kiv/logs/bench.log"; }
  std::uint64_t size() const { return size_; }

 private:
  // Must stay declared before root_, which is initialised from its path; members are initialised
  // in declaration order.
  kiv::bench::TempFolder folder_{"kiv-unity-log-bench"};
  fs::path root_ = folder_.path();
  std::uint64_t size_ = 0;
};

// The log is written on the first call and shared by both benchmarks. Each calls this before its
// timing loop, so the generation is not measured.
GeneratedLog& generated() {
  static GeneratedLog log;
  return log;
}

void BM_ObserveWholeLog(benchmark::State& state) {
  const auto& log = generated();
  auto clock = std::make_shared<kiv::orchestrator::FakeClock>();
  std::uint64_t consumed = 0;
  for (auto _ : state) {
    // A new observer is needed for each pass: the previous one has its read_position at the end of
    // the log, and the loop below would stop at once.
    BridgeRunObserver observer = bridge_run_paths(log.root(), "bench", std::nullopt, clock);
    while (observer.read_position < log.size()) {
      const std::uint64_t before = observer.read_position;
      benchmark::DoNotOptimize(observe_bridge_run_progress(observer));
      // A poll that does not advance would repeat forever, so it ends the benchmark with an error.
      if (observer.read_position == before) {
        state.SkipWithError("a poll read nothing");
        return;
      }
    }
    // Checks that the observer classified lines as well as reading them: with import lines in the
    // last block, the stage should be one of these two.
    if (observer.stage != UnityStage::Importing && observer.stage != UnityStage::Compiling) {
      state.SkipWithError("the log did not end in the import stages");
    }
    consumed += observer.read_position;
  }
  // kIsRate divides the total by the elapsed time, which is wall time because of UseRealTime. One
  // pass is about 268.4 MB, so a pass of half a second reports about 537 MB/s.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(consumed) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObserveWholeLog)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_GrepCountFixedRuleTexts(benchmark::State& state) {
  const auto& log = generated();
  kiv::orchestrator::SystemProcessRunner runner;
  auto options = kiv::orchestrator::new_child_process_options();
  options.program = "/bin/grep";
  options.arguments = {"-c", "-F"};
  // Each text gets its own -e, so a line counts if it holds at least one of them. With -F the
  // leading brackets are plain characters, not character classes.
  for (const auto& text : kRuleTexts) {
    options.arguments.push_back("-e");
    options.arguments.push_back(text);
  }
  options.arguments.push_back(log.log().string());
  options.run_time_limit = std::chrono::minutes(5);
  // Enough because -c prints a single number instead of the matching lines.
  options.output_limit_bytes = 1024;
  std::uint64_t consumed = 0;
  for (auto _ : state) {
    auto run = runner.run_process(options);
    // grep exits with 1 when no line matches and with 2 on an error, so this also catches a log
    // without any of the texts.
    if (!run || run->exit_code != 0) {
      state.SkipWithError("grep failed");
      return;
    }
    consumed += log.size();
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(consumed) / 1e6, benchmark::Counter::kIsRate);
}
// Wall time matters here: grep works in a child process, whose processor time is not part of the
// benchmark thread's own.
BENCHMARK(BM_GrepCountFixedRuleTexts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
