// The POSIX window stand-in: one zero-sized visible window per process, no
// foreground, and a close request that is SIGTERM to the process.
#include "platform/window_system.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/temp_tree.hpp"

namespace window_system_test {

using namespace kiv::platform;

TEST(ProcfsWindowSystem, OnePseudoWindowPerProcess) {
  kiv::test::TempTree proc;
  proc.dir("12");
  proc.dir("7");
  // Only folders with numeric names count as processes, so this folder and the stat file must not
  // be listed.
  proc.dir("self");
  proc.file("stat", "btime 1\n");
  ProcfsWindowSystem windows(proc.path());
  auto listed = windows.enumerate_top_level_windows();
  ASSERT_TRUE(listed);
  // Directory order is unspecified, so the list is sorted by number before it is compared.
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  TopLevelWindow seven{0, 0, 0, 0, 7, 7, true, false, false};
  TopLevelWindow twelve{0, 0, 0, 0, 12, 12, true, false, false};
  EXPECT_EQ(*listed, (std::vector<TopLevelWindow>{seven, twelve}));
  EXPECT_EQ(windows.foreground_process_id(), std::nullopt);
  // A missing process folder is an error, not an empty list.
  EXPECT_FALSE(ProcfsWindowSystem(proc / "absent").enumerate_top_level_windows());
}

TEST(ProcfsWindowSystem, CloseSendsSigterm) {
  SpawnRequest request;
  request.program = "sleep";
  request.arguments = {"30"};
  auto child = spawn_child(request);
  ASSERT_TRUE(child);
  const auto windows = system_window_system();
  ASSERT_TRUE(windows->post_close(static_cast<std::uint64_t>(child->pid())));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);

  // To kill(), process 0 means the caller's whole group, which would include this test.
  EXPECT_EQ(windows->post_close(0).error(), std::errc::invalid_argument);
  // 2^40 does not fit a 32-bit process id; cut to 32 bits it would become 0.
  EXPECT_EQ(windows->post_close(1ull << 40).error(), std::errc::invalid_argument);
}

}  // namespace window_system_test
