// The Windows form of the small shell programs that tests start as stand-ins
// for outside tools: the build's helper program (tests/helpers/
// windows_helper.cpp, built beside the test programs) copied under the tool's
// name, with its script "<program>.stand-in" beside it, which it acts out
// whatever its name and arguments (verbs: args, cwd, log, env, sleep, exit).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/program_location.hpp"

namespace kiv::test_support {

// The helper program of the Windows build, beside this test program; empty
// (with a failure) when this program cannot name its own path.
inline std::filesystem::path windows_helper_program() {
  const auto self = platform::own_executable_path();
  EXPECT_TRUE(self) << "the test program's own path is unknown";
  return self ? self->parent_path() / "kiv_windows_helper.exe" : std::filesystem::path();
}

inline void make_helper_stand_in(const std::filesystem::path& program, const std::vector<std::string>& lines) {
  const std::filesystem::path helper = windows_helper_program();
  ASSERT_FALSE(helper.empty());
  std::filesystem::create_directories(program.parent_path());
  // mingw's copy_file refuses any existing target, even with overwrite_existing.
  std::filesystem::remove(program);
  std::filesystem::copy_file(helper, program);
  std::ofstream script(std::filesystem::path(program) += ".stand-in", std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) script << line << '\n';
}

}  // namespace kiv::test_support
