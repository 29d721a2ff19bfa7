// A production service with the fake adapter and fake neighbours over a
// temporary data folder, a task runtime with one running task whose body
// waits until the test ends, and a prepared line that a job can work on.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "production_run_fixtures.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/temp_dir.hpp"

namespace production_job_fixture {

using namespace kiv::orchestrator;
namespace rt = kiv::orchestrator::testing;

// Two prepared sources (an Avatar and a coat), their prefab candidates and
// an inspection that observed the Avatar without outfits.
inline ProductionRun prepared_line(ProductionRun line) {
  line.phase = "ready";
  line.sources = {{"s1", SourceRole::Avatar, "Mika 1.2", "Mika", "0f3a", {"Assets/Mika/Mika.prefab"}},
                  {"s2", SourceRole::Outfit, "Coat 2", "Coat", "0f3b", {"Assets/Coat/Coat.prefab"}},
                  {"s3", SourceRole::Auto, "Shader", "Shader", "0f3c", {}}};
  line.prefabs = {production_run_fixtures::mika_avatar_prefab(), production_run_fixtures::coat_prefab()};
  line.result = kiv::json::Value::object();
  line.result["facts"]["observedSelection"] = kiv::json::to_value(AssemblySelection{"Assets/Mika/Mika.prefab", {}});
  return line;
}

// Each step of the line as "key:state", in order.
inline std::vector<std::string> step_keys_and_states(const ProductionRun& line) {
  std::vector<std::string> out;
  for (const ProductionStep& step : line.steps) out.push_back(step.key + ":" + step.state);
  return out;
}

inline OutfitSelection coat_outfit(std::string toggle = "Coat") {
  return {"s2", "Assets/Coat/Coat.prefab", BindingMode::MergeArmature, "", std::move(toggle), true, true, ""};
}

class ProductionJobTest : public rt::RuntimeTest {
 protected:
  ProductionJobTest()
      : host(std::make_shared<kiv::test::FakeWorkProjectHost>()),
        steps(std::make_shared<kiv::test::FakeProductionStepRunners>()),
        analyses(std::make_shared<kiv::test::FakeProductionAnalyses>()),
        recipes(std::make_shared<kiv::test::FakeRecipeServices>()),
        f(ProductionServiceParts{{}, host, {}, steps, analyses, recipes}) {}

  void store(const ProductionRun& line) const {
    if (!save_production_run(*f.service, line)) std::abort();
  }
  ProductionRun stored(const std::string& run_id) const { return *read_production_run(*f.service, run_id); }
  std::string stored_text(const std::string& run_id) const {
    return kiv::test_support::read_text(f.run_file(run_id));
  }
  const ProductionService& service() const { return *f.service; }

  std::shared_ptr<kiv::test::FakeWorkProjectHost> host;
  std::shared_ptr<kiv::test::FakeProductionStepRunners> steps;
  std::shared_ptr<kiv::test::FakeProductionAnalyses> analyses;
  std::shared_ptr<kiv::test::FakeRecipeServices> recipes;
  production_service_fixture::ServiceFixture f;
};

}  // namespace production_job_fixture
