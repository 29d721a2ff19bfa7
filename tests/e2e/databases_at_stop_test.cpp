// The library and task databases through the built provider, as other
// programs and backups meet them: a stop that ends normally leaves no log
// beside either file (the main file alone holds every commit), also while
// an import still runs, and a library file another program puts in place
// keeps its own rows, whether the provider idles after a write, has just
// written or is still writing: the provider empties a log that holds only
// its own writes to the old file, and leaves one another program still
// reads through, saying so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/library_backup.hpp"
#include "e2e/serving_provider.hpp"
#include "platform/file_range_lock.hpp"
#include "support/provider_command.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace databases_at_stop_e2e_test {

namespace fs = std::filesystem;
namespace fixture = kiv::zov_store::library_db_fixture;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;

struct Machine : kiv::test::ImportMachine {
  fs::path library = data_root / "library.sqlite3";
  fs::path sources = dir.path() / "sources";

  // A package of its own for each import, `files` of them in a folder.
  fs::path source(int n, int files = 1) const {
    const fs::path folder = sources / ("Pack" + std::to_string(n));
    for (int i = 0; i < files; ++i) {
      ts::write_text(folder / ("Part" + std::to_string(i) + ".unitypackage"),
                     "package " + std::to_string(n) + "." + std::to_string(i));
    }
    return folder;
  }
};

// The size of the write-ahead log beside `database`: 0 when there is none.
std::uintmax_t log_size(const fs::path& database) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(database.string() + "-wal"), ec);
  return ec ? 0 : size;
}

// Starts "library.importFolders" of `folder`; answers the task id.
std::string start_import(EnvironmentProvider& provider, const fs::path& folder, const std::string& command_id) {
  const Value accepted = provider.call(
      "i-" + command_id, "library.importFolders",
      R"(,"kind":"command","commandId":")" + command_id + R"(","params":{"schemaVersion":"0.1","sourceFolders":[)" +
          kiv::json::Value(provider_path(folder)).dump() + "]}");
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  return accepted["value"].value("taskId", "");
}

// A library backup of another program's, written beside the library.
fs::path library_backup(const Machine& machine) {
  const fs::path backup = machine.data_root / "library.new";
  kiv::test::make_library_backup(backup);
  return backup;
}

TEST(DatabasesAtStop, NoStopLeavesALogBesideEitherDatabase) {
  Machine machine;
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE("stop " + std::to_string(n));
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    // Every fifth stop comes while an import of many files still runs.
    const bool at_once = n % 5 == 4;
    const std::string task = start_import(provider, machine.source(n, at_once ? 200 : 1), "c" + std::to_string(n));
    if (!at_once) {
      EXPECT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
    }
    provider.finish();
    EXPECT_EQ(log_size(machine.library), 0u);
    EXPECT_EQ(log_size(machine.tasks()), 0u);
  }
  // What the imports committed is in the files themselves.
  auto raw = fixture::raw_connection(machine.library);
  auto items = raw.prepare("SELECT count(*) FROM warehouse_items");
  ASSERT_TRUE(items && items->step().value_or(false));
  EXPECT_GE(items->column_int64(0).value_or(0), 16);
}

// A library file in rollback journal mode (a restored backup), beside the
// empty log and the index a replaced file's stop left by its name: the stop
// after serving it removes them, as nothing uses them; a stop that finds
// another program using the index leaves them.
TEST(DatabasesAtStop, ARollbackModeLibraryKeepsNoStaleLogBesideIt) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "another program holds the index" : "nothing holds them");
    Machine machine;
    {
      auto raw = fixture::raw_connection(machine.library);
      ASSERT_TRUE(raw.execute("PRAGMA journal_mode = DELETE"));
    }
    const fs::path log = fs::path(machine.library.string() + "-wal");
    const fs::path index = fs::path(machine.library.string() + "-shm");
    ts::write_text(log, "");
    ts::write_text(index, std::string(32768, '\0'));
    std::optional<kiv::common::File> holder;
    if (held) {
      holder.emplace(kiv::common::File::open(index, {.access = kiv::common::FileAccess::ReadWrite}).value());
      ASSERT_EQ(kiv::platform::try_lock_file_range(holder->native_handle(), 128, 1).value(),
                kiv::platform::RangeLockOutcome::Locked);
    }
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    provider.finish();
    EXPECT_EQ(fs::exists(log), held);
    EXPECT_EQ(fs::exists(index), held);
  }
}

