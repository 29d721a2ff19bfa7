// The editor package against the back end's readers: the Editor stand-in
// (the mono host running the embedded package) answers production bridge
// commands, whose receipts pass every check of the serving host, and, opened
// for the user, answers the open, upload, local-test and close exchanges and
// writes the fit change report the line's fit view reads. The hand-off
// launcher sees its handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/editor_close_result.hpp"
#include "orchestrator/yox_production/fit_records.hpp"
#include "orchestrator/yox_production/fits.hpp"
#include "orchestrator/yox_production/line_previews.hpp"
#include "orchestrator/yox_production/selection_rules.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/plan_routes/editor_handoff_launcher.hpp"
#include "provider-host/yox_production_adapter/bridge_command.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "unity-bridge/bridge/bridge_progress.hpp"
#include "editor_host_project.hpp"
#include "work_project_fixture.hpp"

namespace editor_host_contract_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::BridgeOperation;
using work_project_fixture::detail_of;

// The line "R" of a work project the Editor stand-in plays Unity for, with
// the serving host's receipt checks and the system's lock probe.
struct EditorHost {
  EditorHost()
      : f([](ph::ProductionAdapterServices& s) {
          s.checks = ph::production_receipt_checks();
          s.lock_probe = std::make_shared<kiv::platform::PosixEditorLockProbe>();
        }) {
    f.verifier->versions[KIV_EDITOR_HOST] = "2022.3.22f1";
    f.line.editor = {KIV_EDITOR_HOST, "2022.3.22f1"};
    f.line.sources = editor_host_project::prepared_sources();
    editor_host_project::write_prefabs(f.project);
    kiv::test_support::write_text(f.project / ".kiv/yox-run.txt", "R\n");
  }

  ~EditorHost() {
    // An Editor left open by a failed test goes with its project.
    kiv::test_support::write_text(f.project / "Temp/kiv-editor-host.quit", "");
  }

  kiv::Result<ph::ProductionBridgeReceipt, AppErrorV1> run(BridgeOperation operation) {
    work_project_fixture::RecordingStep step;
    return ph::run_production_bridge_command(*f.adapter, f.line, operation, std::nullopt, {}, step);
  }

  // Takes the receipt into the line as the inspection step does.
  void record(const ph::ProductionBridgeReceipt& receipt) {
    f.line.prefabs = receipt.prefabs;
    f.line.unity_fingerprint = receipt.project_fingerprint;
    f.line.result = receipt.evidence;
  }

  ph::ExchangeTask task() {
    ph::ExchangeTask hooks;
    hooks.fail_if_cancelled = []() -> kiv::Result<void, AppErrorV1> { return {}; };
    hooks.report_progress = [](Value) {};
    return hooks;
  }

  work_project_fixture::WorkProjectFixture f;
};

TEST(EditorHostContract, CandidatesFingerprintAndPreviewsPassTheReceiptChecks) {
  EditorHost h;
  auto prepared = h.run(BridgeOperation::YoxPrepare);
  ASSERT_TRUE(prepared) << prepared.error().code << ": " << detail_of(prepared.error());
  EXPECT_TRUE(fs::is_regular_file(h.f.project / editor_host_project::kScenePath));
  ASSERT_EQ(prepared->prefabs.size(), 2U);
  const orch::PrefabCandidate& avatar = prepared->prefabs[0];
  EXPECT_EQ(avatar.source_id, "s1");
  EXPECT_EQ(avatar.name, "Mika");
  EXPECT_TRUE(avatar.is_avatar);
  EXPECT_TRUE(avatar.has_skinned_mesh);
  EXPECT_FALSE(avatar.has_missing_scripts);
  EXPECT_EQ(avatar.humanoid_bones, (std::vector<std::string>{"Hips", "Spine", "Head"}));
  EXPECT_EQ(avatar.prefab_guid, editor_host_project::kAvatarGuid);
  EXPECT_EQ(avatar.object_paths, (std::vector<std::string>{"", "Armature", "Armature/Hips", "Armature/Hips/Spine",
                                                           "Armature/Hips/Spine/Head", "Body"}));
  const orch::PrefabCandidate& coat = prepared->prefabs[1];
  EXPECT_FALSE(coat.is_avatar);
  EXPECT_TRUE(coat.has_merge_armature);
  EXPECT_TRUE(coat.humanoid_bones.empty());
  // The candidate stills survive the preview check.
  ASSERT_TRUE(avatar.preview && coat.preview);
  EXPECT_TRUE(orch::check_bridge_preview_file(h.f.project, *avatar.preview));
  EXPECT_TRUE(prepared->project_fingerprint.starts_with("v1:")) << prepared->project_fingerprint;
  EXPECT_EQ(prepared->editor_version, "2022.3.22f1");
  EXPECT_TRUE(prepared->evidence["facts"]["observedSelection"].is_null());
  // The Editor's log tells the run's progress observer the bridge's stages.
  std::vector<std::string> stages;
  for (const auto& entry : fs::directory_iterator(h.f.project / ".kiv/logs")) {
    std::istringstream log(kiv::test_support::read_text(entry.path()));
    std::uint32_t count = 0;
    orch::UnityStage stage = orch::UnityStage::Starting;
    for (std::string line; std::getline(log, line);) {
      const orch::UnityStage before = stage;
      kiv::unity_bridge::classify_unity_log_line(count, stage, line);
      if (stage != before) stages.emplace_back(orch::to_string(stage));
    }
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"bridge", "previews", "finishing"}));
  h.record(*prepared);
  EXPECT_EQ(orch::read_line_facts_previews(h.f.line), (std::vector<std::string>{*avatar.preview, *coat.preview}));

  // Another Editor process opens the saved work scene with the same
  // fingerprint: a change planned against it passes the editor's check.
  auto inspected = h.run(BridgeOperation::YoxInspect);
  ASSERT_TRUE(inspected) << detail_of(inspected.error());
  EXPECT_EQ(inspected->project_fingerprint, prepared->project_fingerprint);
  auto fixed = h.run(BridgeOperation::YoxSdkFix);
  ASSERT_FALSE(fixed);
  EXPECT_EQ(detail_of(fixed.error()), "The SDK fix request names no fix.");
  h.f.line.unity_fingerprint = "v1:other";
  auto refused = h.run(BridgeOperation::YoxSdkFix);
  ASSERT_FALSE(refused);
  EXPECT_EQ(detail_of(refused.error()), "The work project changed since it was inspected. Inspect it again.");
}

