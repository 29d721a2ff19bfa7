// The library's deleting writers at scale, beside 2,000 to 1,000,000 other
// copies (10 empty files per item) and beside another program.
//
// BM_DeleteOriginalsByLibrarySize: "warehouse.deleteOriginals" of an item
// in "generate_vpm" mode with 200 originals (4 KiB each) and its generated
// archive. Each round writes the originals' files and rows back (untimed,
// through the store, as an import of this program writes them) and times
// the task's body. Rounds go on until their bodies took 3 seconds (at most
// 5 rounds). Counters: "ms_per_original" (target at 100,000 and 1,000,000:
// within 1.3 times the 2,000 figure, "ratio_to_2000"), "write_lock_max_ms"
// (the longest the library's write lock was held, by the store's own
// measure: target under 50 ms). Then the same beside another connection that
// commits an unrelated row every 20 ms ("_20ms") and every second ("_1s")
// with a 5 s busy timeout and its own auto-checkpoint off, for 6 seconds of
// rounds: "foreign_commit_failed_*" (its commits refused: target 0),
// "foreign_commit_max_ms_*" (its longest commit: the wait for the task's
// write lock and its own write), "kept_*" (originals kept, with the reason
// printed once), "ms_per_original_*" (per original deleted).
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

// The time per original at 2,000 copies, once measured.
double originals_ms_at_2000 = 0;

void print_reasons(const char* what, const std::map<std::string, int>& reasons) {
  for (const auto& [reason, count] : reasons) std::fprintf(stderr, "  %s: %d x %s\n", what, count, reason.c_str());
}

void BM_DeleteOriginalsByLibrarySize(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  auto library = std::make_unique<Library>(copies, Target::GeneratedItem);
  // The folders were all written a moment ago; a folder changed less than
  // two seconds before is examined again on every listing.
  std::this_thread::sleep_for(2100ms);
  auto& service = library->service();
  if (!service.stored_copies.current(*service.library_store, false)) std::abort();

  struct Figures {
    double seconds = 0;
    int deleted = 0;
    int kept = 0;
    std::chrono::nanoseconds write_lock{0};
    Writer::Waits waits;
    std::map<std::string, int> reasons;
  };
  // Rounds of the task until their bodies took `budget`; the writer, when
  // asked for, commits every `interval` throughout.
  const auto rounds = [&](std::chrono::duration<double> budget, int most,
                          std::optional<std::chrono::milliseconds> interval) {
    Figures out;
    std::unique_ptr<Writer> writer;
    if (interval) {
      writer = std::make_unique<Writer>(*library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection,
                                        *interval);
    }
    for (int round = 0; round < most && out.seconds < budget.count(); ++round) {
      library->restore_originals();
      if (!interval && !service.stored_copies.current(*service.library_store, false)) std::abort();
      kiv::zov_store::reset_longest_write_hold();
      const Library::Deleted deleted = library->delete_originals(interval.has_value(), interval ? Library::StopAfter(kStopAfter) : std::nullopt);
      out.write_lock = std::max(out.write_lock, kiv::zov_store::longest_write_hold());
      out.seconds += deleted.seconds;
      out.deleted += deleted.deleted;
      out.kept += deleted.kept;
      if (!deleted.stopped.empty()) ++out.reasons[deleted.stopped];
    }
    if (writer) out.waits = writer->waits();
    return out;
  };

  for (auto _ : state) {
    const Figures alone = rounds(3s, 5, std::nullopt);
    const double per_original = alone.seconds * 1000.0 / std::max(1, alone.deleted);
    state.counters["ms_per_original"] = per_original;
    state.counters["write_lock_max_ms"] = std::chrono::duration<double, std::milli>(alone.write_lock).count();
    state.counters["deleted"] = alone.deleted;
    if (copies == 2000) originals_ms_at_2000 = per_original;
    if (originals_ms_at_2000 > 0) state.counters["ratio_to_2000"] = per_original / originals_ms_at_2000;
    for (const auto& [suffix, interval] : {std::pair<std::string, std::chrono::milliseconds>{"_20ms", 20ms},
                                           std::pair<std::string, std::chrono::milliseconds>{"_1s", 1000ms}}) {
      const Figures beside = rounds(6s, 10, interval);
      state.counters["foreign_commits" + suffix] = beside.waits.commits;
      state.counters["foreign_commit_failed" + suffix] = beside.waits.failed;
      state.counters["foreign_commit_max_ms" + suffix] = beside.waits.longest * 1000.0;
      state.counters["write_lock_max_ms" + suffix] =
          std::chrono::duration<double, std::milli>(beside.write_lock).count();
      state.counters["deleted" + suffix] = beside.deleted;
      state.counters["kept" + suffix] = beside.kept;
      state.counters["ms_per_original" + suffix] = beside.seconds * 1000.0 / std::max(1, beside.deleted);
      print_reasons(("delete-originals beside " + std::to_string(copies) + suffix).c_str(), beside.reasons);
    }
  }
}
BENCHMARK(BM_DeleteOriginalsByLibrarySize)
    ->Arg(2000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
