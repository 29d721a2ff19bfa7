// Warehouse tasks run through the real task runtime over a fixture library
// database in temp folders: a warehouse root, a source folder beside it, a
// fake VPM generator, and helpers to finish a task and read its progress.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/warehouse/warehouse_maintenance.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace warehouse_task_fixture {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace zs = kiv::zov_store;
namespace orch = kiv::orchestrator;

// Writes a package archive into the staging folder it is given, or fails as
// told; with `wait_for_cancel` it waits until its flag is set and answers the
// cancellation the pipeline would.
class FakeGenerator final : public wh::VpmGenerationService {
 public:
  kiv::Result<wh::GeneratedVpmPackage, wh::VpmGenerationFailure> generate_vpm_through_staging_project(
      const wh::VpmGenerationRequest& request) override {
    ++calls;
    last = request;
    if (wait_for_cancel) {
      started = true;
      while (!request.cancel->load()) std::this_thread::yield();
      return kiv::Err(wh::VpmGenerationFailure{"kiv.material.cancelled", true});
    }
    if (fail_code) return kiv::Err(wh::VpmGenerationFailure{*fail_code, false});
    fs::create_directories(request.staging_folder);
    made.push_back(request.staging_folder);
    const fs::path archive = request.staging_folder / "com.kiv.generated-1.0.0.zip";
    const std::string bytes = "package of " + request.display_name;
    kiv::test_support::write_text(archive, bytes);
    std::string digest = kiv::common::sha256_digest_text(bytes);
    if (drift) digest = "sha256:" + std::string(64, '0');
    return wh::GeneratedVpmPackage{"com.kiv.generated", archive, digest};
  }

  ~FakeGenerator() override {
    std::error_code ec;
    for (const fs::path& folder : made) fs::remove_all(folder, ec);
  }

  std::atomic<int> calls{0};
  std::vector<fs::path> made;
  std::atomic<bool> started{false};
  bool wait_for_cancel = false;
  bool drift = false;
  std::optional<std::string> fail_code;
  wh::VpmGenerationRequest last;
};

class WarehouseTaskTest : public orch::testing::RuntimeTest {
 protected:
  WarehouseTaskTest() { fs::create_directories(sources); }

  // Waits for the task to end and answers its stored record.
  orch::StoredTask finish(const kiv::Result<orch::CommandAcceptedV1, orch::AppErrorV1>& accepted) {
    EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error().code);
    if (!accepted) return {};
    events_until_completed(accepted->task_id);
    return stored(accepted->task_id);
  }

  // The task's progress payloads, in order.
  std::vector<kiv::json::Value> progress_of(const std::string& task_id) {
    std::vector<kiv::json::Value> out;
    for (const auto& event : stored_events(task_id)) {
      if (event.kind == orch::TaskEventKind::Progress) out.push_back(event.payload);
    }
    return out;
  }

  // The payloads whose "kind" is `kind`.
  std::vector<kiv::json::Value> progress_of_kind(const std::string& task_id, const std::string& kind) {
    std::vector<kiv::json::Value> out;
    for (auto& payload : progress_of(task_id)) {
      if (payload.contains("kind") && payload["kind"] == kind) out.push_back(payload);
    }
    return out;
  }

  // Runs `body` only once `gate` opens: lets a test ask for cancellation
  // before the body's first look.
  static orch::TaskBody gated(orch::testing::GatePtr gate, orch::TaskBody body) {
    auto shared = std::make_shared<orch::TaskBody>(std::move(body));
    return [gate, shared](orch::TaskContext& context) {
      gate->wait();
      return shared->run_once(context);
    };
  }

  std::int64_t rows(std::string_view table) { return db.count(table); }

  zs::library_db_fixture::LibraryDb db;
  fs::path root = db.dir.path() / "warehouse";
  fs::path sources = db.dir.path() / "sources";
  std::shared_ptr<FakeGenerator> generator = std::make_shared<FakeGenerator>();
};

}  // namespace warehouse_task_fixture
