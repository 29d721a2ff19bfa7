// The library download service over a task database and the library
// database of library_download_fixture, with a task runtime whose events a
// test follows the way the host's runtime workers do, and helpers that
// record browser download histories the way "download.ingest" does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_methods.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "library_download_fixture.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/task_id.hpp"
#include "zov-store/warehouse_items.hpp"

namespace batch_methods_fixture {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace orch = kiv::orchestrator;
namespace zs = kiv::zov_store;
using kiv::json::Value;
using Kind = zs::DownloadEventKind;

inline std::string url_of(std::int64_t downloadable) {
  return "https://booth.pm/downloadables/" + std::to_string(downloadable);
}

class BatchMethodsTest : public library_download_fixture::LibraryDownloadTest {
 protected:
  BatchMethodsTest() { open_service(); }

  // (Re)opens the task database and builds the service over it, as a new
  // process run would.
  void open_service() {
    service.reset();
    runtime.reset();
    auto store = orch::open_task_store(db.dir.path() / "tasks.db");
    ASSERT_TRUE(store);
    tasks = *store;
    auto opened = orch::open_task_runtime_with_store(tasks, shared_clock, orch::make_task_id_source());
    ASSERT_TRUE(opened);
    runtime = *opened;
    events = orch::subscribe_task_events(*runtime);
    auto built = dl::open_library_download_service(root, staging, tasks, db.store, runtime);
    ASSERT_TRUE(built) << built.error();
    service = *built;
    service->clock = shared_clock;
  }

  kiv::Result<Value, std::string> call(const std::string& method, const Value& params) {
    return dl::handle_library_download_methods(*service, method, params, sink);
  }

  static Value begin_params(const std::string& batch, std::vector<std::int64_t> ids, Value targets = nullptr) {
    Value params{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"}, {"downloadableIds", ids}};
    if (!targets.is_null()) params["replacementTargets"] = std::move(targets);
    return params;
  }

  static Value observe_params(const std::string& batch, std::int64_t id, const std::string& outcome,
                              const std::string& download_id = "") {
    Value params{{"schemaVersion", "0.1"}, {"batchId", batch}, {"downloadableId", id}, {"outcome", outcome}};
    if (!download_id.empty()) params["downloadId"] = download_id;
    return params;
  }

  Value status(const std::string& batch) {
    auto answer = call("library.downloadStatus", Value{{"schemaVersion", "0.1"}, {"batchId", batch}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? *answer : Value();
  }

  // Records a browser download of `downloadable` whose events are `kinds`
  // (a completion stages `content` first). With `redirect`, the events name
  // a CDN address and the downloadable's address only in their URL chain.
  // `first_second`: the second of the first event, for events that go on
  // an earlier history.
  void history(const std::string& download_id, std::int64_t downloadable, const std::vector<Kind>& kinds,
               const std::string& content = "content", const std::string& suggested = "Avatar.zip",
               bool redirect = false, int first_second = 0) {
    int second = first_second;
    for (Kind kind : kinds) {
      zs::DownloadEventV01 e;
      e.schema_version = "0.1";
      e.kind = kind;
      e.download_id = download_id;
      e.attempt = 1;
      e.source_url = redirect ? "https://cdn.example/file" : url_of(downloadable);
      if (redirect) e.url_chain = std::vector<std::string>{url_of(downloadable), "https://cdn.example/file"};
      e.occurred_at = "2026-01-01T00:00:0" + std::to_string(second++) + ".000Z";
      if (kind == Kind::Completed) {
        const fs::path path = staging / (download_id + ".part");
        kiv::test_support::write_text(path, content);
        e.stored_path = path.string();
        e.received_bytes = content.size();
        e.suggested_file_name = suggested;
      }
      if (kind == Kind::Failed) e.failure_kind = zs::DownloadFailureKind::Unknown;
      auto ingested = zs::ingest_download_event(*db, e);
      ASSERT_TRUE(ingested) << zs::format_download_event_error(ingested.error());
    }
  }

  // Follows runtime events as a runtime worker does until the task
  // `task_id` completes.
  void follow_until_completed(const std::string& task_id) {
    orch::TaskEvent event;
    for (;;) {
      ASSERT_EQ(events.recv_for(event, std::chrono::seconds(30)), kiv::common::RecvStatus::Message);
      (void)dl::advance_download_batch_on_event(*service, event.correlation_id, sink);
      if (event.task_id == task_id && event.kind == orch::TaskEventKind::Completed) return;
    }
  }

  std::string adoption_task_of(const std::string& batch) {
    auto checkpoint = dl::load_download_checkpoint(*service, batch);
    EXPECT_TRUE(checkpoint);
    return checkpoint && checkpoint->adoption_task_id ? *checkpoint->adoption_task_id : "";
  }

  std::vector<Value> task_payloads(const std::string& task_id) {
    std::vector<Value> payloads;
    auto read = orch::read_task_events_after_revision(*tasks, task_id, 0);
    EXPECT_TRUE(read);
    if (read) {
      for (auto& e : *read) payloads.push_back(e.payload);
    }
    return payloads;
  }

  // A managed download of `content` and an imported original with the same
  // content: the imported copy is a source copy.
  zs::ArtifactCopy source_copy(const std::string& content, const std::string& name) {
    const std::int64_t downloadable = 100 + next_downloadable++;
    db.exec("INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,last_seen_at) "
            "VALUES (" + std::to_string(downloadable) + ",'booth:7','x.zip','t','t');");
    stage("dl-" + name, content);
    library_download_fixture::ScriptedTask task;
    auto delivered = deliver(file(downloadable, "dl-" + name), task);
    EXPECT_TRUE(delivered) << (delivered ? "" : delivered.error().code);
    const auto managed = delivered->copy;
    auto item = zs::create_warehouse_item(*db, "Imported " + name, "imported_material", "2026-01-01T00:00:00.000Z");
    EXPECT_TRUE(item);
    const fs::path stored = root / item->warehouse_item_id / (name + ".zip");
    fs::create_directories(stored.parent_path());
    kiv::test_support::write_text(stored, content);
    auto copy = zs::add_artifact_copy(*db, item->warehouse_item_id, managed.artifact_sha256, name + ".zip",
                                      stored.string(), zs::CopyRole::Original, "2026-01-02T00:00:00.000Z");
    EXPECT_TRUE(copy);
    return *copy;
  }

  int next_downloadable = 0;

  std::shared_ptr<orch::FakeClock> shared_clock = std::make_shared<orch::FakeClock>();
  orch::TaskStorePtr tasks;
  orch::TaskRuntimePtr runtime;
  kiv::common::Receiver<orch::TaskEvent> events;
  std::shared_ptr<dl::LibraryDownloadService> service;
  std::vector<orch::TaskEvent> sunk;
  dl::EventSink sink = [this](const orch::TaskEvent& e) { sunk.push_back(e); };
};

}  // namespace batch_methods_fixture
