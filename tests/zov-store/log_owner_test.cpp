// The record of which library file a log was written for, and the start's
// placement of the log it finds beside the library.
#include "zov-store/log_owner.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "platform/file_range_lock.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::zov_store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using library_db_fixture::create_library_database;
using library_db_fixture::Flavour;
using library_db_fixture::raw_connection;

fs::path with_suffix(const fs::path& path, const std::string& suffix) { return fs::path(path.string() + suffix); }

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `from`'s bytes over `to` in place: `to` keeps its identity, as a
// file a copy replaces does on Windows.
void copy_over_in_place(const fs::path& from, const fs::path& to) {
  const std::string bytes = bytes_of(from);
  std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
}

// Changes the file's mode, not its bytes (its change time moves).
void change_mode(const fs::path& path) {
  std::this_thread::sleep_for(10ms);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

// Writes the file's bytes again as they are (another program's write that
// changed nothing the record samples).
void rewrite_in_place(const fs::path& path) {
  std::this_thread::sleep_for(10ms);
  const std::string bytes = bytes_of(path);
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes;
}

// Overwrites `count` pages of the file's last pages with noise, as a disk
// fault or a tool's partial write does.
void damage_pages(const fs::path& path, int count) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(0, std::ios::end);
  const auto size = static_cast<std::int64_t>(file.tellg());
  for (int i = 1; i <= count && size - i * 4096 >= 4096; ++i) {
    file.seekp(size - i * 4096);
    file << std::string(4096, static_cast<char>(0x40 + i));
  }
}

LogRecordIdentity identity_of(const fs::path& path) {
  auto facts = common::entry_facts(path);
  EXPECT_TRUE(facts);
  const common::FileOrigin& origin = facts->origin;
  return LogRecordIdentity{origin.identity.volume, origin.identity.file_high, origin.identity.file, origin.born_ns};
}

// A copy of the file put in its place: the same bytes, another file.
void copy_in_place_of(const fs::path& path) {
  const fs::path copy = with_suffix(path, ".copy");
  fs::copy_file(path, copy);
  fs::rename(copy, path);
}

// Whether the temporary folder's file system keeps birth times: without
// them no identity proves a log the record's.
bool births_kept() {
  test_support::TempDir dir;
  return common::entry_facts(dir.path()).value().origin.born_ns.has_value();
}

