// The production jobs that act on the editor package's measurements, with
// the work-project adapter of the serving host (its receipt checks, the
// production analyses, the system's lock probe) and the Editor stand-in
// running the package as Unity, after the line was prepared and assembled:
// the lighting review and its apply, a texture plan to its target rank, an
// SDK fix the last check offers, Avatar Optimizer on and off, and the
// creator's face-tracking patch in an interactive Editor, cancelled (the
// project restored) and finished. Only the Editor verifier is replaced: the
// stand-in is a script, not a Windows program with version information.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor_host_measured_assets.hpp"
#include "editor_host_project.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/analyses/production_analyses.hpp"
#include "orchestrator/yox_production/face_tracking/creator_patch.hpp"
#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "orchestrator/yox_production/jobs/assembly_job.hpp"
#include "orchestrator/yox_production/jobs/optimizer_job.hpp"
#include "orchestrator/yox_production/jobs/prepare_jobs.hpp"
#include "orchestrator/yox_production/jobs/sdk_fix_job.hpp"
#include "orchestrator/yox_production/lighting/lighting_job.hpp"
#include "orchestrator/yox_production/lighting/lighting_plan.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "orchestrator/yox_production/texture_memory/texture_apply.hpp"
#include "orchestrator/yox_production/texture_memory/texture_plan.hpp"
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"
#include "production_jobs_fixture.hpp"

namespace production_measurements_with_editor_host_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace rt = kiv::orchestrator::testing;
namespace assets = editor_host_measured_assets;
using kiv::json::Value;
using work_project_fixture::detail_of;
using work_project_fixture::guid;

constexpr const char* kRun = "n3-measured";

// The code of an error and its detail, when it has one.
std::string why(const orch::AppErrorV1& error) {
  const bool detailed = error.params && error.params->count("detail") > 0;
  return error.code + (detailed ? " " + detail_of(error) : "");
}

constexpr const char* kCoatMaterial = "Assets/Coat/Coat.mat";

// The package environment resolves at once and locks the avatars SDK,
// Modular Avatar, NDMF and the optimizer at the versions KIV pins, with the
// optimizer's package folder, as the real one leaves the project.
void lock_packages(const fs::path& project) {
  kiv::test_support::write_text(project / "Packages/vpm-manifest.json", assets::manifest(true));
  kiv::test_support::write_text(project / "Packages/com.belvor9.avatar-optimizer/package.json",
                                R"({"name":"com.belvor9.avatar-optimizer","version":"1.9.21"})");
}

// The coat wears a lilToon material of its own, brighter at the bottom than
// the Avatar's body.
assets::Asset coat_material() {
  return {kCoatMaterial,
          std::string("%YAML 1.1\n--- !u!21 &2100000\nMaterial:\n  m_Name: Coat\n  m_Shader: {fileID: 4800000, guid: ") +
              assets::kLilShaderGuid +
              ", type: 3}\n  m_SavedProperties:\n    m_Floats:\n    - _LightMaxLimit: 1\n    - _LightMinLimit: 0.1\n"
              "    - _lilToonVersion: 44\n",
          assets::meta_of(std::string(31, '8') + "1")};
}

class ProductionMeasurementsWithEditorHost : public rt::RuntimeTest {
 protected:
  ProductionMeasurementsWithEditorHost()
      : f(production_jobs_fixture::serving_host_services(lock_packages)) {
    using editor_host_project::asset_file;
    f.verifier->versions[KIV_EDITOR_HOST] = "2022.3.22f1";
    // The Avatar's source ships the lilToon shader its materials use, so
    // no package has to be installed for them.
    std::vector<assets::Asset> avatar = assets::avatar_assets();
    avatar.push_back(assets::lil_shader());
    avatar.push_back({editor_host_project::kAvatarPrefab, asset_file("prefab", Value::array({assets::measured_avatar()})),
                      assets::meta_of(guid(1))});
    f.add_package("s1", assets::package_entries(avatar));
    Value coat = assets::measured_coat();
    coat["children"][1]["components"][1]["fields"]["sharedMaterials"] = Value::array({{{"asset", kCoatMaterial}}});
    f.add_package("s2", assets::package_entries({{editor_host_project::kCoatPrefab, asset_file("prefab", Value::array({coat})),
                                                  assets::meta_of(guid(2))},
                                                 coat_material()}));
    f.add_package("s3", kiv::test::asset_entries(guid(3), editor_host_project::kHatPrefab,
                                                 asset_file("prefab", Value::array({editor_host_project::hat()}))));
    service = production_jobs_fixture::production_service_over(f, orch::make_production_analyses());
  }

