// Entry point of every test binary: the process ignores SIGPIPE as the
// provider does, so tests that close pipes early see EPIPE, not a signal.
// The Windows build starts at wmain (its arguments arrive as UTF-16) and has
// no SIGPIPE.
#include <gtest/gtest.h>

#include <csignal>

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
#else
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
#endif
