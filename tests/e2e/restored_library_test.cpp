// A library file restored while the provider's last writes to the old one
// are still in the log beside its name, through the built provider: the
// start finds by the file's content that the log was written for another
// file and sets it aside under a name that says so, so the restored file is
// served with its own rows; a log that is the file's own is always applied,
// also after the data folder or the library file alone was copied out and
// back; nothing is moved from under another program that uses the log;
// the way back a line gives works; a start that cannot read the library
// leaves the file and its log as it found them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "e2e/doomed_provider.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/library_backup.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/serving_provider.hpp"
#include "support/provider_command.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/log_owner.hpp"

namespace restored_library_e2e_test {

namespace fs = std::filesystem;
namespace fixture = kiv::zov_store::library_db_fixture;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::ImportMachine;

fs::path with_suffix(const fs::path& path, const std::string& suffix) { return fs::path(path.string() + suffix); }

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries of the data root whose names begin with the library's log's
// name and say that they were set aside.
std::vector<std::string> set_aside_logs(const fs::path& library) {
  std::vector<std::string> found;
  const std::string prefix = library.filename().string() + "-wal.";
  for (const auto& entry : fs::directory_iterator(library.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// A backup of another program's beside the library.
fs::path library_backup(const ImportMachine& machine, int padding = 0) {
  const fs::path backup = machine.data_root / "library.bak";
  kiv::test::make_library_backup(backup, padding);
  return backup;
}

std::int64_t count_of(kiv::orchestrator::sqlite::Connection& raw, const std::string& sql) {
  auto counted = raw.prepare(sql);
  EXPECT_TRUE(counted) << (counted ? "" : counted.error().message);
  if (!counted) return -1;
  auto row = counted->step();
  EXPECT_TRUE(row && *row);
  return counted->column_int64(0).value_or(-1);
}

// Whether the provider's look at a file gives a birth time that proves it
// the file seen before: not under Wine (its file ids are inode numbers and
// its creation time the last write), nor where the file system keeps none.
bool births_prove_files() {
  if (kiv::test::provider_under_wine()) return false;
  ts::TempDir dir;
  return kiv::common::entry_facts(dir.path()).value().origin.born_ns.has_value();
}

// The library and its log after a start that refused them: as they were.
struct FilesAsFound {
  fs::path library;
  std::string file = bytes_of(library);
  std::string log = bytes_of(with_suffix(library, "-wal"));

  void expect_unchanged() const {
    EXPECT_TRUE(bytes_of(library) == file) << "the library file changed";
    EXPECT_TRUE(bytes_of(with_suffix(library, "-wal")) == log) << "its log changed";
    EXPECT_TRUE(set_aside_logs(library).empty());
  }
};

// A started provider that refuses the library: the families stay off, and
// what it said on standard error.
std::string expect_refused(const ImportMachine& machine) {
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], false) << listed.dump();
  provider.finish();
  return provider.stderr_text();
}

// Whether a start's lines say that its check of the library refused it.
bool checked_and_refused(const std::string& said) {
  return said.find("the check of the library file (") != std::string::npos &&
         (said.find(") found it damaged: ") != std::string::npos || said.find(") could not read it: ") != std::string::npos);
}

// An import of `files` packages that is killed right at its completion,
// while its commits are still in the library's log.
void import_then_kill(const ImportMachine& machine, int files) {
  // Where the kill points run, the provider dies at its first write into the
  // library file itself: the emptying of the log once its writes have paused
  // for a moment. A kill sent after the import's completion event comes too
  // late on a busy machine, the log already emptied.
  if (kiv::test::kill_points_unavailable().empty()) {
    kiv::test::DoomedProvider provider(machine.tasks(), machine.environment(), "write:library.sqlite3$:1");
    provider.send("i", "library.importFolders",
                  R"(,"kind":"command","commandId":"c-import","params":{"schemaVersion":"0.1","sourceFolders":[)" +
                      Value(kiv::test::provider_path(machine.package_folder(0, files))).dump() + "]}");
    ASSERT_TRUE(provider.killed());
    return;
  }
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(0, files), "c-import");
  provider.events_until("task.completed", task);
  provider.kill();
}

// A started provider serves the backup: one entry, the restored one.
void expect_served_whole(const ImportMachine& machine, std::string* said = nullptr) {
  EnvironmentProvider restarted(machine.tasks(), machine.environment());
  const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_NE(listed.dump().find("whi-restored"), std::string::npos) << listed.dump();
  EXPECT_EQ(listed["value"]["result"]["entries"].size(), 1u) << listed.dump();
  restarted.finish();
  if (said != nullptr) *said = restarted.stderr_text();
  kiv::test::expect_backup_whole(machine.library());
}

// The provider's last writes are in the log when it is killed, a backup
// is then moved into place and the provider started: the log is proved the
// old file's (its identity and birth time the record's, beside another
// file; or the backup's own pages differ from those it was written beside),
// set aside under its own name, and the backup served whole. The kill comes
// right at the import's completion (before the log is emptied), or inside
// the emptying itself (its first write into the file).
void expect_restore_after_kill(const char* kill_point, int padding) {
  ImportMachine machine;
  const fs::path backup = library_backup(machine, padding);
  if (*kill_point == '\0') {
    import_then_kill(machine, 5);
  } else {
    kiv::test::DoomedProvider provider(machine.tasks(), machine.environment(), kill_point);
    provider.send("i", "library.importFolders",
                  R"(,"kind":"command","commandId":"c-import","params":{"schemaVersion":"0.1","sourceFolders":[)" +
                      Value(kiv::test::provider_path(machine.package_folder(0, 5))).dump() + "]}");
    ASSERT_TRUE(provider.killed());
  }
  const fs::path log = with_suffix(machine.library(), "-wal");
  const auto written = size_or_zero(log);
  ASSERT_GT(written, 0u) << "the provider's writes were no longer in the log";
  fs::rename(backup, machine.library());

  std::string said;
  expect_served_whole(machine, &said);
  const auto kept = set_aside_logs(machine.library());
  ASSERT_EQ(kept.size(), 1u) << said;
  EXPECT_EQ(size_or_zero(machine.data_root / kept.front()), written);
  EXPECT_NE(said.find(kept.front()), std::string::npos) << said;
  // The same line says how to give the log's commits back.
  EXPECT_NE(said.find("move " + kiv::test::provider_path(machine.data_root / kept.front()) + " back to " +
                      kiv::test::provider_path(log)),
            std::string::npos)
      << said;
}

// A backup with pages of its own, told from the old file by them.
TEST(RestoredLibrary, ABackupMovedInAfterAKillIsServedWholeAndTheOldLogKept) { expect_restore_after_kill("", 12); }

// A backup whose pages outside the log, header and size are the old file's
// (the same empty tables; its own row on a page the log holds) is that
// file for the log, whatever its birth time says: the log is applied, the
// file checked first, and the killed import's entry served (the README's
// limit: a backup the content cannot tell from the old file).
TEST(RestoredLibrary, ABackupOfTheOldFilesContentIsTheOldFileForItsLog) {
  ImportMachine machine;
  const fs::path backup = library_backup(machine, 0);
  import_then_kill(machine, 5);
  ASSERT_GT(size_or_zero(with_suffix(machine.library(), "-wal")), 0u);
  fs::rename(backup, machine.library());
  EnvironmentProvider restarted(machine.tasks(), machine.environment());
  const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["result"]["entries"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"]["result"]["entries"][0]["artifacts"].size(), 5u) << listed.dump();
  restarted.finish();
  const std::string said = restarted.stderr_text();
  EXPECT_TRUE(set_aside_logs(machine.library()).empty()) << said;
  EXPECT_NE(said.find("was checked before it is served"), std::string::npos) << said;
}

TEST(RestoredLibrary, ABackupMovedInAfterAKillInsideTheLogsEmptyingIsServedWhole) {
  KIV_REQUIRE_KILL_POINTS();
  expect_restore_after_kill("write:library.sqlite3$:1", 12);
}

// A backup copied over the library in place after a kill (the file keeps
// its identity, as a copy that replaces a file does on Windows): where the
// file's pages that the log does not hold differ from those the log was
// written beside, the log is set aside as for a file put in its place.
TEST(RestoredLibrary, ABackupCopiedOverTheLibraryAfterAKillIsServedWhole) {
  ImportMachine machine;
  // Rows of its own in a table the import does not write: pages of the
  // file that no frame of the import's log holds differ.
  const fs::path backup = library_backup(machine, 12);
  {
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(0, 5), "c-import");
    provider.events_until("task.completed", task);
    provider.kill();
  }
  const auto written = size_or_zero(with_suffix(machine.library(), "-wal"));
  ASSERT_GT(written, 0u) << "the provider's writes were no longer in the log";
  const auto before = kiv::common::entry_identity(machine.library());
  ASSERT_TRUE(before);
  fs::copy_file(backup, machine.library(), fs::copy_options::overwrite_existing);
  const auto after = kiv::common::entry_identity(machine.library());
  ASSERT_TRUE(after);
  ASSERT_TRUE(before->identity == after->identity) << "the copy made a new file";

  std::string said;
  expect_served_whole(machine, &said);
  const auto kept = set_aside_logs(machine.library());
  ASSERT_EQ(kept.size(), 1u) << said;
  EXPECT_EQ(size_or_zero(machine.data_root / kept.front()), written);
  EXPECT_NE(said.find("a copy was written over it in place"), std::string::npos) << said;
}

// Another program has the old file open through the log when the backup
// is moved in, or commits to the restored file before the provider finds
// it replaced: the provider's stop cannot empty the log and leaves it,
// saying so. At the next start the log is set aside and the file checked,
// and the backup is served whole; while that program still has the old
// file open, the library families stay off and say why.
TEST(RestoredLibrary, ALogLeftBesideARestoreIsSetAsideAtTheNextStart) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "on Windows no rename replaces a library file the provider holds open";
  }
  enum class Other { ReadsDuringTheMove, CommitsToTheRestoredFile, StillOpenAtTheStart };
  for (const Other other : {Other::ReadsDuringTheMove, Other::CommitsToTheRestoredFile, Other::StillOpenAtTheStart}) {
    SCOPED_TRACE(other == Other::ReadsDuringTheMove         ? "another program reads during the move"
                 : other == Other::CommitsToTheRestoredFile ? "another program commits to the restored file"
                                                            : "another program still has the old file open");
    ImportMachine machine;
    const fs::path backup = library_backup(machine, 12);
    std::optional<kiv::orchestrator::sqlite::Connection> reader;
    if (other != Other::CommitsToTheRestoredFile) {
      // Its read began before the import: no checkpoint empties the log.
      reader.emplace(fixture::raw_connection(machine.library()));
      ASSERT_TRUE(reader->execute("BEGIN"));
      ASSERT_TRUE(reader->execute("SELECT count(*) FROM warehouse_items"));
    }
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(0, 5), "c-import");
      if (other == Other::CommitsToTheRestoredFile) {
        provider.events_until("task.completed", task);
      } else {
        ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
      }
      ASSERT_GT(size_or_zero(with_suffix(machine.library(), "-wal")), 0u);
      fs::rename(backup, machine.library());
      if (other == Other::CommitsToTheRestoredFile) {
        // Within the provider's quiet time: it reads the old file's frames
        // as the new file's, and its commit lands in the same log.
        auto writer = fixture::raw_connection(machine.library());
        (void)writer.execute("INSERT INTO zov_meta VALUES ('other', 'program')");
      }
      provider.finish();
      if (other != Other::CommitsToTheRestoredFile) {
        EXPECT_NE(provider.stderr_text().find("so it is left as it is"), std::string::npos) << provider.stderr_text();
      }
    }
    if (other == Other::ReadsDuringTheMove) {
      ASSERT_TRUE(reader->execute("COMMIT"));
      reader.reset();
    }
    if (other == Other::StillOpenAtTheStart) {
      EnvironmentProvider held(machine.tasks(), machine.environment());
      const Value listed = held.call("l", "warehouse.listEntries", R"(,"params":{})");
      EXPECT_EQ(listed["ok"], false) << listed.dump();
      held.finish();
      // Nothing is moved from under that program.
      EXPECT_NE(held.stderr_text().find("start the provider again once that program has ended"), std::string::npos)
          << held.stderr_text();
      EXPECT_TRUE(set_aside_logs(machine.library()).empty()) << held.stderr_text();
      ASSERT_TRUE(reader->execute("COMMIT"));
      reader.reset();
    }
    if (other == Other::CommitsToTheRestoredFile) {
      // That program's close wrote the old file's frames into the restored
      // file and removed the log: the start checks what it would serve.
      EnvironmentProvider restarted(machine.tasks(), machine.environment());
      const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
      restarted.finish();
      const std::string said = restarted.stderr_text();
      if (listed["ok"] == true) {
        // Checked first when the provider's frames were still in the log
        // (else that program wrote over a file no frame of the old one met).
        auto raw = fixture::raw_connection(machine.library());
        EXPECT_EQ(count_of(raw, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
      } else {
        EXPECT_TRUE(checked_and_refused(said)) << said;
      }
      continue;
    }
    std::string said;
    expect_served_whole(machine, &said);
    EXPECT_EQ(set_aside_logs(machine.library()).size(), 1u) << said;
    EXPECT_NE(said.find("was checked before it is served"), std::string::npos) << said;
  }
}

