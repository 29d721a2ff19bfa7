// Entry point of every test binary: the process ignores SIGPIPE as the
// provider does, so tests that close pipes early see EPIPE, not a signal.
// Windows programs of this build start at wmain (wide arguments).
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