// A library database of its own with `padding` rows in a table the killed
// writer below does not write, so that pages of it differ from that
// writer's file.
void make_other_library(const fs::path& path, int padding) {
  create_library_database(path, Flavour::Typed);
  auto raw = raw_connection(path);
  for (int i = 0; i < padding; ++i) {
    EXPECT_TRUE(raw.execute("INSERT INTO zov_meta VALUES ('pad-" + std::to_string(i) + "', '" + std::string(900, 'p') +
                            "')"));
  }
  EXPECT_TRUE(raw.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// A library file with a log of frames beside it, as a provider killed right
// after its commits leaves them, and the record that provider would have
// written for that log (its identities, salts and the file's state, with
// its header and the digests of every page but the first).
struct KilledWriter {
  test_support::TempDir dir;
  fs::path library = dir.path() / "library.sqlite3";
  fs::path log = with_suffix(library, "-wal");
  LibraryLogRecord record;

  KilledWriter() {
    create_library_database(library, Flavour::Typed);
    {
      auto writer = raw_connection(library);
      EXPECT_TRUE(writer.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
      EXPECT_TRUE(writer.execute("PRAGMA wal_autocheckpoint = 0"));
      // The digests of the file as the generation begins.
      const std::string file = bytes_of(library);
      record.page_size = 4096;
      record.header = common::to_hex_lower(std::string_view(file).substr(0, 100));
      for (std::uint32_t page = 2; page * record.page_size <= file.size(); ++page) {
        const auto digest = common::sha256(std::string_view(file).substr((page - 1) * record.page_size, record.page_size));
        record.pages.push_back(
            LogRecordPage{page, common::to_hex_lower(std::span<const std::uint8_t>(digest.data(), 16))});
      }
      EXPECT_TRUE(writer.execute("INSERT INTO warehouse_items VALUES ('whi-1','One','One','imported_material',"
                                 "'2026-01-01T00:00:00.000Z',NULL)"));
      // Killed: its log stays as it is.
      EXPECT_TRUE(writer.set_checkpoint_on_close(false));
    }
    const std::string header = bytes_of(log).substr(0, 32);
    record.library = identity_of(library);
    record.log = identity_of(log);
    record.log_salts = common::to_hex_lower(std::string_view(header).substr(16, 8));
    auto facts = common::entry_facts(library);
    record.library_state_known = true;
    record.library_size = facts->size;
    record.library_modified_ns = facts->modified_ns;
    write_record();
  }

  void write_record() {
    EXPECT_TRUE(common::write_file_atomic(log_record_path(library), json::to_compact(record)));
  }
  // Another library file of its own put in place by a rename (with
  // `padding` rows of its own: other content).
  void replace_library(int padding = 12) {
    const fs::path other = dir.path() / "other.sqlite3";
    make_other_library(other, padding);
    fs::rename(other, library);
  }
  bool log_set_aside() const {
    bool found = false;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("library.sqlite3-wal.replaced-file-", 0) == 0) found = true;
    }
    return found && !fs::exists(log);
  }
};

TEST(LogPlacement, PlacesTheLogByItsRecord) {
  if (!births_kept()) GTEST_SKIP() << "no birth time proves a file here (none is kept, or Wine's creation time is the last write)";
  using Verdict = LogPlacement::Verdict;
  struct Case {
    const char* name;
    void (*change)(KilledWriter&);
    Verdict verdict;
    bool checked;
  };
  const Case cases[] = {
      {"the record's log beside the record's file", [](KilledWriter&) {}, Verdict::Own, false},
      {"no record", [](KilledWriter& w) { fs::remove(log_record_path(w.library)); }, Verdict::Unplaced, true},
      {"a record that cannot be read",
       [](KilledWriter& w) { std::ofstream(log_record_path(w.library), std::ios::trunc) << "{\"schemaVer"; },
       Verdict::Unplaced, true},
      {"a record of another generation",
       [](KilledWriter& w) {
         w.record.log_salts = "0000000000000000";
         w.write_record();
       },
       Verdict::Unplaced, true},
      {"the data folder copied: both files new", [](KilledWriter& w) {
         copy_in_place_of(w.log);
         copy_in_place_of(w.library);
       },
       Verdict::Own, false},
      // The folder copied out and back: the log got its old inode number
      // again (shaped here by naming the new log's number in the record),
      // the library another; only a birth time tells the log another file.
      {"the log's inode number handed out again",
       [](KilledWriter& w) {
         copy_in_place_of(w.log);
         copy_in_place_of(w.library);
         const std::optional<std::int64_t> born = w.record.log.born_ns;
         w.record.log = identity_of(w.log);
         w.record.log.born_ns = born;
         w.write_record();
       },
       Verdict::Own, false},
      {"the same, where no birth time is kept",
       [](KilledWriter& w) {
         copy_in_place_of(w.log);
         copy_in_place_of(w.library);
         w.record.log = identity_of(w.log);
         w.record.log.born_ns.reset();
         w.record.library.born_ns.reset();
         w.write_record();
       },
       Verdict::Unplaced, true},
      // A birth time proves sameness, never difference: the file's content
      // is the file the log was written beside.
      {"the library file alone copied out and back", [](KilledWriter& w) { copy_in_place_of(w.library); },
       Verdict::Own, true},
      {"the library file alone copied back from an older state: its header differs",
       [](KilledWriter& w) {
         std::fstream file(w.library, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(24);
         file << "\x7f\x7f\x7f\x7f";
         file.close();
         copy_in_place_of(w.library);
       },
       Verdict::SetAside, false},
      {"another file renamed in", [](KilledWriter& w) { w.replace_library(); }, Verdict::SetAside, false},
      {"another file of the same pages renamed in, where no birth time is kept",
       [](KilledWriter& w) {
         w.replace_library(0);
         w.record.log.born_ns.reset();
         w.record.library.born_ns.reset();
         w.write_record();
       },
       Verdict::Unplaced, true},
      {"a copy over the file in place, its pages differ",
       [](KilledWriter& w) {
         const fs::path other = w.dir.path() / "other.sqlite3";
         make_other_library(other, 12);
         copy_over_in_place(other, w.library);
       },
       Verdict::SetAside, true},
      {"pages damaged in place", [](KilledWriter& w) { damage_pages(w.library, 11); }, Verdict::SetAside, true},
      {"grown past what the log could give",
       [](KilledWriter& w) {
         std::ofstream(w.library, std::ios::binary | std::ios::app) << std::string(40 * 4096, '\0');
       },
       Verdict::SetAside, true},
      {"the file's mode changed", [](KilledWriter& w) { change_mode(w.library); }, Verdict::Own, false},
      {"the file written, its pages the same", [](KilledWriter& w) { rewrite_in_place(w.library); }, Verdict::Own,
       true},
      {"a checkpoint of the writer's cut short: its pages the same",
       [](KilledWriter& w) {
         w.record.library_state_known = false;
         w.write_record();
         rewrite_in_place(w.library);
       },
       Verdict::Own, false},
      {"the last stop left a replaced file's log",
       [](KilledWriter& w) {
         w.record.replaced_log_left = true;
         w.write_record();
       },
       Verdict::Own, true},
      {"no log, the last stop left a replaced file's log",
       [](KilledWriter& w) {
         fs::remove(w.log);
         w.record.replaced_log_left = true;
         w.write_record();
       },
       Verdict::NoLog, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KilledWriter writer;
    c.change(writer);
    const std::string log_before = fs::exists(writer.log) ? bytes_of(writer.log) : "";
    LogPlacement placement = place_library_log(writer.library);
    EXPECT_EQ(placement.verdict, c.verdict);
    EXPECT_EQ(!placement.check_reason.empty(), c.checked) << placement.check_reason;
    EXPECT_TRUE(placement.refusal.empty()) << placement.refusal;
    if (c.verdict == Verdict::SetAside) {
      // The placement moves nothing; the set-aside names the log's new name
      // in the record before it moves it.
      EXPECT_FALSE(writer.log_set_aside());
      set_aside_placed_log(writer.library, placement);
      EXPECT_EQ(placement.verdict, Verdict::SetAside) << placement.refusal;
      EXPECT_TRUE(writer.log_set_aside());
      ASSERT_TRUE(placement.set_aside);
      const auto record = read_log_record(writer.library);
      ASSERT_TRUE(record && record->set_aside);
      EXPECT_EQ(record->set_aside->kept, placement.set_aside->kept.filename().string());
      // The record remembers the log it set aside, for its way back.
      ASSERT_EQ(record->kept_logs.size(), 1u);
      EXPECT_EQ(record->kept_logs[0].kept, record->set_aside->kept);
      EXPECT_EQ(record->kept_logs[0].size, log_before.size());
      EXPECT_EQ(record->kept_logs[0].digest, common::sha256_hex(log_before));
      EXPECT_EQ(record->kept_logs[0].library, identity_of(writer.library));
      const std::string line = set_aside_notice(writer.library, *placement.set_aside);
      EXPECT_NE(line.find("it is kept as " + placement.set_aside->kept.string()), std::string::npos) << line;
      EXPECT_NE(line.find("move " + placement.set_aside->kept.string() + " back to " + writer.log.string()),
                std::string::npos)
          << line;
    } else if (c.verdict != Verdict::NoLog) {
      // A log that is the file's own, or one no proof places, is never
      // moved; a file taken as the log's own on its content is named by
      // the record from then on.
      EXPECT_FALSE(placement.set_aside);
      EXPECT_EQ(bytes_of(writer.log), log_before);
      if (placement.record_changed) {
        EXPECT_EQ(placement.record->library, identity_of(writer.library));
      }
    }
  }
}

// A log proved another file's while another program has its index open
// (that program reads the file through it): nothing is moved, whatever the
// proof, and the library is not opened until a start after that program
// ended; that start sets the log aside.
TEST(LogPlacement, AnIndexAnotherProgramHoldsKeepsEveryFileWhereItIs) {
  KilledWriter writer;
  writer.replace_library();
  // Another program with the index open (in this process: the placement's
  // probe sees its lock as another's).
  const fs::path shm = with_suffix(writer.library, "-shm");
  {
    std::ofstream(shm, std::ios::binary) << std::string(32768, '\0');
  }
  std::optional<common::File> holder;
  {
    common::FileOpenOptions options;
    options.access = common::FileAccess::ReadWrite;
    auto opened = common::File::open(shm, options);
    ASSERT_TRUE(opened);
    holder.emplace(std::move(opened).value());
  }
  ASSERT_EQ(platform::try_lock_file_range(holder->native_handle(), 128, 1).value_or(platform::RangeLockOutcome::Held),
            platform::RangeLockOutcome::Locked);
  const std::string log_before = bytes_of(writer.log);
  LogPlacement placement = place_library_log(writer.library);
  EXPECT_EQ(placement.verdict, LogPlacement::Verdict::Held);
  EXPECT_FALSE(placement.set_aside);
  EXPECT_NE(placement.refusal.find("another program has the library file open through the log " +
                                   writer.log.string()),
            std::string::npos)
      << placement.refusal;
  EXPECT_NE(placement.refusal.find("start the provider again once that program has ended"), std::string::npos)
      << placement.refusal;
  note_held_log(writer.library, placement);
  EXPECT_FALSE(writer.log_set_aside());
  EXPECT_TRUE(bytes_of(writer.log) == log_before);
  EXPECT_TRUE(fs::exists(shm));
  EXPECT_TRUE(read_log_record(writer.library)->held_log_left);

  // That program ended: the log is set aside, and the file checked first.
  holder.reset();
  placement = place_library_log(writer.library);
  EXPECT_EQ(placement.verdict, LogPlacement::Verdict::SetAside);
  EXPECT_FALSE(placement.check_reason.empty());
}

// A file damaged in place beside its own log cannot be told by its pages
// from a copy written over it: the start checks the file alone before it
// sets the log aside, and when the file is refused nothing has moved, so
// both files are as they were found, and the refusal names the log as
// possibly the file's own.
TEST(LogPlacement, ALogOnlyTheContentPlacesStaysWhenTheFileIsRefused) {
  KilledWriter writer;
  damage_pages(writer.library, 11);
  const std::string file_before = bytes_of(writer.library);
  const std::string log_before = bytes_of(writer.log);
  std::vector<std::string> notices;
  auto opened = open_library_store(writer.library, &notices);
  ASSERT_FALSE(opened);
  const std::string said = opened.error().to_string();
  EXPECT_TRUE(said.find(") found it damaged: ") != std::string::npos ||
              said.find(") could not read it: ") != std::string::npos)
      << said;
  EXPECT_NE(said.find("the log " + writer.log.string() + " beside it (a copy was written over it in place, or it "
                                                         "was damaged in place: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("was left as it is, and so was the file: if the file was damaged in place, the log holds its last "
                      "commits"),
            std::string::npos)
      << said;
  // The file read alone is not called damaged before it is checked with
  // its log, which the line says.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("does not read without the log " + writer.log.string()), std::string::npos)
      << notices[0];
  EXPECT_NE(said.find("without the log " + writer.log.string() + " beside it, the file does not read either ("),
            std::string::npos)
      << said;
  EXPECT_FALSE(writer.log_set_aside());
  EXPECT_FALSE(read_log_record(writer.library)->set_aside);
  EXPECT_TRUE(bytes_of(writer.library) == file_before) << "the file changed";
  EXPECT_TRUE(bytes_of(writer.log) == log_before) << "its log changed";
}

// A library file a copy was written over in place, beside the killed
// writer's log, with that log and its index set aside as a start does right
// before it opens the file: the state a kill leaves there.
struct SetAsideCutShort {
  KilledWriter writer;
  fs::path shm = with_suffix(writer.library, "-shm");
  std::string log_bytes;
  std::string index_bytes;
  SetAsideLog aside;

  SetAsideCutShort() {
    const fs::path other = writer.dir.path() / "other.sqlite3";
    create_library_database(other, Flavour::Typed);
    {
      auto raw = raw_connection(other);
      for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(raw.execute("INSERT INTO zov_meta VALUES ('pad-" + std::to_string(i) + "', '" +
                                std::string(900, 'p') + "')"));
      }
      EXPECT_TRUE(raw.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    copy_over_in_place(other, writer.library);
    log_bytes = bytes_of(writer.log);
    EXPECT_TRUE(fs::exists(shm));
    index_bytes = bytes_of(shm);
    LogPlacement placement = place_library_log(writer.library);
    EXPECT_EQ(placement.verdict, LogPlacement::Verdict::SetAside);
    set_aside_placed_log(writer.library, placement);
    EXPECT_EQ(placement.verdict, LogPlacement::Verdict::SetAside) << placement.refusal;
    if (placement.set_aside) aside = *placement.set_aside;
    EXPECT_TRUE(aside.index_kept);
  }
  bool intent_recorded() const {
    const auto record = read_log_record(writer.library);
    return record && record->set_aside.has_value();
  }
};

// A start ended at any step of its set-aside, or of its put-back, leaves
// the record naming where the log went: the next start puts the log and
// its index back where their names are free and no other program holds the
// index, and otherwise leaves every file as it is and names each; either
// way it checks the file, says so, and the record forgets it.
TEST(LogSetAside, TheNextStartFinishesASetAsideCutShort) {
  enum class Back { Both, Neither, Nothing };
  struct Case {
    const char* name;
    void (*change)(SetAsideCutShort&);
    Back back;
    const char* said;  // a part of the line (none: no line)
  };
  const Case cases[] = {
      {"the log and its index set aside", [](SetAsideCutShort&) {}, Back::Both, "it is back under its name, and its "
                                                                                  "index is back under its name"},
      {"the put-back cut short: the log back, its index not",
       [](SetAsideCutShort& c) { fs::rename(c.aside.kept, c.writer.log); }, Back::Both,
       "it is under its name, and its index is back under its name"},
      {"the record written, nothing moved yet",
       [](SetAsideCutShort& c) {
         fs::rename(c.aside.kept, c.writer.log);
         fs::rename(*c.aside.index_kept, c.shm);
       },
       Back::Nothing, nullptr},
      {"an empty log at its name that no program holds (the ended start's connection made it)",
       [](SetAsideCutShort& c) { std::ofstream(c.writer.log, std::ios::binary); }, Back::Neither,
       "is another file (0 bytes), left as it is"},
      {"another program's log at its name, and its index held",
       [](SetAsideCutShort& c) {
         std::ofstream(c.writer.log, std::ios::binary) << std::string(4152, 'o');
         std::ofstream(c.shm, std::ios::binary) << std::string(32768, '\0');
       },
       Back::Neither, "another program has the library open (its index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideCutShort cut;
    ASSERT_TRUE(cut.intent_recorded());
    c.change(cut);
    const std::string log_at_name = fs::exists(cut.writer.log) ? bytes_of(cut.writer.log) : "";
    const std::string index_at_name = fs::exists(cut.shm) ? bytes_of(cut.shm) : "";
    // Another program with the index open (in this process: the probe sees
    // its lock as another's).
    std::optional<common::File> holder;
    if (c.back == Back::Neither && index_at_name.size() == 32768) {
      common::FileOpenOptions options;
      options.access = common::FileAccess::ReadWrite;
      auto opened = common::File::open(cut.shm, options);
      ASSERT_TRUE(opened);
      holder.emplace(std::move(opened).value());
      ASSERT_EQ(platform::try_lock_file_range(holder->native_handle(), 128, 1).value_or(platform::RangeLockOutcome::Held),
                platform::RangeLockOutcome::Locked);
    }
    const SetAsideRecovery recovery = recover_set_aside_log(cut.writer.library);
    EXPECT_FALSE(cut.intent_recorded());
    if (c.said == nullptr) {
      EXPECT_TRUE(recovery.notices.empty());
      EXPECT_TRUE(recovery.check_reason.empty());
    } else {
      ASSERT_EQ(recovery.notices.size(), 1u);
      EXPECT_NE(recovery.notices[0].find(c.said), std::string::npos) << recovery.notices[0];
      EXPECT_NE(recovery.notices[0].find("the library file is checked before it is served"), std::string::npos);
      EXPECT_FALSE(recovery.check_reason.empty());
    }
    if (c.back == Back::Neither) {
      // Every file where it was, byte for byte, and the line names each.
      EXPECT_TRUE(bytes_of(cut.aside.kept) == cut.log_bytes);
      EXPECT_TRUE(bytes_of(*cut.aside.index_kept) == cut.index_bytes);
      EXPECT_TRUE(bytes_of(cut.writer.log) == log_at_name);
      EXPECT_TRUE(bytes_of(cut.shm) == index_at_name);
      EXPECT_NE(recovery.notices[0].find("it stays as " + cut.aside.kept.string()), std::string::npos)
          << recovery.notices[0];
      EXPECT_NE(recovery.notices[0].find("its index stays as " + cut.aside.index_kept->string()), std::string::npos)
          << recovery.notices[0];
      continue;
    }
    EXPECT_FALSE(fs::exists(cut.aside.kept));
    EXPECT_FALSE(fs::exists(*cut.aside.index_kept));
    EXPECT_TRUE(bytes_of(cut.writer.log) == cut.log_bytes);
    EXPECT_TRUE(bytes_of(cut.shm) == cut.index_bytes);
    // The start then goes on as a start over the log: the copy is whole, so
    // it is served with the log set aside again, and the record forgets it.
    std::vector<std::string> notices;
    auto opened = open_library_store(cut.writer.library, &notices);
    ASSERT_TRUE(opened) << opened.error().to_string();
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(cut.writer.dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("library.sqlite3-wal.replaced-file-", 0) == 0) kept.push_back(bytes_of(entry.path()));
    }
    EXPECT_TRUE(kept.size() == 1 && kept[0] == cut.log_bytes) << kept.size() << " logs kept";
    EXPECT_FALSE(cut.intent_recorded());
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().find("was checked before it is served"), std::string::npos) << notices.back();
  }
}

// The put-back of a start that does not serve the file removes only the
// empty log and the index its own connection made: another program's log
// at the name, a file the start did not make, or an index another program
// holds leave everything where it is, and the line says where each is.
TEST(LogSetAside, APutBackRemovesOnlyWhatTheStartsConnectionMade) {
  enum class AtTheName { TheStartsOwn, AnotherProgramsOpenLog, AFileTheStartDidNotMake };
  for (const AtTheName at : {AtTheName::TheStartsOwn, AtTheName::AnotherProgramsOpenLog,
                             AtTheName::AFileTheStartDidNotMake}) {
    SCOPED_TRACE(at == AtTheName::TheStartsOwn             ? "the start's own empty log and index"
                 : at == AtTheName::AnotherProgramsOpenLog ? "another program's open log"
                                                           : "an empty log the start did not make");
    SetAsideCutShort cut;
    StartLogFiles made;
    std::optional<common::File> holder;
    if (at == AtTheName::TheStartsOwn) {
      // The start's connection, closed without a checkpoint.
      auto raw = raw_connection(cut.writer.library);
      ASSERT_TRUE(raw.execute("SELECT count(*) FROM zov_meta"));
      ASSERT_TRUE(raw.set_checkpoint_on_close(false));
      made = start_log_files(cut.writer.library);
      ASSERT_TRUE(made.log && made.index);
    } else {
      std::ofstream(cut.writer.log, std::ios::binary);
      if (at == AtTheName::AnotherProgramsOpenLog) {
        std::ofstream(cut.shm, std::ios::binary) << std::string(32768, '\0');
        common::FileOpenOptions options;
        options.access = common::FileAccess::ReadWrite;
        auto opened = common::File::open(cut.shm, options);
        ASSERT_TRUE(opened);
        holder.emplace(std::move(opened).value());
        ASSERT_EQ(
            platform::try_lock_file_range(holder->native_handle(), 128, 1).value_or(platform::RangeLockOutcome::Held),
            platform::RangeLockOutcome::Locked);
      }
    }
    const auto at_name = common::entry_facts(cut.writer.log);
    ASSERT_TRUE(at_name);
    const std::string said = put_back_set_aside_log(cut.writer.library, cut.aside, made);
    if (at == AtTheName::TheStartsOwn) {
      EXPECT_NE(said.find("is back under its name with its index"), std::string::npos) << said;
      EXPECT_TRUE(bytes_of(cut.writer.log) == cut.log_bytes);
      EXPECT_TRUE(bytes_of(cut.shm) == cut.index_bytes);
      EXPECT_FALSE(fs::exists(cut.aside.kept));
      continue;
    }
    // The file at the name is the very one, still there.
    const auto after = common::entry_facts(cut.writer.log);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->origin, at_name->origin);
    EXPECT_EQ(after->size, 0u);
    EXPECT_TRUE(bytes_of(cut.aside.kept) == cut.log_bytes);
    EXPECT_NE(said.find("was set aside for this start as " + cut.aside.kept.string()), std::string::npos) << said;
    EXPECT_NE(said.find(at == AtTheName::AnotherProgramsOpenLog ? "another program opened the library meanwhile"
                                                                : "another file is at its name now"),
              std::string::npos)
        << said;
  }
}

// The killed writer's log beside a file its content tells another file's,
// while the file alone is torn, as another program's checkpoint of that log
// cut short leaves it (the pages of the log's lower half written into the
// file, in page order, the others not): the start's look at the file's
// pages met one that checkpoint was writing (shaped by a sampled page's
// digest the file does not have). The file is whole only with its log.
struct TornCheckpoint {
  KilledWriter writer;
  std::string file_before;
  std::string log_before;

  explicit TornCheckpoint(bool damaged_elsewhere) {
    // A second commit of the killed writer that splits the items' table.
    {
      auto raw = raw_connection(writer.library);
      EXPECT_TRUE(raw.execute("PRAGMA wal_autocheckpoint = 0"));
      EXPECT_TRUE(raw.execute("BEGIN"));
      for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(raw.execute("INSERT INTO warehouse_items VALUES ('whi-s" + std::to_string(i) + "','" +
                                std::string(400, 's') + "','d','imported_material','2026-01-01T00:00:00.000Z',NULL)"));
      }
      EXPECT_TRUE(raw.execute("COMMIT"));
      EXPECT_TRUE(raw.set_checkpoint_on_close(false));
    }
    // The last frame of each page, and the lower half of the pages written.
    const std::string log = bytes_of(writer.log);
    std::map<std::uint32_t, std::size_t> last;
    for (std::size_t at = 32; at + 24 + 4096 <= log.size(); at += 24 + 4096) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(log.data() + at);
      last[(std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3]] = at + 24;
    }
    EXPECT_GE(last.size(), 3u);
    std::fstream file(writer.library, std::ios::binary | std::ios::in | std::ios::out);
    std::size_t written = 0;
    for (const auto& [page, at] : last) {
      if (written++ >= last.size() / 2) break;
      file.seekp(std::streamoff{page - 1} * 4096);
      file.write(log.data() + at, 4096);
    }
    std::uint32_t outside = 0;
    for (const LogRecordPage& sample : writer.record.pages) {
      if (last.count(sample.page) == 0) outside = sample.page;
    }
    EXPECT_NE(outside, 0u);
    if (damaged_elsewhere) {
      // Its page header too: an empty table's page is read no further.
      file.seekp(std::streamoff{outside - 1} * 4096);
      file << std::string(4096, '\x5a');
    }
    file.close();
    for (LogRecordPage& sample : writer.record.pages) {
      if (sample.page == outside) sample.digest = std::string(32, '0');
    }
    writer.write_record();
    file_before = bytes_of(writer.library);
    log_before = bytes_of(writer.log);
  }
};