// Another program puts a library file of its own in place by a rename while
// the provider idles after a write (a restore): the provider's log beside
// the file was emptied once its writes paused, so the new file meets none of
// the old one's frames and keeps its rows.
TEST(DatabasesAtStop, ALibraryPutInPlaceWhileIdleKeepsItsRows) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "on Windows no rename replaces a library file the provider holds open";
  }
  Machine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string task = start_import(provider, machine.source(0, 20), "c-before");
  ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
  // The provider empties the log within a fraction of a second of its last
  // write.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (log_size(machine.library) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(log_size(machine.library), 0u) << "the provider left its writes in the log";

  fs::rename(library_backup(machine), machine.library);
  provider.finish();
  kiv::test::expect_backup_whole(machine.library);
}

// A library backup renamed in while the provider's last writes may still be
// in the log beside the path (0.3 s after an import's end, or while an
// import of 200 files still writes): the provider finds the file replaced
// (at its next statement, its idle checkpoint or the stop) and empties the
// log, which holds only its own writes to the old file, so the backup opens
// whole after the stop and a restarted provider serves it.
TEST(DatabasesAtStop, ALibraryRenamedInRightAfterTheProvidersWritesKeepsItsRows) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "on Windows no rename replaces a library file the provider holds open";
  }
  struct Case {
    const char* name;
    int files;
    bool during;
  };
  for (const Case& c : {Case{"0.3 s after an import's end", 5, false}, Case{"during an import", 200, true}}) {
    SCOPED_TRACE(c.name);
    Machine machine;
    const fs::path backup = library_backup(machine);
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const std::string task = start_import(provider, machine.source(0, c.files), "c-import");
    if (c.during) {
      // Its first copies are in the log.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (log_size(machine.library) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_GT(log_size(machine.library), 0u);
    } else {
      ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
      std::this_thread::sleep_for(300ms);
    }
    fs::rename(backup, machine.library);
    if (c.during) {
      // The import meets the replaced file and stops.
      EXPECT_EQ(provider.ended_task(task)["value"]["state"], "failed");
    }
    provider.finish();
    const std::string said = provider.stderr_text();
    EXPECT_NE(said.find("the library file " + machine.library.string() + " was replaced or removed while in use"),
              std::string::npos)
        << said;
    EXPECT_TRUE(said.find("was emptied") != std::string::npos || said.find("held nothing of the old file") != std::string::npos)
        << said;
    kiv::test::expect_backup_whole(machine.library);

    EnvironmentProvider restarted(machine.tasks(), machine.environment());
    const Value listed = restarted.call("l", "warehouse.listEntries", R"(,"params":{})");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_NE(listed.dump().find("whi-restored"), std::string::npos) << listed.dump();
    EXPECT_EQ(listed["value"]["result"]["entries"].size(), 1u) << listed.dump();
    restarted.finish();
    EXPECT_EQ(restarted.stderr_text().find("replaced"), std::string::npos) << restarted.stderr_text();
  }
}

// Another program still reads the old library file when a backup is renamed
// in: the provider cannot prove the log beside the path its own alone, so
// it leaves the log as it is and standard error says so.
TEST(DatabasesAtStop, ALogAnotherProgramStillReadsThroughIsLeftAndSaidSo) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "on Windows no rename replaces a library file the provider holds open";
  }
  Machine machine;
  const fs::path backup = library_backup(machine);
  // Its read began before the import: no checkpoint brings the import's
  // writes into the file or empties the log while it reads.
  auto reader = fixture::raw_connection(machine.library);
  ASSERT_TRUE(reader.execute("BEGIN"));
  ASSERT_TRUE(reader.execute("SELECT count(*) FROM warehouse_items"));
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string task = start_import(provider, machine.source(0), "c-import");
  ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
  const auto written = log_size(machine.library);
  ASSERT_GT(written, 0u);
  fs::rename(backup, machine.library);
  provider.finish();
  const std::string said = provider.stderr_text();
  EXPECT_NE(said.find("the library file " + machine.library.string() + " was replaced"), std::string::npos) << said;
  EXPECT_NE(said.find("its log " + machine.library.string() +
                      "-wal may still hold this provider's last writes to the old file, but another connection reads "
                      "or writes through it, so it is left as it is"),
            std::string::npos)
      << said;
  EXPECT_EQ(log_size(machine.library), written);
  ASSERT_TRUE(reader.execute("COMMIT"));
}

}  // namespace databases_at_stop_e2e_test
