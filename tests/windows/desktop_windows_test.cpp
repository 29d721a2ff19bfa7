// The Windows forms of process identity, the desktop's windows, the file
// locks (byte range, editor lock probe) and the session mutex, against
// children of the helper program.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/path_text.hpp"
#include "platform/editor_lock_probe.hpp"
#include "platform/file_range_lock.hpp"
#include "platform/named_mutex.hpp"
#include "platform/process_table.hpp"
#include "platform/window_system.hpp"
#include "windows/windows_child.hpp"

namespace kiv::desktop_windows_test {

using namespace std::chrono_literals;
using namespace kiv::windows_child;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::uint64_t now_filetime() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

TEST(WindowsProcessTable, IdentityOfAChildThenGone) {
  auto table = platform::system_process_table();
  HelperChild helper = start_helper({"sleep", "60000"});
  const auto pid = static_cast<std::uint32_t>(helper.child.pid());

  auto identity = table->read_identity(pid);
  ASSERT_TRUE(identity) << identity.error().code.message();
  EXPECT_EQ(identity->pid, pid);
  EXPECT_EQ(lower(std::filesystem::path(common::path_from_utf8(identity->image_path)).filename().string()),
            "kiv_windows_helper.exe");
  const std::uint64_t now = now_filetime();
  EXPECT_LE(identity->creation_time, now);
  EXPECT_GT(identity->creation_time, now - 600ull * 10'000'000ull);
  // A second read is the same process.
  EXPECT_EQ(table->read_identity(pid).value(), *identity);

  auto entries = table->snapshot();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [&](const platform::ProcessEntry& e) {
    return e.pid == pid && lower(e.name) == "kiv_windows_helper.exe";
  }));

  helper.child.kill_group();
  (void)helper.child.wait();
  { platform::ChildProcess dropped = std::move(helper.child); }
  // Wine lets go of an ended process's object a moment after its last
  // handle is closed.
  auto gone = table->read_identity(pid);
  for (int i = 0; i < 50 && gone; ++i) {
    std::this_thread::sleep_for(100ms);
    gone = table->read_identity(pid);
  }
  ASSERT_FALSE(gone) << gone->image_path;
  EXPECT_EQ(gone.error().kind, platform::ProcessErrorKind::Gone);
}

// A helper showing a window, or nothing when the desktop makes no windows
// (Wine without a display).
std::optional<HelperChild> show_window(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "window");
  HelperChild helper = start_helper(std::move(arguments));
  if (helper.read_line() != "shown") return std::nullopt;
  return helper;
}

std::optional<platform::TopLevelWindow> window_of(std::uint32_t pid) {
  auto windows = platform::system_window_system()->enumerate_top_level_windows();
  EXPECT_TRUE(windows);
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    if (w.pid == pid && (w.visible || w.minimized)) return w;
  }
  return std::nullopt;
}

TEST(WindowsDesktop, WindowsWithSizeStateStyleForegroundAndClose) {
  auto desktop = platform::system_window_system();
  auto plain = show_window({"640", "480"});
  if (!plain) GTEST_SKIP() << "this desktop creates no windows (Wine without a display: run under xvfb-run)";
  const auto pid = static_cast<std::uint32_t>(plain->child.pid());
  auto window = window_of(pid);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 640);
  EXPECT_EQ(window->height, 480);
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->minimized);
  EXPECT_FALSE(window->tool_window);
  EXPECT_EQ(desktop->foreground_process_id(), pid);

  auto minimized = show_window({"640", "480", "minimized"});
  ASSERT_TRUE(minimized);
  auto small = window_of(static_cast<std::uint32_t>(minimized->child.pid()));
  ASSERT_TRUE(small);
  EXPECT_TRUE(small->minimized);

  auto tool = show_window({"300", "200", "tool"});
  ASSERT_TRUE(tool);
  auto tool_window = window_of(static_cast<std::uint32_t>(tool->child.pid()));
  ASSERT_TRUE(tool_window);
  EXPECT_TRUE(tool_window->tool_window);

  // WM_CLOSE ends the helper by itself (exit code 0, not a kill's 1).
  ASSERT_TRUE(desktop->post_close(window->handle));
  auto ended = plain->child.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0);
  minimized->child.kill_group();
  tool->child.kill_group();
}

