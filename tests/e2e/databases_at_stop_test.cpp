// The library and task databases through the built provider, as other
// programs and backups meet them: a stop that ends normally leaves no log
// beside either file (the main file alone holds every commit), also while
// an import still runs, and a library file another program puts in place
// while the provider idles after a write keeps its own rows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/serving_provider.hpp"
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
  // The provider empties the log within about a second of its last write.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (log_size(machine.library) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(log_size(machine.library), 0u) << "the provider left its writes in the log";

  const fs::path fresh = machine.data_root / "library.new";
  fixture::create_library_database(fresh, fixture::Flavour::Typed);
  {
    auto raw = fixture::raw_connection(fresh);
    ASSERT_TRUE(raw.execute("INSERT INTO warehouse_items VALUES ('whi-restored','Restored','Restored',"
                            "'imported_material','2026-01-01T00:00:00.000Z',NULL)"));
  }
  fs::rename(fresh, machine.library);
  provider.finish();

  auto raw = fixture::raw_connection(machine.library);
  auto check = raw.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check && check->step().value_or(false));
  EXPECT_EQ(check->column_text(0).value_or(""), "ok");
  auto items = raw.prepare("SELECT group_concat(warehouse_item_id, ',') FROM warehouse_items");
  ASSERT_TRUE(items && items->step().value_or(false));
  EXPECT_EQ(items->column_text(0).value_or(""), "whi-restored");
}

}  // namespace databases_at_stop_e2e_test
