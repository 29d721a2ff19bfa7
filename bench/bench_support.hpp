// What benchmarks of every kind share: a temporary folder for their
// generated files, the content of generated asset files, running an outside
// tool for a reference time, and a bytes-per-second counter.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace kiv::bench {

// <temp>/<prefix>-XXXXXX, made when the object is and removed with
// everything in it when the object goes.
class TempFolder : public test_support::TempDir {
 public:
  explicit TempFolder(const std::string& prefix = "kiv-bench") : TempDir(prefix) {}
};

// The content of generated asset files, one file after another: four
// fifths incompressible bytes (xorshift64, cheap to make) and then a line of
// material text repeated, so that compression finds what it finds in a
// real package.
class AssetContent {
 public:
  // Overwrites all of `data` (its size kept) with the next file's content.
  void fill(std::string& data) {
    const std::size_t random_bytes = data.size() / 5 * 4;
    for (std::size_t j = 0; j + 8 <= random_bytes; j += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      for (int k = 0; k < 8; ++k) data[j + k] = static_cast<char>(state_ >> (8 * k));
    }
    for (std::size_t j = random_bytes; j < data.size(); ++j) data[j] = kText[j % kText.size()];
  }

 private:
  static constexpr std::string_view kText = "m_Name: Hair\n  m_Shader: {fileID: 4800000, guid: 0, type: 3}\n";
  std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

// Runs a tool with its standard output sent to /dev/null; true on exit 0.
inline bool run_quiet_tool(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reports `bytes`, all that the benchmark's iterations went through, as the
// rate "MB/s".
inline void set_rate(benchmark::State& state, std::uint64_t bytes) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace kiv::bench
