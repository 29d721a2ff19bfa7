// A production service over a temporary data folder with a fixed clock, and
// lines whose work-project binding belongs to that folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "production_run_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace production_service_fixture {

using namespace kiv::orchestrator;

// 2023-11-14T22:13:20.123Z
inline SystemTime fixture_time() { return SystemTime(std::chrono::milliseconds(1'700'000'000'123)); }

inline std::string detail_of(const AppErrorV1& error) {
  if (!error.params) return "";
  auto it = error.params->find("detail");
  return it == error.params->end() ? "" : std::get<std::string>(it->second);
}

struct ServiceFixture {
  explicit ServiceFixture(ProductionServiceParts extra = {}) {
    extra.data_folder = dir.path() / "yox-production";
    extra.clock = clock;
    auto opened = open_production_service(std::move(extra));
    if (!opened) std::abort();
    service = std::move(opened).value();
  }

  // A new line bound to this data folder.
  ProductionRun line(const std::string& run_id) const {
    ProductionRun run = production_run_fixtures::new_line(run_id);
    run.project_root = (service->projects_folder() / run_id).string();
    return run;
  }

  std::filesystem::path run_file(const std::string& run_id) const {
    return service->runs_folder() / (run_id + ".json");
  }

  kiv::test_support::TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(fixture_time());
  std::shared_ptr<ProductionService> service;
};

}  // namespace production_service_fixture