// A kill while an import of 200 files commits, with nothing replaced, and
// the same data folder copied elsewhere after such a kill and started there:
// every copy the killed provider committed is served after the restart.
TEST(RestoredLibrary, AKillWithoutAReplacementKeepsEveryCommittedCopy) {
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "the data folder copied elsewhere" : "in place");
    ImportMachine machine;
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(0, 200), "c-import");
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (size_or_zero(with_suffix(machine.library(), "-wal")) < 200'000 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
      }
      provider.kill();
    }
    ASSERT_GT(size_or_zero(with_suffix(machine.library(), "-wal")), 0u);
    ImportMachine elsewhere;
    const ImportMachine& started = copied ? elsewhere : machine;
    if (copied) {
      fs::remove(elsewhere.library());
      for (const auto& entry : fs::directory_iterator(machine.data_root)) {
        fs::copy(entry.path(), elsewhere.data_root / entry.path().filename(), fs::copy_options::recursive);
      }
    }
    // What SQLite itself recovers from a copy of the files is what was
    // committed.
    ts::TempDir scratch;
    for (const char* suffix : {"", "-wal"}) {
      fs::copy_file(with_suffix(started.library(), suffix), with_suffix(scratch.path() / "copy.sqlite3", suffix));
    }
    std::int64_t committed = 0;
    {
      auto raw = fixture::raw_connection(scratch.path() / "copy.sqlite3");
      committed = count_of(raw, "SELECT count(*) FROM artifact_copies");
    }
    ASSERT_GT(committed, 0);
    EnvironmentProvider restarted(started.tasks(), started.environment());
    const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    restarted.finish();
    EXPECT_TRUE(set_aside_logs(started.library()).empty()) << restarted.stderr_text();
    auto raw = fixture::raw_connection(started.library());
    EXPECT_EQ(count_of(raw, "SELECT count(*) FROM artifact_copies"), committed);
    EXPECT_EQ(count_of(raw, "SELECT count(*) FROM warehouse_items"), 1);
  }
}

