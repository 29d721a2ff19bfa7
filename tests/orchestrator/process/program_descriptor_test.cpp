/*
 * Checks that a child started from an open descriptor runs the opened file even after its path has
 * come to name another. A copy of echo is opened, a script is moved over its path, and the runner
 * is given both path and descriptor; the printed word tells which one ran.
 */
#include <fcntl.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "orchestrator/process/process_runner.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace program_descriptor_test {

namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;

TEST(ProgramDescriptor, TheChildRunsTheOpenFileNotWhatItsPathNamesNow) {
  ts::TempDir dir;
  const auto program = dir.path() / "installer";
  std::filesystem::copy_file("/bin/echo", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  kiv::platform::UniqueFd fd(::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // Swapped after the check: the path now names a script.
  ts::write_text(dir.path() / "swap", "#!/bin/sh\necho swapped\n");
  std::filesystem::permissions(dir.path() / "swap", std::filesystem::perms::owner_all);
  // Renaming puts another file under the name while fd still refers to the copied echo.
  // Overwriting the copy in place would have changed what fd reads.
  std::filesystem::rename(dir.path() / "swap", program);

  orch::SystemProcessRunner runner;
  auto options = orch::new_child_process_options();
  options.program = program;
  options.program_fd = fd.get();
  options.arguments = {"verified"};
  options.run_time_limit = std::chrono::seconds(10);
  options.output_limit_bytes = 1024;
  auto run = runner.run_process(options);
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->stdout_text, "verified\n");

  // A descriptor of something that cannot run is a start error, not exit 127.
  kiv::platform::UniqueFd text(::open((dir.path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The path still names a runnable script, so falling back to it would make this run succeed.
  options.program_fd = text.get();
  EXPECT_FALSE(runner.run_process(options));
}

}  // namespace program_descriptor_test
