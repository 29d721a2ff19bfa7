#include "project-manager/projects/manager_apps.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "orchestrator/environment/software_components.hpp"
#include "project-manager/projects/project_files.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;
using orchestrator::CheckPresence;
using orchestrator::EnvironmentCheckItemV1;
using orchestrator::ManagerApp;
using orchestrator::ManagerAppPresence;
using platform::RegistryHive;

namespace {

struct AppTable {
  std::string_view component;
  std::string_view display_name;
  std::vector<std::string_view> executables;
};

std::string strip_quotes(std::string text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == '"') ++begin;
  while (end > begin && text[end - 1] == '"') --end;
  return text.substr(begin, end - begin);
}

bool is_existing_regular_file(const fs::path& path) {
  auto st = stat_path(path);
  return st && is_regular_file(*st);
}

ManagerApp detect_unity_hub(const orchestrator::EnvironmentDefaults& defaults) {
  ManagerApp app{"unity_hub", ManagerAppPresence::Unknown, std::nullopt};
  const auto hub = find_unity_hub_component(orchestrator::observe_software_components(defaults));
  if (!hub) return app;
  if (hub->facts.is_object()) {
    const auto exe = hub->facts.find("exe");
    if (exe != hub->facts.end() && exe->is_string()) app.path = exe->get<std::string>();
  }
  switch (hub->presence) {
    case CheckPresence::Detected:
      app.presence = app.path && is_existing_regular_file(common::path_from_utf8(*app.path)) ? ManagerAppPresence::Found
                                                                                 : ManagerAppPresence::Unknown;
      break;
    case CheckPresence::NotDetected:
      app.presence = ManagerAppPresence::NotFound;
      break;
    case CheckPresence::DetectionFailed:
      app.presence = ManagerAppPresence::Unknown;
      break;
  }
  return app;
}

std::vector<fs::path> candidate_executables(const AppTable& table,
                                            const std::optional<std::string>& local_app_data,
                                            const std::optional<std::string>& program_files,
                                            const platform::RegistrySource* registry) {
  std::vector<fs::path> candidates;
  const std::string display(table.display_name);
  if (local_app_data) {
    for (auto exe : table.executables) {
      candidates.push_back(common::path_from_utf8(*local_app_data) / "Programs" / display / std::string(exe));
    }
  }
  if (program_files) {
    for (auto exe : table.executables) {
      candidates.push_back(common::path_from_utf8(*program_files) / display / std::string(exe));
    }
  }
  if (registry == nullptr) return candidates;
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  for (auto exe : table.executables) {
    for (RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
      const std::string app_paths =
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(exe);
      if (auto value = registry->read_string_value(hive, app_paths, "")) {
        candidates.push_back(common::path_from_utf8(strip_quotes(std::move(*value))));
      }
      for (const std::string& key : {uninstall + display, uninstall + display + "_is1"}) {
        if (auto location = registry->read_string_value(hive, key, "InstallLocation")) {
          candidates.push_back(common::path_from_utf8(strip_quotes(std::move(*location))) / std::string(exe));
        }
      }
    }
  }
  return candidates;
}

ManagerApp probe_candidates(std::string_view component, const std::vector<fs::path>& candidates) {
  ManagerApp app{std::string(component), ManagerAppPresence::NotFound, std::nullopt};
  bool uncertain = false;
  for (const auto& candidate : candidates) {
    auto st = stat_path(candidate);
    if (st) {
      if (is_regular_file(*st)) {
        app.presence = ManagerAppPresence::Found;
        app.path = native_path_text(candidate);
        return app;
      }
      continue;
    }
    if (st.error().kind != IoErrorKind::NotFound) uncertain = true;
  }
  if (uncertain) app.presence = ManagerAppPresence::Unknown;
  return app;
}

}  // namespace

std::optional<EnvironmentCheckItemV1> find_unity_hub_component(
    const std::vector<EnvironmentCheckItemV1>& components) {
  for (const auto& component : components) {
    if (component.check_id == "unity_hub") return component;
  }
  return std::nullopt;
}

orchestrator::ManagerApps detect_manager_apps(const orchestrator::EnvironmentDefaults& defaults,
                                              const orchestrator::Clock& clock,
                                              const orchestrator::EnvironmentReader& env) {
  orchestrator::ManagerApps result;
  result.apps.push_back(detect_unity_hub(defaults));
  const auto local_app_data = env("LOCALAPPDATA");
  const auto program_files = env("ProgramFiles");
  const AppTable tables[] = {
      {"vcc", "VRChat Creator Companion", {"CreatorCompanion.exe"}},
      {"alcom", "ALCOM", {"ALCOM.exe", "vrc-get-gui.exe"}},
  };
  for (const auto& table : tables) {
    const auto candidates = candidate_executables(table, local_app_data, program_files, defaults.registry.get());
    result.apps.push_back(probe_candidates(table.component, candidates));
  }
  result.captured_at = clock.format_now_rfc3339_millis();
  return result;
}

}  // namespace kiv::project_manager