// The data folder copied out after a kill, removed, and copied back (a
// folder backup restored after the folder was deleted): the log may get its
// old inode number again while the library gets another, which the system
// will not repeat on demand, so the record is shaped by hand to name the
// new log's number. Without a birth time that proves the log another file
// (none kept, or under Wine) the library is checked first. Either way every
// committed copy is served and nothing is set aside.
TEST(RestoredLibrary, AFolderCopiedOutAndBackKeepsEveryCommittedCopy) {
  for (const bool births_in_record : {true, false}) {
    SCOPED_TRACE(births_in_record ? "the record keeps the files' birth times" : "no birth time kept");
    ImportMachine machine;
    import_then_kill(machine, 35);
    ASSERT_GT(size_or_zero(with_suffix(machine.library(), "-wal")), 0u) << "the import's copies were no longer in the log";
    std::int64_t committed = 0;
    {
      // What SQLite itself recovers from a copy of the files.
      ts::TempDir scratch;
      for (const char* suffix : {"", "-wal"}) {
        fs::copy_file(with_suffix(machine.library(), suffix), with_suffix(scratch.path() / "copy.sqlite3", suffix));
      }
      auto raw = fixture::raw_connection(scratch.path() / "copy.sqlite3");
      committed = count_of(raw, "SELECT count(*) FROM artifact_copies");
    }
    ASSERT_GT(committed, 0);
    ts::TempDir out;
    fs::copy(machine.data_root, out.path() / "data", fs::copy_options::recursive);
    fs::remove_all(machine.data_root);
    fs::copy(out.path() / "data", machine.data_root, fs::copy_options::recursive);

    auto record = kiv::zov_store::read_log_record(machine.library());
    ASSERT_TRUE(record);
    const auto log_now = kiv::common::entry_facts(with_suffix(machine.library(), "-wal"));
    ASSERT_TRUE(log_now);
    // The provider's identity of a file holds the inode number in its low
    // word (under Wine too); its volume is the same after the copy.
    record->log.file = log_now->origin.identity.file;
    if (!births_in_record) {
      record->log.born_ns.reset();
      record->library.born_ns.reset();
    }
    ASSERT_TRUE(kiv::common::write_file_atomic(kiv::zov_store::log_record_path(machine.library()),
                                               kiv::json::to_compact(*record)));

    EnvironmentProvider restarted(machine.tasks(), machine.environment());
    const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    restarted.finish();
    const std::string said = restarted.stderr_text();
    EXPECT_TRUE(set_aside_logs(machine.library()).empty()) << said;
    if (!births_in_record || !births_prove_files()) {
      EXPECT_NE(said.find("was checked before it is served"), std::string::npos) << said;
    }
    auto raw = fixture::raw_connection(machine.library());
    EXPECT_EQ(count_of(raw, "SELECT count(*) FROM artifact_copies"), committed);
  }
}

// What SQLite itself recovers of the library's copies from a copy of the
// file and its log, taken in a scratch folder.
std::int64_t committed_copies(const fs::path& library) {
  ts::TempDir scratch;
  for (const char* suffix : {"", "-wal"}) {
    fs::copy_file(with_suffix(library, suffix), with_suffix(scratch.path() / "copy.sqlite3", suffix));
  }
  auto raw = fixture::raw_connection(scratch.path() / "copy.sqlite3");
  return count_of(raw, "SELECT count(*) FROM artifact_copies");
}

// The ways a library file alone goes out and comes back, its log left in
// place: each gives another file, or the same file written anew.
enum class CopyBack { Cp, Tar, WrittenAnew };

