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

// The whole environment a test gives the provider, `environment`, with the
// test's own sanitizer settings (TSAN_OPTIONS, ASAN_OPTIONS, UBSAN_OPTIONS)
// where it has them and `environment` names none; under Wine also
// with the test's own display added when it has one and `environment` names
// none (KIV_WINE_DISPLAY, which scripts/wine-run.sh makes the provider's
// DISPLAY, and XAUTHORITY), since Wine shows the windows of the provider's
// children through it.
std::vector<std::string> provider_environment(std::vector<std::string> environment);

// A time limit for the provider to answer or end: `limit` for the Linux
// binary; under Wine, where every start and exchange takes longer on a loaded
// machine, four times `limit`.
std::chrono::milliseconds provider_limit(std::chrono::milliseconds limit);

// The stand-in for Steam and the game that the tests copy as "steam.exe" and
// "VRChat.exe": the Linux helper (tests/helpers/play_helper.cpp), or under
// Wine the Windows build's helper program (tests/helpers/windows_helper.cpp,
// in the tests folder beside the provider's .exe).
std::string play_helper_program();

// The Unity Editor stand-in of the Windows build (tests/helpers/
// unity_stand_in.cpp, in the tests folder beside the provider's .exe);
// empty for the Linux binary, which has none.
std::string unity_stand_in_program();

// `path` as the provider names it: unchanged for the Linux binary; under
// Wine an absolute path /a/b is Z:\a\b, and any other text is unchanged.
std::string provider_path(std::string_view path);
inline std::string provider_path(const std::filesystem::path& path) {
  return provider_path(std::string_view(path.string()));
}

}  // namespace kiv::test