// A file that does not read alone is not called damaged while its log may
// make it whole: the start says so, checks the file with its log and serves
// it, every committed row there and nothing set aside; a file damaged
// besides is refused with both readings, both files as found.
TEST(LogPlacement, AFileThatDoesNotReadAloneIsCheckedWithItsLog) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged besides" : "whole with its log");
    TornCheckpoint torn(damaged);
    if (HasFatalFailure()) return;
    ASSERT_EQ(place_library_log(torn.writer.library).verdict, LogPlacement::Verdict::SetAside);
    std::vector<std::string> notices;
    auto opened = open_library_store(torn.writer.library, &notices);
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices[0].find("does not read without the log " + torn.writer.log.string()), std::string::npos)
        << notices[0];
    EXPECT_FALSE(torn.writer.log_set_aside());
    if (damaged) {
      ASSERT_FALSE(opened);
      const std::string said = opened.error().to_string();
      EXPECT_NE(said.find("found it damaged"), std::string::npos) << said;
      EXPECT_NE(said.find("the file does not read either"), std::string::npos) << said;
      EXPECT_TRUE(bytes_of(torn.writer.library) == torn.file_before) << "the file changed";
      EXPECT_TRUE(bytes_of(torn.writer.log) == torn.log_before) << "its log changed";
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_NE(notices.back().find("was checked before it is served (it does not read without the log"),
              std::string::npos)
        << notices.back();
    {
      auto locked = (*opened)->lock();
      auto counted = locked->prepare("SELECT count(*) FROM warehouse_items");
      ASSERT_TRUE(counted && counted->step().value_or(false));
      EXPECT_EQ(counted->column_int64(0).value_or(-1), 61);
    }
    // The record names the file as it stood beside its log.
    EXPECT_EQ(read_log_record(torn.writer.library)->library, identity_of(torn.writer.library));
  }
}

