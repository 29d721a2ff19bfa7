// Entry point of every test binary: the process ignores SIGPIPE as the
// provider does, so tests that close pipes early see EPIPE, not a signal.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
