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
  ASSERT_TRUE(done) << done.error().code;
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
  ASSERT_TRUE(done) << done.error().code;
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
  ASSERT_TRUE(third) << third.error().code;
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
    EXPECT_EQ(done.error().code, c.expected);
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
    EXPECT_EQ(done.error().code, c.expected);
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
  EXPECT_EQ(deliver(replacing(*made, "dl-r"), task).error().code, "replacement_reserved_name");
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
    EXPECT_EQ(deliver(replacing(old, "dl-c" + std::to_string(at)), task).error().code, "cancelled");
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
  EXPECT_EQ(deliver(replacing(old, "dl-swap"), swap).error().code, "copy_check_failed");
  EXPECT_EQ(read_text(old.stored_path), "old bytes");

  // The user deleted the staged file meanwhile: stored, with the warning.
  const std::string gone = stage("dl-gone", "new bytes");
  ScriptedTask late;
  late.on_report = [&] { fs::remove(gone); };
  auto done = deliver(replacing(old, "dl-gone"), late);
  ASSERT_TRUE(done) << done.error().code;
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
  EXPECT_EQ(deliver(replacing(old, "dl-1"), task).error().code, "store_failed");
  EXPECT_EQ(read_text(old.stored_path), "old bytes");
  EXPECT_EQ(names_in(item), std::vector<std::string>{"Avatar.zip"});
  EXPECT_EQ(zs::read_managed_library_file(*db, 11).value()->artifact_sha256, old.artifact_sha256);

  // New item: the file and its folder go again.
  stage("dl-2", "other bytes");
  EXPECT_EQ(deliver(file(12, "dl-2"), task).error().code, "store_failed");
  EXPECT_EQ(names_in(root), std::vector<std::string>{old.warehouse_item_id});

  // Putting the old file back fails: the backup stays for the user.
  stage("dl-3", "new bytes");
  store.before_failing = [&] {
    fs::remove(old.stored_path);
    write_text(fs::path(old.stored_path) / "blocker", "x");
  };
  EXPECT_EQ(deliver(replacing(old, "dl-3"), task).error().code, "replacement_recovery_required");
  const fs::path backup = item / dl::delivery_temp_name(".kiv-old-", kBatch, 11);
  EXPECT_EQ(read_text(backup), "old bytes");
}

