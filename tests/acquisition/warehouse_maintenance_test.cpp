#include "acquisition/warehouse/warehouse_maintenance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "acquisition/warehouse_task_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace warehouse_maintenance_test {

namespace fs = std::filesystem;
namespace wh = kiv::acquisition::warehouse;
namespace zs = kiv::zov_store;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using warehouse_task_fixture::WarehouseTaskTest;

class MaintenanceTest : public WarehouseTaskTest {
 protected:
  // An imported item with two originals; answers its id.
  std::string imported_item() {
    const fs::path folder = sources / ("Set" + std::to_string(++made));
    ts::write_text(folder / "a.unitypackage", "original a");
    ts::write_text(folder / "sub" / "b.unitypackage", "original b");
    auto report = wh::import_source_into_warehouse(wh::make_intake_context(root, db.store, clock), folder,
                                                   wh::LibraryMode::On, wh::SourceKind::Folders, nullptr, nullptr);
    EXPECT_TRUE(report);
    return report ? report->entry.warehouse_item_id : "";
  }

  orch::StoredTask generate(const std::string& item, zs::ArtifactMode mode = zs::ArtifactMode::GenerateVpm,
                            std::optional<std::string> import_correlation = std::nullopt) {
    return finish(wh::accept_generate_vpm_task(runtime, db.store, generator,
                                               {"corr-gen", item, root, std::move(import_correlation), mode}));
  }

  orch::StoredTask delete_originals(const std::string& item, zs::ArtifactMode mode = zs::ArtifactMode::GenerateVpm) {
    return finish(wh::accept_delete_originals_task(runtime, db.store, {"corr-del", item, mode, root, nullptr}));
  }

  std::vector<zs::ArtifactCopy> copies(const std::string& item) {
    auto listed = zs::list_warehouse_item_copies(*db, item);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<zs::ArtifactCopy>{};
  }

  static std::string param(const orch::StoredTask& task, const std::string& key) {
    if (!task.error || !task.error->params || !task.error->params->contains(key)) return "(none)";
    return std::get<std::string>(task.error->params->at(key));
  }

  int made = 0;
};

TEST_F(MaintenanceTest, GeneratesRegistersAndRefusesASecondRun) {
  const std::string item = imported_item();
  const orch::StoredTask refused = generate(item, zs::ArtifactMode::UseOriginalUnitypackage);
  ASSERT_EQ(refused.state, orch::TaskState::Failed);
  EXPECT_EQ(refused.error->code, "kiv.warehouse.invalid_state");
  EXPECT_EQ(refused.error->category, orch::ErrorCategory::Conflict);
  EXPECT_EQ(refused.error->message_key, "errors.warehouse.maintenanceFailed");
  EXPECT_EQ(param(refused, "effectiveMode"), "use_original_unitypackage");
  EXPECT_EQ(param(refused, "warehouseItemId"), item);
  EXPECT_TRUE(refused.error->recoverable);

  const orch::StoredTask task = generate(item);
  ASSERT_EQ(task.state, orch::TaskState::Succeeded) << (task.error ? task.error->code : "");
  const kiv::json::Value& result = *task.result;
  EXPECT_EQ(result["packageId"], "com.kiv.generated");
  EXPECT_EQ(result["archiveRelativePath"], "vpm/com.kiv.generated-1.0.0.zip");
  EXPECT_FALSE(result.contains("importCorrelationId"));
  EXPECT_EQ(progress_of(task.task_id), std::vector<kiv::json::Value>{result});
  // The generation saw both originals in copy order and the item's folder.
  ASSERT_EQ(generator->last.sources.size(), 2u);
  EXPECT_EQ(generator->last.sources[0].artifact_sha256, kiv::common::sha256_digest_text("original a"));
  EXPECT_EQ(generator->last.display_name, "Set1");
  EXPECT_EQ(generator->last.staging_folder.filename().string().rfind("kiv-genpub-" + item + "-pid", 0), 0u);
  const auto all = copies(item);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].role, zs::CopyRole::GeneratedVpm);
  EXPECT_EQ(all[2].artifact_sha256, result["archiveSha256"]);
  EXPECT_EQ(ts::read_text(all[2].stored_path), "package of Set1");

  const orch::StoredTask again = generate(item, zs::ArtifactMode::GenerateVpm, "corr-import");
  EXPECT_EQ(again.error->code, "kiv.warehouse.already_generated");
}

