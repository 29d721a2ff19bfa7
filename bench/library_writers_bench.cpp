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
// 1,000,000: within 1.3 times the 2,000 figure, "ratio_*"), and the spread
// of the library's write-lock holds by the store's own measure
// (write_holds.hpp): "write_lock_median_ms_*", "write_lock_p99_ms_*",
// "write_lock_max_ms_*" (target under 50 ms), with what the longest was
// spent on: "longest_commit_ms_*" (inside its COMMIT: the log's write and
// sync), "longest_checkpoints_*" (checkpoints the commit ran) and
// "longest_pages_read_*" (pages read from the file), also printed as one
// line. Then, library by library, the same beside another connection that
// commits an unrelated row every 20 ms ("_20ms") and every second ("_1s")
// with a 5 s busy timeout and its own auto-checkpoint off, for 6 seconds of
// rounds: "foreign_commit_failed_*" (its commits refused: target 0),
// "foreign_commit_max_ms_*" (its longest commit: the wait for the task's
// write lock and its own write), "kept_*" (originals kept, each run's
// reason printed), "ms_per_original_*" (per original deleted) and the holds'
// spread.
//
// BM_DeleteOriginalsUnlisted: the same task beside another connection that
// commits every second, in a library opened again before each run (a
// provider that has not listed it: the run lists it first), five runs per
// size, against five runs in a library listed beforehand (untimed):
// "runs_all_deleted_unlisted_*" and "runs_all_deleted_listed_*" (runs that
// deleted all 200 originals: target 5 of 5), "ms_per_original_unlisted_*",
// "ms_per_original_listed_*" and their "ratio_unlisted_*", with the holds'
// spread of the unlisted runs.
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
#include <vector>

#include "library_removal_support.hpp"
#include "zov-store/write_holds.hpp"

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