void copy_out_and_back(const fs::path& library, CopyBack how) {
  ts::TempDir out;
  const fs::path away = out.path() / "library.sqlite3";
  const auto modified = fs::last_write_time(library);
  fs::copy_file(library, away);
  if (how == CopyBack::WrittenAnew) {
    // A sync client writes the file anew where it is.
    std::ofstream(library, std::ios::binary | std::ios::trunc) << bytes_of(away);
    return;
  }
  fs::remove(library);
  fs::copy_file(away, library);
  // An archive gives the file back its modification time; a copy does not.
  if (how == CopyBack::Tar) fs::last_write_time(library, modified);
}

// 100,000 copies planted beside the machine's library by another program
// (its own connection), emptied into the file.
void plant_copies(const ImportMachine& machine, int count) {
  auto raw = fixture::raw_connection(machine.library());
  const std::string last = std::to_string(count - 1);
  ASSERT_TRUE(raw.execute_batch(
      ("BEGIN;"
       "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 999) "
       "INSERT INTO warehouse_items SELECT printf('whi-p%06d', i), printf('Item %d', i), printf('whi-p%06d', i), "
       "'imported_material', '2026-01-01T00:00:00.000Z', NULL FROM k;"
       "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < " + last + ") "
       "INSERT INTO local_artifacts SELECT printf('sha256:%064x', i), 0, NULL, 'admitted', NULL, "
       "'2026-01-01T00:00:00.000Z', NULL, NULL FROM k;"
       "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < " + last + ") "
       "INSERT INTO artifact_copies SELECT printf('cpy-p%07d', i), printf('sha256:%064x', i), "
       "printf('whi-p%06d', i % 1000), printf('part%d.unitypackage', i / 1000), '" +
       kiv::test::provider_path(machine.data_root) +
       "/' || printf('whi-p%06d/part%d.unitypackage', i % 1000, i / 1000), 'original', "
       "'2026-01-01T00:00:00.000Z' FROM k;"
       "COMMIT;"
       "PRAGMA wal_checkpoint(TRUNCATE);")
          .c_str()));
}

// The library file alone copied out and back after a kill while an import
// commits beside 100,000 copies (a backup tool's restore, `cp` or `tar` out
// and back, a sync client that writes the file anew), its log left in
// place: the file's birth time (or identity) differs, its content is the
// file the log was written beside, so the log is applied, the file checked
// first, every committed copy served and nothing set aside.
TEST(RestoredLibrary, TheLibraryFileAloneCopiedOutAndBackKeepsEveryCommittedCopy) {
  for (const CopyBack how : {CopyBack::Cp, CopyBack::Tar, CopyBack::WrittenAnew}) {
    SCOPED_TRACE(how == CopyBack::Cp ? "cp out and back" : how == CopyBack::Tar ? "tar out and back" : "written anew");
    ImportMachine machine;
    plant_copies(machine, 100'000);
    if (HasFatalFailure()) return;
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(0, 200), "c-import");
      // Killed while the import commits, its commits still in the log.
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (size_or_zero(with_suffix(machine.library(), "-wal")) < 400'000 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
      }
      provider.kill();
    }
    const std::int64_t committed = committed_copies(machine.library());
    ASSERT_GT(committed, 100'000) << "no commit of the import was in the log";
    copy_out_and_back(machine.library(), how);

    EnvironmentProvider restarted(machine.tasks(), machine.environment());
    const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
    EXPECT_EQ(listed["ok"], true) << listed.dump().substr(0, 2000);
    restarted.finish();
    const std::string said = restarted.stderr_text();
    EXPECT_TRUE(set_aside_logs(machine.library()).empty()) << said;
    // Wine gives a file's modification time as its creation time, and tar
    // puts the modification time back: the file then proves itself the log's
    // own by its birth time, and is served without the check.
    if (!(how == CopyBack::Tar && kiv::test::provider_under_wine())) {
      EXPECT_NE(said.find("was checked before it is served"), std::string::npos) << said;
    }
    auto raw = fixture::raw_connection(machine.library());
    EXPECT_EQ(count_of(raw, "SELECT count(*) FROM artifact_copies"), committed) << said;
  }
}

