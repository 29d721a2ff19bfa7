// A task database damaged beside its log after a kill, through the built
// provider: the start checks the file before it writes anything, ends with
// the damage said on standard error with the log's name, and leaves the file
// and its log byte for byte as it found them: no closing of the earlier
// run's tasks, no lease marked, nothing of the log folded into the file.
// The way on the line gives (the files moved away) starts the provider.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace damaged_task_database_e2e_test {

namespace fs = std::filesystem;
namespace fixture = kiv::zov_store::library_db_fixture;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::ImportMachine;
using kiv::test::provider_path;

fs::path with_suffix(const fs::path& path, const std::string& suffix) { return fs::path(path.string() + suffix); }

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Finished tasks with their events, spread over many pages of each table
// and index, and a project lease of an earlier provider, written while no
// provider runs; the file alone then holds them.
void fill_earlier_work(const fs::path& tasks) {
  auto raw = fixture::raw_connection(tasks);
  ASSERT_TRUE(raw.execute("BEGIN"));
  const std::string at = "'2026-01-01T00:00:00.000Z'";
  for (int i = 0; i < 600; ++i) {
    const std::string id = "'task-old-" + std::to_string(i) + "'";
    ASSERT_TRUE(raw.execute("INSERT INTO tasks VALUES (" + id + ", 'corr', 'succeeded', 4, 0, NULL, '\"" +
                            std::string(120, 'r') + "\"', " + at + ", " + at + ")"));
    for (int revision = 1; revision <= 4; ++revision) {
      ASSERT_TRUE(raw.execute("INSERT INTO task_events (task_id, revision, kind, state, occurred_at, correlation_id, "
                              "payload_json) VALUES (" +
                              id + ", " + std::to_string(revision) + ", 'progress', 'running', " + at + ", 'corr', '\"" +
                              std::string(300, 'e') + "\"')"));
    }
  }
  ASSERT_TRUE(raw.execute("INSERT INTO project_lease_generations VALUES ('project-1', 1)"));
  ASSERT_TRUE(raw.execute("INSERT INTO project_mutation_leases VALUES ('project-1', 1, 'provider-1-1', 'task-old-0', " +
                          at + ", " + at + ", 0, NULL, NULL)"));
  ASSERT_TRUE(raw.execute("COMMIT"));
  ASSERT_TRUE(raw.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// The pages the frames of `log` hold.
std::set<std::uint32_t> pages_in_log(const std::string& log, std::uint32_t page_size) {
  std::set<std::uint32_t> pages;
  for (std::size_t at = 32; at + 24 + page_size <= log.size(); at += 24 + page_size) {
    pages.insert(big_endian(log, at, 4));
  }
  return pages;
}

// The pages of `object` of kind `page_type` ("leaf", "internal") as the
// file and `log` give them, leaving out those the log holds (whose copy in
// the file SQLite does not read): looked at in a copy of the two, so that
// nothing of the log reaches the file itself.
std::vector<std::uint32_t> pages_outside_log(const fs::path& tasks, const std::string& object,
                                             const std::string& page_type, std::uint32_t page_size) {
  ts::TempDir look;
  const fs::path copy = look.path() / "tasks.db";
  fs::copy_file(tasks, copy);
  fs::copy_file(with_suffix(tasks, "-wal"), with_suffix(copy, "-wal"));
  const std::set<std::uint32_t> in_log = pages_in_log(bytes_of(with_suffix(tasks, "-wal")), page_size);
  auto raw = fixture::raw_connection(copy, SQLITE_OPEN_READONLY);
  auto pages = raw.prepare("SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = ?2 ORDER BY pageno");
  EXPECT_TRUE(pages) << (pages ? "" : pages.error().message);
  std::vector<std::uint32_t> found;
  if (!pages) return found;
  EXPECT_TRUE(pages->bind(1, object));
  EXPECT_TRUE(pages->bind(2, page_type));
  while (true) {
    auto row = pages->step();
    if (!row || !*row) break;
    const auto page = static_cast<std::uint32_t>(pages->column_int64(0).value_or(0));
    if (in_log.count(page) == 0) found.push_back(page);
  }
  return found;
}

enum class Fill { Pattern, Zeros, AnotherPage };

struct Damage {
  const char* name;
  const char* object;
  const char* page_type;
  Fill fill;
};

// The two files as they lay before the start.
struct FilesAsFound {
  fs::path tasks;
  std::string file = bytes_of(tasks);
  std::string log = bytes_of(with_suffix(tasks, "-wal"));
};

TEST(DamagedTaskDatabase, AStartLeavesTheFileAndItsLogAsItFoundThem) {
  const Damage damages[] = {
      {"a leaf page of the tasks", "tasks", "leaf", Fill::Pattern},
      {"an inner page of the tasks", "tasks", "internal", Fill::Pattern},
      {"a leaf page of the events, zeroed", "task_events", "leaf", Fill::Zeros},
      {"a page of the events' index", "task_events_after_revision", "leaf", Fill::Pattern},
      {"a page of the task ids' index", "sqlite_autoindex_tasks_1", "leaf", Fill::Pattern},
      {"a leaf page of the tasks holding another leaf's bytes", "tasks", "leaf", Fill::AnotherPage},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    ImportMachine machine;
    {
      EnvironmentProvider first(machine.tasks(), machine.environment());
      first.finish();
    }
    fill_earlier_work(machine.tasks());
    if (HasFatalFailure()) return;
    {
      // Live tasks whose provider is then killed: its log keeps their frames.
      EnvironmentProvider killed(machine.tasks(), machine.environment());
      for (int i = 0; i < 3; ++i) {
        const Value started = killed.call("d" + std::to_string(i), "task.startDemo",
                                          R"(,"kind":"command","commandId":"c-demo-)" + std::to_string(i) + "\"");
        ASSERT_EQ(started["ok"], true) << started.dump();
      }
      killed.kill();
    }
    const fs::path log = with_suffix(machine.tasks(), "-wal");
    ASSERT_GT(kiv::test::log_size(machine.tasks()), 32u) << "the kill left no log";
    const std::string header = bytes_of(machine.tasks()).substr(0, 100);
    const std::uint32_t page_size = big_endian(header, 16, 2);
    const std::vector<std::uint32_t> pages =
        pages_outside_log(machine.tasks(), damage.object, damage.page_type, page_size);
    ASSERT_GE(pages.size(), damage.fill == Fill::AnotherPage ? 2u : 1u) << "no page of the kind outside the log";
    {
      const std::uint32_t page = pages[pages.size() / 2];
      std::string bytes(page_size, damage.fill == Fill::Zeros ? '\0' : '\x5a');
      if (damage.fill == Fill::AnotherPage) {
        const std::uint32_t other = pages[pages.size() / 2 == 0 ? 1 : 0];
        bytes = bytes_of(machine.tasks()).substr(std::size_t{other - 1} * page_size, page_size);
      }
      std::fstream file(machine.tasks(), std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(std::streamoff{page - 1} * page_size);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const FilesAsFound found{machine.tasks()};

    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const auto ended = provider.wait(20s);
    if (!ended) {
      ADD_FAILURE() << "the provider served the damaged file";
      provider.finish();
    } else {
      EXPECT_EQ(ended->exit_code, 1);
    }
    const std::string said = provider.stderr_text();
    EXPECT_NE(said.find("KIV host provider failed: "), std::string::npos) << said;
    EXPECT_NE(said.find("the task database " + provider_path(machine.tasks()) + " failed its check at start"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("the start is refused before anything is written into it, and the file and its log " +
                        provider_path(log) + " (" + std::to_string(found.log.size()) +
                        " bytes) are left as they were found"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("move the file away with its log and " + provider_path(with_suffix(machine.tasks(), "-shm")) +
                        " to start with an empty task database"),
              std::string::npos)
        << said;
    EXPECT_TRUE(bytes_of(machine.tasks()) == found.file) << "the damaged file was written";
    const std::string log_after = bytes_of(log);
    EXPECT_TRUE(log_after == found.log) << "its log changed: " << found.log.size() << " bytes before, "
                                        << log_after.size() << " after ("
                                        << (static_cast<std::int64_t>(log_after.size()) -
                                            static_cast<std::int64_t>(found.log.size())) /
                                               static_cast<std::int64_t>(24 + page_size)
                                        << " frames more)";

    // The way on the line gives, followed: the three files moved away.
    const fs::path kept = machine.dir.path() / "kept";
    fs::create_directory(kept);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (fs::exists(with_suffix(machine.tasks(), suffix))) {
        fs::rename(with_suffix(machine.tasks(), suffix), kept / ("tasks.db" + std::string(suffix)));
      }
    }
    EnvironmentProvider again(machine.tasks(), machine.environment());
    const Value listed = again.call("t", "task.list");
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_EQ(listed["value"]["tasks"].size(), 0u) << listed.dump();
    again.finish();
  }
}

}  // namespace damaged_task_database_e2e_test