// The file being replaced is set aside before it is checked, so a write
// made to it at any step lands in a file that stays: before the check the
// replacement is refused and the file goes back with the write; after it,
// the replaced file stays under its backup name and the task and the
// file's reason say where and why. A file that takes the target's name
// while the old one is set aside is never overwritten.
TEST_F(LibraryDownloadTest, WritesToTheReplacedFileAreKept) {
  const auto old = deliver_new("dl-0", "old bytes");
  const fs::path item = root / old.warehouse_item_id;
  const fs::path backup = item / dl::delivery_temp_name(".kiv-old-", kBatch, 11);
  const fs::path target = old.stored_path;
  // A program that holds the file open from the start, as an editor would.
  auto open_writer = [&] {
    auto opened = kiv::common::File::open(target, {.access = kiv::common::FileAccess::Write, .append = true});
    EXPECT_TRUE(opened);
    return opened ? std::move(opened).value() : kiv::common::File();
  };
  auto kept_report = [](const ScriptedTask& task) -> const kiv::json::Value* {
    for (const auto& report : task.reports) {
      if (report["operation"] == "library.replacedFileKept") return &report;
    }
    return nullptr;
  };

  // Written before the check: refused, the file back in place with the
  // write, and the reason names it.
  kiv::common::File writer = open_writer();
  stage("dl-1", "new bytes");
  ScriptedTask before;
  before.on_check = [&](int check) {
    if (check == 2) {
      ASSERT_TRUE(writer.write_all(" + early edit"));
    }
  };
  auto refused = deliver(replacing(old, "dl-1"), before);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "replacement_file_changed");
  EXPECT_EQ(refused.error().reason,
            target.string() +
                " no longer holds the content the library recorded for it, and was kept there as it is; the new "
                "download was not installed: keep or move your changes, then download it again to replace it");
  EXPECT_EQ(read_text(target), "old bytes + early edit");
  EXPECT_EQ(names_in(item), std::vector<std::string>{"Avatar.zip"});
  EXPECT_EQ(kept_report(before), nullptr);

  // Written after the check, while the program still holds the set-aside
  // file: appended to, or rewritten in place at the same size with its
  // modification time put back. Stored, and the replaced file stays with
  // the write, named by the task and by the warning's reason.
  struct LateWrite {
    const char* name;
    std::function<std::string(kiv::common::File&, const std::string&)> write;  // answers the backup's content
  };
  const LateWrite late_writes[] = {
      {"appended",
       [](kiv::common::File& held, const std::string& content) {
         EXPECT_TRUE(held.write_all(" + late edit"));
         return content + " + late edit";
       }},
      {"rewritten, its time put back",
       [&](kiv::common::File&, const std::string& content) {
         const auto time = fs::last_write_time(backup);
         std::string upper = content;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         auto in_place = kiv::common::File::open(backup, {.access = kiv::common::FileAccess::Write});
         EXPECT_TRUE(in_place && in_place->write_all(upper));
         *in_place = kiv::common::File();
         fs::last_write_time(backup, time);
         return upper;
       }},
  };
  zs::ArtifactCopy current = old;
  std::string content = "old bytes";
  int n = 1;
  for (const LateWrite& late : late_writes) {
    SCOPED_TRACE(late.name);
    write_text(target, content);
    writer = open_writer();
    const std::string id = "dl-late-" + std::to_string(++n);
    const std::string next = "new bytes " + std::to_string(n);
    stage(id, next);
    ScriptedTask after;
    std::string written;
    after.on_report = [&] {
      if (after.reports.size() == 1) written = late.write(writer, content);
    };
    auto done = deliver(replacing(current, id), after);
    ASSERT_TRUE(done) << done.error().code;
    EXPECT_EQ(done->warning, "kiv.library.staging_cleanup_failed");
    EXPECT_EQ(done->warning_reason, "the replaced file stays at " + backup.string() + ": it was written after it was hashed");
    EXPECT_EQ(read_text(target), next);
    EXPECT_EQ(read_text(backup), written);
    const kiv::json::Value* kept = kept_report(after);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ((*kept)["path"], backup.string());
    EXPECT_NE((*kept)["reason"].get<std::string>().find("written after it was hashed"), std::string::npos);
    writer = kiv::common::File();
    fs::remove(backup);
    current = done->copy;
    content = next;
  }

  // A file put at the target's name while the old one lies set aside: both
  // stay, the new content is not installed, and the reason says where the
  // replaced file is.
  stage("dl-3", "third bytes");
  ScriptedTask taken;
  taken.on_report = [&] {
    if (taken.reports.size() == 1) write_text(target, "the user's own file");
  };
  auto stopped = deliver(replacing(current, "dl-3"), taken);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, "replacement_recovery_required");
  ASSERT_TRUE(stopped.error().reason);
  EXPECT_TRUE(stopped.error().reason->starts_with("the replaced file stays at " + backup.string() + ": it cannot go back to " +
                                                  target.string()))
      << *stopped.error().reason;
  EXPECT_EQ(read_text(target), "the user's own file");
  EXPECT_EQ(read_text(backup), content);
  ASSERT_NE(kept_report(taken), nullptr);
  EXPECT_EQ((*kept_report(taken))["path"], backup.string());
  EXPECT_EQ(zs::read_managed_library_file(*db, 11).value()->artifact_sha256, current.artifact_sha256);
}

