/*
 * Runs the real staging generator through warehouse tasks, with a bridge runner that only writes
 * plain files. An item is imported, a generation task is accepted for it and run to its end, and
 * the tests then compare the task's outcome, the commands the runner recorded, the item's stored
 * copies and the temporary folder. The fixture and the generator share one runner object, so a
 * test steers a run by setting the runner's flags before it accepts the task. The last test calls
 * the generator directly, without a task.
 */
#include "provider-host/production_routes/staging_vpm_generator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "acquisition/warehouse_task_fixture.hpp"
#include "common/hash.hpp"
#include "support/unitypackage_builder.hpp"

namespace staging_vpm_generator_test {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace ub = kiv::unity_bridge;
namespace zs = kiv::zov_store;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using warehouse_task_fixture::WarehouseTaskTest;

// The bridge's staging operations on plain files: fingerprints for the
// inspection and each materialize, a package folder for the creation. It
// can hold the inspection until the run is asked to stop (the generation's
// cancellation flag), or reject the package creation.
class StagingRunner final : public ub::BridgeRunner {
 public:
  using BridgeRunner::run;
  kiv::Result<ub::UnityResult, ub::BridgeRunError> run(const fs::path& project, const ub::BridgeCommand& request,
                                                       const orch::StopCheck& stop) override {
    {
      // The lock covers just the recording, so a held inspection does not keep the mutex. Each
      // command is recorded before it is carried out, which means rejected and held ones are
      // listed too.
      std::lock_guard lock(mutex);
      command_ids.push_back(request.command_id);
      projects.push_back(project);
    }
    ub::UnityResult result = ub::echo_result(request);
    switch (request.operation) {
      case orch::BridgeOperation::InspectProject:
        if (hold_inspection) {
          inspecting = true;
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          // Ends on a stop request or after 20 seconds, so a lost cancellation cannot hang the
          // test. An empty stop check ends the loop at once. Stopping is not reported as an error
          // here: the inspection still answers normally, and the generator itself has to notice
          // the cancellation.
          while (stop && !stop() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        [[fallthrough]];
      case orch::BridgeOperation::MaterializeExtractedPackage:
        // Hashing the command id gives each command its own repeatable fingerprint, with no
        // project contents read.
        result.data["projectFingerprint"] = kiv::common::sha256_digest_text(request.command_id);
        break;
      case orch::BridgeOperation::CreateLocalVpmPackage: {
        // A rejection is an ordinary result with a Rejected status, not a BridgeRunError, and it
        // leaves before any package file is written.
        if (reject_creation) {
          result.status = orch::UnityResultStatus::Rejected;
          break;
        }
        const fs::path package = project / "Packages" / *request.payload.package_id;
        ts::write_text(package / "Runtime" / "Avatar.prefab", "prefab");
        ts::write_text(package / "package.json", R"({"name":")" + *request.payload.package_id + R"(","version":")" +
                                                     *request.payload.package_version + "\"}");
        break;
      }
      default:
        break;
    }
    return result;
  }

  std::mutex mutex;
  std::vector<std::string> command_ids;
  std::vector<fs::path> projects;
  bool hold_inspection = false;
  bool reject_creation = false;
  std::atomic<bool> inspecting{false};
};

// Wires the generator to the fixture's database folder, clock and runner. The runner has a member
// initializer, so it already exists when the constructor body hands it to the services.
class StagingVpmGeneratorTest : public WarehouseTaskTest {
 protected:
  StagingVpmGeneratorTest() {
    ub::MaterialExecutorServices services;
    services.identity_document = db.dir.path() / "identities.json";
    services.bridge_runner = runner;
    services.clock = clock;
    real = std::make_shared<kiv::provider_host::StagingVpmGenerator>(services);
  }

  // An item in "generate_vpm" mode holding one Unity package; answers its id.
  std::string imported_item() {
    const fs::path folder = sources / "Mofu";
    fs::create_directories(folder);
    kiv::test::write_unity_package(folder / "Mofu.unitypackage",
                                   kiv::test::asset_entries("0123456789abcdef0123456789abcdef", "Assets/Mofu/a.txt"));
    auto report = wh::import_source_into_warehouse(wh::make_intake_context(root, db.store, clock), folder,
                                                   wh::LibraryMode::On, wh::SourceKind::Folders, nullptr, nullptr);
    // EXPECT is used because ASSERT macros return without a value and cannot be used in a function
    // that returns a string. A failed import is recorded as a test failure and yields an empty id.
    EXPECT_TRUE(report);
    return report ? report->entry.warehouse_item_id : "";
  }

  kiv::Result<orch::CommandAcceptedV1, orch::AppErrorV1> accept(const std::string& item, std::string correlation) {
    return wh::accept_generate_vpm_task(runtime, db.store, real,
                                        {std::move(correlation), item, root, std::nullopt, zs::ArtifactMode::GenerateVpm});
  }

  // The staging folders of `item` left in the temporary folder.
  static std::vector<fs::path> staging_left(const std::string& item) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
      // The dash after the item id keeps longer ids apart: looking for whi-1 does not match a
      // folder of whi-10.
      if (entry.path().filename().string().starts_with("kiv-genpub-" + item + "-")) out.push_back(entry.path());
    }
    return out;
  }

  // Reads a text parameter of the task's error. A missing error, parameter list or key gives
  // "(none)", so the comparison fails with a readable value instead of dereferencing nothing.
  static std::string param(const orch::StoredTask& task, const std::string& key) {
    if (!task.error || !task.error->params || !task.error->params->contains(key)) return "(none)";
    return std::get<std::string>(task.error->params->at(key));
  }

