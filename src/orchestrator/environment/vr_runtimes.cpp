#include "orchestrator/environment/vr_runtimes.hpp"

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/environment/probe_support.hpp"
#include "orchestrator/environment/software_components.hpp"

namespace kiv::orchestrator {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

std::string active_runtime_label(std::string_view hive) {
  return std::string(hive) + "\\" + std::string(kOpenXrRegistryKey) + ":" + std::string(kOpenXrRegistryValue);
}

// The runtime name of a manifest, or nothing when the file cannot be read,
// is not JSON or has no text at "/runtime/name".
std::optional<std::string> runtime_name(const fs::path& manifest) {
  auto text = read_outside_file(manifest);
  if (!text) return std::nullopt;
  auto document = json::parse(*text);
  if (!document || !document->is_object()) return std::nullopt;
  auto runtime = document->find("runtime");
  if (runtime == document->end() || !runtime->is_object()) return std::nullopt;
  auto name = runtime->find("name");
  if (name == runtime->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

}  // namespace

EnvironmentCheckItemV1 observe_openxr_runtime(const EnvironmentDefaults& defaults) {
  std::optional<std::string> active;
  if (defaults.registry) {
    active = defaults.registry->read_string_value(RegistryHive::LocalMachine, kOpenXrRegistryKey,
                                                  kOpenXrRegistryValue);
    if (!active) {
      active = defaults.registry->read_string_value(RegistryHive::CurrentUser, kOpenXrRegistryKey,
                                                    kOpenXrRegistryValue);
    }
  }
  json::Value facts = json::Value::object();
  if (!active) {
    json::Value keys = json::Value::array();
    keys.push_back(active_runtime_label("HKLM"));
    keys.push_back(active_runtime_label("HKCU"));
    facts["registryKeys"] = std::move(keys);
    return make_check_item("openxr_runtime", CheckZone::Play, CheckPresence::NotDetected, std::move(facts));
  }
  facts["activeRuntimePath"] = *active;
  // A relative path is read relative to the current folder, as written.
  if (auto name = runtime_name(common::path_from_utf8(*active))) {
    facts["runtimeName"] = std::move(*name);
    return make_check_item("openxr_runtime", CheckZone::Play, CheckPresence::Detected, std::move(facts));
  }
  return make_check_item("openxr_runtime", CheckZone::Play, CheckPresence::DetectionFailed, std::move(facts),
                         std::string(kEnvReadFailed));
}

EnvironmentCheckItemV1 observe_alvr(const EnvironmentDefaults& defaults) {
  const auto& candidates = defaults.vr_runtime_folders.alvr;
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) {
      json::Value facts = json::Value::object();
      facts["root"] = path_text(candidate);
      facts["searchedCandidates"] = path_texts_json(candidates);
      return make_check_item("alvr", CheckZone::Play, CheckPresence::Detected, std::move(facts));
    }
  }
  auto searched = [&] {
    json::Value facts = json::Value::object();
    facts["searchedCandidates"] = path_texts_json(candidates);
    return facts;
  };

  const fs::path* paths_file = nullptr;
  for (const auto& file : defaults.openvr_paths_files) {
    if (is_regular_file_not_link(file)) {
      paths_file = &file;
      break;
    }
  }
  if (paths_file == nullptr) {
    return make_check_item("alvr", CheckZone::Play, CheckPresence::NotDetected, searched());
  }
  std::optional<json::Value> document;
  if (auto text = read_outside_file(*paths_file)) {
    if (auto parsed = json::parse(*text)) document = std::move(parsed).value();
  }
  if (!document) {
    return make_check_item("alvr", CheckZone::Play, CheckPresence::DetectionFailed, searched(),
                           std::string(kEnvReadFailed));
  }
  if (document->is_object()) {
    auto drivers = document->find("external_drivers");
    if (drivers != document->end() && drivers->is_array()) {
      for (const json::Value& driver : *drivers) {
        if (!driver.is_string()) continue;
        const auto& entry = driver.get_ref<const std::string&>();
        if (common::to_lower_full(entry).find("alvr") != std::string::npos) {
          json::Value facts = json::Value::object();
          facts["registeredDriver"] = entry;
          return make_check_item("alvr", CheckZone::Play, CheckPresence::Detected, std::move(facts));
        }
      }
    }
  }
  return make_check_item("alvr", CheckZone::Play, CheckPresence::NotDetected, searched());
}

std::vector<EnvironmentCheckItemV1> observe_vr_runtimes(const EnvironmentDefaults& defaults) {
  const VrRuntimeFolders& folders = defaults.vr_runtime_folders;
  std::vector<EnvironmentCheckItemV1> items;
  items.push_back(probe_steam_app_folder(defaults, "steamvr", "SteamVR"));
  items.push_back(observe_openxr_runtime(defaults));
  items.push_back(probe_candidate_folders("oculus_runtime", folders.oculus));
  items.push_back(probe_candidate_folders("pico_runtime", folders.pico));
  items.push_back(probe_candidate_folders("vive_runtime", folders.vive));
  items.push_back(probe_candidate_folders("virtual_desktop", folders.virtual_desktop));
  items.push_back(observe_alvr(defaults));
  items.push_back(probe_steam_app_folder(defaults, "psvr2", "PlayStation VR2 App"));
  items.push_back(probe_steam_app_folder(defaults, "bigscreen_beyond", "Bigscreen Beyond Driver"));
  items.push_back(probe_candidate_folders("pimax_runtime", folders.pimax));
  items.push_back(probe_candidate_folders("varjo_runtime", folders.varjo));
  items.push_back(probe_candidate_folders("hp_omnicept", folders.hp_omnicept));
  return items;
}

}  // namespace kiv::orchestrator
