// The removal of one warehouse item of 200 files from a library that holds
// 2,000 and one that holds 20,000 other copies (10 empty files per item),
// in one run: the cost of a removed file must not grow with the library,
// also while the library is written to.
//
// Each iteration restores the item's 200 files (4 KiB each, untimed), then
// for each library times the removal plan of the item ("library.removalPreview")
// and the removal task's body over the planned files, run by the task
// runtime as "library.removeFiles" runs it, four times: with nothing else
// writing to the library; while another thread commits through the same
// store, as the provider's import, downloads and catalog do, an unrelated
// row (a download's event) every 20 ms ("_unrelated") or a copy of another
// entry every 20 ms ("_copies"); and while another connection (another
// process, a tool) commits an unrelated row every 20 ms ("_foreign"), which
// the store cannot tell from a change of the copies, so the removal lists
// the library whole after each such commit. Counters per library size and
// writer: plan and removal milliseconds per removed file; "plan_ratio" and
// "remove_ratio" are the 20,000 figure over the 2,000 figure (target for the
// store's own writers: at most 1.3), "remove_slowdown_*" a removal's time
// over the same removal's with nothing else writing (target: at most 1.5).
// "write_lock_max_ms_*" is the longest the removal held the library's write
// lock beside the other connection (its own measure of every write
// transaction); "foreign_commit_max_ms_*" and "foreign_commit_mean_ms_*"
// give how long the other connection's commits took while the removal ran: its last check
// of each file runs in a write transaction that such a commit waits for;
// "foreign_commit_failed_*" how many of them were refused, and
// "foreign_kept_*" how many files the removal kept because the other
// connection committed between each listing and the last check (the
// listing is read again outside the write lock, a bounded number of times).
// BM_WriteLockBesideForeignWriter does the same beside 100,000 and
// 1,000,000 copies.
// The first plan of each library, which lists the library whole, is timed
// on its own before the iterations, and so is the first plan after 200
// copies of other entries were committed through the store.
// BM_KeptListingMemory gives the heap the kept listing holds at 100,000
// copies, and the size of the change log when it holds all it keeps.
// BM_ReadingAfterForeignCommit times the last check's one reading of the
// copies' paths after another program's commit. BM_FollowBesideAHeldView
// gives what a view held costs a follow at 1,000,000 copies.
// Benchmarks never run under ctest.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "acquisition/removal/last_check.hpp"
#include "library_removal_support.hpp"

