// The production routes over a temporary production data folder with a
// scripted work-project host, and a task runtime over a temporary task
// database that hosts the Unity work lane. `reopen` builds everything again
// over the same folders, as a restart of the process does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_run_fixtures.hpp"
#include "provider-host/yox_production_routes/production_router.hpp"
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "provider-host/yox_production_routes/unity_work_command.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/temp_dir.hpp"

namespace routes_fixture {

namespace ko = kiv::orchestrator;
namespace kp = kiv::provider_host;
using kiv::json::Value;
using namespace std::chrono_literals;

inline std::string detail_of(const ko::AppErrorV1& error) {
  if (!error.params) return "";
  auto it = error.params->find("detail");
  return it == error.params->end() ? "" : std::get<std::string>(it->second);
}

// A task body that runs until `open` is called (or its gate is dropped).
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void open() { promise.set_value(); }
  ko::TaskBody body() {
    return [future = future](ko::TaskContext&) -> ko::TaskBodyOutcome {
      future.wait();
      return std::optional<Value>(Value::object());
    };
  }
};

struct RoutesFixture {
  explicit RoutesFixture(std::shared_ptr<const kp::UnityWorkOperations> ops = nullptr) : operations(std::move(ops)) {
    reopen();
  }

  void reopen() {
    routes.reset();
    runtime.reset();
    auto opened = ko::open_task_store(dir.path() / "tasks.db");
    if (!opened) std::abort();
    store = std::move(opened).value();
    auto made = ko::open_task_runtime_with_store(store, clock, ko::make_task_id_source());
    if (!made) std::abort();
    runtime = std::move(made).value();
    ko::ProductionServiceParts parts;
    parts.data_folder = dir.path() / "yox-production";
    parts.adapter = adapter;
    parts.clock = clock;
    parts.recipes = recipes;
    auto built = kp::open_yox_production_routes(std::move(parts), runtime, operations);
    if (!built) std::abort();
    routes = std::move(built).value();
  }

  const ko::ProductionService& service() const { return *routes->service; }
  kp::UnityWorkLaneState& lanes() const { return *routes->lanes; }

  // A line of this data folder with its work project folder made.
  ko::ProductionRun line(const std::string& run_id) const {
    ko::ProductionRun run = production_run_fixtures::new_line(run_id);
    run.project_root = (service().projects_folder() / run_id).string();
    std::filesystem::create_directories(run.project_root);
    return run;
  }
  void save(const ko::ProductionRun& run) const {
    if (!ko::save_production_run(service(), run)) std::abort();
  }

  // The response envelope of `method` sent with `kind` and `params`.
  Value call(const std::string& method, const std::string& kind, const Value& params) const {
    Value payload = Value::object();
    payload["kind"] = kind;
    payload["params"] = params;
    return kp::dispatch_yox_production_request(routes, "yox.production." + method, payload, "req-1", "corr-1");
  }
  Value query(const std::string& method, Value params) const {
    params["schemaVersion"] = "0.1";
    return call(method, "query", params);
  }

  // Submits a command on the lane whose body waits for `gate`.
  std::string submit(Gate& gate, const std::string& run_id, const std::string& method) {
    ko::TaskCommand command;
    command.body = gate.body();
    auto accepted = lanes().submit_unity_lane_command(std::move(command), run_id, method);
    if (!accepted) {
      ADD_FAILURE() << accepted.error().code;
      return {};
    }
    return accepted->task_id;
  }

  // Waits until the lane runs exactly `running` tasks and queues `queued`.
  bool lane_reaches(std::size_t running, std::size_t queued) const {
    for (int i = 0; i < 500; ++i) {
      auto snapshot = ko::snapshot_lane_entries(*routes->lanes->lane());
      if (snapshot.running.size() == running && snapshot.queued.size() == queued) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  kiv::test_support::TempDir dir;
  std::shared_ptr<ko::FakeClock> clock =
      std::make_shared<ko::FakeClock>(ko::SystemTime(std::chrono::milliseconds(1'700'000'000'123)));
  std::shared_ptr<kiv::test::FakeWorkProjectHost> adapter = std::make_shared<kiv::test::FakeWorkProjectHost>();
  // What the Unity-work tasks run (none: the arms that submit answer
  // "unavailable").
  std::shared_ptr<const kp::UnityWorkOperations> operations;
  // The Recipe services of the next `reopen` (none: the services that need
  // them answer "unavailable").
  std::shared_ptr<const ko::RecipeServices> recipes;
  ko::TaskStorePtr store;
  ko::TaskRuntimePtr runtime;
  std::shared_ptr<const kp::YoxProductionRoutes> routes;
};

// The "detail" of an error envelope ("" when there is none).
inline std::string envelope_detail(const Value& envelope) {
  const Value& error = envelope["error"];
  if (!error.contains("params")) return "";
  return error["params"].value("detail", "");
}

}  // namespace routes_fixture
