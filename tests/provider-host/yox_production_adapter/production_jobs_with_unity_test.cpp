// One line carried through the production jobs with the real work-project
// adapter and the fake Unity program: prepare (project, materials, the
// inspection in Unity), then the plan confirmation and assembly, which
// leaves its record file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/jobs/assembly_job.hpp"
#include "orchestrator/yox_production/jobs/prepare_jobs.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "production_jobs_fixture.hpp"

namespace production_jobs_with_unity_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace rt = kiv::orchestrator::testing;
using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using work_project_fixture::detail_of;
using work_project_fixture::guid;

// Serves as the run id and, through new_line, as the name of the project folder, so the stored
// line and its project are both found by it.
constexpr const char* kRun = "n3-unity";

// The fake Unity program's script, written into the new project when the
// package environment (which resolves everything at once) previews its
// packages: it answers every bridge command with the prepared Avatar and coat
// as its prefab candidates.
void write_fake_unity_script(const fs::path& project) {
  // The source ids have to match the choices new_line makes (s1 the Avatar, s2 the outfit), and
  // the paths have to match the packages added in the fixture's constructor.
  Value avatar = {{"sourceId", "s1"},          {"path", "Assets/Mika/Mika.prefab"}, {"name", "Mika"},
                  {"isAvatar", true},          {"hasSkinnedMesh", true},           {"hasMergeArmature", false},
                  {"hasMissingScripts", false}, {"humanoidBones", {"Hips", "Head"}}};
  // The explicit array() keeps the bone list an empty array; empty braces would give null.
  Value coat = {{"sourceId", "s2"},          {"path", "Assets/Coat/Coat.prefab"}, {"name", "Coat"},
                {"isAvatar", false},        {"hasSkinnedMesh", true},          {"hasMergeArmature", false},
                {"hasMissingScripts", false}, {"humanoidBones", Value::array()}};
  // The fingerprint comes back in the stored line, where the test compares it with
  // unity_fingerprint.
  Value data = {{"prefabs", Value::array({avatar, coat})},
                {"projectFingerprint", "unity-fp"},
                {"editorVersion", "2022.3.22f1"},
                {"avatarGlobalObjectId", "GlobalObjectId_V1-2-mika"}};
  kiv::test_support::write_text(project / ".fake-unity/scenario.json",
                                Value{{"steps", Value::array({Value{{"result", "echo"}, {"data", data}}})}}.dump());
}

// The operations of the bridge requests Unity was sent, sorted.
std::vector<std::string> requested_operations(const fs::path& project) {
  // Other files in the folder are skipped. A missing folder throws, which fails the test instead
  // of giving an empty list.
  std::vector<std::string> operations;
  for (const auto& entry : fs::directory_iterator(project / ".kiv/bridge")) {
    if (entry.path().string().ends_with(".request.json")) {
      operations.push_back(Value::parse(kiv::test_support::read_text(entry.path()))["operation"].get<std::string>());
    }
  }
  // Directory iteration has no specified order, so the names are sorted to make the comparison
  // stable.
  std::sort(operations.begin(), operations.end());
  return operations;
}

class ProductionJobsWithUnity : public rt::RuntimeTest {
 protected:
  ProductionJobsWithUnity()
      : f([](kiv::provider_host::ProductionAdapterServices& s) {
          s.modular_avatar_index_url = "https://127.0.0.1:9/vpm.json";
          // The script is written by the preview hook. The apply hook is empty, and
          // ResolvingEnvironment tests a hook before calling it.
          s.open_package_environment = production_jobs_fixture::open_resolving_environment(write_fake_unity_script, {});
        }) {
    f.add_package("s1", kiv::test::asset_entries(guid(1), "Assets/Mika/Mika.prefab", "prefab"));
    f.add_package("s2", kiv::test::asset_entries(guid(2), "Assets/Coat/Coat.prefab", "coat"));
    service = production_jobs_fixture::production_service_over(f, std::make_shared<kiv::test::FakeProductionAnalyses>());
  }

  // Reads the record anew on each call: the jobs are given the run id, not the test's copy, so a
  // copy held across a job is stale.
  orch::ProductionRun stored() const { return *orch::read_production_run(*service, kRun); }

  // Declared before the service, so it is destroyed after it; the service is built over this
  // fixture's adapter and folder.
  work_project_fixture::WorkProjectFixture f;
  std::shared_ptr<orch::ProductionService> service;
};

TEST_F(ProductionJobsWithUnity, PrepareInspectAndAssemble) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  // new_line already saves the line, which the prepare job needs because it looks the line up by
  // its id.
  orch::ProductionRun line = production_jobs_fixture::new_line(*service, kRun, KIV_FAKE_UNITY);

  auto prepared = orch::run_prepare_job(*service, kRun, task());
  ASSERT_TRUE(prepared) << prepared.error().code << " " << detail_of(prepared.error());
  line = stored();
  EXPECT_EQ(line.phase, "ready");
  ASSERT_EQ(line.sources.size(), 2U);
  ASSERT_EQ(line.prefabs.size(), 2U);
  // The Unity fingerprint is the scripted value, so it can be compared exactly; the project
  // fingerprint is only required to be present.
  EXPECT_EQ(line.unity_fingerprint, "unity-fp");
  EXPECT_FALSE(line.project_fingerprint.empty());
  EXPECT_TRUE(fs::is_regular_file(fs::path(line.project_root) / "Assets/Mika/Mika.prefab"));

  const orch::OutfitSelection coat{"s2", "Assets/Coat/Coat.prefab", orch::BindingMode::MergeArmature, "", "Coat",
                                   true, true, ""};
  const orch::AssemblySelection selection{"Assets/Mika/Mika.prefab", {coat}};
  // Computed from the line as stored after preparation, with no saved fits. The same selection and
  // digest go to the confirmation, and the digest later locates the record file.
  const std::string digest = orch::compute_plan_digest(line, selection, {});
  auto assembled = orch::confirm_assembly_plan(*service, kRun, selection, digest, false, task());
  ASSERT_TRUE(assembled) << assembled.error().code << " " << detail_of(assembled.error());
  line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(line.selection, selection);
  EXPECT_EQ(line.confirmed_digest, digest);
  // The id is optional, so it is asserted before the next line dereferences it.
  ASSERT_TRUE(line.snapshot_id);
  EXPECT_TRUE(fs::is_directory(fs::path(line.project_root) / ".kiv/snapshots" / *line.snapshot_id));
  EXPECT_EQ(line.steps.back().key, "assembly");
  EXPECT_EQ(line.steps.back().state, "succeeded");
  EXPECT_EQ(line.revisions.size(), 1U);
  // Sorted by name, so yox_assemble comes first although preparation ran first. Comparing the
  // whole list also shows that each operation was requested exactly once.
  EXPECT_EQ(requested_operations(line.project_root), (std::vector<std::string>{"yox_assemble", "yox_prepare"}));
  const fs::path record = orch::assembly_record_path(*service, kRun, digest);
  // The record has to equal the encoding of the final stored line character for character, so a
  // change saved to the line after the record was written would fail here.
  EXPECT_EQ(kiv::test_support::read_text(record), orch::encode_run_document(line));
}

}  // namespace production_jobs_with_unity_test
