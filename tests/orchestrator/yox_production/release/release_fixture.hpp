// A production service with the fake adapter over a temporary data folder,
// a task runtime with one running task that a release job can work in, and
// a line that is ready to release (assembled, its avatar identified).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../production_service_fixture.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/temp_dir.hpp"

namespace release_fixture {

using namespace kiv::orchestrator;
namespace rt = kiv::orchestrator::testing;

inline constexpr const char* kRunId = "line-1";
inline constexpr const char* kAvatarId = "avtr_0f8fad5b-d9cb-469f-a165-70867728950e";

// An assembled line whose facts name its avatar.
inline ProductionRun ready_line(ProductionRun line) {
  line.phase = "succeeded";
  line.project_fingerprint = "kiv-project-tree-v2:fake";
  line.unity_fingerprint = "kiv-project-tree-v2:unity-1";
  line.result = kiv::json::Value::object();
  line.result["facts"]["avatarGlobalObjectId"] = "GlobalObjectId_V1-2-abc-1-0";
  return line;
}

class ReleaseTest : public rt::RuntimeTest {
 protected:
  ReleaseTest()
      : host(std::make_shared<kiv::test::FakeWorkProjectHost>()),
        steps(std::make_shared<kiv::test::FakeProductionStepRunners>()),
        f(ProductionServiceParts{{}, host, {}, steps, {}, {}}) {}

  // Lets the task's body return and gives the state it ended in.
  TaskState finish_task() {
    const std::string id = task().task_id;
    release_task();
    return await_event(id, TaskEventKind::Completed).state;
  }

  void store(const ProductionRun& line) const {
    if (!save_production_run(*f.service, line)) std::abort();
  }
  ProductionRun store_ready_line() const {
    ProductionRun line = ready_line(f.line(kRunId));
    store(line);
    return line;
  }
  ProductionRun stored_line() const { return *read_production_run(*f.service, kRunId); }
  void store_release(const ReleaseRecord& record) const {
    if (!save_release_record(*f.service, record)) std::abort();
  }
  ReleaseRecord stored_release() const {
    auto read = read_release_record(*f.service, kRunId);
    if (!read) std::abort();
    return *read;
  }
  std::filesystem::path releases_folder() const { return f.service->data_folder() / "releases"; }
  std::filesystem::path eligibility_file() const { return f.service->data_folder() / "upload-eligibility.json"; }
  const ProductionService& service() const { return *f.service; }

  std::shared_ptr<kiv::test::FakeWorkProjectHost> host;
  std::shared_ptr<kiv::test::FakeProductionStepRunners> steps;
  production_service_fixture::ServiceFixture f;
};

// An upload record as a job leaves it running.
inline UploadRecord running_upload(std::string id, std::string started_at = "2026-03-01T10:00:00.000Z") {
  UploadRecord upload;
  upload.upload_id = std::move(id);
  upload.avatar_name = "Mika";
  upload.started_at = std::move(started_at);
  upload.state = "running";
  upload.stage = "starting";
  return upload;
}

inline LocalTestRecord running_local_test(std::string id, std::string started_at = "2026-03-01T10:00:00.000Z") {
  LocalTestRecord test;
  test.test_id = std::move(id);
  test.started_at = std::move(started_at);
  test.state = "running";
  test.stage = "sdk_panel";
  return test;
}

}  // namespace release_fixture