  ~ProductionMeasurementsWithEditorHost() override {
    kiv::test_support::write_text(project() / "Temp/kiv-editor-host.quit", "");
  }

  fs::path project() const { return service->projects_folder() / kRun; }
  orch::ProductionRun stored() const { return *orch::read_production_run(*service, kRun); }
  const Value& facts(const orch::ProductionRun& line) const { return line.result["facts"]; }

  // The line prepared and assembled: the Avatar wearing the coat with its
  // switch and the hat on its Head.
  void assemble() {
    orch::ProductionRun line = production_jobs_fixture::new_line(*service, kRun, KIV_EDITOR_HOST);
    line.choices.push_back({"s3", orch::SourceRole::Outfit});
    ASSERT_TRUE(orch::save_production_run(*service, line));
    auto prepared = orch::run_prepare_job(*service, kRun, task());
    ASSERT_TRUE(prepared) << why(prepared.error());
    line = stored();
    const orch::AssemblySelection selection{
        editor_host_project::kAvatarPrefab,
        {{"s2", editor_host_project::kCoatPrefab, orch::BindingMode::MergeArmature, "", "Coat", true, true, ""},
         {"s3", editor_host_project::kHatPrefab, orch::BindingMode::AttachToBone, "Head", "", true, true, ""}}};
    const auto fits = orch::collect_saved_fits_to_apply(service->data_folder(), line, {}, selection);
    auto assembled = orch::confirm_assembly_plan(*service, kRun, selection,
                                                 orch::compute_plan_digest(line, selection, fits), false, task());
    ASSERT_TRUE(assembled) << why(assembled.error());
    ASSERT_EQ(stored().phase, "succeeded");
  }

  work_project_fixture::WorkProjectFixture f;
  std::shared_ptr<orch::ProductionService> service;
};

TEST_F(ProductionMeasurementsWithEditorHost, LightingTexturePlanAndSdkFix) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  ASSERT_NO_FATAL_FAILURE(assemble());

  // The coat's lilToon material follows the Avatar's body.
  auto lighting = orch::build_lighting_limits_review(*service, kRun);
  ASSERT_TRUE(lighting) << why(lighting.error());
  EXPECT_EQ((*lighting)["reference"], Value::parse(R"({"min":"0.05","max":"1"})"));
  ASSERT_EQ((*lighting)["entries"].size(), 1U) << lighting->dump();
  EXPECT_EQ((*lighting)["entries"][0]["material"], kCoatMaterial);
  EXPECT_EQ((*lighting)["entries"][0]["sourceId"], "s2");
  auto lit = orch::apply_reviewed_lighting_plan(*service, kRun, (*lighting)["planDigest"].get<std::string>(),
                                                {kCoatMaterial}, task());
  ASSERT_TRUE(lit) << why(lit.error());
  EXPECT_NE(kiv::test_support::read_text(project() / kCoatMaterial).find("- _LightMinLimit: 0.05\n"), std::string::npos);

  // The 4096 x 4096 body texture is planned into BC7 to reach Excellent on PC.
  auto texture = orch::build_texture_memory_review(*service, kRun, orch::TexturePlatform::Pc, orch::TextureRank::Excellent);
  ASSERT_TRUE(texture) << why(texture.error());
  const Value& plan = (*texture)["plan"];
  EXPECT_EQ(plan["current"]["rank"], "medium");
  EXPECT_EQ(plan["reachesTarget"], true);
  ASSERT_EQ(plan["entries"].size(), 1U);
  EXPECT_EQ(plan["entries"][0]["proposed"]["format"], "BC7");
  auto applied = orch::apply_reviewed_texture_plan(*service, kRun, orch::TexturePlatform::Pc, orch::TextureRank::Excellent,
                                                   (*texture)["planDigest"].get<std::string>(), {assets::kBodyTexture}, task());
  ASSERT_TRUE(applied) << why(applied.error());
  orch::ProductionRun line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(facts(line)["textureMemory"][0]["rank"], "excellent");

  // The SDK's last check offers its fix; the job applies it.
  const std::vector<std::string> fix = {assets::kIllegalComponentsFix};
  EXPECT_EQ(orch::fixable_sdk_items(line), fix);
  auto fixed = orch::run_sdk_fix_job(*service, kRun, fix, task());
  ASSERT_TRUE(fixed) << why(fixed.error());
  line = stored();
  EXPECT_EQ(line.sdk_fixes_applied, fix);
  EXPECT_TRUE(orch::fixable_sdk_items(line).empty());
  EXPECT_EQ(line.phase, "succeeded");
}

