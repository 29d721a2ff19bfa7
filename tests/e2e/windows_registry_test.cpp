// The Windows build's provider reads the machine's registry: Steam's install
// folder written into the Wine prefix is found by the environment snapshot,
// and the registry fixture variable is not read there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "serving_provider.hpp"
#include "support/build_paths.hpp"

namespace windows_registry_test {

using kiv::json::Value;
using namespace std::chrono_literals;

// Runs Wine's reg.exe with `arguments` in the provider's prefix; its exit code.
int run_reg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "reg");
  kiv::test::Subprocess reg(KIV_SOURCE_DIR + "/scripts/wine-run.sh", std::move(arguments));
  reg.close_stdin();
  auto status = reg.wait(60s);
  return status && status->exit_code ? *status->exit_code : -1;
}

TEST(WindowsProviderRegistry, TheSnapshotFindsSteamInTheMachinesRegistry) {
  if (!kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "the Linux provider has no registry; its fixture file is driven by application_routes_test";
  }
  kiv::test_support::TempDir machine;
  std::filesystem::create_directories(machine.path() / "Steam");
  std::filesystem::create_directories(machine.path() / "home");
  const std::string key = R"(HKLM\SOFTWARE\WOW6432Node\Valve\Steam)";
  const std::string steam = kiv::test::provider_path(machine.path() / "Steam");
  ASSERT_EQ(run_reg({"add", key, "/v", "InstallPath", "/t", "REG_SZ", "/d", steam, "/f"}), 0);

  // A fixture naming another folder is not read by the Windows build.
  std::vector<std::string> environment = {"HOME=" + machine.path().string() + "/home",
                                          kiv::test::steam_registry_variable(machine.path(), "/nowhere")};
  Value snapshot;
  {
    kiv::test::EnvironmentProvider provider(machine.path() / "tasks.db", environment);
    snapshot = provider.answer("e1", "environment.getSnapshot");
  }
  EXPECT_EQ(run_reg({"delete", key, "/f"}), 0);
  ASSERT_TRUE(snapshot.is_object()) << snapshot.dump();
  const Value* item = nullptr;
  for (const Value& candidate : snapshot["items"]) {
    if (candidate["checkId"] == "steam") item = &candidate;
  }
  ASSERT_NE(item, nullptr) << snapshot.dump();
  EXPECT_EQ((*item)["presence"], "detected") << item->dump();
  EXPECT_EQ((*item)["facts"]["path"], steam) << item->dump();
}

}  // namespace windows_registry_test
