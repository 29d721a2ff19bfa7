#include "acquisition/library_download/download_delivery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "library_download_fixture.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/managed_library_files.hpp"
#include "support/file_system_traits.hpp"

namespace download_delivery_test {

using library_download_fixture::LibraryDownloadTest;
using library_download_fixture::ScriptedTask;
namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace zs = kiv::zov_store;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

TEST_F(LibraryDownloadTest, DeliversNewItem) {
  const std::string source = stage("dl-1", "new bytes", "dir\\Avatar v1.zip");
  ScriptedTask task;
  auto done = deliver(file(11, "dl-1"), task);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->warning);
  const auto& copy = done->copy;
  EXPECT_TRUE(copy.warehouse_item_id.starts_with("whi-"));
  EXPECT_EQ(copy.relative_path, "Avatar v1.zip");
  EXPECT_EQ(copy.stored_path, (root / copy.warehouse_item_id / "Avatar v1.zip").string());
  EXPECT_EQ(copy.artifact_sha256, kiv::common::sha256_digest_text("new bytes"));
  EXPECT_EQ(read_text(copy.stored_path), "new bytes");
  EXPECT_EQ(names_in(root / copy.warehouse_item_id), std::vector<std::string>{"Avatar v1.zip"});
  EXPECT_FALSE(fs::exists(source));
  auto bound = zs::read_managed_library_file(*db, 11);
  ASSERT_TRUE(bound && *bound);
  EXPECT_EQ((*bound)->copy_id, copy.copy_id);
  ASSERT_EQ(task.reports.size(), 1u);
  EXPECT_EQ(task.reports[0].dump(),
            R"({"operation":"library.replacePrepared","batchId":"library-download-b:1","downloadableId":11,)"
            R"("entryId":")" + copy.warehouse_item_id + R"(","copyId":null,"previousSha256":null,"newSha256":")" +
                copy.artifact_sha256 + R"("})");
  EXPECT_EQ(task.checks, 3);
}

TEST_F(LibraryDownloadTest, ReplacesStoredCopy) {
  const auto old = deliver_new("dl-1", "old bytes");
  stage("dl-2", "newer bytes!");
  ScriptedTask task;
  auto done = deliver(replacing(old, "dl-2"), task);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->warning);
  auto expected = old;
  expected.artifact_sha256 = kiv::common::sha256_digest_text("newer bytes!");
  EXPECT_EQ(done->copy, expected);
  EXPECT_EQ(read_text(old.stored_path), "newer bytes!");
  EXPECT_EQ(names_in(root / old.warehouse_item_id), std::vector<std::string>{"Avatar.zip"});
  EXPECT_EQ(task.reports.at(0)["previousSha256"], old.artifact_sha256);
  auto bound = zs::read_managed_library_file(*db, 11);
  EXPECT_EQ((*bound)->artifact_sha256, expected.artifact_sha256);

  // A replacement whose recorded file is gone goes on without a backup.
  fs::remove(old.stored_path);
  stage("dl-3", "third");
  auto third = deliver(replacing(expected, "dl-3"), task);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(read_text(old.stored_path), "third");
}

