#include "support/provider_command.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/build_paths.hpp"

namespace kiv::test {

namespace {

const char* windows_provider() {
  const char* exe = std::getenv("KIV_E2E_WINDOWS_PROVIDER");
  return exe != nullptr && *exe != '\0' ? exe : nullptr;
}

}  // namespace

bool provider_under_wine() { return windows_provider() != nullptr; }

ProviderCommand provider_command(std::vector<std::string> arguments) {
  const char* exe = windows_provider();
  if (exe == nullptr) return {KIV_PROVIDER_BINARY, std::move(arguments)};
  arguments.insert(arguments.begin(), exe);
  return {KIV_SOURCE_DIR + "/scripts/wine-run.sh", std::move(arguments)};
}

std::vector<std::string> provider_environment(std::vector<std::string> environment) {
  const auto add = [&](const std::string& name, const char* value) {
    const bool named = std::any_of(environment.begin(), environment.end(),
                                   [&](const std::string& entry) { return entry.starts_with(name + "="); });
    if (value != nullptr && !named) environment.push_back(name + "=" + value);
  };
  // A sanitizer build's provider reports where the test's own settings say
  // (a log file per process, say), whatever environment the test gives it.
  for (const char* sanitizer : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) add(sanitizer, std::getenv(sanitizer));
  if (!provider_under_wine()) return environment;
  add("KIV_WINE_DISPLAY", std::getenv("DISPLAY"));
  add("XAUTHORITY", std::getenv("XAUTHORITY"));
  return environment;
}

std::chrono::milliseconds provider_limit(std::chrono::milliseconds limit) {
  return provider_under_wine() ? 4 * limit : limit;
}

std::string play_helper_program() {
  const char* exe = windows_provider();
  if (exe == nullptr) return KIV_PLAY_HELPER;
  return (std::filesystem::path(exe).parent_path() / "tests" / "kiv_windows_helper.exe").string();
}

std::string unity_stand_in_program() {
  const char* exe = windows_provider();
  if (exe == nullptr) return {};
  return (std::filesystem::path(exe).parent_path() / "tests" / "kiv_unity_stand_in.exe").string();
}

std::string provider_path(std::string_view path) {
  if (!provider_under_wine() || !path.starts_with('/')) return std::string(path);
  std::string windows = "Z:";
  for (const char c : path) windows.push_back(c == '/' ? '\\' : c);
  return windows;
}

}  // namespace kiv::test
