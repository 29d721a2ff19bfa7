// The licence check as a task of the task runtime, accepted on a Unity lane:
// its progress, final state, stored result, cancellation and idempotency.
#include <gtest/gtest.h>

#include <chrono>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "provider-host/unity_license/license_check.hpp"
#include "provider-host/unity_license/license_fixture.hpp"
#include "provider-host/unity_license/license_snapshot.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace license_check_task_test {

using namespace kiv::provider_host;
using namespace kiv::orchestrator;
using kiv::test::FakeUnityEditor;
using kiv::test::LicenseTempDir;
using kiv::test::ScriptedLicenseEnvironment;
namespace fs = std::filesystem;

// Runs the licence check through a real task store, task runtime and Unity work lane, with a fake
// editor program and a scripted environment. TaskFixture wires these together, submits the check
// and offers the two ways to look at it: the event stream and the stored task. The job goes on
// after its acceptance, so a test has to drain the events up to completion before it reads the
// stored state. The limit here bounds each wait for an event.
constexpr std::chrono::seconds kPatience{20};
constexpr const char* kPath = "/opt/Unity/Editor/Unity.exe";

TaskStorePtr open_store(const fs::path& path) {
  auto store = open_task_store(path);
  // Aborts because the function returns a value, where the ASSERT macros of GoogleTest cannot be
  // used, and nothing works without a store.
  if (!store) std::abort();
  return *store;
}

TaskRuntimePtr open_runtime(const TaskStorePtr& store, std::shared_ptr<Clock> clock) {
  auto runtime = open_task_runtime_with_store(store, std::move(clock), make_task_id_source());
  if (!runtime) std::abort();
  return *runtime;
}

// The order of the members matters. Each is built from earlier ones, and destruction runs
// backwards, so the service, the runtime and the store let go before the temporary folder is
// removed.
struct TaskFixture {
  LicenseTempDir tmp;
  FakeUnityEditor unity{tmp.path()};
  std::shared_ptr<ScriptedLicenseEnvironment> environment = std::make_shared<ScriptedLicenseEnvironment>();
  // 1700000000123 ms after the epoch is 2023-11-14T22:13:20.123Z, the checkedAt value expected
  // below.
  std::shared_ptr<FakeClock> clock =
      std::make_shared<FakeClock>(SystemTime(std::chrono::milliseconds(1700000000123)));
  TaskStorePtr store = open_store(tmp / "tasks.db");
  TaskRuntimePtr runtime = open_runtime(store, clock);
  // Subscribed before any task is started, so no event of a check can be missed.
  kiv::common::Receiver<TaskEvent> events = subscribe_task_events(*runtime);
  std::shared_ptr<const UnityLicenseService> service;

  TaskFixture() {
    // This one entry answers each resolution, so kPath never has to exist on the disk.
    environment->editors = {ResolvedEditor{unity.program.string(), "2022.3.22f1"}};
    // The check runs on the production service's Unity work lane.
    ProductionServiceParts parts;
    parts.data_folder = tmp / "yox-production";
    parts.clock = clock;
    auto production = open_production_service(std::move(parts));
    if (!production) std::abort();
    auto lanes = create_unity_work_lane_state(std::move(production).value(), runtime);
    // The state folder is derived from the database path; tests take it from the service instead
    // of building it again.
    service = std::make_shared<const UnityLicenseService>(UnityLicenseService{
        unity_license_state_folder(tmp / "tasks.db"), environment,
        std::make_shared<SystemProcessRunner>(), clock, lanes});
  }

  std::string start(const std::string& command_id = "cmd-1") {
    auto accepted = start_unity_license_check(service, kPath, "corr-licence", command_id);
    if (!accepted) {
      ADD_FAILURE() << accepted.error().code;
      // The failure is already recorded; the empty id only lets the function return.
      return {};
    }
    return (*accepted)["taskId"].get<std::string>();
  }

  // The task's events up to its completion.
  std::vector<TaskEvent> events_until_completed(const std::string& task_id) {
    std::vector<TaskEvent> seen;
    for (;;) {
      // The limit starts anew with each event, so a long task passes as long as its events keep
      // coming.
      auto event = events.receive_for(kPatience);
      if (!event) {
        ADD_FAILURE() << "no completion of " << task_id;
        return seen;
      }
      // Events of other tasks are dropped for good, so two tasks cannot be awaited one after the
      // other from the same stream if they overlap.
      if (event->task_id != task_id) continue;
      seen.push_back(*event);
      if (event->kind == TaskEventKind::Completed) return seen;
    }
  }

