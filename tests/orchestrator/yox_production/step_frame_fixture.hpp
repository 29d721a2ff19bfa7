// A production service whose production steps are the real step frame,
// over the fake work-project adapter, fake analyses and fake Recipe
// services, with a task runtime holding one running task, and a finished
// line (Avatar Mika wearing a coat and a hat) stored for the jobs and
// reviews to work on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "production_run_fixtures.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/fake_work_project_host.hpp"

namespace step_frame_fixture {

using namespace kiv::orchestrator;
namespace rt = kiv::orchestrator::testing;

inline OutfitSelection outfit_of(std::string source_id, std::string prefab) {
  return {std::move(source_id), std::move(prefab), BindingMode::MergeArmature, "", "Toggle", true, true, ""};
}

// Mika (s1) wearing the coat (s2) and the hat (s4), inspected, finished.
inline ProductionRun finished_line(ProductionRun line) {
  line.phase = "succeeded";
  line.choices = {{"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}, {"s4", SourceRole::Outfit}};
  line.sources = {{"s1", SourceRole::Avatar, "Mika 1.2", "Mika", std::string(64, 'a'), {"Assets/Mika/Mika.prefab"}},
                  {"s2", SourceRole::Outfit, "Coat 2", "Coat", std::string(64, 'b'),
                   {"Assets/Coat/Coat.prefab", "Assets/Coat/Editor/FaceSetup.cs"}},
                  {"s4", SourceRole::Outfit, "Hat 1", "Hat", std::string(64, 'd'), {"Assets/Hat/Hat.prefab"}}};
  PrefabCandidate hat = production_run_fixtures::coat_prefab();
  hat.source_id = "s4";
  hat.path = "Assets/Hat/Hat.prefab";
  hat.name = "Hat";
  line.prefabs = {production_run_fixtures::mika_avatar_prefab(), production_run_fixtures::coat_prefab(), hat};
  line.selection = AssemblySelection{"Assets/Mika/Mika.prefab",
                                     {outfit_of("s2", "Assets/Coat/Coat.prefab"), outfit_of("s4", "Assets/Hat/Hat.prefab")}};
  line.applied_fits = {{"s2", "fit-coat", "Loose", {}}, {"s4", "fit-hat", std::nullopt, {}}};
  line.project_fingerprint = "kiv-project-tree-v2:fake";
  line.unity_fingerprint = "unity-fp-1";
  line.revision = 7;
  line.completed_at = "2026-03-01T11:00:00.000Z";
  // A recorded history, so that reading the line adds no legacy revision.
  line.revisions = {production_run_fixtures::revision("rev-50")};
  line.result = kiv::json::Value::object();
  line.result["facts"]["observedSelection"] = kiv::json::to_value(*line.selection);
  line.result["facts"]["avatarGlobalObjectId"] = "GlobalObjectId_V1-2-0f3a-100-0";
  return line;
}

class StepFrameTest : public rt::RuntimeTest {
 protected:
  static constexpr const char* kRun = "n3-line";

  StepFrameTest()
      : host(std::make_shared<kiv::test::FakeWorkProjectHost>()),
        analyses(std::make_shared<kiv::test::FakeProductionAnalyses>()),
        recipes(std::make_shared<kiv::test::FakeRecipeServices>()),
        steps(std::make_shared<ProductionSteps>(
            ProductionStepsParts{std::make_shared<FakeClock>(production_service_fixture::fixture_time()),
                                 [](const ProductionService& service, ProductionRun& line, TaskContext& task) {
                                   return inspect_run_in_unity_and_record_facts(service, line, task);
                                 },
                                 analyses, recipes})),
        f(ProductionServiceParts{{}, host, {}, steps, analyses, recipes}) {
    ProductionRun line = finished_line(f.line(kRun));
    kiv::test::FakeWorkProjectHost::make_project(line.project_root);
    store(line);
  }

  void store(const ProductionRun& line) const {
    if (!save_production_run(*f.service, line)) std::abort();
  }
  ProductionRun stored(const std::string& run_id = kRun) const { return *read_production_run(*f.service, run_id); }
  // Changes the stored line with `edit`.
  template <class Edit>
  void edit_line(Edit&& edit) const {
    ProductionRun line = stored();
    edit(line);
    store(line);
  }
  const ProductionService& service() const { return *f.service; }

  // An inspection answer of the fake editor whose facts are `facts`.
  static WorkProjectInspection inspection_with(kiv::json::Value facts, std::string fingerprint = "unity-fp-2") {
    WorkProjectInspection inspection;
    inspection.editor_version = "2022.3.22f1";
    inspection.project_fingerprint = std::move(fingerprint);
    inspection.result = kiv::json::Value::object();
    inspection.result["facts"] = std::move(facts);
    return inspection;
  }

  std::shared_ptr<kiv::test::FakeWorkProjectHost> host;
  std::shared_ptr<kiv::test::FakeProductionAnalyses> analyses;
  std::shared_ptr<kiv::test::FakeRecipeServices> recipes;
  std::shared_ptr<ProductionSteps> steps;
  production_service_fixture::ServiceFixture f;
};

}  // namespace step_frame_fixture
