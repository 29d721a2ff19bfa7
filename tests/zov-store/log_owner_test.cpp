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

// Changes the file's record, not its bytes (its change time moves).
void touch_record(const fs::path& path) {
  std::this_thread::sleep_for(10ms);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

LogRecordIdentity identity_of(const fs::path& path) {
  auto entry = common::entry_identity(path);
  EXPECT_TRUE(entry);
  return LogRecordIdentity{entry->identity.volume, entry->identity.file_high, entry->identity.file};
}

// A library file with a log of frames beside it, as a provider killed right
// after its commits leaves them, and the record that provider would have
// written for that log (its identities, salts and the file's state, with
// the digests of every page but the first).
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
    auto facts = common::entry_identity(library);
    record.library_state_known = true;
    record.library_size = facts->size;
    record.library_changed_ns = facts->changed_ns;
    write_record();
  }

  void write_record() {
    EXPECT_TRUE(common::write_file_atomic(log_record_path(library), json::to_compact(record)));
  }
  // Another library file of its own put in place by a rename.
  void replace_library() {
    const fs::path other = dir.path() / "other.sqlite3";
    create_library_database(other, Flavour::Typed);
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
  using Verdict = LogPlacement::Verdict;
  struct Case {
    const char* name;
    void (*change)(KilledWriter&);
    Verdict verdict;
    bool checked;
  };
  const Case cases[] = {
      {"the record's log beside the record's file", [](KilledWriter&) {}, Verdict::Own, false},
      {"no record", [](KilledWriter& w) { fs::remove(log_record_path(w.library)); }, Verdict::Unplaced, false},
      {"a record of another generation",
       [](KilledWriter& w) {
         w.record.log_salts = "0000000000000000";
         w.write_record();
       },
       Verdict::Unplaced, false},
      {"the data folder copied: a log of another identity",
       [](KilledWriter& w) {
         const fs::path copy = with_suffix(w.log, ".copy");
         fs::copy_file(w.log, copy);
         fs::rename(copy, w.log);
         const fs::path library_copy = with_suffix(w.library, ".copy");
         fs::copy_file(w.library, library_copy);
         fs::rename(library_copy, w.library);
       },
       Verdict::Unplaced, false},
      {"another file renamed in", [](KilledWriter& w) { w.replace_library(); }, Verdict::SetAside, false},
      {"a copy over the file in place, its pages differ",
       [](KilledWriter& w) {
         const fs::path other = w.dir.path() / "other.sqlite3";
         create_library_database(other, Flavour::Typed);
         {
           auto raw = raw_connection(other);
           for (int i = 0; i < 12; ++i) {
             EXPECT_TRUE(raw.execute("INSERT INTO zov_meta VALUES ('pad-" + std::to_string(i) + "', '" +
                                     std::string(900, 'p') + "')"));
           }
           EXPECT_TRUE(raw.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
         }
         copy_over_in_place(other, w.library);
       },
       Verdict::SetAside, false},
      {"the file touched, its pages the same",
       [](KilledWriter& w) { touch_record(w.library); },
       Verdict::Own, true},
      {"a checkpoint of the writer's cut short: its pages the same",
       [](KilledWriter& w) {
         w.record.library_state_known = false;
         w.write_record();
         touch_record(w.library);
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
    const LogPlacement placement = place_library_log(writer.library);
    EXPECT_EQ(placement.verdict, c.verdict);
    EXPECT_EQ(!placement.check_reason.empty(), c.checked) << placement.check_reason;
    EXPECT_TRUE(placement.refusal.empty()) << placement.refusal;
    if (c.verdict == Verdict::SetAside) {
      EXPECT_TRUE(writer.log_set_aside());
      ASSERT_EQ(placement.notices.size(), 1u);
      EXPECT_NE(placement.notices[0].find("it is kept as"), std::string::npos) << placement.notices[0];
    } else if (c.verdict != Verdict::NoLog) {
      // A log that is the file's own, or one the record cannot place, is
      // never moved.
      EXPECT_EQ(bytes_of(writer.log), log_before);
    }
  }
}

// The log of a replaced file whose index another program still has open:
// the log is set aside, the index stays, and the library is not opened.
TEST(LogPlacement, AnIndexAnotherProgramHoldsKeepsTheLibraryClosed) {
  KilledWriter writer;
  writer.replace_library();
  // Another program with the old file's index open (in this process: the
  // placement's probe sees its lock as another's).
  const fs::path shm = with_suffix(writer.library, "-shm");
  {
    std::ofstream(shm, std::ios::binary) << std::string(32768, '\0');
  }
  common::FileOpenOptions options;
  options.access = common::FileAccess::ReadWrite;
  auto holder = common::File::open(shm, options);
  ASSERT_TRUE(holder);
  ASSERT_EQ(platform::try_lock_file_range(holder->native_handle(), 128, 1).value_or(platform::RangeLockOutcome::Held),
            platform::RangeLockOutcome::Locked);
  const LogPlacement placement = place_library_log(writer.library);
  EXPECT_EQ(placement.verdict, LogPlacement::Verdict::Held);
  EXPECT_NE(placement.refusal.find("another program still has the old library file open"), std::string::npos)
      << placement.refusal;
  EXPECT_TRUE(writer.log_set_aside());
  EXPECT_TRUE(fs::exists(shm));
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

  // The idle checkpoint writes the file: the record follows its state.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (store->idle_checkpoints() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(store->idle_checkpoints(), 0u);
  record = read_log_record(library);
  ASSERT_TRUE(record);
  auto facts = common::entry_identity(library);
  EXPECT_TRUE(record->library_state_known);
  EXPECT_EQ(record->library_size, facts->size);
  EXPECT_EQ(record->library_changed_ns, facts->changed_ns);

  // The next write begins a new generation, recorded before its frames.
  const std::string salts = record->log_salts;
  write_row(2);
  record = read_log_record(library);
  ASSERT_TRUE(record);
  EXPECT_NE(record->log_salts, salts);
  EXPECT_EQ(record->log_salts,
            common::to_hex_lower(std::string_view(bytes_of(with_suffix(library, "-wal"))).substr(16, 8)));
  // What a start would find now (the store killed here): the file's own log.
  EXPECT_EQ(place_library_log(library).verdict, LogPlacement::Verdict::Own);
}

}  // namespace
}  // namespace kiv::zov_store