TEST_F(LibraryDownloadTest, OutcomeCodes) {
  const auto old = deliver_new("dl-0", "old bytes");
  struct Case {
    const char* name;
    std::function<dl::File()> prepare;
    std::string expected;
    std::string product = "booth:7";
  };
  int n = 0;
  auto fresh = [&](const std::string& content = "content") {
    const std::string id = "dl-case-" + std::to_string(++n);
    stage(id, content);
    return id;
  };
  const fs::path item = root / old.warehouse_item_id;
  const Case cases[] = {
      {"other product", [&] { return file(11, fresh()); }, "source_changed", "booth:8"},
      {"unknown downloadable", [&] { return file(99, fresh()); }, "source_changed"},
      {"no download id", [&] { return dl::File{11, "a.zip", dl::FilePhase::Inspecting}; }, "delivery_not_persisted"},
      {"download not completed", [&] { return file(11, "dl-never"); }, "delivery_not_persisted"},
      {"staged file resized",
       [&] {
         auto id = fresh();
         write_text(staging / (id + ".part"), "longer content");
         return file(11, id);
       },
       "inspection_failed"},
      {"content rejected earlier",
       [&] {
         auto id = fresh("bad bytes");
         const auto sha = kiv::common::sha256_digest_text("bad bytes");
         EXPECT_TRUE(zs::register_local_artifact(*db, {sha, 9, std::nullopt, std::nullopt, "t"}));
         EXPECT_TRUE(zs::transition_artifact_inspection_state(*db, sha, zs::ArtifactInspectionState::Rejected, "t",
                                                               std::string("malware")));
         return file(11, id);
       },
       "inspection_rejected"},
      {"copy id without entry",
       [&] {
         auto f = replacing(old, fresh());
         f.entry_id.reset();
         return f;
       },
       "replacement_target_conflict"},
      {"expected digest differs",
       [&] {
         auto f = replacing(old, fresh());
         f.expected_sha256 = "sha256:" + std::string(64, '0');
         return f;
       },
       "replacement_target_conflict"},
      {"target edited since",
       [&] {
         auto f = replacing(old, fresh());
         write_text(old.stored_path, "edited!!!");
         return f;
       },
       "replacement_file_changed"},
      {"leftover new file of a crashed delivery",
       [&] {
         write_text(old.stored_path, "old bytes");
         write_text(item / dl::delivery_temp_name(".kiv-new-", kBatch, 11), "half");
         return replacing(old, fresh());
       },
       "file_io_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dl::File f = c.prepare();
    ScriptedTask task;
    auto done = deliver(f, task, c.product);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
    EXPECT_EQ(read_text(old.stored_path), std::string(c.expected == "replacement_file_changed" ? "edited!!!" : "old bytes"));
    write_text(old.stored_path, "old bytes");
  }
  // Only the crash leftover stays; the failed deliveries cleaned up after themselves.
  EXPECT_EQ(names_in(item), (std::vector<std::string>{dl::delivery_temp_name(".kiv-new-", kBatch, 11), "Avatar.zip"}));
  EXPECT_EQ(names_in(root).size(), 1u);
}

TEST_F(LibraryDownloadTest, TargetsThatMustNotBeWritten) {
  const fs::path outside = db.dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(root);
  // (The escape through a link only where this system makes links.)
  const bool linked = kiv::test_support::make_symlink(outside, root / "junction");
  fs::create_directories(root / "whi-dir" / "folder.zip");
  const std::string sha = kiv::common::sha256_digest_text("x");
  ASSERT_TRUE(zs::register_local_artifact(*db, {sha, 1, std::nullopt, std::nullopt, "t"}));
  struct Case {
    const char* item;
    std::int64_t downloadable;
    fs::path stored;
    const char* expected;
  };
  const Case cases[] = {
      {"whi-escape", 11, root / "junction" / "a.zip", "replacement_path_escape"},
      {"whi-dir", 12, root / "whi-dir" / "folder.zip", "replacement_not_regular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (!linked && std::string_view(c.item) == "whi-escape") continue;
    auto made = zs::create_managed_download_entry(
        *db, zs::NewManagedDownload{c.item, "A", c.stored.filename().string(), c.stored.string(), sha, "d", "t",
                                    c.downloadable});
    ASSERT_TRUE(made) << made.error().to_string();
    const std::string id = std::string("dl-") + c.item;
    stage(id, "content");
    dl::File f = replacing(*made, id);
    f.downloadable_id = c.downloadable;
    ScriptedTask task;
    auto done = deliver(f, task);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
  }
  EXPECT_TRUE(names_in(outside).empty());
  EXPECT_EQ(names_in(root / "whi-dir"), std::vector<std::string>{"folder.zip"});

  // A target named like one of the temporary files, in any letter case.
  const fs::path reserved = root / "whi-r" / dl::delivery_temp_name(".KIV-OLD-", kBatch, 11);
  write_text(reserved, "x");
  db.exec("DELETE FROM managed_library_files");
  auto made = zs::create_managed_download_entry(
      *db, zs::NewManagedDownload{"whi-r", "A", reserved.filename().string(), reserved.string(), sha, "d", "t", 11});
  ASSERT_TRUE(made);
  stage("dl-r", "content");
  ScriptedTask task;
  EXPECT_EQ(deliver(replacing(*made, "dl-r"), task).error(), "replacement_reserved_name");
  EXPECT_EQ(read_text(reserved), "x");
}

TEST_F(LibraryDownloadTest, CancellationAndLateChanges) {
  const auto old = deliver_new("dl-0", "old bytes");
  // Asked before the rename: nothing changes.
  for (int at : {1, 2, 3}) {
    SCOPED_TRACE(at);
    stage("dl-c" + std::to_string(at), "new bytes");
    ScriptedTask task;
    task.cancel_from_check = at;
    EXPECT_EQ(deliver(replacing(old, "dl-c" + std::to_string(at)), task).error(), "cancelled");
    EXPECT_EQ(read_text(old.stored_path), "old bytes");
    EXPECT_EQ(names_in(root / old.warehouse_item_id), std::vector<std::string>{"Avatar.zip"});
  }
  // The staged file swapped for other bytes of the same size after the
  // inspection: the installed copy does not match what was inspected.
  const std::string source = stage("dl-swap", "new bytes");
  ScriptedTask swap;
  swap.on_check = [&](int check) {
    if (check == 1) write_text(source, "NEW BYTES");
  };
  EXPECT_EQ(deliver(replacing(old, "dl-swap"), swap).error(), "copy_check_failed");
  EXPECT_EQ(read_text(old.stored_path), "old bytes");

  // The user deleted the staged file meanwhile: stored, with the warning.
  const std::string gone = stage("dl-gone", "new bytes");
  ScriptedTask late;
  late.on_report = [&] { fs::remove(gone); };
  auto done = deliver(replacing(old, "dl-gone"), late);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->warning, "kiv.library.staging_cleanup_failed");
  EXPECT_EQ(read_text(old.stored_path), "new bytes");
}

TEST_F(LibraryDownloadTest, FailedRecordingRollsBack) {
  const auto old = deliver_new("dl-0", "old bytes");
  const fs::path item = root / old.warehouse_item_id;
  store.fail_recording = true;

  // Replacement: the old bytes come back from the backup.
  stage("dl-1", "new bytes");
  ScriptedTask task;
  EXPECT_EQ(deliver(replacing(old, "dl-1"), task).error(), "store_failed");
  EXPECT_EQ(read_text(old.stored_path), "old bytes");
  EXPECT_EQ(names_in(item), std::vector<std::string>{"Avatar.zip"});
  EXPECT_EQ(zs::read_managed_library_file(*db, 11).value()->artifact_sha256, old.artifact_sha256);

  // New item: the file and its folder go again.
  stage("dl-2", "other bytes");
  EXPECT_EQ(deliver(file(12, "dl-2"), task).error(), "store_failed");
  EXPECT_EQ(names_in(root), std::vector<std::string>{old.warehouse_item_id});

  // Putting the old file back fails: the backup stays for the user.
  stage("dl-3", "new bytes");
  store.before_failing = [&] {
    fs::remove(old.stored_path);
    write_text(fs::path(old.stored_path) / "blocker", "x");
  };
  EXPECT_EQ(deliver(replacing(old, "dl-3"), task).error(), "replacement_recovery_required");
  const fs::path backup = item / dl::delivery_temp_name(".kiv-old-", kBatch, 11);
  EXPECT_EQ(read_text(backup), "old bytes");
}

// The file being replaced is set aside before it is checked, so a write
// made to it at any step lands in a file that stays: before the check the
// replacement is refused and the file goes back with the write; after it,
// the replaced file stays under its backup name and the task says where. A
// file that takes the target's name while the old one is set aside is never
// overwritten.
TEST_F(LibraryDownloadTest, WritesToTheReplacedFileAreKept) {
  const auto old = deliver_new("dl-0", "old bytes");
  const fs::path item = root / old.warehouse_item_id;
  const fs::path backup = item / dl::delivery_temp_name(".kiv-old-", kBatch, 11);
  const fs::path target = old.stored_path;
  // A program that holds the file open from the start, as an editor would.
  auto writer = kiv::common::File::open(target, {.access = kiv::common::FileAccess::Write, .append = true});
  ASSERT_TRUE(writer);
  auto kept_report = [](const ScriptedTask& task) -> const kiv::json::Value* {
    for (const auto& report : task.reports) {
      if (report["operation"] == "library.replacedFileKept") return &report;
    }
    return nullptr;
  };

  // Written before the check: refused, the file back in place with the write.
  stage("dl-1", "new bytes");
  ScriptedTask before;
  before.on_check = [&](int check) {
    if (check == 2) ASSERT_TRUE(writer->write_all(" + early edit"));
  };
  EXPECT_EQ(deliver(replacing(old, "dl-1"), before).error(), "replacement_file_changed");
  EXPECT_EQ(read_text(target), "old bytes + early edit");
  EXPECT_EQ(names_in(item), std::vector<std::string>{"Avatar.zip"});
  EXPECT_EQ(kept_report(before), nullptr);

  // Written after the check (the program still holds the set-aside file):
  // stored, and the replaced file stays with the write, named by the task.
  write_text(target, "old bytes");
  writer = kiv::common::File::open(target, {.access = kiv::common::FileAccess::Write, .append = true});
  ASSERT_TRUE(writer);
  stage("dl-2", "new bytes");
  ScriptedTask after;
  after.on_report = [&] {
    if (after.reports.size() == 1) ASSERT_TRUE(writer->write_all(" + late edit"));
  };
  auto done = deliver(replacing(old, "dl-2"), after);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->warning, "kiv.library.staging_cleanup_failed");
  EXPECT_EQ(read_text(target), "new bytes");
  EXPECT_EQ(read_text(backup), "old bytes + late edit");
  const kiv::json::Value* kept = kept_report(after);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ((*kept)["path"], backup.string());
  EXPECT_NE((*kept)["reason"].get<std::string>().find("written to after it was set aside"), std::string::npos);
  *writer = kiv::common::File();
  fs::remove(backup);

  // A file put at the target's name while the old one lies set aside: both
  // stay, the new content is not installed.
  const auto current = done->copy;
  stage("dl-3", "third bytes");
  ScriptedTask taken;
  taken.on_report = [&] {
    if (taken.reports.size() == 1) write_text(target, "the user's own file");
  };
  EXPECT_EQ(deliver(replacing(current, "dl-3"), taken).error(), "replacement_recovery_required");
  EXPECT_EQ(read_text(target), "the user's own file");
  EXPECT_EQ(read_text(backup), "new bytes");
  ASSERT_NE(kept_report(taken), nullptr);
  EXPECT_EQ((*kept_report(taken))["path"], backup.string());
  EXPECT_EQ(zs::read_managed_library_file(*db, 11).value()->artifact_sha256, current.artifact_sha256);
}