TEST(EditorHostContract, ObservedSelectionFitChangesAndAvatarStills) {
  EditorHost h;
  // The coat's Hips moved up by 0.5 since the baseline was taken.
  editor_host_project::write_assembled_scene(h.f.project, "R", editor_host_project::vec(0, 0.5, 0));
  orch::FitBaseline baseline{"0.1", "R", {{"s2", "outfit-ad328846aa18b32a", {}}}};
  for (const char* path : {"", "Armature", "Armature/Hips", "Armature/Gone"}) {
    baseline.garments[0].objects.push_back({path, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
  }
  ASSERT_TRUE(orch::write_fit_baseline(h.f.project / orch::kFitBaselineRelativePath, baseline));

  auto inspected = h.run(BridgeOperation::YoxInspect);
  ASSERT_TRUE(inspected) << inspected.error().code << ": " << detail_of(inspected.error());
  h.record(*inspected);
  const Value& facts = h.f.line.result["facts"];
  EXPECT_EQ(facts["avatarGlobalObjectId"], editor_host_project::kAvatarId);
  auto observed = orch::read_observed_selection(h.f.line);
  ASSERT_TRUE(observed && *observed) << (observed ? "null" : observed.error());
  EXPECT_EQ(**observed, editor_host_project::assembled_selection());
  EXPECT_EQ(facts["instances"][0]["globalObjectId"], editor_host_project::kCoatId);
  EXPECT_EQ(facts["avatars"][0]["activeTarget"], true);

  ASSERT_TRUE(facts["fitChanges"].is_array());
  ASSERT_EQ(facts["fitChanges"].size(), 1U);
  auto changes = kiv::json::from_value<orch::GarmentFitChanges>(facts["fitChanges"][0]);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(changes->source_id, "s2");
  ASSERT_EQ(changes->moved.size(), 1U);
  EXPECT_EQ(changes->moved[0].path, "Armature/Hips");
  EXPECT_EQ(changes->moved[0].local_position.y, 0.5);
  EXPECT_EQ(changes->missing, (std::vector<std::string>{"Armature/Gone"}));

  std::vector<std::string> views;
  for (const Value& preview : facts["previews"]) {
    views.push_back(preview["view"].get<std::string>());
    EXPECT_TRUE(orch::check_bridge_preview_file(h.f.project, preview["path"].get<std::string>()));
  }
  EXPECT_EQ(views, (std::vector<std::string>{"front", "side", "back"}));
}

TEST(EditorHostContract, TheOpenEditorAnswersOpenUploadLocalTestAndClose) {
  EditorHost h;
  editor_host_project::write_assembled_scene(h.f.project, "R");
  h.f.line.result = Value{{"facts", {{"avatarGlobalObjectId", editor_host_project::kAvatarId}}}};

  auto opened = ph::open_work_project_for_sdk(*h.f.adapter, h.f.line, h.task());
  ASSERT_TRUE(opened) << opened.error().code << ": " << detail_of(opened.error());
  EXPECT_EQ((*opened)["avatarSelected"], true);
  EXPECT_TRUE(ph::work_project_held(*h.f.adapter, h.f.line));

  std::vector<std::string> stages;
  auto upload = ph::run_upload_exchange(*h.f.adapter, h.f.line, {"upload-1", "Mika", std::nullopt}, h.task(),
                                        [&](const orch::SdkTaskProgress& p) { stages.push_back(p.stage); });
  ASSERT_TRUE(upload) << upload.error().code << ": " << detail_of(upload.error());
  // A first upload needs a picture: the stand-in's panel refuses without one.
  EXPECT_EQ(upload->outcome, "failed");
  EXPECT_EQ(upload->reason, "thumbnail_missing");
  kiv::test_support::write_text(h.f.project / ".kiv/previews/R-open/front.png", "png");
  upload = ph::run_upload_exchange(*h.f.adapter, h.f.line, {"upload-2", "Mika", ".kiv/previews/R-open/front.png"},
                                   h.task(), [&](const orch::SdkTaskProgress& p) { stages.push_back(p.stage); });
  ASSERT_TRUE(upload) << upload.error().code << ": " << detail_of(upload.error());
  EXPECT_EQ(upload->outcome, "succeeded") << upload->detail;
  EXPECT_EQ(upload->blueprint_id, "avtr_0f0e0d0c-0b0a-4090-8070-605040302010");
  EXPECT_EQ(upload->first_upload, true);
  EXPECT_EQ(upload->sdk_sign_in, "panel");
  EXPECT_EQ(upload->can_publish_avatars, true);
  EXPECT_FALSE(stages.empty());

  auto tested = ph::run_local_test_exchange(*h.f.adapter, h.f.line, "test-1", h.task(), {});
  ASSERT_TRUE(tested) << tested.error().code << ": " << detail_of(tested.error());
  EXPECT_EQ(tested->outcome, "succeeded") << tested->detail;
  EXPECT_FALSE(fs::exists(h.f.project / ".kiv/bridge/yox-test.started"));

  // With a baseline, the close's save writes the fit change report, newer
  // than the line's last observation.
  h.f.line.observed_at = "2020-01-01T00:00:00.0000000Z";
  orch::FitBaseline baseline{"0.1", "R", {{"s2", "outfit-ad328846aa18b32a", {{"Armature/Gone", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}}}}};
  ASSERT_TRUE(orch::write_fit_baseline(h.f.project / orch::kFitBaselineRelativePath, baseline));
  auto closed = ph::run_editor_close_exchange(*h.f.adapter, h.f.line, h.task());
  ASSERT_TRUE(closed) << closed.error().code << ": " << detail_of(closed.error());
  EXPECT_EQ(closed->outcome, "saved") << closed->detail;
  EXPECT_TRUE(closed->scenes_saved && closed->assets_saved && closed->editor_closed);
  EXPECT_EQ(closed->reason, "");
  EXPECT_FALSE(ph::work_project_held(*h.f.adapter, h.f.line));
  const auto current = orch::current_fit_changes(h.f.line);
  ASSERT_EQ(current.size(), 1U);
  EXPECT_EQ(current[0].missing, (std::vector<std::string>{"Armature/Gone"}));
}

TEST(EditorHostContract, TheHandoffLauncherSeesTheHandshake) {
  EditorHost h;
  kiv::test_support::write_text(h.f.project / "Packages/com.tu-m.kiv/Editor/Bridge/BridgeEntryPoint.cs", "stale");
  auto launcher = ph::make_editor_handoff_launcher(std::chrono::seconds(60));
  ph::HandoffLaunch launch;
  launch.editor_exe = KIV_EDITOR_HOST;
  launch.project_path = h.f.project / "gone";
  auto missing = launcher->launch_and_await_handshake(launch);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("The project folder is missing: ")) << missing.error();
  launch.project_path = h.f.project;
  auto answered = launcher->launch_and_await_handshake(launch);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_FALSE(*answered) << "the handshake came";
  // The core files were brought up to date; the production files are not
  // the launcher's to write.
  EXPECT_FALSE(ph::check_bridge_package_file_differs(h.f.project, kiv::unity_bridge::core_bridge_package_files()[0]));
  EXPECT_NE(kiv::test_support::read_text(h.f.project / "Packages/com.tu-m.kiv/Editor/Bridge/BridgeEntryPoint.cs"),
            "stale");
  EXPECT_FALSE(fs::exists(h.f.project / "Packages/com.tu-m.kiv/Editor/Yox"));

  // The Editor stays open and holds the project: a second launch refuses at once.
  auto again = launcher->launch_and_await_handshake(launch);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Unity already has this project open. Close that Editor, then open the hand-off again.");
}

}  // namespace editor_host_contract_test
