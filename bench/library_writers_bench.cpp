// The library's deleting writers at scale, beside 2,000 to 1,000,000 other
// copies (10 empty files per item) and beside another program.
//
// BM_DeleteOriginalsByLibrarySize: "warehouse.deleteOriginals" of an item
// in "generate_vpm" mode with 200 originals (4 KiB each) and its generated
// archive, in three libraries side by side. Each round writes the
// originals' files and rows back (untimed, through the store, as an import
// of this program writes them) and times the task's body; five rounds per
// library, taken in turn (fewer where the largest library's take minutes).
// Counters per library size: "ms_per_original_*" (target at 100,000 and
// 1,000,000: within 1.3 times the 2,000 figure, "ratio_*"),
// "write_lock_max_ms_*" (the longest the library's write lock was held, by
// the store's own measure: target under 50 ms). Then, library by library,
// the same beside another connection that commits an unrelated row every
// 20 ms ("_20ms") and every second ("_1s") with a 5 s busy timeout and its
// own auto-checkpoint off, for 6 seconds of rounds:
// "foreign_commit_failed_*" (its commits refused: target 0),
// "foreign_commit_max_ms_*" (its longest commit: the wait for the task's
// write lock and its own write), "kept_*" (originals kept, each run's
// reason printed), "ms_per_original_*" (per original deleted).
//
// BM_RemovalBesideEverySecondWriter: the removal task of the 200 files of
// one item, planned once, run round after round (the files written back
// between rounds, untimed) for 5 seconds of removal without another writer
// ("ms_per_file"), then for 10 seconds beside another connection that
// commits an unrelated row every second throughout ("ms_per_file_writer"):
// "slowdown" is the second over the first (target: at most 3); "kept" the
// files kept beside the writer, "kept_held" those said to be held by
// another program (never true here: its commits hold the write lock for a
// moment), the reasons printed once each.
//
// A run beside the other connection whose task would take very long is
// asked to stop after two minutes; its figures are then per file handled.
// Benchmarks never run under ctest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "library_removal_support.hpp"

