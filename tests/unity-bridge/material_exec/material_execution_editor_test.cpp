// A direct material execution through the real bridge runner and the real
// editor package, with the mono program playing the Editor: the plan's
// fingerprint comes from an inspection through the bridge, the packages are
// materialized into the project and validated, and the record is replayed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "support/fake_packages_backend.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "unity-bridge/material_exec/material_execution.hpp"
#include "unity-bridge/material_intake/material_intake_plan.hpp"
#include "unity-bridge/material_intake/source_inspection.hpp"

namespace material_execution_editor_test {

namespace fs = std::filesystem;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

TEST(MaterialExecutionEditor, DirectImportThroughTheEditorHost) {
  kiv::test_support::TempDir tmp;
  const fs::path source = tmp.path() / "Source";
  fs::create_directories(source);
  kiv::test::write_unity_package(source / "a.unitypackage",
                                 kiv::test::asset_entries("g1", "Assets/Dress/a.mat", "material a"));
  kiv::test::write_unity_package(source / "b.unitypackage",
                                 kiv::test::asset_entries("g2", "Assets/Dress/b.mat", "material b"));
  const kiv::unity_bridge::MaterialProjectRef project{"proj-1", tmp.path() / "Project"};
  write_text(project.folder / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  write_text(project.folder / "Assets" / "Existing.prefab", "prefab");

  kiv::unity_bridge::MaterialExecutorConfig config;
  config.editor_executable = KIV_EDITOR_HOST;
  config.editor_version = "2022.3.22f1";
  config.bridge_time_limit = std::chrono::seconds(120);
  config.records_folder = tmp.path() / "records";
  config.staging_root = tmp.path() / "staging";
  config.identity_document = tmp.path() / "identities.json";
  config.package_backend = std::make_shared<kiv::test::FakePackagesBackend>();
  config.process_runner = std::make_shared<kiv::orchestrator::SystemProcessRunner>();
  config.clock = std::make_shared<kiv::orchestrator::SystemClock>();
  const auto services = kiv::unity_bridge::build_material_executor_services(config);

  auto fingerprint = kiv::unity_bridge::read_project_fingerprint_via_bridge(services, project, "corr-1");
  ASSERT_TRUE(fingerprint) << fingerprint.error().code;
  auto inspection = kiv::unity_bridge::inspect_material_source(source.string(), "corr-1");
  ASSERT_TRUE(inspection);
  auto plan = kiv::unity_bridge::build_material_intake_plan_for_project(
      kiv::orchestrator::MaterialEntryMode::DirectUnityPackage, "proj-1", *fingerprint, *inspection, project.folder,
      "corr-1");
  ASSERT_TRUE(plan);
  const kiv::unity_bridge::MaterialExecutionRequest request{*plan, kiv::orchestrator::RiskDecisionChoice::NotRequired,
                                                            "corr-1"};
  std::atomic<bool> cancel{false};
  const auto outcome = kiv::unity_bridge::execute_material_plan(services, request, source, project,
                                                                tmp.path() / "artefacts", cancel);
  ASSERT_EQ(outcome.status, kiv::unity_bridge::MaterialOutcomeStatus::Succeeded)
      << outcome.failure_detail.value_or("");
  EXPECT_EQ(read_text(project.folder / "Assets" / "Dress" / "a.mat"), "material a");
  EXPECT_EQ(read_text(project.folder / "Assets" / "Dress" / "b.mat"), "material b");
  auto record = kiv::orchestrator::read_build_record(config.records_folder, *outcome.build_record_id);
  ASSERT_TRUE(record) << record.error().message;
  ASSERT_EQ(record->bridge_jobs.size(), 3u);
  EXPECT_EQ(record->bridge_jobs[0].command_id, plan->plan_id + "-import-0");
  EXPECT_EQ(record->bridge_jobs[2].operation, "ValidateAssetPaths");
  ASSERT_TRUE(record->validation);
  EXPECT_EQ(record->validation->expected_assets_loaded,
            (std::vector<std::string>{"Assets/Dress/a.mat", "Assets/Dress/b.mat"}));
  EXPECT_TRUE(record->final_project_fingerprint);

  const auto replay = kiv::unity_bridge::execute_material_plan(services, request, source, project,
                                                               tmp.path() / "artefacts", cancel);
  EXPECT_TRUE(replay.replayed);
  EXPECT_EQ(replay.build_record_id, outcome.build_record_id);
}

}  // namespace material_execution_editor_test