TEST_F(ProductionMeasurementsWithEditorHost, OptimizerOnAndOff) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  ASSERT_NO_FATAL_FAILURE(assemble());
  auto on = orch::configure_avatar_optimizer(*service, kRun, true, task());
  ASSERT_TRUE(on) << why(on.error());
  orch::ProductionRun line = stored();
  ASSERT_TRUE(line.optimizer);
  EXPECT_TRUE(line.optimizer->enabled);
  EXPECT_EQ(line.optimizer->package_version, "1.9.21");
  ASSERT_TRUE(line.optimizer->report);
  EXPECT_EQ((*line.optimizer->report)["state"], "measured");
  EXPECT_EQ(facts(line)["optimizerWarnings"], Value::array({"osc_gimmick_possible"}));
  EXPECT_TRUE(fs::is_regular_file(orch::optimizer_record_path(*service, line)));

  auto off = orch::configure_avatar_optimizer(*service, kRun, false, task());
  ASSERT_TRUE(off) << why(off.error());
  line = stored();
  EXPECT_FALSE(line.optimizer->enabled);
  EXPECT_EQ((*line.optimizer->report)["enabled"], false);
  EXPECT_FALSE(facts(line).contains("optimizerWarnings"));
  EXPECT_EQ(line.phase, "succeeded");
}

TEST_F(ProductionMeasurementsWithEditorHost, CreatorPatchCancelledThenFinished) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  ASSERT_NO_FATAL_FAILURE(assemble());
  const auto review = [&]() {
    const orch::ProductionRun line = stored();
    const Value& menus = facts(line)["faceTracking"]["patchMenus"];
    EXPECT_EQ(menus.size(), 1U);
    auto plan = orch::review_face_tracking_patch(*service, kRun, menus[0]["id"].get<std::string>());
    EXPECT_TRUE(plan) << why(plan.error());
    return plan ? *plan : Value();
  };
  const auto apply = [&](const Value& plan, const char* answer) {
    // The player's answer waits for the Editor's first repaint, after the
    // creator's menu ran.
    kiv::test_support::write_text(project() / "Temp/kiv-editor-host.click", answer);
    return orch::apply_face_tracking_patch(*service, kRun, plan["menu"]["id"].get<std::string>(),
                                           plan["planDigest"].get<std::string>(), true, task());
  };
  const fs::path applied_file = project() / assets::kCreatorAppliedFile;

  Value plan = review();
  ASSERT_EQ(plan["menu"]["menuPath"], assets::kCreatorMenu);
  auto cancelled = apply(plan, "Cancel");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(detail_of(cancelled.error()), "The player cancelled the creator's face-tracking patch.");
  orch::ProductionRun line = stored();
  EXPECT_EQ(line.recovery, "restored");
  EXPECT_FALSE(fs::exists(applied_file)) << "the restore took back what the creator's menu wrote";
  EXPECT_FALSE(orch::requires_face_tracking_manual_replay(line));
  ASSERT_TRUE(orch::run_reinspect_job(*service, kRun, task()));
  ASSERT_EQ(stored().phase, "succeeded");

  auto finished = apply(review(), "Finish");
  ASSERT_TRUE(finished) << why(finished.error());
  line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_TRUE(fs::exists(applied_file));
  EXPECT_TRUE(orch::requires_face_tracking_manual_replay(line));
  EXPECT_TRUE(line.ft_pre_patch_snapshot.has_value());
}

}  // namespace production_measurements_with_editor_host_test
