#include "orchestrator/environment/software_components.hpp"

#include "orchestrator/environment/probe_support.hpp"
#include "orchestrator/environment/steam.hpp"
#include "orchestrator/environment/unity_hub_location.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

EnvironmentCheckItemV1 probe_steam_app_folder(const EnvironmentDefaults& defaults, std::string_view check_id,
                                              std::string_view subfolder) {
  const std::vector<fs::path> roots = steam_search_folders(defaults);
  json::Value facts = json::Value::object();
  for (const auto& root : roots) {
    fs::path folder = root / subfolder;
    if (is_existing_folder(folder)) {
      facts["root"] = path_text(folder);
      return make_check_item(check_id, CheckZone::Play, CheckPresence::Detected, std::move(facts));
    }
  }
  facts["searchedRoots"] = path_texts_json(roots);
  return make_check_item(check_id, CheckZone::Play, CheckPresence::NotDetected, std::move(facts));
}

EnvironmentCheckItemV1 probe_candidate_folders(std::string_view check_id, const std::vector<fs::path>& candidates) {
  json::Value facts = json::Value::object();
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) {
      facts["root"] = path_text(candidate);
      facts["searchedCandidates"] = path_texts_json(candidates);
      return make_check_item(check_id, CheckZone::Play, CheckPresence::Detected, std::move(facts));
    }
  }
  facts["searchedCandidates"] = path_texts_json(candidates);
  return make_check_item(check_id, CheckZone::Play, CheckPresence::NotDetected, std::move(facts));
}

std::vector<EnvironmentCheckItemV1> observe_software_components(const EnvironmentDefaults& defaults) {
  std::vector<EnvironmentCheckItemV1> items;
  items.push_back(observe_steam_install(defaults));
  items.push_back(observe_vrchat_install(defaults));
  items.push_back(probe_steam_app_folder(defaults, "steamvr", "SteamVR"));
  items.push_back(probe_candidate_folders("pico_runtime", defaults.vr_runtime_folders.pico));
  items.push_back(locate_unity_hub_installation(defaults));
  return items;
}

}  // namespace kiv::orchestrator