TEST(WindowsLocks, ByteRangeLockAcrossHandlesAndProcesses) {
  TempFolder folder;
  const auto file = folder.path() / "project.lock";
  auto open = [&] {
    return ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE first = open();
  HANDLE second = open();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::try_lock_file_range(first, 65536, 1).value(), platform::RangeLockOutcome::Locked);
  EXPECT_EQ(platform::try_lock_file_range(second, 65536, 1).value(), platform::RangeLockOutcome::Held);
  ASSERT_TRUE(platform::unlock_file_range(first, 65536, 1));
  EXPECT_EQ(platform::try_lock_file_range(second, 65536, 1).value(), platform::RangeLockOutcome::Locked);
  ::CloseHandle(second);  // closing releases the lock
  ::CloseHandle(first);

  HelperChild holder = start_helper({"lock", common::path_to_utf8(file)});
  ASSERT_EQ(holder.read_line(), "locked");
  HANDLE mine = open();
  EXPECT_EQ(platform::try_lock_file_range(mine, 65536, 1).value(), platform::RangeLockOutcome::Held);
  holder.close_input();
  ASSERT_TRUE(holder.child.wait());
  EXPECT_EQ(platform::try_lock_file_range(mine, 65536, 1).value(), platform::RangeLockOutcome::Locked);
  ::CloseHandle(mine);
}

TEST(WindowsLocks, EditorProbeSeesAnUnsharedHoldAndFreesAStaleFile) {
  TempFolder folder;
  const auto file = folder.path() / "UnityLockfile";
  auto probe = platform::system_editor_lock_probe();
  EXPECT_FALSE(probe->is_lock_file_held(file));

  HelperChild holder = start_helper({"hold", common::path_to_utf8(file)});
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_TRUE(probe->is_lock_file_held(file));
  holder.close_input();
  ASSERT_TRUE(holder.child.wait());
  // The file is left behind by its ended holder.
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(probe->is_lock_file_held(file));
}

TEST(WindowsLocks, SessionMutexBusyWhileHeldAndWhenAbandoned) {
  const std::string name = "KIV.Test.Mutex." + std::to_string(::GetCurrentProcessId());
  {
    auto held = platform::try_acquire_named_mutex(name, {});
    ASSERT_EQ(held.outcome, platform::NamedMutexOutcome::Acquired);
    EXPECT_EQ(platform::try_acquire_named_mutex(name, {}).outcome, platform::NamedMutexOutcome::Busy);
    platform::NamedMutexOutcome elsewhere{};
    std::thread([&] { elsewhere = platform::try_acquire_named_mutex(name, {}).outcome; }).join();
    EXPECT_EQ(elsewhere, platform::NamedMutexOutcome::Busy);
  }
  EXPECT_EQ(platform::try_acquire_named_mutex(name, {}).outcome, platform::NamedMutexOutcome::Acquired);

  // A holder that ends without releasing leaves it abandoned once; after
  // that it is free. (The mutex lives only while a handle is open: the test
  // keeps one, as another provider waiting on it would.)
  const std::wstring full = L"Local\\" + std::wstring(name.begin(), name.end());
  HANDLE kept = ::CreateMutexW(nullptr, FALSE, full.c_str());
  ASSERT_NE(kept, nullptr);
  HelperChild holder = start_helper({"mutex", name});
  ASSERT_EQ(holder.read_line(), "taken");
  // Alive, the holder keeps it.
  EXPECT_EQ(platform::try_acquire_named_mutex(name, {}).outcome, platform::NamedMutexOutcome::Busy);
  holder.close_input();
  ASSERT_TRUE(holder.child.wait());
  EXPECT_EQ(platform::try_acquire_named_mutex(name, {}).outcome, platform::NamedMutexOutcome::Abandoned);
  EXPECT_EQ(platform::try_acquire_named_mutex(name, {}).outcome, platform::NamedMutexOutcome::Acquired);
  ::CloseHandle(kept);
}

}  // namespace kiv::desktop_windows_test