// A log set aside, moved back as its line says (stop, move the log and its
// index back, start). Beside the file as it was then, it is applied and the
// file checked, once: where the file was the log's own (set aside on a page
// the start's look misread, shaped by a digest the file does not have), the
// log's commit is given back; where another file was put in its place, the
// check refuses the mixture, both files as found. Beside a file the
// provider wrote since, it is refused with both files as found, as it
// would take back the later writes, and moving it away again as that line
// says serves the file as it stands.
TEST(LogSetAside, TheWayBackTheLineGivesWorksOnce) {
  enum class Back { Served, CheckRefuses, Refused };
  struct Case {
    const char* name;
    bool own_file;
    bool written_since;
    Back back;
  };
  const Case cases[] = {
      {"the log's own file, nothing written since", true, false, Back::Served},
      {"the log's own file, written since", true, true, Back::Refused},
      {"another file put in its place, nothing written since", false, false, Back::CheckRefuses},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KilledWriter writer;
    if (c.own_file) {
      rewrite_in_place(writer.library);
      writer.record.pages.back().digest = std::string(32, '0');
      writer.write_record();
    } else {
      const fs::path other = writer.dir.path() / "other.sqlite3";
      make_other_library(other, 12);
      copy_over_in_place(other, writer.library);
    }
    const std::string log_bytes = bytes_of(writer.log);
    std::vector<std::string> notices;
    {
      auto opened = open_library_store(writer.library, &notices);
      ASSERT_TRUE(opened) << opened.error().to_string();
      if (c.written_since) {
        auto locked = (*opened)->lock();
        ASSERT_TRUE(locked->execute("INSERT INTO zov_meta VALUES ('later', 'write')"));
      }
    }  // the stop
    const auto record = read_log_record(writer.library);
    ASSERT_TRUE(record && !record->kept_logs.empty());
    const fs::path kept = writer.dir.path() / record->kept_logs.back().kept;
    const std::string line = notices.empty() ? "" : notices.front();
    ASSERT_NE(line.find("move " + kept.string() + " back to " + writer.log.string()), std::string::npos) << line;
    fs::rename(kept, writer.log);
    if (record->kept_logs.back().index_kept) {
      fs::rename(writer.dir.path() / *record->kept_logs.back().index_kept, with_suffix(writer.library, "-shm"));
    }
    const std::string file_before = bytes_of(writer.library);
    notices.clear();
    auto back = open_library_store(writer.library, &notices);
    if (c.back == Back::Served) {
      ASSERT_TRUE(back) << back.error().to_string();
      ASSERT_FALSE(notices.empty());
      EXPECT_NE(notices.back().find("was checked before it is served (the log beside it is the one the provider set "
                                    "aside as " + kept.string()),
                std::string::npos)
          << notices.back();
      EXPECT_FALSE(writer.log_set_aside());
      {
        auto locked = (*back)->lock();
        auto counted = locked->prepare("SELECT count(*) FROM warehouse_items WHERE warehouse_item_id = 'whi-1'");
        ASSERT_TRUE(counted && counted->step().value_or(false));
        EXPECT_EQ(counted->column_int64(0).value_or(-1), 1) << "the log's commit was not given back";
      }
      EXPECT_TRUE(read_log_record(writer.library)->kept_logs.empty()) << "the way back works once";
      continue;
    }
    ASSERT_FALSE(back);
    const std::string said = back.error().to_string();
    EXPECT_TRUE(bytes_of(writer.library) == file_before) << "the file changed";
    EXPECT_TRUE(bytes_of(writer.log) == log_bytes) << "the log changed";
    if (c.back == Back::CheckRefuses) {
      EXPECT_NE(said.find("the check of the library file (the log beside it is the one the provider set aside as"),
                std::string::npos)
          << said;
      continue;
    }
    EXPECT_NE(said.find("applying it would take back the later writes"), std::string::npos) << said;
    // The way that line gives.
    ASSERT_NE(said.find("moving " + writer.log.string() + " away again (to " + kept.string() + ")"),
              std::string::npos)
        << said;
    fs::rename(writer.log, kept);
    auto away = open_library_store(writer.library);
    ASSERT_TRUE(away) << away.error().to_string();
    auto locked = (*away)->lock();
    auto counted = locked->prepare("SELECT count(*) FROM zov_meta WHERE key = 'later'");
    ASSERT_TRUE(counted && counted->step().value_or(false));
    EXPECT_EQ(counted->column_int64(0).value_or(-1), 1);
  }
}

