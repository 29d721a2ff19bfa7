// One line carried through the production jobs with the work-project adapter
// of the serving host (its receipt checks, the production analyses, the
// system's lock probe) and the Editor stand-in running the editor package as
// Unity: preparation, the confirmed assembly with a saved fit and a
// reinspection, a fit saved from the bridge's baseline, an outfit removal,
// the turntable bake and its frames, all in batch mode, then the SDK hand-off to an open Editor (open, upload, local
// test) and the save-and-close. Only the Editor verifier is replaced: the
// stand-in is a script, not a Windows program with version information.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor_host_project.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/analyses/production_analyses.hpp"
#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "orchestrator/yox_production/jobs/assembly_job.hpp"
#include "orchestrator/yox_production/jobs/prepare_jobs.hpp"
#include "orchestrator/yox_production/jobs/save_and_close_job.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/outfit_removal/outfit_removal.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "orchestrator/yox_production/release/local_test/local_test_job.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/release/sdk_handoff_opening.hpp"
#include "orchestrator/yox_production/release/turntable_bake.hpp"
#include "orchestrator/yox_production/release/turntable_frames.hpp"
#include "orchestrator/yox_production/release/upload_job.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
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
      : f(production_jobs_fixture::serving_host_services(lock_sdk_packages)) {
    using editor_host_project::asset_file;
    f.verifier->versions[KIV_EDITOR_HOST] = "2022.3.22f1";
    f.add_package("s1", kiv::test::asset_entries(guid(1), editor_host_project::kAvatarPrefab,
                                                 asset_file("prefab", Value::array({editor_host_project::avatar()}))));
    f.add_package("s2", kiv::test::asset_entries(guid(2), editor_host_project::kCoatPrefab,
                                                 asset_file("prefab", Value::array({editor_host_project::coat()}))));
    f.add_package("s3", kiv::test::asset_entries(guid(3), editor_host_project::kHatPrefab,
                                                 asset_file("prefab", Value::array({editor_host_project::hat()}))));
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

// Moves the coat's Hips in the saved work scene, as the user does in Unity.
void move_coat_hips(const fs::path& project, double y) {
  const fs::path scene = project / editor_host_project::kScenePath;
  Value document = Value::parse(kiv::test_support::read_text(scene));
  for (Value& root : document["roots"]) {
    for (Value& outfit : root["children"]) {
      if (outfit.value("prefab", "") != editor_host_project::kCoatPrefab) continue;
      Value& hips = outfit["children"][0]["children"][0];
      hips["components"][0]["fields"]["localPosition"] = editor_host_project::vec(0, y, 0);
    }
  }
  kiv::test_support::write_text(scene, document.dump());
}

// The coat merged with its switch, the hat on the Head without one.
orch::AssemblySelection coat_and_hat() {
  return {editor_host_project::kAvatarPrefab,
          {{"s2", editor_host_project::kCoatPrefab, orch::BindingMode::MergeArmature, "", "Coat", true, true, ""},
           {"s3", editor_host_project::kHatPrefab, orch::BindingMode::AttachToBone, "Head", "", true, true, ""}}};
}

TEST_F(ProductionJobsWithEditorHost, AssembleRemoveBakeOpenUploadTestAndClose) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  orch::ProductionRun line = production_jobs_fixture::new_line(*service, kRun, KIV_EDITOR_HOST);
  line.choices.push_back({"s3", orch::SourceRole::Outfit});
  ASSERT_TRUE(orch::save_production_run(*service, line));

  auto prepared = orch::run_prepare_job(*service, kRun, task());
  ASSERT_TRUE(prepared) << prepared.error().code << " " << detail_of(prepared.error());
  line = stored();
  EXPECT_EQ(line.phase, "ready");
  ASSERT_EQ(line.prefabs.size(), 3U);
  EXPECT_TRUE(line.prefabs[0].is_avatar);
  EXPECT_EQ(line.prefabs[0].prefab_guid, guid(1));
  EXPECT_TRUE(line.unity_fingerprint.starts_with("v1:")) << line.unity_fingerprint;
  EXPECT_TRUE(fs::is_regular_file(project() / editor_host_project::kScenePath));

  // A fit saved for the coat on this Avatar: its root raised, and a path
  // the coat does not have.
  const orch::AssemblySelection selection = coat_and_hat();
  auto identities = orch::resolve_fit_identities(line, selection, "s2");
  ASSERT_TRUE(identities);
  const orch::FitObject raised{"", {0, 0.25, 0}, {0, 0, 0, 1}, {1, 1, 1}};
  const orch::FitObject gone{"Armature/Gone", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
  const orch::StoredFit fit{"0.1", "fit-1", "Raised", line.created_at, line.created_at,
                            identities->first, identities->second, {raised, gone}};
  ASSERT_TRUE(orch::write_saved_fit(service->data_folder(), fit));
  const auto fits = orch::collect_saved_fits_to_apply(service->data_folder(), line, {}, selection);
  ASSERT_EQ(fits.size(), 1U);

  const std::string digest = orch::compute_plan_digest(line, selection, fits);
  auto assembled = orch::confirm_assembly_plan(*service, kRun, selection, digest, false, task());
  ASSERT_TRUE(assembled) << assembled.error().code << " " << detail_of(assembled.error());
  line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(line.applied_fits.size(), 1U);
  EXPECT_EQ(line.result["facts"]["fitSkipped"], Value::parse(R"([{"sourceId":"s2","paths":["Armature/Gone"]}])"));
  auto baseline = orch::read_fit_baseline_file(project() / orch::kFitBaselineRelativePath);
  ASSERT_TRUE(baseline && baseline->garments.size() == 2U);
  EXPECT_EQ(baseline->garments[0].objects[0], raised) << "the fitted coat is the baseline";

  auto reinspected = orch::run_reinspect_job(*service, kRun, task());
  ASSERT_TRUE(reinspected) << reinspected.error().code << " " << detail_of(reinspected.error());
  line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  auto observed = orch::read_observed_selection(line);
  ASSERT_TRUE(observed && *observed);
  EXPECT_EQ(**observed, selection);
  EXPECT_TRUE(line.fit_changes.empty());

  // The user raises the coat's Hips; the fit saved from the bridge's
  // baseline takes it in.
  move_coat_hips(project(), 0.5);
  ASSERT_TRUE(orch::run_reinspect_job(*service, kRun, task()));
  line = stored();
  ASSERT_EQ(line.fit_changes.size(), 1U);
  ASSERT_EQ(line.fit_changes[0].moved.size(), 1U);
  EXPECT_EQ(line.fit_changes[0].moved[0].path, "Armature/Hips");
  auto saved = orch::save_garment_fit(*service, kRun, "s2", "Raised",
                                      orch::fit_changes_digest(kRun, "s2", line.fit_changes[0]));
  ASSERT_TRUE(saved) << saved.error().code << " " << detail_of(saved.error());
  EXPECT_EQ(saved->fit_id, "fit-1");
  EXPECT_EQ(saved->objects[2].path, "Armature/Hips");
  EXPECT_EQ(saved->objects[2].local_position.y, 0.5);

  // The hat comes off again.
  auto review = orch::review_outfit_removal(*service, kRun, "s3");
  ASSERT_TRUE(review) << review.error().code << " " << detail_of(review.error());
  auto removed = orch::apply_outfit_removal(*service, kRun, "s3", (*review)["planDigest"].get<std::string>(), true, task());
  ASSERT_TRUE(removed) << removed.error().code << " " << detail_of(removed.error());
  line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  ASSERT_TRUE(line.selection);
  EXPECT_EQ(line.selection->outfits.size(), 1U);
  EXPECT_EQ(line.result["facts"]["observedSelection"]["outfits"].size(), 1U);

  // The turntable of what remains.
  auto baked = orch::bake_turntable(*service, kRun, task());
  ASSERT_TRUE(baked) << baked.error().code << " " << detail_of(baked.error());
  for (std::uint32_t index : {0U, 59U}) {
    auto frame = orch::read_turntable_frame_png(*service, kRun, index);
    ASSERT_TRUE(frame) << frame.error().code << " " << detail_of(frame.error());
    EXPECT_TRUE(frame->starts_with("\x89PNG\r\n\x1a\n"));
  }
  line = stored();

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
  // The close saved the blueprint id the upload gave the Avatar: the
  // project no longer matches its fingerprint until it is inspected, which
  // finds the assembled line again.
  EXPECT_EQ(line.phase, "inspect_required");
  ASSERT_TRUE(orch::run_reinspect_job(*service, kRun, task()));
  EXPECT_EQ(stored().phase, "succeeded");
}

}  // namespace production_jobs_with_editor_host_test