// Another program connected to the library through its log (holding a
// read, having committed, having checkpointed into the file) while the
// provider starts after a kill: nothing at the library's names is moved.
// With the file's own content (the file alone copied out and back) the
// library is served beside that program; with another file's (a backup
// moved in) the families stay off, the files as they are, with the reason
// and the word to start again once that program has ended. That program
// then killed, a start serves the file with its log whole, every row of
// both kept; beside the backup, the log is then set aside and the backup
// served whole, checked first.
TEST(RestoredLibrary, AnotherProgramUsingTheLogAtTheStartKeepsEveryFileWhereItIs) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "the other program here is a Linux SQLite connection, whose locks the Windows SQLite of the "
                    "provider under Wine does not meet";
  }
  enum class Act { HoldsARead, Commits, Checkpoints };
  struct Case {
    const char* name;
    bool own_content;
    Act act;
  };
  const Case cases[] = {
      {"the file's own content, another program holding a read", true, Act::HoldsARead},
      {"the file's own content, another program that committed", true, Act::Commits},
      {"the file's own content, another program that checkpointed into the file", true, Act::Checkpoints},
      {"another file's content, another program holding a read", false, Act::HoldsARead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportMachine machine;
    const fs::path backup = library_backup(machine, 12);
    import_then_kill(machine, 5);
    const fs::path log = with_suffix(machine.library(), "-wal");
    const std::string killed_log = bytes_of(log);
    ASSERT_FALSE(killed_log.empty());
    if (c.own_content) {
      copy_out_and_back(machine.library(), CopyBack::Cp);
    } else {
      fs::rename(backup, machine.library());
    }
    std::optional<kiv::orchestrator::sqlite::Connection> other(fixture::raw_connection(machine.library()));
    ASSERT_TRUE(other->execute("PRAGMA wal_autocheckpoint = 0"));
    if (c.act == Act::HoldsARead) {
      ASSERT_TRUE(other->execute("BEGIN"));
      (void)other->execute("SELECT count(*) FROM sqlite_schema");
    } else {
      ASSERT_TRUE(other->execute("INSERT INTO zov_meta VALUES ('other', 'program')"));
      if (c.act == Act::Checkpoints) {
        ASSERT_TRUE(other->execute("PRAGMA wal_checkpoint(PASSIVE)"));
      }
    }
    const auto its_log = kiv::common::entry_facts(log);
    ASSERT_TRUE(its_log);
    const FilesAsFound found{machine.library()};
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
      EXPECT_EQ(listed["ok"], c.own_content) << listed.dump();
      const auto now = kiv::common::entry_facts(log);
      ASSERT_TRUE(now) << "the log was moved from under the other program";
      EXPECT_TRUE(now->origin == its_log->origin) << "another file is at the log's name";
      EXPECT_TRUE(fs::exists(with_suffix(machine.library(), "-shm")));
      EXPECT_TRUE(set_aside_logs(machine.library()).empty());
      if (c.own_content) {
        EXPECT_EQ(listed["value"]["result"]["entries"][0]["artifacts"].size(), 5u) << listed.dump();
      }
      provider.finish();
      const std::string said = provider.stderr_text();
      if (!c.own_content) {
        EXPECT_NE(said.find("another program has the library file open through the log " +
                            kiv::test::provider_path(log)),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("start the provider again once that program has ended"), std::string::npos) << said;
        found.expect_unchanged();
      }
    }
    // That program killed: no checkpoint at its close.
    ASSERT_TRUE(other->set_checkpoint_on_close(false));
    other.reset();
    if (!c.own_content) {
      std::string said;
      expect_served_whole(machine, &said);
      EXPECT_NE(said.find("was checked before it is served"), std::string::npos) << said;
      const auto kept = set_aside_logs(machine.library());
      ASSERT_EQ(kept.size(), 1u) << said;
      EXPECT_TRUE(bytes_of(machine.data_root / kept.front()) == killed_log) << "the kept log is not the killed import's";
      continue;
    }
    EnvironmentProvider restarted(machine.tasks(), machine.environment());
    const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_EQ(listed["value"]["result"]["entries"][0]["artifacts"].size(), 5u) << listed.dump();
    restarted.finish();
    EXPECT_TRUE(set_aside_logs(machine.library()).empty()) << restarted.stderr_text();
    auto raw = fixture::raw_connection(machine.library());
    EXPECT_EQ(count_of(raw, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
    EXPECT_EQ(count_of(raw, "SELECT count(*) FROM artifact_copies"), 5);
    EXPECT_EQ(count_of(raw, "SELECT count(*) FROM zov_meta WHERE key = 'other'"), c.act == Act::HoldsARead ? 0 : 1);
  }
}

// A backup of an older state of the library (taken before an earlier
// import that grew the file, so its content differs) moved in beside the
// log of a killed import: the log is set aside as its line says. That line's way back
// followed to the letter (stop, move the kept log and index back, start):
// with nothing written since, the log is applied and the file checked
// first (here the check refuses the mixture, both files as found); with an
// import since, the log is refused, as it would take back that import's
// writes, both files as found, and the refusal's own way (moving the log
// away again) serves the file with that import's entry.
TEST(RestoredLibrary, TheWayBackOfASetAsideLogIsTakenOnlyBesideTheFileAsItWas) {
  for (const bool written_since : {false, true}) {
    SCOPED_TRACE(written_since ? "an import since" : "nothing written since");
    ImportMachine machine;
    const fs::path older = machine.data_root / "library.older";
    fs::copy_file(machine.library(), older);
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(2, 60), "c-earlier");
      ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
      provider.finish();
    }
    import_then_kill(machine, 5);
    const fs::path log = with_suffix(machine.library(), "-wal");
    const fs::path shm = with_suffix(machine.library(), "-shm");
    ASSERT_GT(size_or_zero(log), 0u);
    fs::rename(older, machine.library());
    std::string said;
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
      EXPECT_EQ(listed["ok"], true) << listed.dump();
      EXPECT_EQ(listed["value"]["result"]["entries"].size(), 0u) << listed.dump();
      if (written_since) {
        const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(1, 2), "c-since");
        ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
      }
      provider.finish();
      said = provider.stderr_text();
    }
    const auto kept = set_aside_logs(machine.library());
    ASSERT_FALSE(kept.empty()) << said;
    fs::path kept_log;
    std::optional<fs::path> kept_index;
    for (const std::string& name : kept) {
      if (name.rfind("library.sqlite3-wal.", 0) == 0) kept_log = machine.data_root / name;
    }
    for (const auto& entry : fs::directory_iterator(machine.data_root)) {
      if (entry.path().filename().string().rfind("library.sqlite3-shm.replaced-file-", 0) == 0) {
        kept_index = entry.path();
      }
    }
    const std::string way = "stop the provider, move " + kiv::test::provider_path(kept_log) + " back to " +
                            kiv::test::provider_path(log);
    ASSERT_NE(said.find(way), std::string::npos) << said;
    fs::rename(kept_log, log);
    if (kept_index) fs::rename(*kept_index, shm);
    const FilesAsFound found{machine.library()};
    const std::string refused = expect_refused(machine);
    found.expect_unchanged();
    if (!written_since) {
      EXPECT_TRUE(checked_and_refused(refused)) << refused;
      EXPECT_NE(refused.find("the log beside it is the one the provider set aside as " +
                             kiv::test::provider_path(kept_log)),
                std::string::npos)
          << refused;
      continue;
    }
    EXPECT_NE(refused.find("applying it would take back the later writes"), std::string::npos) << refused;
    const std::string away = "moving " + kiv::test::provider_path(log) + " away again (to " +
                             kiv::test::provider_path(kept_log) + ")";
    ASSERT_NE(refused.find(away), std::string::npos) << refused;
    fs::rename(log, kept_log);
    EnvironmentProvider restarted(machine.tasks(), machine.environment());
    const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_EQ(listed["value"]["result"]["entries"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["value"]["result"]["entries"][0]["artifacts"].size(), 2u) << listed.dump();
    restarted.finish();
  }
}

// No record places the log beside the library (a library last written by
// an earlier build, or a record that cannot be written: a folder where it
// belongs) when a backup is moved in after a kill: the log is applied as
// SQLite applies it, so the start checks the file first; the check finds
// the mixture damaged, the families stay off with the reason, and the file
// and the log are left byte for byte as they were. A record that cannot be
// written is said at start.
TEST(RestoredLibrary, ALogNoRecordPlacesIsCheckedBeforeItIsServed) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder where the record belongs" : "no record");
    ImportMachine machine;
    // Rows of its own that the old file's pages in the log do not fit.
    const fs::path backup = library_backup(machine, 60);
    import_then_kill(machine, 5);
    ASSERT_GT(size_or_zero(with_suffix(machine.library(), "-wal")), 0u) << "the import's copies were no longer in the log";
    const fs::path record = kiv::zov_store::log_record_path(machine.library());
    fs::remove(record);
    if (folder) fs::create_directory(record);
    fs::rename(backup, machine.library());
    const FilesAsFound found{machine.library()};
    const std::string said = expect_refused(machine);
    EXPECT_TRUE(checked_and_refused(said)) << said;
    EXPECT_NE(said.find(folder ? "cannot be read" : "no record of the provider's names the log"), std::string::npos)
        << said;
    if (folder) {
      EXPECT_NE(said.find("the record " + kiv::test::provider_path(record) +
                          " of which file the library's log was written for cannot be written (a folder is in its "
                          "place)"),
                std::string::npos)
          << said;
    }
    // What moving the log away would give.
    EXPECT_NE(said.find("moving the log away, with " + kiv::test::provider_path(with_suffix(machine.library(), "-shm"))),
              std::string::npos)
        << said;
    found.expect_unchanged();
  }
}