namespace library_writers_bench {

using library_removal_support::Library;
using library_removal_support::SteadyClock;
using library_removal_support::Target;
using library_removal_support::Writer;
using library_removal_support::kRemovedFiles;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kStopAfter{120};

void print_reasons(const char* what, const std::map<std::string, int>& reasons) {
  for (const auto& [reason, count] : reasons) std::fprintf(stderr, "  %s: %d x %s\n", what, count, reason.c_str());
}

void BM_DeleteOriginalsByLibrarySize(benchmark::State& state) {
  // The three libraries side by side: their rounds are taken in turn, so
  // that a machine whose speed drifts meets each alike.
  const int sizes[] = {2000, 100000, 1000000};
  std::vector<std::unique_ptr<Library>> libraries;
  for (int copies : sizes) libraries.push_back(std::make_unique<Library>(copies, Target::GeneratedItem));
  // The folders were all written a moment ago; a folder changed less than
  // two seconds before is examined again on every listing.
  std::this_thread::sleep_for(2100ms);
  for (auto& library : libraries) {
    auto& service = library->service();
    if (!service.stored_copies.current(*service.library_store, false)) std::abort();
  }

  struct Figures {
    double seconds = 0;
    int deleted = 0;
    int kept = 0;
    std::chrono::nanoseconds write_lock{0};
    Writer::Waits waits;
    std::map<std::string, int> reasons;
  };
  // One round of the task on `library`, the writer (if any) committing
  // meanwhile.
  const auto round = [](Library& library, bool beside_writer, Figures& out) {
    library.restore_originals();
    auto& service = library.service();
    if (!beside_writer && !service.stored_copies.current(*service.library_store, false)) std::abort();
    kiv::zov_store::reset_longest_write_hold();
    const Library::Deleted deleted =
        library.delete_originals(beside_writer, beside_writer ? Library::StopAfter(kStopAfter) : std::nullopt);
    out.write_lock = std::max(out.write_lock, kiv::zov_store::longest_write_hold());
    out.seconds += deleted.seconds;
    out.deleted += deleted.deleted;
    out.kept += deleted.kept;
    if (!deleted.stopped.empty()) ++out.reasons[deleted.stopped];
  };

  for (auto _ : state) {
    Figures alone[3];
    // Five rounds each, fewer where a round of the largest library takes
    // minutes.
    for (int r = 0; r < 5; ++r) {
      for (int l = 0; l < 3; ++l) round(*libraries[l], false, alone[l]);
      if (alone[2].seconds > 60) break;
    }
    const double at_2000 = alone[0].seconds * 1000.0 / std::max(1, alone[0].deleted);
    for (int l = 0; l < 3; ++l) {
      const std::string size = std::to_string(sizes[l]);
      const double per_original = alone[l].seconds * 1000.0 / std::max(1, alone[l].deleted);
      state.counters["ms_per_original_" + size] = per_original;
      state.counters["write_lock_max_ms_" + size] = std::chrono::duration<double, std::milli>(alone[l].write_lock).count();
      if (l > 0) state.counters["ratio_" + size] = per_original / at_2000;
    }
    for (int l = 0; l < 3; ++l) {
      for (const auto& [suffix, interval] : {std::pair<std::string, std::chrono::milliseconds>{"_20ms", 20ms},
                                             std::pair<std::string, std::chrono::milliseconds>{"_1s", 1000ms}}) {
        Figures beside;
        {
          Writer writer(*libraries[l], Writer::Rows::Unrelated, Writer::Through::AnotherConnection, interval);
          for (int r = 0; r < 10 && beside.seconds < 6; ++r) round(*libraries[l], true, beside);
          beside.waits = writer.waits();
        }
        const std::string name = std::to_string(sizes[l]) + suffix;
        state.counters["foreign_commits_" + name] = beside.waits.commits;
        state.counters["foreign_commit_failed_" + name] = beside.waits.failed;
        state.counters["foreign_commit_max_ms_" + name] = beside.waits.longest * 1000.0;
        state.counters["write_lock_max_ms_" + name] = std::chrono::duration<double, std::milli>(beside.write_lock).count();
        state.counters["deleted_" + name] = beside.deleted;
        state.counters["kept_" + name] = beside.kept;
        state.counters["ms_per_original_" + name] = beside.seconds * 1000.0 / std::max(1, beside.deleted);
        print_reasons(("delete-originals beside " + name).c_str(), beside.reasons);
      }
    }
  }
}
BENCHMARK(BM_DeleteOriginalsByLibrarySize)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RemovalBesideEverySecondWriter(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  auto library = std::make_unique<Library>(copies);
  std::this_thread::sleep_for(2100ms);
  const auto planned = library->plan();

  struct Figures {
    double seconds = 0;
    int handled = 0;
    int kept = 0;
    std::map<std::string, int> reasons;
    Writer::Waits waits;
    std::chrono::nanoseconds write_lock{0};
  };
  const auto rounds = [&](std::chrono::duration<double> budget, bool beside_writer) {
    Figures out;
    std::unique_ptr<Writer> writer;
    if (beside_writer) {
      writer = std::make_unique<Writer>(*library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection, 1000ms);
    }
    for (int round = 0; round < 50 && out.seconds < budget.count(); ++round) {
      library->restore();
      kiv::zov_store::reset_longest_write_hold();
      const Library::Removed removed = library->remove(planned, beside_writer, beside_writer ? Library::StopAfter(kStopAfter) : std::nullopt);
      out.write_lock = std::max(out.write_lock, kiv::zov_store::longest_write_hold());
      out.seconds += removed.seconds;
      out.handled += removed.handled;
      out.kept += removed.kept;
      for (const auto& [reason, count] : removed.reasons) out.reasons[reason] += count;
    }
    if (writer) out.waits = writer->waits();
    return out;
  };

  for (auto _ : state) {
    const Figures alone = rounds(5s, false);
    const Figures beside = rounds(10s, true);
    const double alone_ms = alone.seconds * 1000.0 / std::max(1, alone.handled);
    const double beside_ms = beside.seconds * 1000.0 / std::max(1, beside.handled);
    int held = 0;
    for (const auto& [reason, count] : beside.reasons) {
      if (reason.find("held by another program") != std::string::npos) held += count;
    }
    state.counters["ms_per_file"] = alone_ms;
    state.counters["ms_per_file_writer"] = beside_ms;
    state.counters["slowdown"] = beside_ms / alone_ms;
    state.counters["files_writer"] = beside.handled;
    state.counters["kept"] = beside.kept;
    state.counters["kept_held"] = held;
    state.counters["foreign_commits"] = beside.waits.commits;
    state.counters["foreign_commit_failed"] = beside.waits.failed;
    state.counters["foreign_commit_max_ms"] = beside.waits.longest * 1000.0;
    state.counters["write_lock_max_ms"] = std::chrono::duration<double, std::milli>(beside.write_lock).count();
    print_reasons(("removal beside " + std::to_string(copies)).c_str(), beside.reasons);
  }
}
BENCHMARK(BM_RemovalBesideEverySecondWriter)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace library_writers_bench