TEST_F(MaintenanceTest, GenerationRefusalsAndFailures) {
  EXPECT_EQ(generate("whi-unknown").error->code, "kiv.warehouse.entry_not_found");

  // An item with only a generated copy has no material.
  auto bare = zs::create_warehouse_item(*db, "Bare", "imported_material", "t");
  ASSERT_TRUE(bare);
  const std::string sha = kiv::common::sha256_digest_text("vpm");
  ASSERT_TRUE(zs::register_local_artifact(*db, {sha, 3, std::nullopt, std::nullopt, "t"}));
  ASSERT_TRUE(zs::add_artifact_copy(*db, bare->warehouse_item_id, sha, "vpm/x.zip", "/nowhere/x.zip",
                                    zs::CopyRole::GeneratedVpm, "t"));
  EXPECT_EQ(generate(bare->warehouse_item_id).error->code, "kiv.warehouse.no_original_material");

  const std::string item = imported_item();
  generator->fail_code = "kiv.material.bridge_failed";
  const orch::StoredTask failed = generate(item);
  EXPECT_EQ(failed.error->code, "kiv.warehouse.generation_failed");
  EXPECT_EQ(failed.error->category, orch::ErrorCategory::ExternalFailure);
  EXPECT_EQ(param(failed, "code"), "kiv.material.bridge_failed");
  EXPECT_EQ(param(failed, "reason"), "the staging chain refused the generation");

  generator->fail_code.reset();
  generator->drift = true;
  const orch::StoredTask drifted = generate(item, zs::ArtifactMode::GenerateVpm, "corr-import");
  EXPECT_EQ(param(drifted, "code"), "kiv.warehouse.copy_drift");
  EXPECT_NE(param(drifted, "reason").find(" != published sha256:0000"), std::string::npos);
  EXPECT_EQ(copies(item).size(), 2u);  // the copied archive has no row

  // Generated again, the archive replaces the one the drifted run left.
  generator->drift = false;
  const fs::path left = generator->last.item_folder / "vpm" / "com.kiv.generated-1.0.0.zip";
  ASSERT_TRUE(fs::exists(left));
  ts::write_text(left, "left by the drifted run");
  const orch::StoredTask again = generate(item);
  ASSERT_EQ(again.state, orch::TaskState::Succeeded) << (again.error ? again.error->code : "");
  const auto all = copies(item);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(ts::read_text(all[2].stored_path), "package of Set1");

  // Two staging names made back to back differ.
  EXPECT_NE(wh::name_generation_staging_folder("whi-1"), wh::name_generation_staging_folder("whi-1"));
  EXPECT_TRUE(std::regex_match(wh::name_generation_staging_folder("whi-1").filename().string(),
                               std::regex("kiv-genpub-whi-1-pid[0-9]+-t[0-9a-f]{16,}-[0-9]+")));
}

TEST_F(MaintenanceTest, ACancelledTaskCancelsTheGeneration) {
  const std::string item = imported_item();
  generator->wait_for_cancel = true;
  auto accepted = wh::accept_generate_vpm_task(runtime, db.store, generator,
                                               {"corr-gen", item, root, std::nullopt, zs::ArtifactMode::GenerateVpm});
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(orch::testing::eventually([&] { return generator->started.load(); }));
  ASSERT_TRUE(orch::request_task_cancellation(*runtime, accepted->task_id));
  const orch::StoredTask task = finish(accepted);
  ASSERT_EQ(task.state, orch::TaskState::Failed);
  EXPECT_EQ(task.error->code, "kiv.warehouse.generation_failed");
  EXPECT_EQ(param(task, "code"), "kiv.warehouse.generation_cancelled");
  EXPECT_EQ(param(task, "reason"), "cancelled at a package boundary");
}

