// One line carried through the production jobs with the work-project adapter
// of the serving host (its receipt checks, the production analyses, the
// system's lock probe) and the Editor stand-in running the editor package as
// Unity: preparation and a reinspection in batch mode, then the SDK hand-off
// to an open Editor (open, upload, local test) and the save-and-close. Only
// the Editor verifier is replaced: the stand-in is a script, not a Windows
// program with version information.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/fits.hpp"
#include "orchestrator/yox_production/prepare_jobs.hpp"
#include "orchestrator/yox_production/production_analyses.hpp"
#include "orchestrator/yox_production/production_steps.hpp"
#include "orchestrator/yox_production/release/local_test/local_test_job.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/release/upload_job.hpp"
#include "orchestrator/yox_production/run_store.hpp"
#include "orchestrator/yox_production/save_and_close_job.hpp"
#include "orchestrator/yox_production/sdk_handoff_opening.hpp"
#include "orchestrator/yox_production/selection_rules.hpp"
#include "orchestrator/yox_production/unity_inspection.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "editor_host_project.hpp"
#include "production_jobs_fixture.hpp"

namespace production_jobs_with_editor_host_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace rt = kiv::orchestrator::testing;
using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using work_project_fixture::detail_of;
using work_project_fixture::guid;

constexpr const char* kRun = "n3-host";

// The isolated package environment resolves at once and locks the avatars
// SDK and Modular Avatar in the project, as the real one does.
void lock_sdk_packages(const fs::path& project) {
  kiv::test_support::write_text(project / "Packages/vpm-manifest.json",
                                R"({"dependencies":{},"locked":{"com.vrchat.avatars":{"version":"3.10.0"},)"
                                R"("osmire.dev.modular-avatar":{"version":"1.13.0"}}})");
}

class ProductionJobsWithEditorHost : public rt::RuntimeTest {
 protected:
  ProductionJobsWithEditorHost()
      : f([](kiv::provider_host::ProductionAdapterServices& s) {
          s.checks = kiv::provider_host::production_receipt_checks();
          s.lock_probe = std::make_shared<kiv::platform::PosixEditorLockProbe>();
          s.modular_avatar_index_url = "https://127.0.0.1:9/vpm.json";
          s.open_package_environment = production_jobs_fixture::open_resolving_environment({}, lock_sdk_packages);
        }) {
    using editor_host_project::asset_file;
    f.verifier->versions[KIV_EDITOR_HOST] = "2022.3.22f1";
    f.add_package("s1", kiv::test::asset_entries(guid(1), editor_host_project::kAvatarPrefab,
                                                 asset_file("prefab", Value::array({editor_host_project::avatar()}))));
    f.add_package("s2", kiv::test::asset_entries(guid(2), editor_host_project::kCoatPrefab,
                                                 asset_file("prefab", Value::array({editor_host_project::coat()}))));
    service = production_jobs_fixture::production_service_over(f, orch::make_production_analyses());
  }

  ~ProductionJobsWithEditorHost() override {
    // An Editor left open by a failed test goes with its project.
    kiv::test_support::write_text(project() / "Temp/kiv-editor-host.quit", "");
  }

  fs::path project() const { return service->projects_folder() / kRun; }
  orch::ProductionRun stored() const { return *orch::read_production_run(*service, kRun); }

  work_project_fixture::WorkProjectFixture f;
  std::shared_ptr<orch::ProductionService> service;
};

