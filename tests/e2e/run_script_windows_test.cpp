// `scripts/run.sh --windows` as a user starts it: it builds (or finds built)
// the Windows .exe and starts it under Wine, and the provider answers a
// handshake on standard output. Runs in the Windows stage, where the .exe is
// built (KIV_E2E_WINDOWS_PROVIDER set); the Linux run script is the front
// end's start on Linux and is driven by the other end-to-end files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json.hpp"
#include "support/build_paths.hpp"
#include "support/provider_command.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace run_script_windows_test {

using namespace std::chrono_literals;

TEST(RunScriptWindows, StartsTheExeUnderWineAndAnswersAHandshake) {
  if (!kiv::test::provider_under_wine()) GTEST_SKIP() << "the Windows stage runs this (KIV_E2E_WINDOWS_PROVIDER)";
  kiv::test_support::TempDir dir("kiv-run-windows");
  kiv::test::Subprocess::Options options;
  // The task database and data root go under the test's folder; the Wine
  // prefix is the stage's (WINEPREFIX), so no new prefix is made.
  options.extra_environment = {"KIV_DATA_DIR=" + dir.path().string()};
  kiv::test::Subprocess run("/bin/bash", {KIV_SOURCE_DIR + "/scripts/run.sh", "--windows"}, options);
  ASSERT_TRUE(run.write(R"({"frameVersion":"0.1","frameId":"h1","kind":"handshake"})"
                        "\n"));
  // The build is up to date in the stage; the time covers its checks.
  const auto line = run.read_line(180s);
  if (!line) {
    run.kill();
    FAIL() << "no frame; standard error:\n" << run.stderr_text();
  }
  EXPECT_EQ(line->find('\r'), std::string::npos) << "frames end in LF alone";
  auto reply = kiv::json::parse(*line);
  ASSERT_TRUE(reply) << *line;
  EXPECT_EQ((*reply)["frameId"], "h1");
  EXPECT_EQ((*reply)["kind"], "response");
  EXPECT_TRUE((*reply)["payload"].contains("providerInstanceId")) << *line;
  run.close_stdin();
  auto status = run.wait(30s);
  ASSERT_TRUE(status) << "the provider did not end at the end of its input";
  EXPECT_EQ(status->exit_code, 0) << run.stderr_text();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "tasks.sqlite3"));
}

}  // namespace run_script_windows_test