// What a delivery killed part-way leaves beside the copy it replaces, and
// how the next start settles it.
TEST_F(LibraryDownloadTest, ALeftBackupIsSettled) {
  const auto old = deliver_new("dl-0", "old bytes");
  const fs::path item = root / old.warehouse_item_id;
  const fs::path backup = item / dl::delivery_temp_name(".kiv-old-", kBatch, 11);
  const fs::path target = old.stored_path;
  const dl::File f = replacing(old, "dl-1");
  auto settle = [&] { return dl::settle_left_backup(store, root, kBatch, f); };

  // Nothing left: nothing to do.
  EXPECT_FALSE(settle());

  // Killed while the old file lay set aside: it goes back.
  fs::rename(target, backup);
  auto restored = settle();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->outcome, dl::LeftBackupOutcome::Restored);
  EXPECT_EQ(restored->text, backup.string() + " -> " + target.string());
  EXPECT_EQ(names_in(item), std::vector<std::string>{"Avatar.zip"});
  EXPECT_EQ(read_text(target), "old bytes");

  // Killed after the new file took the name but before the library
  // recorded it: the backup is the only copy of what the library records.
  write_text(backup, "old bytes");
  write_text(target, "new bytes");
  auto unrecorded = settle();
  ASSERT_TRUE(unrecorded);
  EXPECT_EQ(unrecorded->outcome, dl::LeftBackupOutcome::Kept);
  EXPECT_NE(unrecorded->text.find("the library still records its content"), std::string::npos) << unrecorded->text;
  EXPECT_EQ(read_text(backup), "old bytes");

  // Killed after the library recorded the replacement: the backup goes
  // while it holds just the replaced content, and stays otherwise.
  ASSERT_TRUE(store.rebind_replaced_managed_library_file(11, old, kiv::common::sha256_digest_text("new bytes"),
                                                         "dl-1", "t"));
  write_text(backup, "old bytes + edit");
  auto edited = settle();
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->outcome, dl::LeftBackupOutcome::Kept);
  EXPECT_EQ(read_text(backup), "old bytes + edit");
  write_text(backup, "old bytes");
  auto removed = settle();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->outcome, dl::LeftBackupOutcome::Removed);
  EXPECT_EQ(names_in(item), std::vector<std::string>{"Avatar.zip"});
  EXPECT_EQ(read_text(target), "new bytes");
}