// After a stop that left a replaced file's log, the start checks the
// library before it serves it: a damaged file is not served and is left as
// it was; a whole one is, and the flag goes. An ordinary start does not
// check.
TEST(LogPlacement, AFlaggedStartChecksTheLibraryFirst) {
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "a damaged file" : "a whole file");
    test_support::TempDir dir;
    const fs::path library = dir.path() / "library.sqlite3";
    create_library_database(library, Flavour::Typed);
    {
      auto raw = raw_connection(library);
      ASSERT_TRUE(raw.execute("BEGIN"));
      for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(raw.execute("INSERT INTO warehouse_items VALUES ('whi-" + std::to_string(i) + "','" +
                                std::string(300, 'n') + "','d','imported_material','2026-01-01T00:00:00.000Z',NULL)"));
      }
      ASSERT_TRUE(raw.execute("COMMIT"));
      ASSERT_TRUE(raw.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    if (damaged) {
      // The last page holds rows of the items' table, never the format.
      std::string file = bytes_of(library);
      std::fill(file.end() - 4000, file.end() - 96, '\x5a');
      std::ofstream(library, std::ios::binary | std::ios::trunc) << file;
    }
    // Without the flag the start reads the format alone.
    {
      auto ordinary = open_library_store(library);
      EXPECT_TRUE(ordinary) << ordinary.error().to_string();
    }
    LibraryLogRecord record;
    record.replaced_log_left = true;
    ASSERT_TRUE(common::write_file_atomic(log_record_path(library), json::to_compact(record)));
    const std::string before = bytes_of(library);
    std::vector<std::string> notices;
    auto opened = open_library_store(library, &notices);
    if (damaged) {
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().to_string().find("found it damaged"), std::string::npos) << opened.error().to_string();
      EXPECT_TRUE(bytes_of(library) == before) << "the file changed";
      EXPECT_TRUE(read_log_record(library)->replaced_log_left);
    } else {
      ASSERT_TRUE(opened) << opened.error().to_string();
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("was checked before it is served"), std::string::npos) << notices[0];
      EXPECT_FALSE(read_log_record(library)->replaced_log_left);
    }
  }
}