  StoredTask stored_task(const std::string& task_id) {
    auto read = read_stored_task(*store, task_id);
    // Two things can go wrong: the read itself fails, or it works and finds no such task.
    if (!read || !*read) {
      ADD_FAILURE() << "no stored task";
      return {};
    }
    return **read;
  }
};

TEST(UnityLicenseCheckTask, ActiveLicenceSucceedsWithItsResult) {
  TaskFixture f;
  f.unity.write("Batchmode quit successfully invoked\n", 0);
  const std::string id = f.start();
  const auto seen = f.events_until_completed(id);
  std::vector<std::string> stages;
  for (const auto& event : seen) {
    if (event.kind == TaskEventKind::Progress) stages.push_back(event.payload["stage"].get<std::string>());
  }
  // Compared as a list, so the order of the stages and the absence of further ones are checked
  // too.
  EXPECT_EQ(stages, (std::vector<std::string>{"licensing_client", "editor"}));
  const auto task = f.stored_task(id);
  EXPECT_EQ(task.state, TaskState::Succeeded);
  EXPECT_EQ(task.correlation_id, "corr-licence");
  ASSERT_TRUE(task.result);
  // The compact text also pins the order of the keys and the explicit null for the reason.
  EXPECT_EQ(kiv::json::write_compact(*task.result),
            R"({"state":"active","editorVersion":"2022.3.22f1","checkedAt":"2023-11-14T22:13:20.123Z",)"
            R"("schemaVersion":"0.1","reason":null})");
  EXPECT_EQ(read_last_check(f.service->state_folder)->state, CheckedLicenseState::Active);
}

TEST(UnityLicenseCheckTask, LicenceFailureSucceedsWithWarnings) {
  TaskFixture f;
  f.unity.write("License is not active\n", 0);
  // The first answer lets the check start without Unity Hub. The second is the look after the
  // licence failure and turns the verdict into needs_hub_client.
  f.environment->client_running = {true, false};
  const std::string id = f.start();
  f.events_until_completed(id);
  const auto task = f.stored_task(id);
  // A bad licence is a finding of the check and not a failure of the task.
  EXPECT_EQ(task.state, TaskState::SucceededWithWarnings);
  EXPECT_EQ((*task.result)["state"], "needs_hub_client");
}

TEST(UnityLicenseCheckTask, CancelledCheckEndsCancelledAndStoresUnknown) {
  TaskFixture f;
  f.unity.write("ok\n", 0, true, 30);
  const std::string id = f.start();
  // Cancel once the editor runs.
  for (;;) {
    auto event = f.events.receive_for(kPatience);
    // Ends the test if no event arrives in time, so the loop cannot run for ever.
    ASSERT_TRUE(event);
    if (event->task_id == id && event->kind == TaskEventKind::Progress && event->payload["stage"] == "editor") break;
  }
  ASSERT_TRUE(request_task_cancellation(*f.runtime, id));
  f.events_until_completed(id);
  // The request is only a signal; the final state is settled once the completion event has
  // arrived.
  EXPECT_EQ(f.stored_task(id).state, TaskState::Cancelled);
  EXPECT_EQ(read_last_check(f.service->state_folder)->state, CheckedLicenseState::Unknown);
}

TEST(UnityLicenseCheckTask, RepeatedCommandIdIsTheSameTaskForTheSamePathOnly) {
  TaskFixture f;
  f.unity.write("ok\n", 0);
  const std::string id = f.start("cmd-7");
  f.events_until_completed(id);
  // The first task has already ended, and the same command id with the same path still answers
  // with its id.
  EXPECT_EQ(f.start("cmd-7"), id);

  // The same command id with another path is a conflict: the key matches but the fingerprint of
  // the path does not.
  auto conflict = start_unity_license_check(f.service, "/other/Unity.exe", "corr", "cmd-7");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "kiv.task.idempotency_conflict");
}

}  // namespace
