// The choice of the game's main window and the observation built from it,
// over scripted processes and windows.
#include "project-manager/game_window/game_window.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/timestamp.hpp"

namespace game_window_test {

using namespace kiv::project_manager;
using kiv::orchestrator::FakeClock;
using kiv::orchestrator::GameWindowState;
using kiv::platform::FakeProcessTable;
using kiv::platform::FakeWindowSystem;
using kiv::platform::ProcessIdentity;

TopLevelWindow window(std::uint64_t handle, std::uint32_t pid, std::int32_t width, std::int32_t height) {
  return TopLevelWindow{10, 20, width, height, handle, pid, true, false, false};
}

TEST(PickGameWindow, LargestVisibleNonToolWindowOfTheGame) {
  const std::vector<std::uint32_t> game = {20, 21};
  TopLevelWindow minimized = window(0x50, 21, 160, 28);
  minimized.minimized = true;
  TopLevelWindow tool = window(0x10, 20, 4000, 4000);
  tool.tool_window = true;
  TopLevelWindow hidden = window(0x11, 20, 4000, 4000);
  hidden.visible = false;
  const struct {
    const char* name;
    std::vector<TopLevelWindow> windows;
    std::optional<std::uint64_t> chosen;
  } cases[] = {
      {"largest wins", {window(0x30, 20, 800, 600), window(0x40, 21, 1920, 1080)}, 0x40},
      {"equal areas: smaller handle", {window(0x90, 20, 800, 600), window(0x80, 21, 600, 800)}, 0x80},
      {"minimised stays a candidate", {minimized}, 0x50},
      {"tool and hidden windows are out", {tool, hidden, window(0x60, 20, 10, 10)}, 0x60},
      {"zero-sized and negative sizes are out", {window(0x1, 20, 0, 600), window(0x2, 20, 800, -1)}, std::nullopt},
      {"other processes are out", {window(0x3, 99, 1920, 1080)}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = pick_largest_visible_game_window(c.windows, game);
    EXPECT_EQ(chosen ? std::optional(chosen->handle) : std::nullopt, c.chosen) << c.name;
  }
}

struct Machine {
  std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  SystemGameWindowSource source{processes, windows};
  FakeClock clock{kiv::orchestrator::SystemTime(std::chrono::milliseconds(1'700'000'000'123))};

  kiv::json::Value observe() {
    auto observed = observe_game_window(source, clock);
    EXPECT_TRUE(observed);
    return observed ? to_json_value(*observed) : kiv::json::Value();
  }
};

TEST(ObserveGameWindow, AbsentWaitingReady) {
  Machine m;
  m.processes->add({R"(C:\Windows\explorer.exe)", 1, 5});
  EXPECT_EQ(kiv::json::write_compact(m.observe()),
            R"({"schemaVersion":"kiv.game-window-observe/v0.1","capturedAt":"2023-11-14T22:13:20.123Z","state":"absent","window":null})");
  // Without a game process the windows are not enumerated.
  EXPECT_EQ(m.windows->dpi_calls(), 0);

  // The name counts whatever its ASCII letter case.
  m.processes->add({R"(D:\Games\VRChat\VRChat.EXE)", 2, 20});
  m.processes->add({R"(D:\Games\VRChat\vrchat.exe)", 3, 21});
  TopLevelWindow tool = window(0x10, 20, 800, 600);
  tool.tool_window = true;
  m.windows->set_windows({tool, window(0x11, 21, 0, 0)});
  EXPECT_EQ(m.observe()["state"], "waiting");
  EXPECT_EQ(m.observe()["window"], nullptr);

  TopLevelWindow left = window(0x2A, 21, 1280, 720);
  left.x = -1280;
  left.y = -8;
  m.windows->set_windows({tool, left, window(0x3A, 5, 3840, 2160)});
  // The foreground window belongs to the game's other process.
  m.windows->set_foreground(20);
  EXPECT_EQ(kiv::json::write_compact(m.observe()),
            R"({"schemaVersion":"kiv.game-window-observe/v0.1","capturedAt":"2023-11-14T22:13:20.123Z","state":"ready",)"
            R"("window":{"sessionId":"21:42","rectPhysical":{"x":-1280,"y":-8,"width":1280,"height":720},)"
            R"("minimized":false,"foreground":true}})");
  for (std::optional<std::uint32_t> foreground : {std::optional<std::uint32_t>(5), std::optional<std::uint32_t>(0),
                                                  std::optional<std::uint32_t>()}) {
    m.windows->set_foreground(foreground);
    EXPECT_EQ(m.observe()["window"]["foreground"], false);
  }
  EXPECT_GE(m.windows->dpi_calls(), 1);
}

TEST(ObserveGameWindow, FailedListingOrEnumerationFailsTheObservation) {
  Machine m;
  m.processes->add({R"(D:\Games\VRChat\VRChat.exe)", 2, 20});
  m.windows->fail_enumeration(std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(observe_game_window(m.source, m.clock));
  m.windows->fail_enumeration(std::nullopt);
  m.processes->fail_snapshot(kiv::platform::ProcessError::from_errno(EMFILE));
  EXPECT_FALSE(observe_game_window(m.source, m.clock));
}

}  // namespace game_window_test
