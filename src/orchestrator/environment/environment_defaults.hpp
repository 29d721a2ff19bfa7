// Where to look on the machine: the user's folders and the usual install
// locations of Steam, Unity Hub and its editors, SteamVR's path file, the
// VRChat Creator Companion and the VR runtimes, computed once from a few
// environment variables with built-in fallbacks, together with the shared
// registry source. Nothing here looks at the disk or the registry.
//
// The candidates are formed on the path texts of the platform: with Windows
// paths ("C:\Users\ana") on Windows, with POSIX paths where the variables
// hold POSIX folders, so that folder fixtures work in tests. Two ways of
// forming a path occur and differ when a base ends in a separator:
// concatenation with a literal that starts with a separator
// ("\AppData\LocalLow", doubling a trailing separator of the base) and
// joining one component at a time (a separator only when missing).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/registry_source.hpp"

namespace kiv::orchestrator {

enum class PathStyle { Windows, Posix };

// The style of the paths of the system the program runs on.
PathStyle native_path_style();

// Reads one environment variable: its value's bytes, or nothing when unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The reader of this process's environment.
EnvironmentReader process_environment();

// The one reading of a path setting (a variable that names a file or
// folder): nothing when unset; a failure, told as one line that names the
// variable, when it is empty, not UTF-8 or not an absolute path of this
// system (a relative one would be read against the working directory).
// Start-up ends with that line and exit code 1.
Result<std::optional<std::filesystem::path>, std::string> read_path_setting(const EnvironmentReader& env,
                                                                            std::string_view name);

// A registry key: its hive and its key path.
struct RegistryKeyLocation {
  platform::RegistryHive hive = platform::RegistryHive::LocalMachine;
  std::string key_path;

  bool operator==(const RegistryKeyLocation&) const = default;
};

// "HKLM\<key path>" or "HKCU\<key path>".
std::string registry_key_label(const RegistryKeyLocation& key);

// Candidate install folders of the VR runtimes, first to last per family.
struct VrRuntimeFolders {
  std::vector<std::filesystem::path> oculus;           // "oculus_runtime"
  std::vector<std::filesystem::path> pico;             // "pico_runtime"
  std::vector<std::filesystem::path> vive;             // "vive_runtime"
  std::vector<std::filesystem::path> virtual_desktop;  // "virtual_desktop"
  std::vector<std::filesystem::path> alvr;             // "alvr"
  std::vector<std::filesystem::path> pimax;            // "pimax_runtime"
  std::vector<std::filesystem::path> varjo;            // "varjo_runtime"
  std::vector<std::filesystem::path> hp_omnicept;      // "hp_omnicept"
};

// Reads "LOCALAPPDATA" (else "HOME" itself) and "ProgramFiles" (else
// "C:\Program Files"); a value that is not valid UTF-8 counts as unset, an
// empty one as set.
VrRuntimeFolders collect_vr_runtime_folders(const EnvironmentReader& env = process_environment(),
                                            PathStyle style = native_path_style());

// The places every observer of the machine looks. Copies share the registry
// source and own everything else.
struct EnvironmentDefaults {
  std::vector<std::filesystem::path> steam_common_folders;
  std::filesystem::path local_low_folder;
  std::vector<std::filesystem::path> unity_hub_executables;
  std::vector<RegistryKeyLocation> unity_hub_uninstall_keys;
  std::filesystem::path unity_editors_root;
  std::string vpm_cli_program;
  std::filesystem::path home_folder;
  std::vector<std::string> reachability_endpoints;  // "host:port"
  std::shared_ptr<const platform::RegistrySource> registry;
  std::vector<std::filesystem::path> steam_install_folders;
  VrRuntimeFolders vr_runtime_folders;
  std::vector<std::filesystem::path> openvr_paths_files;
  std::vector<std::filesystem::path> vcc_settings_files;
};

// The variable the host reads to replace `unity_editors_root`.
inline constexpr std::string_view kUnityEditorsRootVariable = "KIV_UNITY_EDITORS_ROOT";

// Builds the record from "USERPROFILE" (else "HOME", else empty),
// "LOCALAPPDATA" (else home + "\AppData\Local"), "APPDATA" (else home +
// "\AppData\Roaming") and, for the VR runtimes, "ProgramFiles". Never fails
// and checks nothing.
EnvironmentDefaults build_environment_defaults(std::shared_ptr<const platform::RegistrySource> registry,
                                               const EnvironmentReader& env = process_environment(),
                                               PathStyle style = native_path_style());

// The host's start-up step: `unity_editors_root` becomes the value of
// KIV_UNITY_EDITORS_ROOT whenever that variable is set; a value that is no
// path setting (read_path_setting) is the failure.
Result<void, std::string> apply_unity_editors_root_override(EnvironmentDefaults& defaults,
                                                            const EnvironmentReader& env = process_environment());

}  // namespace kiv::orchestrator
