// Names of running processes.
#include "platform/process_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace process_names_test {

using namespace kiv::platform;

// Both separators count on either platform, so a Windows path is split on Linux too. A byte that
// is not valid UTF-8 becomes U+FFFD, written EF BF BD, and a name of 300 characters is cut to
// kMaxProcessNameCharacters.
TEST(ProcessNames, NameIsTheLastComponentOfEitherSeparator) {
  EXPECT_EQ(executable_name_from_argument("/usr/bin/sh"), "sh");
  EXPECT_EQ(executable_name_from_argument(R"(C:\Program Files\Unity Hub\Unity Hub.exe)"), "Unity Hub.exe");
  EXPECT_EQ(executable_name_from_argument("Unity.Licensing.Client.exe"), "Unity.Licensing.Client.exe");
  EXPECT_EQ(executable_name_from_argument("bad\xff"), "bad\xEF\xBF\xBD");
  EXPECT_EQ(executable_name_from_argument(std::string(300, 'a')).size(), kMaxProcessNameCharacters);
}

// Depends on the file name of the test binary: renaming platform_tests breaks this test.
TEST(ProcessNames, ListHoldsThisTestProgram) {
  const auto names = list_running_process_names();
  ASSERT_TRUE(names.has_value());
#ifdef _WIN32
  const std::string self = "platform_tests.exe";  // Windows names hold the extension
#else
  const std::string self = "platform_tests";
#endif
  EXPECT_NE(std::find(names->begin(), names->end(), self), names->end());
}

}  // namespace
