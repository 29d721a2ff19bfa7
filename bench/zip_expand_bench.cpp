// The expansion of a stored zip copy: a generated archive of 1 GiB of
// members expanded by expand_stored_zip_archive into a fresh expansion folder
// per iteration. Two shapes, by the argument "members": 256 deflated members
// of 4 MiB, and 8,192 of 128 KiB (a purchase of many small files), in
// folders of 32 members.
//
// Throughput is reported as MB/s (10^6 bytes per second) of member content.
// The reference, BM_BsdtarExtract, runs "bsdtar -xf" (libarchive-tools) on
// the same archive onto the same disk. Ours does more per byte: it hashes
// the archive before reading it, hashes every member while writing it,
// flushes the expanded tree to disk and records the members in the library
// database. Between iterations the output is removed and the disk synced
// outside the timed part; the archive stays in the page cache for both.
//
// "cpu_s" is the processor time (user and system, every thread) of one
// expansion: ours from the process's own usage, bsdtar's from its child's.
// On a loaded machine it moves less than the elapsed time; on two cores
// the elapsed time is at least half of it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "acquisition/warehouse/zip_intake.hpp"
#include "common/hash.hpp"
#include "library_bench_support.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "support/raw_zip_writer.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace zs = kiv::zov_store;

constexpr std::uint64_t kTotalBytes = 1u << 30;  // every archive holds 1 GiB of members
constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

// Text-like content that deflates to about a third: words from a small
// vocabulary chosen by a fixed pseudo-random sequence.
std::string member_content(int index, std::size_t member_size) {
  static const char* const kWords[] = {"mesh ", "bone ", "shader ", "texture ", "prefab ", "avatar ", "material ",
                                       "anim ", "blend ", "physbone ", "menu ", "param "};
  std::string out;
  out.reserve(member_size);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(index);
  while (out.size() < member_size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += kWords[x % 12];
    if ((x >> 20) % 7 == 0) out += std::to_string(x % 100000);
  }
  out.resize(member_size);
  return out;
}

struct BenchArchive {
  library_bench::TempFolder folder;
  fs::path root = folder.path() / "warehouse";
  zs::ZovStorePtr store;
  zs::ArtifactCopy copy;
  int members = 0;

  explicit BenchArchive(int member_count) : members(member_count) {
    const std::size_t member_size = static_cast<std::size_t>(kTotalBytes / static_cast<std::uint64_t>(members));
    const fs::path db_path = folder.path() / "library.db";
    sqlite3_close(library_bench::create_library_database(db_path));
    auto opened = zs::open_library_store(db_path);
    if (!opened) std::abort();
    store = *opened;
    auto item = zs::create_warehouse_item(*store, "Bench", "imported_material", kAt);
    if (!item) std::abort();
    const fs::path item_folder = root / item->folder_name;
    fs::create_directories(item_folder);
    const fs::path archive = item_folder / "pack.zip";
    {
      std::ofstream out(archive, std::ios::binary);
      kiv::test_support::RawZipWriter writer([&](std::string_view bytes) { out.write(bytes.data(), bytes.size()); });
      for (int i = 0; i < members; ++i) {
        kiv::test_support::RawZipEntry entry;
        entry.name = "Assets/Pack" + std::to_string(i / 32) + "/member" + std::to_string(i) + ".bin";
        entry.content = member_content(i, member_size);
        // The fastest level keeps the generation short; both sides inflate
        // the same streams.
        entry.deflate = true;
        entry.deflate_level = 1;
        writer.add(entry);
      }
      writer.finish();
    }
    auto digest = kiv::common::sha256_file(archive);
    if (!digest) std::abort();
    const std::string sha = kiv::common::digest_text(*digest);
    if (!zs::register_local_artifact(*store, {sha, fs::file_size(archive), "pack.zip", std::nullopt, kAt})) std::abort();
    auto added = zs::add_artifact_copy(*store, item->warehouse_item_id, sha, "pack.zip", archive.string(),
                                       zs::CopyRole::Original, kAt);
    if (!added) std::abort();
    copy = *added;
    ::sync();
  }
};

// Processor seconds (user and system) used so far by `who` (RUSAGE_SELF or
// RUSAGE_CHILDREN).
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The archive of `members` members, generated when first asked for; one
// shape at a time is kept on disk.
BenchArchive& bench_archive(int members) {
  static std::unique_ptr<BenchArchive> generated;
  if (!generated || generated->members != members) {
    generated.reset();
    generated = std::make_unique<BenchArchive>(members);
  }
  return *generated;
}

void BM_ExpandStoredZip(benchmark::State& state) {
  BenchArchive& a = bench_archive(static_cast<int>(state.range(0)));
  const fs::path expansion = fs::path(a.copy.stored_path).parent_path() / "expanded" / a.copy.copy_id;
  std::uint64_t expanded = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(expansion, ec);
    ::sync();
    state.ResumeTiming();
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const wh::ExpansionReport report =
        wh::expand_stored_zip_archive(*a.store, a.root, a.copy, kAt, [] { return false; }, nullptr);
    cpu += cpu_seconds(RUSAGE_SELF) - cpu_before;
    if (report.state != "expanded" || report.files != static_cast<std::uint64_t>(a.members)) {
      state.SkipWithError(("expansion failed: " + report.error_code.value_or("")).c_str());
      break;
    }
    expanded += kTotalBytes;
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(expanded) / 1e6, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
// The reference: "bsdtar -xf" of the same archive under the same conditions.
void BM_BsdtarExtract(benchmark::State& state) {
  BenchArchive& a = bench_archive(static_cast<int>(state.range(0)));
  const fs::path target = a.folder.path() / "bsdtar-out";
  kiv::orchestrator::SystemProcessRunner runner;
  std::uint64_t extracted = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::create_directories(target);
    ::sync();
    auto options = kiv::orchestrator::new_child_process_options();
    options.program = "/usr/bin/bsdtar";
    options.arguments = {"-xf", a.copy.stored_path, "-C", target.string()};
    options.run_time_limit = std::chrono::minutes(10);
    state.ResumeTiming();
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    auto run = runner.run_process(options);
    cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
    if (!run || run->exit_code != 0) {
      state.SkipWithError("bsdtar -xf failed (is libarchive-tools installed?)");
      break;
    }
    extracted += kTotalBytes;
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(extracted) / 1e6, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
// Each shape's two runs follow each other, so that its archive is made once.
BENCHMARK(BM_ExpandStoredZip)->ArgName("members")->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BsdtarExtract)->ArgName("members")->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExpandStoredZip)->ArgName("members")->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BsdtarExtract)->ArgName("members")->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