TEST_F(MaintenanceTest, DeletesOriginalsOnceTheGeneratedCopyIsProven) {
  const std::string item = imported_item();
  ASSERT_EQ(generate(item).state, orch::TaskState::Succeeded);
  const auto before = copies(item);
  // An original already gone loses its row but is not counted: this task
  // did not delete it.
  fs::remove(before[1].stored_path);
  const orch::StoredTask task = delete_originals(item);
  ASSERT_EQ(task.state, orch::TaskState::Succeeded) << (task.error ? task.error->code : "");
  EXPECT_EQ(*task.result, kiv::json::Value::parse(R"({"correlationId":"corr-del","warehouseItemId":")" + item +
                                                  R"(","deletedCount":1,"deletedRelativePaths":["a.unitypackage"],)"
                                                  R"("keptGeneratedSha256":")" +
                                                  before[2].artifact_sha256 + R"("})"));
  EXPECT_FALSE(fs::exists(before[0].stored_path));
  EXPECT_TRUE(fs::exists(before[2].stored_path));
  EXPECT_EQ(copies(item).size(), 1u);
  EXPECT_EQ(rows("local_artifacts"), 3);  // artifacts stay
  const auto deleted = progress_of_kind(task.task_id, "warehouse.deleteOriginals.originalDeleted");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]["deletedCount"], 1);

  const orch::StoredTask again = delete_originals(item);
  EXPECT_EQ((*again.result)["deletedCount"], 0);
}

// The substitutions of the expected reasons: (generated), (first) and
// (second) stand for those copies' stored paths, (item) for the item folder.
std::string with_paths(std::string text, const std::vector<zs::ArtifactCopy>& copies) {
  text = std::regex_replace(text, std::regex("\\(generated\\)"), copies[2].stored_path);
  text = std::regex_replace(text, std::regex("\\(first\\)"), copies[0].stored_path);
  text = std::regex_replace(text, std::regex("\\(second\\)"), copies[1].stored_path);
  return std::regex_replace(text, std::regex("\\(item\\)"), fs::path(copies[0].stored_path).parent_path().string());
}

