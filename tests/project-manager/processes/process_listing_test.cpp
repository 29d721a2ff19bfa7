// Route process listings and the polite close, over a scripted process table
// and window system, and once over real processes (copies of a compiled
// helper named as the route's programs).
#include "project-manager/processes/process_listing.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/child_process.hpp"
#include "support/play_helper.hpp"
#include "support/subprocess.hpp"
#include "support/temp_tree.hpp"

namespace process_listing_test {

namespace fs = std::filesystem;
using namespace kiv::project_manager;
using kiv::platform::FakeProcessTable;
using kiv::platform::FakeWindowSystem;
using kiv::platform::ProcessErrorKind;
using kiv::platform::TopLevelWindow;

// Each identity holds image path, creation time and process id. The ids differ, so the tests below
// can name a process by its id alone.
const ProcessIdentity kSteam{R"(C:\Steam\steam.exe)", 100, 10};
// The extended-length prefix and the upper-case extension check that matching by name looks past
// both, while the identity handed back keeps the path as it was.
const ProcessIdentity kGame{R"(\\?\D:\Games\VRChat\VRChat.EXE)", 200, 20};
const ProcessIdentity kPico{R"(C:\Program Files\PICO Connect\PICO Connect.exe)", 300, 30};
const ProcessIdentity kMonitor{R"(C:\Steam\steamapps\common\SteamVR\bin\win64\vrmonitor.exe)", 400, 40};
const ProcessIdentity kEditor{R"(C:\Windows\notepad.exe)", 500, 50};

// Keeps the order of the input, so comparing the result also checks the order of a listing.
std::vector<std::uint32_t> pids(const std::vector<ProcessIdentity>& processes) {
  std::vector<std::uint32_t> out;
  for (const auto& p : processes) out.push_back(p.pid);
  return out;
}

kiv::platform::ProcessError error_of(int code) { return kiv::platform::ProcessError::from_errno(code); }

TEST(PlayProcessListing, RouteNamesInSnapshotOrder) {
  FakeProcessTable table;
  // The order of adding is 50, 30, 20, 40, 10, which is neither sorted by id nor grouped by route.
  // The desktop listing must therefore be 20, 10 and the PICO one 30, 20, 40, 10, with the editor
  // in neither.
  for (const auto& p : {kEditor, kPico, kGame, kMonitor, kSteam}) table.add(p);
  auto desktop = list_play_processes(table, NetworkRoute::DesktopPlay);
  ASSERT_TRUE(desktop);
  EXPECT_EQ(pids(*desktop), (std::vector<std::uint32_t>{20, 10}));
  // Only the listed names' identities are read.
  EXPECT_EQ(table.identity_reads(), 2u);
  auto pico = list_play_processes(table, NetworkRoute::PicoPcvr);
  ASSERT_TRUE(pico);
  EXPECT_EQ(pids(*pico), (std::vector<std::uint32_t>{30, 20, 40, 10}));
  // Compares the whole identity: path prefix and letter case survive the listing.
  EXPECT_EQ((*pico)[1], kGame);

  // The query is lower case while the image is "PICO Connect.exe", so the match has to ignore
  // case.
  auto by_name = list_processes_by_name(table, "pico connect.exe");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(pids(*by_name), (std::vector<std::uint32_t>{30}));
}

TEST(PlayProcessListing, EndedAndForeignProcessesAreSkippedOtherFailuresFail) {
  FakeProcessTable table;
  for (const auto& p : {kSteam, kGame, kMonitor}) table.add(p);
  // ESRCH stands for a process that ended between the snapshot and the reading of its identity,
  // EACCES for one that may not be opened. Neither spoils the listing; each process is just left
  // out, and only 20 remains.
  table.fail_identity(10, error_of(ESRCH));
  table.fail_identity(40, error_of(EACCES));
  auto listed = list_play_processes(table, NetworkRoute::PicoPcvr);
  ASSERT_TRUE(listed);
  EXPECT_EQ(pids(*listed), (std::vector<std::uint32_t>{20}));

  // An I/O error belongs to neither skipped kind, so the whole listing fails instead of returning
  // a list that silently lacks the game. Process 10 still fails with ESRCH, which is skipped, so
  // the error can only come from 20.
  table.fail_identity(20, error_of(EIO));
  auto failed = list_play_processes(table, NetworkRoute::DesktopPlay);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProcessErrorKind::Other);

  // Without a snapshot there is nothing to go through, so both the route listing and the name
  // listing must pass the failure on.
  table.fail_snapshot(error_of(EMFILE));
  EXPECT_FALSE(list_play_processes(table, NetworkRoute::DesktopPlay));
  EXPECT_FALSE(list_process_names(table));
}

TEST(PlayProcessListing, ProcessNamesKeepTheirCase) {
  FakeProcessTable table;
  table.add(kGame);
  // An entry with an empty name; the list of names must leave it out, so id 60 does not appear
  // below.
  table.add({"", 1, 60}, std::string());
  auto names = list_process_names(table);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<ProcessEntry>{{"VRChat.EXE", 20}}));
}