// A kill right after an import, then eleven pages of the library that no
// frame of the log holds overwritten (a disk fault or a tool's partial
// write): a library damaged in place beside its own log.
void damage_in_place_after_kill(const ImportMachine& machine) {
  import_then_kill(machine, 5);
  const fs::path log = with_suffix(machine.library(), "-wal");
  ASSERT_GT(size_or_zero(log), 0u) << "the import's copies were no longer in the log";
  std::set<std::uint32_t> in_log;
  {
    const std::string frames = bytes_of(log);
    const std::uint32_t page_size = 4096;
    for (std::size_t at = 32; at + 24 + page_size <= frames.size(); at += 24 + page_size) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(frames.data() + at);
      in_log.insert((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                    (std::uint32_t{bytes[2]} << 8) | bytes[3]);
    }
  }
  std::fstream file(machine.library(), std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(0, std::ios::end);
  const auto pages = static_cast<std::uint32_t>(file.tellg() / 4096);
  int damaged = 0;
  for (std::uint32_t page = 2; page <= pages && damaged < 11; page += 2) {
    if (in_log.count(page) != 0) continue;
    file.seekp(std::streamoff{page - 1} * 4096);
    file << std::string(4096, '\x5a');
    ++damaged;
  }
  ASSERT_GT(damaged, 0);
}

// A library damaged in place (pages overwritten by a disk fault or a tool's
// partial write) beside its own log after a kill: the start cannot tell it
// from a copy written over it, checks it, refuses it, and leaves both files
// as it found them, naming the log as possibly the file's own.
TEST(RestoredLibrary, ALibraryDamagedInPlaceKeepsItsOwnLog) {
  ImportMachine machine;
  damage_in_place_after_kill(machine);
  if (HasFatalFailure()) return;
  const fs::path log = with_suffix(machine.library(), "-wal");
  const FilesAsFound found{machine.library()};
  const std::string said = expect_refused(machine);
  EXPECT_TRUE(checked_and_refused(said)) << said;
  EXPECT_NE(said.find(kiv::test::provider_path(log)), std::string::npos) << said;
  EXPECT_TRUE(said.find("if the file was damaged in place, the log holds its last commits") != std::string::npos ||
              said.find("its record names that log as this file's own") != std::string::npos)
      << said;
  found.expect_unchanged();
}

// A backup copied over the library in place after a kill, so that only the
// file's pages tell the log beside it another file's; the file is whole.
// The log's bytes as the kill left them.
std::string copy_backup_over_after_kill(const ImportMachine& machine) {
  const fs::path backup = library_backup(machine, 12);
  import_then_kill(machine, 5);
  const std::string log = bytes_of(with_suffix(machine.library(), "-wal"));
  EXPECT_FALSE(log.empty()) << "the provider's writes were no longer in the log";
  fs::copy_file(backup, machine.library(), fs::copy_options::overwrite_existing);
  return log;
}

// The start's line of a log that an earlier start set aside and did not
// say so.
std::string cut_short_line(const ImportMachine& machine) {
  return "the log " + kiv::test::provider_path(with_suffix(machine.library(), "-wal")) + " beside the library file " +
         kiv::test::provider_path(machine.library()) + " was left set aside by the provider's last start";
}

// A start killed at each step of its set-aside of the log (the record
// written, the log moved, its index moved), and a next one killed halfway
// through putting them back: the start after that puts the log back, or
// finds it under its name, checks the file before it serves it, sets the
// log aside again and serves the backup whole, with the killed import's
// log kept byte for byte and named.
TEST(RestoredLibrary, AStartKilledWhileItSetsTheLogAsideLeavesTheNextStartKnowingIt) {
  KIV_REQUIRE_KILL_POINTS();
  struct Case {
    const char* name;
    std::vector<std::string> kills;  // one start killed at each, in turn
    bool cut_short;                  // the last start finds the log or its index set aside
  };
  const Case cases[] = {
      {"the record says where the log goes, nothing moved", {"renamed:kiv-log.json:1"}, false},
      {"the log set aside, its index not yet", {"renamed:-wal.replaced-file-:1"}, true},
      {"the log and its index set aside", {"renamed:-shm.replaced-file-:1"}, true},
      {"then the put-back cut short: the log back, its index not",
       {"renamed:-shm.replaced-file-:1", "renamed:-wal.replaced-file-:1"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportMachine machine;
    const std::string log_bytes = copy_backup_over_after_kill(machine);
    bool reached = true;
    for (const std::string& kill : c.kills) {
      kiv::test::DoomedProvider doomed(machine.tasks(), machine.environment(), kill);
      reached = doomed.killed();
      if (!reached) break;
    }
    if (!reached) {
      ADD_FAILURE() << "a start did not reach its kill point";
      continue;
    }
    std::string said;
    expect_served_whole(machine, &said);
    EXPECT_NE(said.find("was checked before it is served"), std::string::npos) << said;
    EXPECT_EQ(said.find(cut_short_line(machine)) != std::string::npos, c.cut_short) << said;
    const auto kept = set_aside_logs(machine.library());
    ASSERT_EQ(kept.size(), 1u) << said;
    EXPECT_TRUE(bytes_of(machine.data_root / kept.front()) == log_bytes) << "the kept log is not the killed import's";
    EXPECT_NE(said.find("it is kept as " + kiv::test::provider_path(machine.data_root / kept.front())),
              std::string::npos)
        << said;
    const auto record = kiv::zov_store::read_log_record(machine.library());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->set_aside) << "the record still names a log set aside";
  }
}

// A start killed while it checks a library damaged in place (held at its
// open of the file for the check) has moved nothing: the next start checks
// the file again and refuses it, and the file and its log stay as found.
TEST(RestoredLibrary, AStartKilledWhileItChecksADamagedLibraryMovesNothing) {
  if (const std::string why = kiv::test::pause_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ImportMachine machine;
  damage_in_place_after_kill(machine);
  if (HasFatalFailure()) return;
  const FilesAsFound found{machine.library()};
  {
    kiv::test::PausePoint pause(machine.dir.path() / "pause");
    EnvironmentProvider provider(machine.tasks(), pause.environment(machine.environment(), "open:library.sqlite3$:2"));
    ASSERT_TRUE(pause.wait_paused()) << "the start never opened the library for its check";
    EXPECT_TRUE(set_aside_logs(machine.library()).empty()) << "the log was moved before the check";
    provider.kill();
  }
  found.expect_unchanged();
  const std::string said = expect_refused(machine);
  EXPECT_TRUE(checked_and_refused(said)) << said;
  found.expect_unchanged();
}

// Another program opens the library while a start looks at it (a library
// damaged in place, which the start refuses): the log that program uses at
// the log's name is never removed or replaced.
TEST(RestoredLibrary, AnotherProgramOpeningTheLibraryDuringTheStartKeepsItsLog) {
  if (const std::string why = kiv::test::pause_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ImportMachine machine;
  damage_in_place_after_kill(machine);
  if (HasFatalFailure()) return;
  const fs::path log = with_suffix(machine.library(), "-wal");
  kiv::test::PausePoint pause(machine.dir.path() / "pause");
  EnvironmentProvider provider(machine.tasks(), pause.environment(machine.environment(), "open:library.sqlite3$:2"));
  ASSERT_TRUE(pause.wait_paused()) << "the start never opened the library for its check";
  // The other program's read opens the log at the name (and makes one where
  // none is), and holds the index while it lasts.
  auto other = fixture::raw_connection(machine.library());
  ASSERT_TRUE(other.execute("BEGIN"));
  (void)other.execute("SELECT count(*) FROM sqlite_schema");
  const auto its_log = kiv::common::entry_facts(log);
  ASSERT_TRUE(its_log) << "the other program has no log";
  const std::string its_bytes = bytes_of(log);
  pause.resume();
  const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], false) << listed.dump();
  const auto now = kiv::common::entry_facts(log);
  EXPECT_TRUE(now) << "the other program's log was removed";
  if (now) {
    EXPECT_TRUE(now->origin == its_log->origin) << "another file is at the log's name";
  }
  EXPECT_TRUE(bytes_of(log) == its_bytes) << "the other program's log changed";
  provider.finish();
  (void)other.execute("COMMIT");
}

// A start killed right after it set the log aside, and another program that
// then opens the library and commits, keeping it open (its own log at the
// log's name, its index held) while the next start runs: that start leaves
// both logs as they are, says where each is, and checks the file before it
// serves it.
TEST(RestoredLibrary, AnotherProgramsLogAtTheNameStaysWhereASetAsideWasCutShort) {
  KIV_REQUIRE_KILL_POINTS();
  ImportMachine machine;
  const std::string log_bytes = copy_backup_over_after_kill(machine);
  {
    kiv::test::DoomedProvider doomed(machine.tasks(), machine.environment(), "renamed:-shm.replaced-file-:1");
    ASSERT_TRUE(doomed.killed()) << "the start did not set the log aside";
  }
  const fs::path log = with_suffix(machine.library(), "-wal");
  auto other = fixture::raw_connection(machine.library());
  ASSERT_TRUE(other.execute("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(other.execute("INSERT INTO zov_meta VALUES ('other', 'program')"));
  const std::string its_bytes = bytes_of(log);
  ASSERT_FALSE(its_bytes.empty());
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_TRUE(bytes_of(log) == its_bytes) << "the other program's log changed";
  const auto kept = set_aside_logs(machine.library());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(bytes_of(machine.data_root / kept.front()) == log_bytes);
  provider.finish();
  const std::string said = provider.stderr_text();
  EXPECT_NE(said.find(cut_short_line(machine)), std::string::npos) << said;
  EXPECT_NE(said.find("it stays as " + kiv::test::provider_path(machine.data_root / kept.front()) +
                      ", as another program has the library open"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("was checked before it is served"), std::string::npos) << said;
}

// Writes beside `target` the log of a larger file whose schema page names
// its table `table` at a page `target` does not have, so that a connection
// to `target` that reads `table` finds the file damaged.
void plant_foreign_log(const fs::path& target, const std::string& table, int user_version) {
  ts::TempDir other;
  const fs::path foreign = other.path() / "foreign.sqlite3";
  auto writer = fixture::raw_connection(foreign, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(writer.execute_batch("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE filler (x);"));
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(writer.execute("INSERT INTO filler VALUES ('" + std::string(3000, 'f') + "')"));
  }
  ASSERT_TRUE(writer.execute("CREATE TABLE " + table + " (key TEXT PRIMARY KEY, value)"));
  ASSERT_TRUE(writer.execute("PRAGMA user_version = " + std::to_string(user_version)));
  ASSERT_TRUE(writer.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  // Held open so that the log stays when the writer closes.
  auto keeper = fixture::raw_connection(foreign);
  ASSERT_TRUE(keeper.execute("BEGIN"));
  ASSERT_TRUE(keeper.execute("SELECT count(*) FROM filler"));
  ASSERT_TRUE(writer.execute("CREATE TABLE grown (a)"));
  ASSERT_TRUE(writer.execute("UPDATE filler SET x = 'g' WHERE rowid = 1"));
  fs::copy_file(with_suffix(foreign, "-wal"), with_suffix(target, "-wal"));
  ASSERT_TRUE(keeper.execute("COMMIT"));
}

// Writes beside the library `target` the log of another copy of it in
// which the format row was deleted: the file reads, but is refused.
void plant_log_of_a_copy(const fs::path& target) {
  ts::TempDir other;
  const fs::path copy = other.path() / "copy.sqlite3";
  fs::copy_file(target, copy);
  auto writer = fixture::raw_connection(copy);
  ASSERT_TRUE(writer.execute("PRAGMA wal_autocheckpoint = 0"));
  auto keeper = fixture::raw_connection(copy);
  ASSERT_TRUE(keeper.execute("BEGIN"));
  ASSERT_TRUE(keeper.execute("SELECT count(*) FROM zov_meta"));
  ASSERT_TRUE(writer.execute("DELETE FROM zov_meta WHERE key = 'format_version'"));
  fs::copy_file(with_suffix(copy, "-wal"), with_suffix(target, "-wal"));
  ASSERT_TRUE(keeper.execute("COMMIT"));
}

// A disk too full for the record: the provider's writes go on as before,
// and a start after a kill applies the log as SQLite does (no record
// names it), so every committed copy is served.
TEST(RestoredLibrary, ARecordTheDiskCannotTakeLeavesTheWritesAsTheyWere) {
  KIV_REQUIRE_KILL_POINTS();
  ImportMachine machine;
  {
    EnvironmentProvider provider(machine.tasks(),
                                 kiv::test::with_point(machine.environment(), "KIV_FAIL_POINT", "write:kiv-log.json:28"));
    const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(0, 5), "c-import");
    EXPECT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
    provider.kill();
  }
  EXPECT_FALSE(fs::exists(kiv::zov_store::log_record_path(machine.library())));
  EnvironmentProvider restarted(machine.tasks(), machine.environment());
  const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["result"]["entries"][0]["artifacts"].size(), 5u) << listed.dump();
  restarted.finish();
  EXPECT_TRUE(set_aside_logs(machine.library()).empty());
}

// A library or task database that cannot be read, or a library refused,
// with a log beside it (a log of another file the provider has no word
// on): the start leaves both files byte for byte as they were and, where
// the file cannot be read, says what moving the log away would give back.
// Without the library the provider serves the rest; without the task
// database it does not start.
TEST(RestoredLibrary, AStartThatCannotReadADatabaseLeavesItAndItsLog) {
  enum class Case { DamagedLibrary, RefusedLibrary, DamagedTaskDatabase };
  for (const Case c : {Case::DamagedLibrary, Case::RefusedLibrary, Case::DamagedTaskDatabase}) {
    SCOPED_TRACE(c == Case::DamagedLibrary   ? "a damaged library"
                 : c == Case::RefusedLibrary ? "a library without its format"
                                             : "a damaged task database");
    ImportMachine machine;
    const bool library = c != Case::DamagedTaskDatabase;
    if (!library) {
      EnvironmentProvider first(machine.tasks(), machine.environment());
      first.finish();
    }
    const fs::path target = library ? machine.library() : machine.tasks();
    if (c == Case::RefusedLibrary) {
      plant_log_of_a_copy(target);
    } else {
      plant_foreign_log(target, library ? "zov_meta" : "kiv_metadata", library ? 0 : 2);
    }
    if (HasFatalFailure()) return;
    const std::string file_before = bytes_of(target);
    const std::string log_before = bytes_of(with_suffix(target, "-wal"));
    ASSERT_FALSE(log_before.empty());

    EnvironmentProvider provider(machine.tasks(), machine.environment());
    std::string said;
    if (library) {
      const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
      EXPECT_EQ(listed["ok"], false) << listed.dump();
      provider.finish();
      said = provider.stderr_text();
    } else {
      const auto ended = provider.wait();
      ASSERT_TRUE(ended);
      EXPECT_EQ(ended->exit_code, 1);
      said = provider.stderr_text();
    }
    // No record names the library's log: the start checks the file first.
    EXPECT_NE(said.find(c == Case::RefusedLibrary   ? "unsupported ZOV format missing"
                        : c == Case::DamagedLibrary ? "found it damaged"
                                                    : "failed its check at start"),
              std::string::npos)
        << said;
    if (c != Case::RefusedLibrary) {
      EXPECT_NE(said.find(kiv::test::provider_path(with_suffix(target, "-wal"))), std::string::npos) << said;
      EXPECT_NE(said.find(kiv::test::provider_path(with_suffix(target, "-shm"))), std::string::npos) << said;
    }
    EXPECT_TRUE(bytes_of(target) == file_before) << "the file changed";
    EXPECT_TRUE(bytes_of(with_suffix(target, "-wal")) == log_before) << "its log changed";
  }
}

// A restored file with more pages than the live one, renamed in while the
// provider idles with its own log already emptied, and opened by another
// program before the provider's next library statement: once the provider
// has found the file replaced, that program and every later one read the
// file whole (the index beside it no longer gives the old file's page
// count).
TEST(RestoredLibrary, ALargerFileRestoredWhileIdleReadsWholeToAnotherProgram) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "on Windows no rename replaces a library file the provider holds open";
  }
  ImportMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string task = kiv::test::start_folder_import(provider, machine.package_folder(0, 3), "c-import");
  ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (size_or_zero(with_suffix(machine.library(), "-wal")) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(size_or_zero(with_suffix(machine.library(), "-wal")), 0u);
  std::int64_t live_pages = 0;
  {
    auto raw = fixture::raw_connection(machine.library(), SQLITE_OPEN_READONLY);
    live_pages = count_of(raw, "PRAGMA page_count");
  }
  // Padding rows until the backup has one page more than the live file.
  int padding = 0;
  fs::path backup;
  for (;;) {
    backup = library_backup(machine, padding);
    auto raw = fixture::raw_connection(backup, SQLITE_OPEN_READONLY);
    if (count_of(raw, "PRAGMA page_count") > live_pages) break;
    raw.close();
    fs::remove(backup);
    fs::remove(with_suffix(backup, "-shm"));
    fs::remove(with_suffix(backup, "-wal"));
    ++padding;
  }
  fs::rename(backup, machine.library());
  const auto reads_whole = [](kiv::orchestrator::sqlite::Connection& raw) {
    auto check = raw.prepare("PRAGMA quick_check");
    if (!check) return check.error().message;
    auto row = check->step();
    if (!row) return row.error().message;
    if (!*row) return std::string("no row");
    const std::string verdict = check->column_text(0).value_or("");
    return verdict == "ok" && count_of(raw, "SELECT count(*) FROM warehouse_items") == 1 ? std::string("whole")
                                                                                          : verdict;
  };
  // Another program opens the restored file before the provider looks.
  auto early = fixture::raw_connection(machine.library());
  (void)reads_whole(early);
  // The provider finds the file replaced at its next library statement.
  const Value refused = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(reads_whole(early), "whole");
  auto later = fixture::raw_connection(machine.library());
  EXPECT_EQ(reads_whole(later), "whole");
  provider.finish();
  // A provider started while that program still has the file open serves it.
  EnvironmentProvider restarted(machine.tasks(), machine.environment());
  const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_NE(listed.dump().find("whi-restored"), std::string::npos) << listed.dump();
  restarted.finish();
}

}  // namespace restored_library_e2e_test