namespace library_removal_bench {

using library_removal_support::Library;
using library_removal_support::SteadyClock;
using library_removal_support::Writer;
using library_removal_support::kRemovedFiles;

void BM_RemovalByLibrarySize(benchmark::State& state) {
  static Library small(2000);
  static Library large(20000);
  Library* libraries[] = {&small, &large};
  // The folders were all written a moment ago; a folder changed less than
  // two seconds before is examined again on every removal, as a library
  // being written to would be. Wait until they are as a settled library's.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The first plan after the library changed lists it whole; it is given on
  // its own ("first_plan_ms_*", per removed file), not in the ratios.
  double first_plan[2] = {0, 0};
  for (int l = 0; l < 2; ++l) {
    const auto start = SteadyClock::now();
    libraries[l]->plan();
    first_plan[l] = std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  // The first plan after 200 copies of other entries were committed through
  // the store, each on its own ("plan_after_commits_ms_*", per removed
  // file).
  double after_commits[2] = {0, 0};
  for (int l = 0; l < 2; ++l) {
    {
      Writer writer(*libraries[l], Writer::Rows::Copies, 200);
    }
    const auto start = SteadyClock::now();
    libraries[l]->plan();
    after_commits[l] = std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  // [writer][library]: none; through the store: unrelated rows, copies;
  // another connection: unrelated rows.
  constexpr int kWriters = 4;
  const auto start_writer = [](Library& library, int w) -> std::unique_ptr<Writer> {
    switch (w) {
      case 1:
        return std::make_unique<Writer>(library, Writer::Rows::Unrelated, Writer::Through::Store);
      case 2:
        return std::make_unique<Writer>(library, Writer::Rows::Copies, Writer::Through::Store);
      case 3:
        return std::make_unique<Writer>(library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection);
      default:
        return nullptr;
    }
  };
  double plan[kWriters][2] = {};
  double removal[kWriters][2] = {};
  Writer::Waits foreign[2];
  std::chrono::nanoseconds write_lock[2] = {};  // the longest hold beside the other connection
  int foreign_kept[2] = {0, 0};
  for (auto _ : state) {
    for (int w = 0; w < kWriters; ++w) {
      for (int l = 0; l < 2; ++l) {
        state.PauseTiming();
        libraries[l]->restore();
        std::unique_ptr<Writer> writer = start_writer(*libraries[l], w);
        state.ResumeTiming();
        const auto start = SteadyClock::now();
        auto files = libraries[l]->plan();
        plan[w][l] += std::chrono::duration<double>(SteadyClock::now() - start).count();
        kiv::zov_store::reset_longest_write_hold();
        const Library::Removed removed = libraries[l]->remove(std::move(files), w == 3);
        removal[w][l] += removed.seconds;
        state.PauseTiming();
        if (w == 3) {
          write_lock[l] = std::max(write_lock[l], kiv::zov_store::longest_write_hold());
          const Writer::Waits waits = writer->waits();
          foreign[l].longest = std::max(foreign[l].longest, waits.longest);
          foreign[l].total += waits.total;
          foreign[l].commits += waits.commits;
          foreign[l].failed += waits.failed;
          foreign_kept[l] += removed.kept;
        }
        writer.reset();
        // Another connection's commits make the next plan list the library
        // whole; that plan is made here, untimed, so that the next removal
        // starts as in a library no one else wrote to.
        if (w == 3) libraries[l]->plan();
        state.ResumeTiming();
      }
    }
  }
  const double per_file = 1000.0 / (static_cast<double>(state.iterations()) * kRemovedFiles);
  state.counters["first_plan_ms_2000"] = first_plan[0] * 1000.0 / kRemovedFiles;
  state.counters["first_plan_ms_20000"] = first_plan[1] * 1000.0 / kRemovedFiles;
  state.counters["plan_after_commits_ms_2000"] = after_commits[0] * 1000.0 / kRemovedFiles;
  state.counters["plan_after_commits_ms_20000"] = after_commits[1] * 1000.0 / kRemovedFiles;
  for (int l = 0; l < 2; ++l) {
    const std::string size = l == 0 ? "2000" : "20000";
    state.counters["foreign_commit_max_ms_" + size] = foreign[l].longest * 1000.0;
    state.counters["write_lock_max_ms_" + size] = std::chrono::duration<double, std::milli>(write_lock[l]).count();
    state.counters["foreign_commit_mean_ms_" + size] =
        foreign[l].commits > 0 ? foreign[l].total * 1000.0 / foreign[l].commits : 0.0;
    state.counters["foreign_commit_failed_" + size] = foreign[l].failed;
    // Files the removal kept because the other connection committed between
    // each listing and its last check.
    state.counters["foreign_kept_" + size] = foreign_kept[l];
  }
  const char* suffixes[kWriters] = {"", "_unrelated", "_copies", "_foreign"};
  for (int w = 0; w < kWriters; ++w) {
    const std::string suffix = suffixes[w];
    state.counters["plan_ms_2000" + suffix] = plan[w][0] * per_file;
    state.counters["plan_ms_20000" + suffix] = plan[w][1] * per_file;
    state.counters["plan_ratio" + suffix] = plan[w][1] / plan[w][0];
    state.counters["remove_ms_2000" + suffix] = removal[w][0] * per_file;
    state.counters["remove_ms_20000" + suffix] = removal[w][1] * per_file;
    state.counters["remove_ratio" + suffix] = removal[w][1] / removal[w][0];
    if (w > 0) {
      state.counters["remove_slowdown_2000" + suffix] = removal[w][0] / removal[0][0];
      state.counters["remove_slowdown_20000" + suffix] = removal[w][1] / removal[0][1];
    }
  }
}
BENCHMARK(BM_RemovalByLibrarySize)->Unit(benchmark::kMillisecond)->Iterations(3);

// The removal beside another connection that commits an unrelated row every
// 20 ms (or every second: the third argument) with a 5 s busy timeout, at
// 100,000 and 1,000,000 other copies: the longest time the removal held the
// library's write lock ("write_lock_max_ms", target under 50 ms), the
// longest time that connection's commit took ("foreign_commit_max_ms": the
// wait for that lock, and its own write and sync, which a loaded machine
// may stretch), its
// refused commits ("foreign_commit_failed", target 0), and what became of the
// removed files ("removed", "kept", "ms_per_file"). A file is kept when the
// other connection committed during each reading of the copies' paths before
// the lock for 5 seconds: at 20 ms between commits a library of this size
// never has a quiet spell that long.
void BM_WriteLockBesideForeignWriter(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  const int files = static_cast<int>(state.range(1));
  static std::unique_ptr<Library> libraries[2];
  std::unique_ptr<Library>& library = libraries[copies >= 1000000 ? 1 : 0];
  if (!library) {
    library = std::make_unique<Library>(copies);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  Writer::Waits waits;
  int kept = 0;
  double seconds = 0;
  std::chrono::nanoseconds write_lock{0};
  for (auto _ : state) {
    state.PauseTiming();
    library->restore();
    auto planned = library->plan();
    planned.resize(static_cast<std::size_t>(files));
    auto writer = std::make_unique<Writer>(*library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection,
                                           std::chrono::milliseconds(state.range(2)));
    kiv::zov_store::reset_longest_write_hold();
    state.ResumeTiming();
    const Library::Removed removed = library->remove(std::move(planned), true);
    state.PauseTiming();
    write_lock = std::max(write_lock, kiv::zov_store::longest_write_hold());
    const Writer::Waits w = writer->waits();
    writer.reset();
    waits.longest = std::max(waits.longest, w.longest);
    waits.failed += w.failed;
    waits.commits += w.commits;
    kept += removed.kept;
    seconds += removed.seconds;
    state.ResumeTiming();
  }
  const double handled = static_cast<double>(state.iterations()) * files;
  state.counters["write_lock_max_ms"] = std::chrono::duration<double, std::milli>(write_lock).count();
  state.counters["foreign_commit_max_ms"] = waits.longest * 1000.0;
  state.counters["foreign_commit_failed"] = waits.failed;
  state.counters["foreign_commits"] = waits.commits;
  state.counters["removed"] = handled - kept;
  state.counters["kept"] = kept;
  state.counters["ms_per_file"] = seconds * 1000.0 / handled;
}
BENCHMARK(BM_WriteLockBesideForeignWriter)
    ->Args({100000, 20, 20})
    ->Args({1000000, 5, 20})
    ->Args({100000, 20, 1000})
    ->Args({1000000, 5, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The heap the kept listing holds beside 100,000 other copies: what the
// process has allocated more after the first listing than before it (the
// library's second connection opened and read once before, so that its own
// start is not counted).
void BM_KeptListingMemory(benchmark::State& state) {
  static Library library(100000);
  auto& service = library.service();
  for (auto _ : state) {
    if (!kiv::zov_store::read_commit_mark(*service.library_store)) std::abort();
    // Blocks of the heap and blocks mapped on their own (large vectors).
    const auto in_use = [] {
      const auto info = mallinfo2();
      return static_cast<double>(info.uordblks + info.hblkhd);
    };
    const double before = in_use();
    if (!service.stored_copies.current(*service.library_store, false)) std::abort();
    state.counters["kept_mb"] = (in_use() - before) / 1e6;
    // The change log beside it, once writes through the store filled it
    // past all it keeps: the pages of the connection's temporary database.
    auto locked = service.library_store->lock();
    if (!locked->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000) "
                         "INSERT INTO artifact_mappings SELECT printf('sha256:%064x',i),'booth:1',NULL,NULL,'t' "
                         "FROM n")) {
      std::abort();
    }
    const auto pragma = [&](const char* sql) {
      auto select = locked->prepare(sql);
      if (!select || !select->step().value_or(false)) std::abort();
      return static_cast<double>(select->column_int64(0).value_or(0));
    };
    state.counters["log_entries"] = pragma("SELECT count(*) FROM temp.copy_evidence_changes");
    state.counters["log_mb"] = pragma("PRAGMA temp.page_count") * pragma("PRAGMA temp.page_size") / 1e6;
  }
}
BENCHMARK(BM_KeptListingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// What a view held while the kept listing follows a write costs, beside
// 1,000,000 other copies: a follow that finds a view holding the listing's
// version copies the index (its lists; the rows stay shared until rows
// themselves change, and an added row changes them), and one that finds no
// view changes it in place. "held_follow_ms" and "held_follow_mb" (the heap
// the new version added while the old one lives) for the follow of one
// copy written through the store with a view held; "held_delete_ms" and
// "held_delete_mb" for one row deleted with a view held (the lists copied,
// the rows shared); "follow_ms" the follow of a copy written with no view
// held; "kept_mb" the listing's heap.
void BM_FollowBesideAHeldView(benchmark::State& state) {
  Library library(static_cast<int>(state.range(0)));
  auto& service = library.service();
  const auto in_use = [] {
    const auto info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
  };
  if (!kiv::zov_store::read_commit_mark(*service.library_store)) std::abort();
  const double empty = in_use();
  if (!service.stored_copies.current(*service.library_store, false)) std::abort();
  state.counters["kept_mb"] = (in_use() - empty) / 1e6;
  const auto write_one = [&] { Writer writer(library, Writer::Rows::Copies, 1); };
  // Makes `change` with a view held, then times the follow of it and the
  // heap it adds while the view lives ("held_<name>_ms", "held_<name>_mb").
  const auto follow_beside_a_view = [&](const auto& change, const std::string& name) {
    auto held = service.stored_copies.last_view();
    change();
    const double before = in_use();
    const auto start = SteadyClock::now();
    auto followed = service.stored_copies.follow(*service.library_store, false);
    state.counters["held_" + name + "_ms"] =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    state.counters["held_" + name + "_mb"] = (in_use() - before) / 1e6;
    if (!followed || followed->stale || !held) std::abort();
  };
  for (auto _ : state) {
    follow_beside_a_view(write_one, "follow");
    // A row taken out: the lists copied, the rows shared.
    follow_beside_a_view(
        [&] {
          if (!service.library_store->lock()->execute("DELETE FROM artifact_copies WHERE copy_id='cpy-100000'")) {
            std::abort();
          }
        },
        "delete");
    write_one();
    const auto start = SteadyClock::now();
    auto followed = service.stored_copies.follow(*service.library_store, false);
    state.counters["follow_ms"] = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    if (!followed || followed->stale) std::abort();
  }
}
BENCHMARK(BM_FollowBesideAHeldView)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One last check of a file right after another connection committed an
// unrelated row, beside 100,000 and 1,000,000 other copies: what it costs
// to read the copies' ids and paths once, outside the locks, and compare
// them with the kept listing ("reading_ms", the mean of 5); the check after
// it, with nothing committed since, stands on that reading ("standing_ms").
void BM_ReadingAfterForeignCommit(benchmark::State& state) {
  namespace rm = kiv::acquisition::removal;
  Library library(static_cast<int>(state.range(0)));
  auto& service = library.service();
  const auto planned = library.plan();
  rm::LastCheck last_check(*service.library_store, service.stored_copies, &service.copy_writes, {});
  rm::LastCheck::File file;
  file.stored_path = planned.front().stored_path;
  file.passed_over = [&](std::string_view copy_id) { return copy_id == planned.front().copy_id; };
  file.rows = {planned.front().copy_id};
  sqlite3* other = library_bench::open_raw(library.database());
  const auto check = [&] {
    const auto start = SteadyClock::now();
    if (!last_check.hold(file)) std::abort();
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  };
  double reading = 0;
  double standing = 0;
  constexpr int kRounds = 5;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      library_bench::exec(other, "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,"
                                 "occurred_at) VALUES ('dl-reading'," + std::to_string(round + 1) +
                                 ",'progress','https://booth.pm/x',1,'t')");
      reading += check();
      standing += check();
    }
  }
  sqlite3_close(other);
  state.counters["reading_ms"] = reading / kRounds;
  state.counters["standing_ms"] = standing / kRounds;
  state.counters["readings"] = static_cast<double>(last_check.readings());
}
BENCHMARK(BM_ReadingAfterForeignCommit)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace library_removal_bench