  std::shared_ptr<StagingRunner> runner = std::make_shared<StagingRunner>();
  std::shared_ptr<kiv::provider_host::StagingVpmGenerator> real;
};

TEST_F(StagingVpmGeneratorTest, GeneratesTheItemsPackageAndLeavesNoStagingFolder) {
  const std::string item = imported_item();
  // A correlation id no staging session id could hold.
  const orch::StoredTask task = finish(accept(item, "a:b/c"));
  ASSERT_EQ(task.state, orch::TaskState::Succeeded) << (task.error ? task.error->code : "");
  const kiv::json::Value& result = *task.result;
  const std::string package_id = result["packageId"].get<std::string>();
  EXPECT_TRUE(package_id.starts_with("com.tu-m.kiv.local.mofu.")) << package_id;
  EXPECT_EQ(result["archiveRelativePath"], "vpm/" + package_id + "-0.1.0.zip");
  EXPECT_EQ(result["correlationId"], "a:b/c");

  // The run id names every command; the staging project lay in the staging folder.
  ASSERT_EQ(runner->command_ids.size(), 3u);
  // The suffix "-stage-inspect" is 14 characters long, so cutting it off leaves the run id. That
  // id is 23 characters: the 7 of "genvpm-" and 16 more.
  const std::string run_id = runner->command_ids[0].substr(0, runner->command_ids[0].size() - 14);
  EXPECT_TRUE(run_id.starts_with("genvpm-") && run_id.size() == 23) << run_id;
  EXPECT_EQ(runner->command_ids,
            (std::vector<std::string>{run_id + "-stage-inspect", run_id + "-stage-import-0", run_id + "-stage-vpm"}));
  // The project lies two levels below the staging folder. The run id must follow from that
  // folder's path, which is why a correlation id with a colon and a slash does no harm.
  const fs::path staging_folder = runner->projects[0].parent_path().parent_path();
  EXPECT_EQ(run_id, kiv::provider_host::generation_run_id(staging_folder));
  EXPECT_TRUE(staging_folder.filename().string().starts_with("kiv-genpub-" + item));
  EXPECT_FALSE(fs::exists(staging_folder));
  EXPECT_TRUE(staging_left(item).empty());

  // The archive in the item's folder is the one recorded.
  auto listed = zs::list_warehouse_item_copies(*db, item);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The first copy is the imported source, the second the generated archive.
  const zs::ArtifactCopy& generated = (*listed)[1];
  EXPECT_EQ(generated.role, zs::CopyRole::GeneratedVpm);
  EXPECT_EQ(generated.artifact_sha256, result["archiveSha256"]);
  // Hashes the stored file itself, so the recorded digest is checked against the real bytes.
  EXPECT_EQ(kiv::common::sha256_digest_text(ts::read_text(generated.stored_path)), result["archiveSha256"]);
}

TEST_F(StagingVpmGeneratorTest, FailureAndCancellationLeaveNoStagingFolder) {
  const std::string item = imported_item();
  runner->reject_creation = true;
  const orch::StoredTask rejected = finish(accept(item, "corr-reject"));
  ASSERT_EQ(rejected.state, orch::TaskState::Failed);
  EXPECT_EQ(rejected.error->code, "kiv.warehouse.generation_failed");
  // The task's own code is the general one; the generator's specific cause travels in the "code"
  // parameter.
  EXPECT_EQ(param(rejected, "code"), "kiv.material.bridge_rejected");
  EXPECT_TRUE(staging_left(item).empty());

  // Cancelled while the inspection runs: the generation stops at the package.
  runner->reject_creation = false;
  // Must be set before the task is accepted, or the inspection could pass unheld. The first run
  // was not held, so inspecting is still false here.
  runner->hold_inspection = true;
  auto accepted = accept(item, "corr-cancel");
  ASSERT_TRUE(accepted);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the inspection is really under way, so the cancellation arrives in the middle of a
  // run.
  while (!runner->inspecting && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(orch::request_task_cancellation(*runtime, accepted->task_id));
  const orch::StoredTask cancelled = finish(accepted);
  // A cancelled generation ends as Failed; only the "code" parameter tells it from other failures.
  ASSERT_EQ(cancelled.state, orch::TaskState::Failed);
  EXPECT_EQ(cancelled.error->code, "kiv.warehouse.generation_failed");
  EXPECT_EQ(param(cancelled, "code"), "kiv.warehouse.generation_cancelled");
  EXPECT_TRUE(staging_left(item).empty());
  auto listed = zs::list_warehouse_item_copies(*db, item);
  ASSERT_TRUE(listed);
  // Only the imported source is left: neither the rejected nor the cancelled run recorded a copy.
  EXPECT_EQ(listed->size(), 1u);
}

TEST(StagingVpmGenerator, AStagingFolderThatExistsIsNeverUsed) {
  ts::TempDir dir;
  const fs::path taken = dir.path() / "kiv-genpub-whi-1-pid1-t0000000000000000-0";
  // Creating the folder beforehand is what makes the generator refuse it.
  fs::create_directories(taken);
  kiv::provider_host::StagingVpmGenerator generator(ub::MaterialExecutorServices{});
  wh::VpmGenerationRequest request;
  request.staging_folder = taken;
  auto generated = generator.generate_vpm_through_staging_project(request);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().code, "kiv.material.staging_failed");
  EXPECT_FALSE(generated.error().cancelled);
  // Only the text before the first colon is kept, so the path and the detail after it are dropped.
  EXPECT_EQ(kiv::provider_host::material_failure_code("kiv.material.archive_invalid: /x/y: bad"),
            "kiv.material.archive_invalid");
}

}  // namespace staging_vpm_generator_test