// What a delivery killed at each step leaves beside the copy it replaces,
// and how the next start settles it: the stored name ends holding the file
// its row records wherever that can be proven, the new file's temporary
// goes once it does, and nothing written by anyone else goes. A second
// start changes nothing more.
TEST_F(LibraryDownloadTest, WhatAKilledReplacementLeftIsSettled) {
  const auto old = deliver_new("dl-0", "old bytes");
  const fs::path item = root / old.warehouse_item_id;
  const fs::path target = old.stored_path;
  const fs::path backup = item / dl::delivery_temp_name(".kiv-old-", kBatch, 11);
  const fs::path temp = item / dl::delivery_temp_name(".kiv-new-", kBatch, 11);
  const dl::File f = replacing(old, "dl-1");
  const std::string installed = kiv::common::sha256_digest_text("new bytes");
  using O = dl::LeftBackupOutcome;
  using Text = std::optional<std::string>;
  struct Case {
    const char* name;
    bool recorded;  // the library records the new content (cases in that order)
    Text target, backup, temporary;
    Text installed;  // what the task says was being installed
    std::vector<std::pair<O, std::string>> says;  // each outcome and the start of its text
    Text target_after, backup_after, temporary_after;
  };
  const std::string restored = backup.string() + " -> " + target.string();
  const std::string unresolved = backup.string() + ": the library still records its content for " + target.string();
  const Case cases[] = {
      {"nothing left", false, "old bytes", {}, {}, installed, {}, "old bytes", {}, {}},
      {"cut while the new file was made", false, "old bytes", {}, "new b", {},
       {{O::Removed, temp.string()}}, "old bytes", {}, {}},
      {"the same, the stored file edited since", false, "old bytes + edit", {}, "new bytes", {},
       {{O::Kept, temp.string() + ": " + target.string() + " does not hold what the library records"}},
       "old bytes + edit", {}, "new bytes"},
      {"cut while the replaced file lay set aside", false, {}, "old bytes", "new bytes", {},
       {{O::Restored, restored}, {O::Removed, temp.string()}}, "old bytes", {}, {}},
      {"cut after the install, before the library was told", false, "new bytes", "old bytes", {}, installed,
       {{O::Restored, restored}, {O::Removed, temp.string()}}, "old bytes", {}, {}},
      {"the same, not knowing what was installed", false, "new bytes", "old bytes", {}, {},
       {{O::Kept, unresolved}}, "new bytes", "old bytes", {}},
      {"the same, the installed file written since", false, "new bytes + edit", "old bytes", {}, installed,
       {{O::Kept, unresolved}}, "new bytes + edit", "old bytes", {}},
      {"cut after the library recorded it", true, "new bytes", "old bytes", {}, installed,
       {{O::Removed, backup.string()}}, "new bytes", {}, {}},
      {"the same, the backup written since", true, "new bytes", "old bytes + edit", {}, installed,
       {{O::Kept, backup.string() + ": it no longer holds just the replaced content"}}, "new bytes",
       "old bytes + edit", {}},
  };
  auto place = [](const fs::path& path, const Text& content) {
    if (content) {
      write_text(path, *content);
    } else {
      fs::remove(path);
    }
  };
  auto content_of = [](const fs::path& path) { return fs::exists(path) ? Text(read_text(path)) : Text(); };
  bool recorded = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.recorded && !recorded) {
      ASSERT_TRUE(store.rebind_replaced_managed_library_file(11, old, installed, "dl-1", "t"));
      recorded = true;
    }
    place(target, c.target);
    place(backup, c.backup);
    place(temp, c.temporary);
    const auto said = dl::settle_left_delivery(store, root, kBatch, f, c.installed);
    ASSERT_EQ(said.size(), c.says.size());
    for (std::size_t i = 0; i < said.size(); ++i) {
      EXPECT_EQ(said[i].outcome, c.says[i].first) << said[i].text;
      EXPECT_TRUE(said[i].text.starts_with(c.says[i].second)) << said[i].text;
    }
    EXPECT_EQ(content_of(target), c.target_after);
    EXPECT_EQ(content_of(backup), c.backup_after);
    EXPECT_EQ(content_of(temp), c.temporary_after);
    for (const auto& again : dl::settle_left_delivery(store, root, kBatch, f, c.installed)) {
      EXPECT_EQ(again.outcome, O::Kept) << again.text;
    }
    EXPECT_EQ(content_of(target), c.target_after);
  }

  // A temporary's name that a row of the item names is a stored copy.
  place(target, "new bytes");
  place(backup, {});
  place(temp, "listed");
  auto listed = zs::add_artifact_copy(*db, old.warehouse_item_id, old.artifact_sha256, temp.filename().string(),
                                      temp.string(), zs::CopyRole::Original, "t");
  ASSERT_TRUE(listed) << listed.error().to_string();
  const auto said = dl::settle_left_delivery(store, root, kBatch, f, installed);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, temp.string() + ": the library records it as a copy");
  EXPECT_EQ(read_text(temp), "listed");
}