TEST_F(MaintenanceTest, RefusalsDeleteNothing) {
  struct Case {
    std::string label;
    std::function<void(const std::vector<zs::ArtifactCopy>&)> spoil;
    std::string code;
    std::string reason_start;
  };
  const fs::path outside = sources / "outside.unitypackage";
  // (The link case only where this system can make a link.)
  ts::write_text(sources / "probe", "");
  const bool links = ts::make_symlink(sources / "probe", sources / "probe.link");
  std::vector<Case> cases = {
      {"generated archive deleted", [](const auto& c) { fs::remove(c[2].stored_path); },
       "kiv.warehouse.generated_artifact_missing", "(generated) is unreadable: "},
      {"generated archive altered", [](const auto& c) { ts::write_text(c[2].stored_path, "altered"); },
       "kiv.warehouse.generated_artifact_missing", "(generated) hashes to sha256:"},
      {"original recorded outside the warehouse root",
       [&](const auto& c) {
         ts::write_text(outside, "keep me");
         db.exec("UPDATE artifact_copies SET stored_path='" + outside.string() + "' WHERE copy_id='" + c[1].copy_id +
                 "'");
       },
       "kiv.warehouse.maintenanceIoFailed", outside.string() + " lies outside the data root "},
  };
  if (links) {
    cases.push_back({"the item folder a link to a copy of it",
                     [&](const auto& c) {
                       const fs::path item = fs::path(c[0].stored_path).parent_path();
                       fs::rename(item, sources / "item.moved");
                       ASSERT_TRUE(ts::make_symlink(sources / "item.moved", item));
                     },
                     "kiv.warehouse.maintenanceIoFailed",
                     "the item folder (item) cannot be reached inside the warehouse root: (item) is a link"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string item = imported_item();
    ASSERT_EQ(generate(item).state, orch::TaskState::Succeeded);
    const auto before = copies(item);
    c.spoil(before);
    const auto spoiled = copies(item);
    const orch::StoredTask task = delete_originals(item);
    ASSERT_EQ(task.state, orch::TaskState::Failed);
    EXPECT_EQ(task.error->code, c.code);
    EXPECT_EQ(param(task, "reason").rfind(with_paths(c.reason_start, before), 0), 0u) << param(task, "reason");
    EXPECT_EQ(copies(item), spoiled);
    EXPECT_EQ(ts::read_text(spoiled[0].stored_path).empty(), false);
  }
  const std::string plain = imported_item();
  EXPECT_EQ(delete_originals(plain, zs::ArtifactMode::UseOriginalUnitypackage).error->code,
            "kiv.warehouse.invalid_state");
  const orch::StoredTask none = delete_originals(plain);
  EXPECT_EQ(param(none, "reason"), "the entry holds no generated VPM artifact");
  EXPECT_EQ(copies(plain).size(), 2u);
}

// An original the task may not delete, found so from the start: the
// originals before it go, and the task stops there and fails, naming why,
// the originals it deleted and those it kept (as when the same happens
// during the run).
TEST_F(MaintenanceTest, AnOriginalItMayNotDeleteStopsTheTaskThere) {
  struct Case {
    std::string label;
    std::function<void(const std::vector<zs::ArtifactCopy>&)> spoil;
    std::vector<std::string> deleted;
    std::vector<std::string> kept;
    std::string reason_start;
  };
  const fs::path outside = sources / "outside.unitypackage";
  ts::write_text(sources / "probe", "");
  const bool links = ts::make_symlink(sources / "probe", sources / "probe.link");
  std::vector<Case> cases = {
      {"original recorded in another folder of the warehouse root",
       [&](const auto& c) {
         const fs::path other = root / "whi-other" / "b.unitypackage";
         ts::write_text(other, "second");
         db.exec("UPDATE artifact_copies SET stored_path='" + other.string() + "' WHERE copy_id='" + c[1].copy_id +
                 "'");
       },
       {"a.unitypackage"}, {"sub\\b.unitypackage"},
       (root / "whi-other" / "b.unitypackage").string() + " is outside the item's folder"},
      // Not gone: the folder may come back with the file in it.
      {"an original's folder moved aside",
       [](const auto& c) {
         const fs::path sub = fs::path(c[1].stored_path).parent_path();
         fs::rename(sub, sub.parent_path() / "sub.aside");
       },
       {"a.unitypackage"}, {"sub\\b.unitypackage"}, "(second) cannot be reached inside the item's folder: the folder "},
  };
  if (links) {
    cases.push_back({"original replaced by a link",
                     [&](const auto& c) {
                       ts::write_text(outside, "keep me");
                       fs::remove(c[0].stored_path);
                       ASSERT_TRUE(ts::make_symlink(outside, c[0].stored_path));
                     },
                     {}, {"a.unitypackage", "sub\\b.unitypackage"}, "(first) is not an ordinary file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string item = imported_item();
    ASSERT_EQ(generate(item).state, orch::TaskState::Succeeded);
    const auto before = copies(item);
    c.spoil(before);
    const orch::StoredTask task = delete_originals(item);
    // The task fails with the reason, the originals deleted before the
    // stop (their progress events went out) and those kept.
    ASSERT_EQ(task.state, orch::TaskState::Failed);
    EXPECT_EQ(task.error->code, "kiv.warehouse.maintenanceIoFailed");
    EXPECT_EQ(param(task, "reason").rfind(with_paths(c.reason_start, before), 0), 0u) << param(task, "reason");
    const auto paths = [](const std::vector<std::string>& list) {
      kiv::json::Value out = kiv::json::Value::array();
      for (const std::string& path : list) out.push_back(path);
      return kiv::json::write_compact(out);
    };
    if (c.deleted.empty()) {
      EXPECT_EQ(param(task, "deletedRelativePaths"), "(none)");
    } else {
      EXPECT_EQ(param(task, "deletedRelativePaths"), paths(c.deleted));
    }
    EXPECT_EQ(param(task, "keptRelativePaths"), paths(c.kept));
    EXPECT_EQ(progress_of_kind(task.task_id, "warehouse.deleteOriginals.originalDeleted").size(), c.deleted.size());
    EXPECT_EQ(copies(item).size(), 3 - c.deleted.size());
    if (fs::exists(outside)) {
      EXPECT_EQ(ts::read_text(outside), "keep me");
    }
  }
}

// The library refuses the second original's row once its file went: the
// task fails with the store's cause and names both originals whose files it
// deleted (the second one's row stays, for a later run to take).
TEST_F(MaintenanceTest, AFailureNamesTheOriginalsDeletedBeforeIt) {
  const std::string item = imported_item();
  ASSERT_EQ(generate(item).state, orch::TaskState::Succeeded);
  const auto before = copies(item);
  db.exec("CREATE TRIGGER keep_b BEFORE DELETE ON artifact_copies WHEN OLD.copy_id='" + before[1].copy_id +
          "' BEGIN SELECT RAISE(ABORT, 'kept by the test'); END;");
  const orch::StoredTask task = delete_originals(item);
  ASSERT_EQ(task.state, orch::TaskState::Failed);
  EXPECT_EQ(task.error->code, "kiv.warehouse.storeFailed");
  EXPECT_NE(param(task, "reason").find("kept by the test"), std::string::npos) << param(task, "reason");
  ASSERT_TRUE(task.error->params && task.error->params->contains("deletedCount"));
  EXPECT_EQ(std::get<double>(task.error->params->at("deletedCount")), 2.0);
  EXPECT_EQ(param(task, "deletedRelativePaths"), R"(["a.unitypackage","sub\\b.unitypackage"])");
  EXPECT_FALSE(fs::exists(before[0].stored_path));
  EXPECT_FALSE(fs::exists(before[1].stored_path));
  EXPECT_EQ(copies(item).size(), 2u);
}

// The system refuses the deletion of an original (a file made immutable):
// the task fails with its answer and names, as every other failure does,
// the originals deleted before and those kept, the refused one first.
TEST_F(MaintenanceTest, ADeletionTheSystemRefusesNamesTheOriginalsKept) {
  struct Case {
    std::size_t refused;  // the original whose file may not go
    const char* deleted;
    const char* kept;
  };
  const Case cases[] = {{0, "(none)", R"(["a.unitypackage","sub\\b.unitypackage"])"},
                        {1, R"(["a.unitypackage"])", R"(["sub\\b.unitypackage"])"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    const std::string item = imported_item();
    ASSERT_EQ(generate(item).state, orch::TaskState::Succeeded);
    const auto before = copies(item);
    const fs::path refused = before[c.refused].stored_path;
    if (!ts::set_immutable(refused, true)) {
      GTEST_SKIP() << "no immutable file can be made here (not Linux, or no CAP_LINUX_IMMUTABLE on this file system)";
    }
    const orch::StoredTask task = delete_originals(item);
    ASSERT_TRUE(ts::set_immutable(refused, false));
    ASSERT_EQ(task.state, orch::TaskState::Failed);
    EXPECT_EQ(task.error->code, "kiv.warehouse.maintenanceIoFailed");
    EXPECT_NE(param(task, "reason").find("Operation not permitted"), std::string::npos) << param(task, "reason");
    EXPECT_EQ(param(task, "deletedRelativePaths"), c.deleted);
    EXPECT_EQ(param(task, "keptRelativePaths"), c.kept);
    EXPECT_TRUE(fs::exists(refused));
    EXPECT_EQ(copies(item).size(), 3 - c.refused);
  }
}

TEST_F(MaintenanceTest, CancelledBeforeTheFirstDeletion) {
  const std::string item = imported_item();
  ASSERT_EQ(generate(item).state, orch::TaskState::Succeeded);
  auto gate = orch::testing::make_gate();
  orch::TaskCommand command;
  command.body = gated(gate, [this, item](orch::TaskContext& context) {
    return wh::run_delete_originals_task({"corr", item, zs::ArtifactMode::GenerateVpm, root, nullptr}, db.store, context);
  });
  auto accepted = orch::accept_task_command(runtime, std::move(command));
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(orch::request_task_cancellation(*runtime, accepted->task_id));
  gate->open();
  const orch::StoredTask task = finish(accepted);
  EXPECT_EQ(task.state, orch::TaskState::Cancelled);
  EXPECT_EQ(progress_of(task.task_id),
            std::vector<kiv::json::Value>{
                kiv::json::Value::parse(R"({"kind":"warehouse.deleteOriginals.cancelled","deletedCount":0})")});
  EXPECT_EQ(copies(item).size(), 3u);
}

}  // namespace warehouse_maintenance_test
