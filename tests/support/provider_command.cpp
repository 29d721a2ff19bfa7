#include "support/provider_command.hpp"

#include <cstdlib>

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

std::chrono::milliseconds provider_limit(std::chrono::milliseconds limit) {
  return provider_under_wine() ? 4 * limit : limit;
}

std::string provider_path(std::string_view path) {
  if (!provider_under_wine() || !path.starts_with('/')) return std::string(path);
  std::string windows = "Z:";
  for (const char c : path) windows.push_back(c == '/' ? '\\' : c);
  return windows;
}

}  // namespace kiv::test
