// How the end-to-end tests start the provider and name paths for it. They
// start the Linux build's binary; with KIV_E2E_WINDOWS_PROVIDER naming the
// Windows build's .exe (scripts/test.sh sets it for the Windows stage), they
// start that .exe under Wine through scripts/wine-run.sh instead, and every
// path handed to it is in Wine's form (drive Z: is the root).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::test {

struct ProviderCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// Whether the provider the tests start is the Windows build's, under Wine.
bool provider_under_wine();

// The program and arguments that start the provider with `arguments`
// (paths among them already in the provider's form).
ProviderCommand provider_command(std::vector<std::string> arguments);

// A time limit for the provider to answer or end: `limit` for the Linux
// binary; under Wine, where every start and exchange takes longer on a loaded
// machine, four times `limit`.
std::chrono::milliseconds provider_limit(std::chrono::milliseconds limit);

// `path` as the provider names it: unchanged for the Linux binary; under
// Wine an absolute path /a/b is Z:\a\b, and any other text is unchanged.
std::string provider_path(std::string_view path);
inline std::string provider_path(const std::filesystem::path& path) {
  return provider_path(std::string_view(path.string()));
}

}  // namespace kiv::test
