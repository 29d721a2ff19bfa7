// The checks of "library.importGroups" over one group of 20,000 files (100
// folders of 200 files, so every file has a folder on its way that is read
// without following links) against a raw lstat loop over the same 20,000
// paths. The request leaves out "commandId", so the route answers right
// after its checks without starting the import; the answer is verified once.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/library_routes/migration_groups_route.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::json::Value;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;

struct BenchGroup {
  fs::path base;
  fs::path root;
  std::vector<std::string> paths;
  Value payload;
  kiv::provider_host::AcquisitionService service;

  BenchGroup() {
    base = fs::temp_directory_path() / ("kiv-migration-bench-" + std::to_string(::getpid()));
    root = base / "group";
    service.data_root = base / "data";
    fs::create_directories(service.data_root);
    Value files = Value::array();
    for (int d = 0; d < kFolders; ++d) {
      const std::string folder = "d" + std::to_string(d);
      fs::create_directories(root / folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string relative = folder + "/f" + std::to_string(f) + ".unitypackage";
        std::ofstream(root / relative) << "x";
        struct stat info {};
        ::lstat((root / relative).c_str(), &info);
        const std::uint64_t ms = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000U +
                                 static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000U;
        files.push_back(Value{{"path", relative}, {"bytes", 1}, {"modifiedMs", ms}});
        paths.push_back((root / relative).string());
      }
    }
    Value group{{"name", "Group"}, {"root", root.string()}, {"files", std::move(files)}};
    payload = Value{{"kind", "command"}, {"params", {{"schemaVersion", "0.1"}, {"groups", Value::array({group})}}}};
  }
  ~BenchGroup() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

BenchGroup& bench_group() {
  static BenchGroup group;
  return group;
}

void BM_ImportGroupsChecks(benchmark::State& state) {
  BenchGroup& group = bench_group();
  const Value first = kiv::provider_host::handle_migration_groups_request(group.service, group.payload, "r", "c");
  // Every file passed: the answer is the missing command id's.
  if (first["error"]["code"] != "kiv.migration.invalidParams") {
    state.SkipWithError("the group did not pass its checks");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kiv::provider_host::handle_migration_groups_request(group.service, group.payload, "r", "c"));
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_ImportGroupsChecks)->Unit(benchmark::kMillisecond);

void BM_RawLstatLoop(benchmark::State& state) {
  BenchGroup& group = bench_group();
  for (auto _ : state) {
    std::uint64_t sizes = 0;
    for (const std::string& path : group.paths) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0) sizes += static_cast<std::uint64_t>(info.st_size);
    }
    benchmark::DoNotOptimize(sizes);
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_RawLstatLoop)->Unit(benchmark::kMillisecond);

}  // namespace