// A new item's delivery cut short leaves a folder the library knows nothing
// of: found by its temporary, emptied of what the delivery made (the
// installed file only while it is just what was installed) and removed.
TEST_F(LibraryDownloadTest, WhatAKilledNewItemLeftIsSettled) {
  stage("dl-1", "new bytes");
  const dl::File f = file(11, "dl-1");
  const std::string temp = dl::delivery_temp_name(".kiv-new-", kBatch, 11);
  const std::string installed = kiv::common::sha256_digest_text("new bytes");
  const auto known = deliver_new("dl-0", "old bytes");
  // A known item holding a file of that name is never a leftover.
  write_text(root / known.warehouse_item_id / temp, "x");

  write_text(root / "whi-cut" / temp, "new b");
  EXPECT_EQ(dl::find_left_new_items(root, kBatch, f), (std::vector<std::string>{known.warehouse_item_id, "whi-cut"}));
  auto said = dl::settle_left_new_item(store, root, kBatch, f, "whi-cut", std::nullopt);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].text, (root / "whi-cut" / temp).string());
  EXPECT_EQ(said[1].text, (root / "whi-cut").string());
  EXPECT_FALSE(fs::exists(root / "whi-cut"));
  EXPECT_TRUE(dl::settle_left_new_item(store, root, kBatch, f, known.warehouse_item_id, std::nullopt).empty());
  EXPECT_EQ(read_text(root / known.warehouse_item_id / temp), "x");

  // Installed but never recorded: it goes while it holds just the content
  // installed, and stays with the folder otherwise.
  for (const std::string content : {"new bytes", "new bytes + edit"}) {
    SCOPED_TRACE(content);
    write_text(root / "whi-installed" / "Avatar.zip", content);
    said = dl::settle_left_new_item(store, root, kBatch, f, "whi-installed", installed);
    const bool just = content == "new bytes";
    ASSERT_EQ(said.size(), just ? 2u : 1u);
    EXPECT_EQ(said[0].outcome, just ? dl::LeftBackupOutcome::Removed : dl::LeftBackupOutcome::Kept) << said[0].text;
    EXPECT_EQ(fs::exists(root / "whi-installed"), !just);
  }
  EXPECT_EQ(read_text(root / "whi-installed" / "Avatar.zip"), "new bytes + edit");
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

  // Checked, then a file of the same content saved under its name (as a
  // browser saves: written beside it, renamed over it), or the file written
  // in place: the file found there stays, and the answer says why.
  struct Later {
    const char* name;
    std::function<void()> act;
    const char* why;
  };
  const Later laters[] = {
      {"saved again under its name",
       [&] {
         write_text(staging / "again.tmp", "abc");
         fs::rename(staging / "again.tmp", source);
       },
       "another file has taken its name"},
      {"written in place", [&] { write_text(source, "abd"); }, "it was written after it was hashed"},
  };
  for (const Later& later : laters) {
    SCOPED_TRACE(later.name);
    write_text(source, "abc");
    auto staged = dl::check_staged_download(staging, source, root, sha);
    ASSERT_TRUE(staged) << staged.error();
    later.act();
    EXPECT_EQ(dl::remove_staged_download(*staged), std::optional<std::string>(later.why));
    EXPECT_TRUE(fs::exists(source));
  }
}

// The staged file is checked before the replacement and removed after the
// library records it: a file saved under its name meanwhile, even with the
// same bytes, stays, and the delivery answers with the warning and says why.
TEST_F(LibraryDownloadTest, AFileSavedUnderTheStagedNameStays) {
  const auto old = deliver_new("dl-0", "old bytes");
  const fs::path source = stage("dl-1", "new bytes");
  ScriptedTask task;
  task.on_report = [&] {
    if (task.reports.size() != 1) return;
    write_text(staging / "again.tmp", "new bytes");
    fs::rename(staging / "again.tmp", source);
  };
  auto done = deliver(replacing(old, "dl-1"), task);
  ASSERT_TRUE(done) << done.error().code;
  EXPECT_EQ(read_text(old.stored_path), "new bytes");
  EXPECT_EQ(done->warning, "kiv.library.staging_cleanup_failed");
  EXPECT_EQ(done->warning_reason,
            "the downloaded file " + source.string() + " was not removed: another file has taken its name");
  EXPECT_EQ(read_text(source), "new bytes");
}

}  // namespace download_delivery_test
