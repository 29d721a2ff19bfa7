// The /proc process table: stat parsing, the creation time in Windows file
// time, the snapshot and identity read over a fixture /proc tree (kernel
// threads and ended processes left out), and the identity of this process.
#include "platform/process_table.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_tree.hpp"

namespace process_table_test {

namespace fs = std::filesystem;
using namespace kiv::platform;

TEST(ProcStatParsing, StartTicksAreCountedAfterTheLastParenthesis) {
  // What follows the program name, from the state letter on. The start time is the 20th value from
  // there, here 987654; the values after it must be ignored.
  const std::string tail = " S 1 100 100 0 -1 4194560 500 0 0 0 10 5 0 0 20 0 1 0 987654 12345 300";
  // Lines without a usable value yield nothing: one too short, one without parentheses and one
  // with a negative start time.
  const struct {
    std::string line;
    std::optional<std::uint64_t> ticks;
  } cases[] = {
      {"4321 (VRChat.exe)" + tail, 987654},
      // A program name may hold spaces and parentheses of its own.
      {"4321 (a) (b c) S)" + tail, 987654},
      {"4321 (x)" + tail + "\n", 987654},
      {"4321 (x) S 1 100", std::nullopt},
      {"4321 x S 1 100 100 0 -1 4194560 500 0 0 0 10 5 0 0 20 0 1 0 987654", std::nullopt},
      {"4321 (x) S 1 100 100 0 -1 4194560 500 0 0 0 10 5 0 0 20 0 1 0 -5 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_start_ticks(c.line), c.ticks) << c.line;
}

TEST(ProcStatParsing, BootTimeAndFileTime) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000u);
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time("btime x\n"), std::nullopt);

  EXPECT_EQ(creation_file_time(0, 0, 100), kUnixEpochAsFileTime);
  // 1 s after the epoch, then 1.5 s after boot; 250 ticks at 100 per second.
  EXPECT_EQ(creation_file_time(1, 150, 100), kUnixEpochAsFileTime + 25'000'000u);
  // One tick at 3 ticks a second is 10,000,000 / 3 units of 100 ns, rounded down to 3,333,333.
  EXPECT_EQ(creation_file_time(0, 1, 3), kUnixEpochAsFileTime + 3'333'333u);
}

// A process can end while its files are being read, which shows as ENOENT or ESRCH depending on
// the moment, so both mean Gone.
TEST(ProcessErrorKinds, ErrnoValuesAreSorted) {
  EXPECT_EQ(ProcessError::from_errno(ENOENT).kind, ProcessErrorKind::Gone);
  EXPECT_EQ(ProcessError::from_errno(ESRCH).kind, ProcessErrorKind::Gone);
  EXPECT_EQ(ProcessError::from_errno(EACCES).kind, ProcessErrorKind::AccessDenied);
  EXPECT_EQ(ProcessError::from_errno(EPERM).kind, ProcessErrorKind::AccessDenied);
  EXPECT_EQ(ProcessError::from_errno(EIO).kind, ProcessErrorKind::Other);
}

TEST(ProcfsProcessTable, ReadsAFixtureTree) {
  kiv::test::TempTree proc;
  proc.file("stat", "cpu  1 2 3\nbtime 1000\n");
  // Puts ticks at the 20th place after the parenthesis. The program name is always "name", so a
  // snapshot entry with another name must have taken it from the exe link.
  const auto stat = [](const std::string& pid, const std::string& ticks) {
    return pid + " (name) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + ticks + " 0 0\n";
  };
  proc.file("4321/stat", stat("4321", "250"));
  // The target need not exist: the table goes by the text of the link.
  fs::create_symlink("/games/VRChat/VRChat.exe", proc / "4321/exe");
  proc.file("77/stat", stat("77", "9"));  // a kernel thread: no executable
  proc.file("88/stat", stat("88", "9"));
  fs::create_symlink("/usr/bin/", proc / "88/exe");  // no file name
  // Entries whose names are not numbers are not processes and must not appear in the snapshot.
  proc.dir("self");
  proc.dir("sys");

  ProcfsProcessTable table(proc.path());
  auto snapshot = table.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, (std::vector<ProcessEntry>{{"VRChat.exe", 4321}}));

  auto identity = table.read_identity(4321);
  ASSERT_TRUE(identity);
  // The table converts with the machine's tick rate, so the expected time has to use the same one.
  // At 100 ticks a second, 250 ticks are 2.5 s after the boot time of 1000.
  const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  EXPECT_EQ(*identity, (ProcessIdentity{"/games/VRChat/VRChat.exe", creation_file_time(1000, 250, ticks), 4321}));

  // 77 has a stat file but no exe link, 5 has no directory at all; both read as Gone.
  for (std::uint32_t pid : {77u, 5u}) {
    auto missing = table.read_identity(pid);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProcessErrorKind::Gone) << pid;
  }
  // A missing tree is an error, not an empty list of processes.
  EXPECT_FALSE(ProcfsProcessTable(proc / "absent").snapshot());
}

TEST(ProcfsProcessTable, IdentityOfThisProcess) {
  const auto table = system_process_table();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto first = table->read_identity(pid);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->image_path, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(first->pid, pid);
  // Started before now and after 2000-01-01.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Counting whole seconds loses up to 1 s here, and the boot time in /proc/stat is in whole
  // seconds too. The check below therefore allows 2 s, which is 20,000,000 units of 100 ns.
  const auto now_file_time =
      kUnixEpochAsFileTime + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) *
                                 10'000'000u;
  EXPECT_LE(first->creation_time, now_file_time + 20'000'000u);
  EXPECT_GT(first->creation_time, kUnixEpochAsFileTime + 946684800ull * 10'000'000u);
  auto second = table->read_identity(pid);
  ASSERT_TRUE(second);
  // The creation time must come out the same on each read, or identities could not be compared to
  // notice a reused pid.
  EXPECT_EQ(*first, *second);

  auto snapshot = table->snapshot();
  ASSERT_TRUE(snapshot);
  const std::string own_name = fs::path(first->image_path).filename().string();
  EXPECT_NE(std::find(snapshot->begin(), snapshot->end(), ProcessEntry{own_name, pid}), snapshot->end());
}

}  // namespace process_table_test