TEST_F(ProductionJobsWithEditorHost, PrepareReinspectOpenUploadTestAndClose) {
  orch::ProductionRun line = production_jobs_fixture::new_line(*service, kRun, KIV_EDITOR_HOST);

  auto prepared = orch::run_prepare_job(*service, kRun, task());
  ASSERT_TRUE(prepared) << prepared.error().code << " " << detail_of(prepared.error());
  line = stored();
  EXPECT_EQ(line.phase, "ready");
  ASSERT_EQ(line.prefabs.size(), 2U);
  EXPECT_TRUE(line.prefabs[0].is_avatar);
  EXPECT_EQ(line.prefabs[0].prefab_guid, guid(1));
  EXPECT_TRUE(line.unity_fingerprint.starts_with("v1:")) << line.unity_fingerprint;
  EXPECT_TRUE(fs::is_regular_file(project() / editor_host_project::kScenePath));

  // The assembly (its own jobs) leaves the owned Avatar in the work scene
  // and a baseline of the coat; here the test puts them in its place.
  editor_host_project::write_assembled_scene(project(), kRun);
  orch::FitBaseline baseline{"0.1", kRun, {{"s2", "outfit-ad328846aa18b32a", {}}}};
  baseline.garments[0].objects.push_back({"Armature/Gone", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
  ASSERT_TRUE(orch::write_fit_baseline(project() / orch::kFitBaselineRelativePath, baseline));
  auto reinspected = orch::run_reinspect_job(*service, kRun, task());
  ASSERT_TRUE(reinspected) << reinspected.error().code << " " << detail_of(reinspected.error());
  line = stored();
  const Value& facts = line.result["facts"];
  EXPECT_EQ(facts["avatarGlobalObjectId"], editor_host_project::kAvatarId);
  auto observed = orch::read_observed_selection(line);
  ASSERT_TRUE(observed && *observed);
  EXPECT_EQ(**observed, editor_host_project::assembled_selection());
  ASSERT_EQ(line.fit_changes.size(), 1U);
  EXPECT_EQ(line.fit_changes[0].missing, (std::vector<std::string>{"Armature/Gone"}));
  line.phase = "succeeded";
  ASSERT_TRUE(orch::save_production_run(*service, line));

  auto opened = orch::open_line_for_sdk_handoff(*service, kRun, task());
  ASSERT_TRUE(opened) << opened.error().code << " " << detail_of(opened.error());
  EXPECT_EQ((*opened)["avatarSelected"], true);
  EXPECT_TRUE(service->adapter().is_project_held_by_unity(line.project_root));

  auto uploaded = orch::build_and_upload_line(*service, kRun, "Mika", task());
  ASSERT_TRUE(uploaded) << uploaded.error().code << " " << detail_of(uploaded.error());
  auto release = orch::read_release_record(*service, kRun);
  ASSERT_TRUE(release);
  ASSERT_EQ(release->uploads.size(), 1U);
  EXPECT_EQ(release->uploads[0].state, "succeeded");
  EXPECT_EQ(release->uploads[0].blueprint_id, "avtr_0f0e0d0c-0b0a-4090-8070-605040302010");

  auto tested = orch::build_and_test_line_locally(*service, kRun, task());
  ASSERT_TRUE(tested) << tested.error().code << " " << detail_of(tested.error());
  release = orch::read_release_record(*service, kRun);
  ASSERT_TRUE(release);
  ASSERT_EQ(release->local_tests.size(), 1U);
  EXPECT_EQ(release->local_tests[0].state, "succeeded");

  auto closed = orch::save_and_close_unity_with_restore_point(*service, kRun, true, task());
  ASSERT_TRUE(closed) << closed.error().code << " " << detail_of(closed.error());
  line = stored();
  ASSERT_TRUE(line.editor_close);
  EXPECT_EQ(line.editor_close->outcome, "saved");
  EXPECT_TRUE(line.editor_close->editor_closed);
  EXPECT_FALSE(service->adapter().is_project_held_by_unity(line.project_root));
  // The stand-in saves the scene in its own form, not in the bytes the
  // test wrote: the saved project no longer matches its fingerprint.
  EXPECT_EQ(line.phase, "inspect_required");
  ASSERT_TRUE(orch::run_reinspect_job(*service, kRun, task()));
  EXPECT_EQ(stored().phase, "ready");
}

}  // namespace production_jobs_with_editor_host_test
