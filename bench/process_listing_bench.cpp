// Listing a play route's processes, as the play sessions do on every 200 ms
// poll: the route listing over this machine's /proc, against the least any
// listing must do, a bare readdir of /proc with one readlink of each
// process's executable. The listing should cost at most 1.5 times the bare
// loop.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "project-manager/processes/process_listing.hpp"

namespace {

void BM_ListPlayProcesses(benchmark::State& state) {
  const auto table = kiv::platform::system_process_table();
  for (auto _ : state) {
    auto listed = kiv::project_manager::list_play_processes(*table, kiv::project_manager::NetworkRoute::PicoPcvr);
    if (!listed) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListPlayProcesses);

void BM_RawReaddirReadlink(benchmark::State& state) {
  char target[4096];
  char link[sizeof(dirent::d_name) + 8];
  for (auto _ : state) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
      state.SkipWithError("no /proc");
      break;
    }
    std::size_t found = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      std::snprintf(link, sizeof link, "%s/exe", entry->d_name);
      const ssize_t n = ::readlinkat(::dirfd(dir), link, target, sizeof target);
      if (n > 0) ++found;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RawReaddirReadlink);

}  // namespace