TEST(ManagedFileName, WindowsRules) {
  struct Case {
    std::optional<std::string> suggested;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("a\\b/c d.zip"), "c d.zip"},
      {std::string("C:\\u\\CON.zip"), "file-5.bin"},
      {std::string("con"), "file-5.bin"},
      {std::string("LPT9.txt"), "file-5.bin"},
      {std::string("COM10.zip"), "COM10.zip"},
      {std::string("COM\u00B9.zip"), "file-5.bin"},
      {std::string("lpt0.zip"), "file-5.bin"},
      {std::string("CONOUT$.zip"), "file-5.bin"},
      {std::string("Avatar.ZIP"), "Avatar.ZIP"},
      {std::string(180, 'n'), std::string(180, 'n')},
      {std::string(181, 'n'), "file-5.bin"},
      {std::string("name.zip "), "file-5.bin"},
      {std::string("name."), "file-5.bin"},
      {std::string(".KIV-new-x"), "file-5.bin"},
      {std::string("a?.zip"), "file-5.bin"},
      {std::string("tab\t.zip"), "file-5.bin"},
      {std::string("c1\xC2\x85.zip"), "file-5.bin"},
      {std::string("folder/"), "file-5.bin"},
      {std::string("アバター.zip"), "アバター.zip"},
      {std::nullopt, "file-5.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested.value_or("<none>"));
    EXPECT_EQ(dl::managed_file_name_for_download(c.suggested, 5), c.expected);
  }
  const std::string id = dl::new_warehouse_item_id();
  EXPECT_TRUE(id.starts_with("whi-"));
  EXPECT_GE(id.size(), 20u);
  // The front end's batch id enters the temporary names only as a digest.
  EXPECT_EQ(dl::delivery_temp_name(".kiv-new-", "library-download-a:b", 7),
            ".kiv-new-" + kiv::common::sha256_hex("library-download-a:b").substr(0, 16) + "-7");
}

TEST_F(LibraryDownloadTest, StagedCleanUp) {
  const fs::path source = stage("dl-1", "abc");
  const std::string sha = kiv::common::sha256_digest_text("abc");
  const fs::path elsewhere = db.dir.path() / "elsewhere.zip";
  write_text(elsewhere, "abc");
  EXPECT_FALSE(dl::clean_up_staged_download(staging, elsewhere, root, sha));
  if (kiv::test_support::make_symlink(source, staging / "link.part")) {  // where links can be made
    EXPECT_FALSE(dl::clean_up_staged_download(staging, staging / "link.part", root, sha));
  }
  EXPECT_FALSE(dl::clean_up_staged_download(staging, source, root, kiv::common::sha256_digest_text("x")));
  EXPECT_FALSE(dl::clean_up_staged_download(staging, source, source, sha));
  EXPECT_FALSE(dl::clean_up_staged_download(staging, staging / "missing", root, sha));
  EXPECT_TRUE(fs::exists(source));
  fs::create_directories(root);
  EXPECT_TRUE(dl::clean_up_staged_download(staging, source, root, sha));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(fs::exists(elsewhere));
}

}  // namespace download_delivery_test
