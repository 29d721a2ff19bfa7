// Delivery of a downloaded file into managed storage, against the shell
// tools doing the least that delivery must do: `sha256sum` of the staged
// file, `cp` into place, `sha256sum` of the copy.
//
// BM_DeliverNewItem/<MiB> and BM_DeliverReplacement/<MiB> time one delivery
// (inspection with its hash, the copy with its flush, the copy check, for a
// replacement also the hash and backup of the old file) and, in the same
// iteration, the three tool runs on the same file; "ratio" is delivery time /
// tool time. The file is generated once in a temp folder (pseudo-random
// bytes) and staged for every delivery as a hard link, so staging costs
// nothing. The 2 GiB size is the one the target is stated for; the 64 MiB
// size is a quick check. Benchmarks never run under ctest. The 2 GiB runs
// need about 8 GiB free in the temp folder (TMPDIR chooses it).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "acquisition/library_download/download_delivery.hpp"
#include "orchestrator/time/clock.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace zs = kiv::zov_store;
using SteadyClock = std::chrono::steady_clock;

class QuietTask final : public dl::DeliveryTask {
 public:
  bool cancellation_requested() override { return false; }
  void report_progress(kiv::json::Value) override {}
};

void run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void generate_file(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t written = 0; written < bytes; written += 1 << 20) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
}

struct Library {
  explicit Library(std::uint64_t bytes) {
    auto* raw = library_bench::create_library_database(dir.path() / "library.db");
    library_bench::exec(raw,
                        "INSERT INTO products(product_id,native_product_id,source_url,status,search_text_normalized,"
                        "content_hash,observed_at,processor_version,missing_fields) VALUES "
                        "('booth:7','7','https://booth.pm/ja/items/7','complete','x','h','t','p','[]');"
                        "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,"
                        "last_seen_at) VALUES (11,'booth:7','a.zip','t','t');");
    sqlite3_close(raw);
    auto opened = zs::open_library_store(dir.path() / "library.db");
    if (!opened) std::abort();
    store = std::make_unique<dl::DeliveryStore>(std::move(opened).value());
    fs::create_directories(staging);
    generate_file(master, bytes);
    size = bytes;
  }

  // Stages the master file under a new download id.
  dl::File stage() {
    const std::string id = "dl-" + std::to_string(++downloads);
    const fs::path staged = staging / (id + ".part");
    if (::link(master.c_str(), staged.c_str()) != 0) std::abort();
    zs::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = zs::DownloadEventKind::Started;
    e.download_id = id;
    e.attempt = 1;
    e.source_url = "https://booth.pm/downloadables/11";
    e.occurred_at = "2026-01-01T00:00:00.000Z";
    if (!zs::ingest_download_event(*store->store(), e)) std::abort();
    e.kind = zs::DownloadEventKind::Completed;
    e.stored_path = staged.string();
    e.received_bytes = size;
    e.suggested_file_name = "Avatar.zip";
    e.occurred_at = "2026-01-01T00:00:01.000Z";
    if (!zs::ingest_download_event(*store->store(), e)) std::abort();
    dl::File file{11, "a.zip", dl::FilePhase::Inspecting};
    file.download_id = id;
    return file;
  }

  dl::DeliveryOutcome deliver(const dl::File& file) {
    QuietTask task;
    return dl::deliver_downloaded_file(*store, clock, root, staging, "library-download-bench", "booth:7", file, task);
  }

  // Forgets every delivered item so that the next new-item delivery can bind
  // the downloadable again.
  void forget_items() {
    auto* raw = library_bench::open_raw(dir.path() / "library.db");
    library_bench::exec(raw, "DELETE FROM managed_library_files; DELETE FROM artifact_mappings; "
                             "DELETE FROM artifact_copies; DELETE FROM warehouse_items;");
    sqlite3_close(raw);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  double tools_seconds() {
    const fs::path copy = dir.path() / "tool-copy.bin";
    const auto start = SteadyClock::now();
    run_tool({"sha256sum", master.string()});
    run_tool({"cp", master.string(), copy.string()});
    run_tool({"sha256sum", copy.string()});
    const std::chrono::duration<double> took = SteadyClock::now() - start;
    fs::remove(copy);
    return took.count();
  }

  library_bench::TempFolder dir;
  fs::path root = dir.path() / "data";
  fs::path staging = dir.path() / "downloads-staging";
  fs::path master = dir.path() / "master.bin";
  std::uint64_t size = 0;
  int downloads = 0;
  std::unique_ptr<dl::DeliveryStore> store;
  kiv::orchestrator::SystemClock clock;
};

void report(benchmark::State& state, double delivery, double tools) {
  state.counters["delivery_s"] = delivery / static_cast<double>(state.iterations());
  state.counters["tools_s"] = tools / static_cast<double>(state.iterations());
  state.counters["ratio"] = tools > 0 ? delivery / tools : 0;
}

void BM_DeliverNewItem(benchmark::State& state) {
  Library library(static_cast<std::uint64_t>(state.range(0)) << 20);
  double delivery = 0, tools = 0;
  for (auto _ : state) {
    state.PauseTiming();
    library.forget_items();
    const dl::File file = library.stage();
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    if (!library.deliver(file)) std::abort();
    delivery += std::chrono::duration<double>(SteadyClock::now() - start).count();
    tools += library.tools_seconds();
  }
  report(state, delivery, tools);
}

void BM_DeliverReplacement(benchmark::State& state) {
  Library library(static_cast<std::uint64_t>(state.range(0)) << 20);
  auto first = library.deliver(library.stage());
  if (!first) std::abort();
  const auto copy = first->copy;
  double delivery = 0, tools = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dl::File file = library.stage();
    file.entry_id = copy.warehouse_item_id;
    file.copy_id = copy.copy_id;
    file.expected_sha256 = copy.artifact_sha256;
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    auto done = library.deliver(file);
    if (!done) {
      std::fprintf(stderr, "delivery failed: %s\n", done.error().code.c_str());
      std::abort();
    }
    delivery += std::chrono::duration<double>(SteadyClock::now() - start).count();
    tools += library.tools_seconds();
  }
  report(state, delivery, tools);
}

BENCHMARK(BM_DeliverNewItem)->Arg(64)->Arg(2048)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliverReplacement)->Arg(64)->Arg(2048)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
