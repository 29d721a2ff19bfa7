#include "orchestrator/environment/environment_defaults.hpp"

#include <cstdlib>

#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"

namespace kiv::orchestrator {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

constexpr std::string_view kSteamInstallFolder = R"(C:\Program Files (x86)\Steam)";
constexpr std::string_view kSteamCommonFolder = R"(C:\Program Files (x86)\Steam\steamapps\common)";
constexpr std::string_view kMachineUnityHub = R"(C:\Program Files\Unity Hub\Unity Hub.exe)";
constexpr std::string_view kUnityEditorsRoot = R"(C:\Program Files\Unity\Hub\Editor)";
constexpr std::string_view kUnityHubUninstallKey =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Unity Technologies - Hub)";
constexpr std::string_view kUnityHubUninstallKey32 =
    R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Unity Technologies - Hub)";
constexpr std::string_view kVpmCliProgram = "vrc-get";
constexpr std::string_view kVrchatEndpoint = "api.vrchat.cloud:443";
constexpr std::string_view kProgramFilesFallback = R"(C:\Program Files)";
constexpr std::string_view kVarjoFixedFolder = R"(C:\Varjo)";

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> usable(const EnvironmentReader& env, std::string_view name) {
  auto value = env(name);
  if (value && !common::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool ends_in_separator(std::string_view text, PathStyle style) {
  if (text.empty()) return false;
  return style == PathStyle::Windows ? winpath::is_separator(text.back()) : text.back() == '/';
}

// The platform's join of a base and one component.
std::string join(std::string_view base, std::string_view component, PathStyle style) {
  if (style == PathStyle::Windows) return winpath::join(base, component);
  if (!component.empty() && component.front() == '/') return std::string(component);
  std::string out(base);
  if (!base.empty() && !ends_in_separator(base, style)) out.push_back('/');
  out += component;
  return out;
}

std::string join(std::string_view base, std::initializer_list<std::string_view> components, PathStyle style) {
  std::string out(base);
  for (std::string_view c : components) out = join(out, c, style);
  return out;
}

// The base followed by a literal written with Windows separators.
std::string concat(std::string_view base, std::string_view literal, PathStyle style) {
  std::string out(base);
  for (char c : literal) out.push_back(style == PathStyle::Posix && c == '\\' ? '/' : c);
  return out;
}

}  // namespace

PathStyle native_path_style() { return common::native_paths_are_windows() ? PathStyle::Windows : PathStyle::Posix; }

EnvironmentReader process_environment() {
  return [](std::string_view name) -> std::optional<std::string> { return common::environment_variable(name); };
}

std::string registry_key_label(const RegistryKeyLocation& key) {
  std::string out(platform::hive_short_name(key.hive));
  out.push_back('\\');
  out += key.key_path;
  return out;
}

VrRuntimeFolders collect_vr_runtime_folders(const EnvironmentReader& env, PathStyle style) {
  // The local base is "HOME" itself, not a folder below it, when
  // "LOCALAPPDATA" is unusable.
  std::string local;
  if (auto l = usable(env, "LOCALAPPDATA")) {
    local = *l;
  } else if (auto h = usable(env, "HOME")) {
    local = *h;
  }
  const std::string programs = usable(env, "ProgramFiles").value_or(std::string(kProgramFilesFallback));

  auto p = [&](std::string_view base, std::initializer_list<std::string_view> components) {
    return common::path_from_utf8(join(base, components, style));
  };
  VrRuntimeFolders f;
  f.oculus = {p(local, {"Oculus"}), p(programs, {"Oculus"})};
  f.pico = {p(programs, {"PICO Connect"}), p(local, {"Programs", "PICO Connect"})};
  f.vive = {p(programs, {"VIVE"})};
  f.virtual_desktop = {p(programs, {"Virtual Desktop Streamer"}), p(local, {"VirtualDesktop"})};
  f.alvr = {p(local, {"alvr"})};
  f.pimax = {p(programs, {"Pimax"})};
  f.varjo = {p(programs, {"Varjo"}), fs::path(std::string(kVarjoFixedFolder))};
  f.hp_omnicept = {p(programs, {"HP", "HP Omnicept Runtime"}), p(programs, {"HP", "HP Omnicept SDK"})};
  return f;
}

EnvironmentDefaults build_environment_defaults(std::shared_ptr<const platform::RegistrySource> registry,
                                               const EnvironmentReader& env, PathStyle style) {
  std::string home;
  if (auto v = usable(env, "USERPROFILE")) {
    home = *v;
  } else if (auto h = usable(env, "HOME")) {
    home = *h;
  }
  const std::string local = usable(env, "LOCALAPPDATA").value_or(concat(home, R"(\AppData\Local)", style));
  const std::string roaming = usable(env, "APPDATA").value_or(concat(home, R"(\AppData\Roaming)", style));

  EnvironmentDefaults d;
  d.steam_common_folders = {fs::path(std::string(kSteamCommonFolder))};
  d.local_low_folder = common::path_from_utf8(concat(home, R"(\AppData\LocalLow)", style));
  d.unity_hub_executables = {common::path_from_utf8(concat(local, R"(\Programs\Unity Hub\Unity Hub.exe)", style)),
                             fs::path(std::string(kMachineUnityHub))};
  d.unity_hub_uninstall_keys = {
      {RegistryHive::CurrentUser, std::string(kUnityHubUninstallKey)},
      {RegistryHive::LocalMachine, std::string(kUnityHubUninstallKey)},
      {RegistryHive::LocalMachine, std::string(kUnityHubUninstallKey32)},
  };
  d.unity_editors_root = std::string(kUnityEditorsRoot);
  d.vpm_cli_program = std::string(kVpmCliProgram);
  d.home_folder = common::path_from_utf8(home);
  d.reachability_endpoints = {std::string(kVrchatEndpoint)};
  d.registry = std::move(registry);
  d.steam_install_folders = {fs::path(std::string(kSteamInstallFolder))};
  d.vr_runtime_folders = collect_vr_runtime_folders(env, style);
  d.openvr_paths_files = {common::path_from_utf8(join(local, {"openvr", "openvrpaths.vrpath"}, style))};
  d.vcc_settings_files = {common::path_from_utf8(join(local, {"VRChatCreatorCompanion", "settings.json"}, style)),
                          common::path_from_utf8(join(roaming, {"VRChatCreatorCompanion", "settings.json"}, style))};
  return d;
}

Result<std::optional<std::filesystem::path>, std::string> read_path_setting(const EnvironmentReader& env,
                                                                            std::string_view name) {
  auto value = env(name);
  if (!value) return std::optional<std::filesystem::path>();
  const std::string label(name);
  if (value->empty()) return Err(label + " is set but empty; it must name an absolute path");
  if (!common::is_valid_utf8(*value)) return Err(label + " is not valid UTF-8");
  if (!common::is_absolute_path_text(*value)) {
    return Err(label + " must be an absolute path, not \"" + *value + "\"");
  }
  return std::optional<std::filesystem::path>(common::path_from_utf8(*value));
}

Result<void, std::string> apply_unity_editors_root_override(EnvironmentDefaults& defaults,
                                                            const EnvironmentReader& env) {
  KIV_TRY(auto root, read_path_setting(env, kUnityEditorsRootVariable));
  if (root) defaults.unity_editors_root = std::move(*root);
  return ok;
}

}  // namespace kiv::orchestrator