double ms_of(std::chrono::nanoseconds span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Reports the spread of `holds` under `name` ("_<size>..."), and prints what
// the longest was spent on.
void report_holds(benchmark::State& state, const std::string& name, std::vector<kiv::zov_store::WriteHold> holds) {
  if (holds.empty()) return;
  std::sort(holds.begin(), holds.end(), [](const auto& a, const auto& b) { return a.held < b.held; });
  const auto at = [&](double share) { return holds[std::min(holds.size() - 1, static_cast<std::size_t>(share * holds.size()))]; };
  const kiv::zov_store::WriteHold& longest = holds.back();
  state.counters["write_lock_median_ms" + name] = ms_of(at(0.5).held);
  state.counters["write_lock_p99_ms" + name] = ms_of(at(0.99).held);
  state.counters["write_lock_max_ms" + name] = ms_of(longest.held);
  state.counters["longest_commit_ms" + name] = ms_of(longest.commit);
  state.counters["longest_checkpoints" + name] = longest.checkpoints;
  state.counters["longest_pages_read" + name] = longest.pages_read;
  const char* cause = longest.checkpoints > 0              ? "a checkpoint run inside the commit"
                      : longest.commit * 2 >= longest.held ? "the commit: the log's write and its sync"
                      : longest.pages_read > 0             ? "pages read from the file (not in SQLite's page cache)"
                                                           : "the check itself (no page read, no checkpoint)";
  std::fprintf(stderr, "  holds%s: %zu, median %.2f ms, p99 %.2f ms, longest %.2f ms (commit %.2f ms, %u checkpoints, "
               "%u pages read): %s\n",
               name.c_str(), holds.size(), ms_of(at(0.5).held), ms_of(at(0.99).held), ms_of(longest.held),
               ms_of(longest.commit), longest.checkpoints, longest.pages_read, cause);
}

struct Figures {
  double seconds = 0;
  int deleted = 0;
  int kept = 0;
  int runs = 0;
  int runs_all_deleted = 0;
  Writer::Waits waits;
  std::vector<kiv::zov_store::WriteHold> holds;
  std::map<std::string, int> reasons;
};

// One run of delete-originals on `library`, the writer (if any) committing
// meanwhile; the listing is brought up to date first (untimed) when `listed`,
// else left as earlier runs left it (never listed after `start_again`).
void delete_round(Library& library, bool beside_writer, bool listed, Figures& out) {
  library.restore_originals();
  auto& service = library.service();
  if (listed && !service.stored_copies.current(*service.library_store, false)) std::abort();
  kiv::zov_store::record_write_holds(true);
  const Library::Deleted deleted =
      library.delete_originals(beside_writer, beside_writer ? Library::StopAfter(kStopAfter) : std::nullopt);
  kiv::zov_store::record_write_holds(false);
  const auto holds = kiv::zov_store::recorded_write_holds();
  out.holds.insert(out.holds.end(), holds.begin(), holds.end());
  out.seconds += deleted.seconds;
  out.deleted += deleted.deleted;
  out.kept += deleted.kept;
  ++out.runs;
  if (deleted.kept == 0 && deleted.deleted == kRemovedFiles) ++out.runs_all_deleted;
  if (!deleted.stopped.empty()) ++out.reasons[deleted.stopped];
  if (!deleted.error.empty()) ++out.reasons["failed: " + deleted.error];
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

  for (auto _ : state) {
    Figures alone[3];
    // Five rounds each, fewer where a round of the largest library takes
    // minutes.
    for (int r = 0; r < 5; ++r) {
      for (int l = 0; l < 3; ++l) delete_round(*libraries[l], false, true, alone[l]);
      if (alone[2].seconds > 60) break;
    }
    const double at_2000 = alone[0].seconds * 1000.0 / std::max(1, alone[0].deleted);
    for (int l = 0; l < 3; ++l) {
      const std::string size = std::to_string(sizes[l]);
      const double per_original = alone[l].seconds * 1000.0 / std::max(1, alone[l].deleted);
      state.counters["ms_per_original_" + size] = per_original;
      if (l > 0) state.counters["ratio_" + size] = per_original / at_2000;
      report_holds(state, "_" + size, std::move(alone[l].holds));
    }
    for (int l = 0; l < 3; ++l) {
      for (const auto& [suffix, interval] : {std::pair<std::string, std::chrono::milliseconds>{"_20ms", 20ms},
                                             std::pair<std::string, std::chrono::milliseconds>{"_1s", 1000ms}}) {
        Figures beside;
        {
          Writer writer(*libraries[l], Writer::Rows::Unrelated, Writer::Through::AnotherConnection, interval);
          // The listing as the rounds before left it: the writer's commits
          // make each run read the copies' paths again.
          for (int r = 0; r < 10 && beside.seconds < 6; ++r) delete_round(*libraries[l], true, false, beside);
          beside.waits = writer.waits();
        }
        const std::string name = std::to_string(sizes[l]) + suffix;
        state.counters["foreign_commits_" + name] = beside.waits.commits;
        state.counters["foreign_commit_failed_" + name] = beside.waits.failed;
        state.counters["foreign_commit_max_ms_" + name] = beside.waits.longest * 1000.0;
        state.counters["deleted_" + name] = beside.deleted;
        state.counters["kept_" + name] = beside.kept;
        state.counters["ms_per_original_" + name] = beside.seconds * 1000.0 / std::max(1, beside.deleted);
        report_holds(state, "_" + name, std::move(beside.holds));
        print_reasons(("delete-originals beside " + name).c_str(), beside.reasons);
      }
    }
  }
}
BENCHMARK(BM_DeleteOriginalsByLibrarySize)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DeleteOriginalsUnlisted(benchmark::State& state) {
  const int sizes[] = {2000, 100000, 1000000};
  for (auto _ : state) {
    for (int copies : sizes) {
      Library library(copies, Target::GeneratedItem);
      std::this_thread::sleep_for(2100ms);
      Figures listed;
      Figures unlisted;
      {
        Writer writer(library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection, 1000ms);
        for (int r = 0; r < 5; ++r) {
          delete_round(library, true, true, listed);
          library.start_again();
          delete_round(library, true, false, unlisted);
        }
      }
      const std::string size = std::to_string(copies);
      const double listed_ms = listed.seconds * 1000.0 / std::max(1, listed.deleted);
      const double unlisted_ms = unlisted.seconds * 1000.0 / std::max(1, unlisted.deleted);
      state.counters["runs_all_deleted_listed_" + size] = listed.runs_all_deleted;
      state.counters["runs_all_deleted_unlisted_" + size] = unlisted.runs_all_deleted;
      state.counters["ms_per_original_listed_" + size] = listed_ms;
      state.counters["ms_per_original_unlisted_" + size] = unlisted_ms;
      state.counters["ratio_unlisted_" + size] = unlisted_ms / listed_ms;
      report_holds(state, "_unlisted_" + size, std::move(unlisted.holds));
      print_reasons(("delete-originals listed beside a writer every second, " + size).c_str(), listed.reasons);
      print_reasons(("delete-originals unlisted beside a writer every second, " + size).c_str(), unlisted.reasons);
    }
  }
}
BENCHMARK(BM_DeleteOriginalsUnlisted)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    std::vector<kiv::zov_store::WriteHold> holds;
  };
  const auto rounds = [&](std::chrono::duration<double> budget, bool beside_writer) {
    Figures out;
    std::unique_ptr<Writer> writer;
    if (beside_writer) {
      writer = std::make_unique<Writer>(*library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection, 1000ms);
    }
    for (int round = 0; round < 50 && out.seconds < budget.count(); ++round) {
      library->restore();
      kiv::zov_store::record_write_holds(true);
      const Library::Removed removed = library->remove(planned, beside_writer, beside_writer ? Library::StopAfter(kStopAfter) : std::nullopt);
      kiv::zov_store::record_write_holds(false);
      const auto holds = kiv::zov_store::recorded_write_holds();
      out.holds.insert(out.holds.end(), holds.begin(), holds.end());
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
    report_holds(state, "", beside.holds);
    print_reasons(("removal beside " + std::to_string(copies)).c_str(), beside.reasons);
  }
}
BENCHMARK(BM_RemovalBesideEverySecondWriter)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace library_writers_bench