TEST(RequestProcessClose, PostsToEveryWindowOfTheSameProcessOnly) {
  FakeProcessTable table;
  table.add(kGame);
  table.add(kSteam);
  // Only the handle and the owning process id vary; size and flags are the same for every window,
  // so the choice of windows can rest on the owner alone.
  const auto window = [](std::uint64_t handle, std::uint32_t pid) {
    return TopLevelWindow{0, 0, 800, 600, handle, pid, true, false, false};
  };
  FakeWindowSystem windows;
  // Window 0x200 belongs to Steam and sits between the game's two, so a request that stopped at
  // the first match or ignored the owner would give a different list of closed handles.
  windows.set_windows({window(0x100, 20), window(0x200, 10), window(0x300, 20)});
  ASSERT_TRUE(request_process_close(table, windows, kGame));
  EXPECT_EQ(windows.closed(), (std::vector<std::uint64_t>{0x100, 0x300}));

  // A case changes a working setup in one respect. The posted handles are those that were sent a
  // close request, which can be some even when the call fails.
  struct Case {
    const char* name;
    std::function<void(FakeProcessTable&, FakeWindowSystem&)> setup;
    std::string error;
    std::vector<std::uint64_t> posted;
  };
  const Case cases[] = {
      {"no window", [](auto&, auto& w) { w.set_windows({}); }, "no closeable window", {}},
      // The id now belongs to another program started later.
      {"reused id",
       [](auto& t, auto&) { t.add({R"(C:\Windows\notepad.exe)", 900, 20}); },
       "process identity changed",
       {}},
      {"ended", [](auto& t, auto&) { t.remove(20); }, std::error_code(ESRCH, std::system_category()).message(), {}},
      {"failed post",
       [](auto&, auto& w) {
         w.on_close([](std::uint64_t h) -> kiv::Result<void, std::error_code> {
           // Only 0x100 refuses and 0x300 accepts. One refusal does not stop the remaining posts,
           // as both handles are recorded, yet the call as a whole reports failure.
           if (h == 0x100) return kiv::Err(std::make_error_code(std::errc::permission_denied));
           return kiv::ok;
         });
       },
       "no closeable window",
       {0x100, 0x300}},
      {"failed enumeration",
       [](auto&, auto& w) { w.fail_enumeration(std::make_error_code(std::errc::io_error)); },
       "no closeable window",
       {}},
  };
  for (const auto& c : cases) {
    // Every case gets its own table and window system, so a removed process or an installed close
    // handler cannot leak into the next one.
    FakeProcessTable t;
    t.add(kGame);
    FakeWindowSystem w;
    w.set_windows({window(0x100, 20), window(0x200, 10), window(0x300, 20)});
    // Runs after the defaults are in place, since the setups replace or remove what was just
    // added.
    c.setup(t, w);
    auto closed = request_process_close(t, w, kGame);
    ASSERT_FALSE(closed) << c.name;
    EXPECT_EQ(closed.error(), c.error) << c.name;
    EXPECT_EQ(w.closed(), c.posted) << c.name;
  }
}

// Starts the program without arguments and hands the child to the caller. ADD_FAILURE is used
// because the ASSERT macros only work in functions that return void.
kiv::platform::ChildProcess start(const fs::path& program) {
  kiv::platform::SpawnRequest request;
  request.program = program.string();
  auto child = kiv::platform::spawn_child(request);
  if (!child) ADD_FAILURE() << child.error().message();
  return std::move(child).value();
}

// Compares the full path, not the name: a real Steam running on the same machine would also be
// listed, but never from this test's temporary folder.
std::optional<ProcessIdentity> find_path(const std::vector<ProcessIdentity>& listed, const fs::path& path) {
  for (const auto& p : listed) {
    if (p.image_path == path.string()) return p;
  }
  return std::nullopt;
}

TEST(PlayProcessListing, RealProcessesByTheirImage) {
  kiv::test::TempTree tree;
  const fs::path steam_exe = kiv::test::install_play_helper(tree, "Steam/steam.exe");
  const fs::path monitor_exe = kiv::test::install_play_helper(tree, "SteamVR/bin/win64/vrmonitor.exe");
  auto steam = start(steam_exe);
  auto monitor = start(monitor_exe);
  const auto table = kiv::platform::system_process_table();

  // The processes show up once they have executed the copied image.
  std::optional<ProcessIdentity> steam_identity;
  std::optional<ProcessIdentity> monitor_identity;
  // Waits at most about two seconds, 400 rounds of 5 ms. Both identities are looked up afresh each
  // round, so the loop ends early only when one listing contains both processes.
  for (int i = 0; i < 400 && !(steam_identity && monitor_identity); ++i) {
    auto pico = list_play_processes(*table, NetworkRoute::PicoPcvr);
    ASSERT_TRUE(pico) << pico.error().message();
    steam_identity = find_path(*pico, steam_exe);
    monitor_identity = find_path(*pico, monitor_exe);
    if (!(steam_identity && monitor_identity)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(steam_identity && monitor_identity);
  EXPECT_EQ(steam_identity->pid, static_cast<std::uint32_t>(steam.pid()));
  auto desktop = list_play_processes(*table, NetworkRoute::DesktopPlay);
  ASSERT_TRUE(desktop);
  EXPECT_TRUE(find_path(*desktop, steam_exe));
  // The monitor is running and was listed for the PICO route, so its absence here comes from the
  // desktop route's names.
  EXPECT_FALSE(find_path(*desktop, monitor_exe));

  const auto windows = kiv::platform::system_window_system();
  ProcessIdentity later = *steam_identity;
  // Same id and path but a creation time one unit later, as if the id had been given to a newer
  // process. The request must be refused and the real process must stay alive.
  later.creation_time += 1;
  auto refused = request_process_close(*table, *windows, later);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kProcessIdentityChanged);
  EXPECT_TRUE(kiv::test::process_is_running(steam.pid()));

  ASSERT_TRUE(request_process_close(*table, *windows, *steam_identity));
  auto status = steam.wait();
  ASSERT_TRUE(status);
  // The helper ends by the signal and not by a normal exit, which shows that the close request
  // reached it as SIGTERM.
  EXPECT_EQ(status->signal, SIGTERM);
}

}  // namespace process_listing_test