// The store writes the record of each generation of its log before the
// generation's first frame, and keeps the file's state around its own
// checkpoints; a start over it places the log as the file's own.
TEST(LogOwnerRecord, FollowsTheStoresGenerationsAndCheckpoints) {
  test_support::TempDir dir;
  const fs::path library = dir.path() / "library.sqlite3";
  create_library_database(library, Flavour::Typed);
  auto opened = open_library_store(library);
  ASSERT_TRUE(opened) << opened.error().to_string();
  ZovStorePtr store = std::move(opened).value();
  const auto write_row = [&](int n) {
    auto locked = store->lock();
    ASSERT_TRUE(locked->execute("INSERT INTO zov_meta VALUES ('k" + std::to_string(n) + "', 'v')"));
  };
  write_row(1);
  auto record = read_log_record(library);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->library, identity_of(library));
  EXPECT_EQ(record->log, identity_of(with_suffix(library, "-wal")));
  EXPECT_EQ(record->log_salts,
            common::to_hex_lower(std::string_view(bytes_of(with_suffix(library, "-wal"))).substr(16, 8)));
  EXPECT_FALSE(record->pages.empty());
  EXPECT_TRUE(record->library_state_known);

  // Another commit of the same generation changes no fact of the record.
  const auto written = fs::last_write_time(log_record_path(library));
  std::this_thread::sleep_for(20ms);
  write_row(2);
  EXPECT_EQ(fs::last_write_time(log_record_path(library)), written);

  // The idle checkpoint writes the file: its state is no longer known.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (store->idle_checkpoints() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(store->idle_checkpoints(), 0u);
  record = read_log_record(library);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->library_state_known);

  // The next write begins a new generation, recorded before its frames
  // with the file's state as it is now.
  const std::string salts = record->log_salts;
  write_row(3);
  record = read_log_record(library);
  ASSERT_TRUE(record);
  EXPECT_NE(record->log_salts, salts);
  EXPECT_EQ(record->log_salts,
            common::to_hex_lower(std::string_view(bytes_of(with_suffix(library, "-wal"))).substr(16, 8)));
  auto facts = common::entry_facts(library);
  ASSERT_TRUE(facts);
  EXPECT_TRUE(record->library_state_known);
  EXPECT_EQ(record->library_size, facts->size);
  EXPECT_EQ(record->library_modified_ns, facts->modified_ns);
  // What a start would find now (the store killed here): the file's own log.
  EXPECT_EQ(place_library_log(library).verdict, LogPlacement::Verdict::Own);
}

}  // namespace
}  // namespace kiv::zov_store
