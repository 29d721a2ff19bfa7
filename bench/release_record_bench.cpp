// One progress update of an upload on a line whose release record holds 20
// full uploads and 20 full local tests (every text at its limit, 32 error
// lines each; about 700 KB of indented JSON): the progress callback reads
// the record (bounded read, strict reader), changes the running upload's
// stage, fraction and status, writes it back (indented writer, pending
// file, flushes, rename) and publishes the task progress (to a task the
// runtime does not know, so only the lookup is paid). The reference is
// plain nlohmann::ordered_json on the same text, already in memory: parse,
// dump(2) and write_file_atomic. Target: ProgressUpdate within 1.5x of
// NlohmannReference. Both pay the disk's answer to the same two flushes;
// compare within one run, since the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "common/fs_safe.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/release/upload_job.hpp"

namespace release_record_bench {

using namespace kiv::orchestrator;
using kiv::json::Value;

constexpr const char* kRunId = "n3-0192f3a4-5b6c-7d8e-9f00-112233445566";

std::vector<std::string> full_errors() { return std::vector<std::string>(32, std::string(500, 'e')); }

ReleaseRecord full_record() {
  ReleaseRecord record;
  record.schema_version = "0.1";
  record.run_id = kRunId;
  record.turntable = Turntable{"cmd-1", 60, 512, "2026-03-01T12:00:00.000Z", "kiv-project-tree-v2:" + std::string(64, 'a')};
  for (int i = 0; i < 20; ++i) {
    UploadRecord upload;
    upload.upload_id = "upload-task-1740000000000-" + std::to_string(i);
    upload.avatar_name = "Mika Winter Coat";
    upload.started_at = "2026-03-01T10:00:00.000Z";
    upload.ended_at = "2026-03-01T10:30:00.000Z";
    upload.state = i == 19 ? "running" : "failed";
    upload.stage = "uploading";
    upload.progress = 0.5;
    upload.status = std::string(200, 's');
    upload.blueprint_id = "avtr_0f8fad5b-d9cb-469f-a165-70867728950e";
    upload.first_upload = false;
    upload.reason = "upload";
    upload.detail = std::string(2000, 'd');
    upload.errors = full_errors();
    upload.sdk_sign_in = "kiv_session";
    record.uploads.push_back(std::move(upload));

    LocalTestRecord test;
    test.test_id = "test-task-1740000000000-" + std::to_string(i);
    test.started_at = "2026-03-01T11:00:00.000Z";
    test.ended_at = "2026-03-01T11:10:00.000Z";
    test.state = "failed";
    test.stage = "building";
    test.status = std::string(200, 's');
    test.reason = "build";
    test.detail = std::string(2000, 'd');
    test.errors = full_errors();
    test.sdk_sign_in = "panel";
    test.sdk_review = Value::parse(R"({"state":"checked","platform":"pc","overall":"Good","issues":[]})");
    record.local_tests.push_back(std::move(test));
  }
  return record;
}

// A temporary data folder and task database for the whole program.
struct BenchFolder {
  BenchFolder() {
    ProductionServiceParts parts;
    parts.data_folder = root / "yox-production";
    parts.clock = make_system_clock();
    auto opened = open_production_service(std::move(parts));
    if (!opened) std::abort();
    service = std::move(opened).value();
    auto store = open_task_store(root / "tasks.db");
    if (!store) std::abort();
    auto runtime = open_task_runtime_with_store(std::move(store).value(), make_system_clock(), make_task_id_source());
    if (!runtime) std::abort();
    task = TaskContext{"task-bench", std::move(runtime).value()};
    if (!save_release_record(*service, full_record())) std::abort();
    auto path = release_record_path(*service, kRunId);
    if (!path) std::abort();
    record_path = *path;
    auto text = kiv::common::read_file_bounded(record_path, kMaxReleaseRecordBytes);
    if (!text) std::abort();
    record_text = *text;
  }
  kiv::bench::TempFolder folder{"kiv-release-bench"};
  std::filesystem::path root = folder.path();
  std::shared_ptr<ProductionService> service;
  TaskContext task;
  std::filesystem::path record_path;
  std::string record_text;
};

BenchFolder& folder() {
  static BenchFolder f;
  return f;
}

void ProgressUpdate(benchmark::State& state) {
  BenchFolder& f = folder();
  UploadProgressState progress{f.service.get(), kRunId, "upload-task-1740000000000-19", &f.task, {}};
  int step = 0;
  for (auto _ : state) {
    // A new fraction each time, so no report repeats the one before.
    record_upload_progress(progress, SdkTaskProgress{(step++ % 100) / 100.0, "uploading", std::string(200, 's')});
  }
  // The updates must have reached the file, or the figure means nothing.
  auto stored = read_release_record(*f.service, kRunId);
  if (!stored || stored->uploads.back().progress != ((step - 1) % 100) / 100.0) std::abort();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.record_text.size()));
}
BENCHMARK(ProgressUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

void NlohmannReference(benchmark::State& state) {
  BenchFolder& f = folder();
  const std::filesystem::path target = f.root / "reference.json";
  kiv::common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  for (auto _ : state) {
    Value value = Value::parse(f.record_text);
    value["uploads"][19]["progress"] = 0.25;
    if (!kiv::common::write_file_atomic(target, value.dump(2), options)) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.record_text.size()));
}
BENCHMARK(NlohmannReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace release_record_bench
