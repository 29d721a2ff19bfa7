#pragma once

// Paths of the build the tests run in: the shared fixtures, the source tree and
// the programs the tests start. They are defined in one generated file
// (build_paths.cpp.in), so that moving the checkout or the build recompiles
// that file only.

#include <string>

namespace kiv::test_support::build_paths {

std::string shared_dir();
std::string source_dir();
std::string provider_binary();
std::string play_helper();
std::string fake_unity();
// The kill-point library (tests/helpers/kill_point_preload.cpp); empty on Windows.
std::string kill_point_library();
std::string editor_host();
std::string bridge_golden_dir();

// Whether this build has the stand-in Unity Editors: fake_unity and the
// Editor host that runs the editor package under mono are POSIX programs,
// built by the Linux build only. Tests that start one skip with
// kNoStandInEditor elsewhere.
#ifdef _WIN32
inline constexpr bool kStandInEditor = false;
#else
inline constexpr bool kStandInEditor = true;
#endif
inline constexpr const char* kNoStandInEditor =
    "no stand-in Unity Editor in the Windows build: fake_unity and the mono Editor host are POSIX programs";

}  // namespace kiv::test_support::build_paths

#define KIV_SHARED_DIR (::kiv::test_support::build_paths::shared_dir())
#define KIV_SOURCE_DIR (::kiv::test_support::build_paths::source_dir())
#define KIV_PROVIDER_BINARY (::kiv::test_support::build_paths::provider_binary())
#define KIV_PLAY_HELPER (::kiv::test_support::build_paths::play_helper())
#define KIV_FAKE_UNITY (::kiv::test_support::build_paths::fake_unity())
#define KIV_KILL_POINT_LIBRARY (::kiv::test_support::build_paths::kill_point_library())
#define KIV_EDITOR_HOST (::kiv::test_support::build_paths::editor_host())
#define KIV_BRIDGE_GOLDEN_DIR (::kiv::test_support::build_paths::bridge_golden_dir())
