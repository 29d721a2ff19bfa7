#include "orchestrator/environment/machine_checks.hpp"

#include <cstdio>
#include <filesystem>

#include "common/codec_io.hpp"
#include "orchestrator/environment/probe_support.hpp"
#include "platform/disk_space.hpp"

namespace kiv::orchestrator {
namespace {

using platform::RegistryHive;

}  // namespace

EnvironmentCheckItemV1 observe_disk_space(const std::filesystem::path& folder, CheckZone zone) {
  json::Value facts = json::Value::object();
  facts["target"] = path_text(folder);
  const auto space = platform::disk_space(folder);
  if (!space) {
    return make_check_item("disk_space", zone, CheckPresence::DetectionFailed, std::move(facts),
                           std::string(kEnvReadFailed));
  }
  // The space this user may fill, and the volume's size.
  facts["freeBytes"] = space->free_bytes;
  facts["totalBytes"] = space->total_bytes;
  return make_check_item("disk_space", zone, CheckPresence::Detected, std::move(facts));
}

std::optional<std::string> read_display_adapter_driver_desc(const EnvironmentDefaults& defaults,
                                                            std::string_view subkey) {
  if (!defaults.registry) return std::nullopt;
  const std::string key = std::string(kDisplayAdapterClassKey) + "\\" + std::string(subkey);
  return defaults.registry->read_string_value(RegistryHive::LocalMachine, key, "DriverDesc");
}

json::Value manager_diagnostics_to_fact_objects(const std::vector<ManagerDiagnostic>& diagnostics) {
  json::Value out = json::Value::array();
  for (const auto& d : diagnostics) {
    json::Value object = json::Value::object();
    object["code"] = d.code;
    object["severity"] = std::string(to_string(d.severity));
    object["detail"] = d.detail;
    out.push_back(std::move(object));
  }
  return out;
}

json::Value unity_editors_to_fact_objects(const std::vector<UnityEditorInstall>& editors) {
  json::Value out = json::Value::array();
  for (const auto& editor : editors) {
    const EditorTarget target = editor_target_class_code(editor.version);
    json::Value object = json::Value::object();
    object["version"] = editor.version.text;
    object["path"] = path_text(editor.path);
    object["classification"] = std::string(to_string(target.classification));
    object["guidanceCode"] = std::string(target.guidance_code);
    out.push_back(std::move(object));
  }
  return out;
}

EnvironmentCheckItemV1 observe_network(const EnvironmentDefaults& defaults) {
  json::Value reachable = json::Value::array();
  json::Value unreachable = json::Value::array();
  for (const std::string& endpoint : defaults.reachability_endpoints) {
    (is_endpoint_reachable(endpoint) ? reachable : unreachable).push_back(endpoint);
  }
  const bool any = !reachable.empty();
  json::Value facts = json::Value::object();
  facts["reachable"] = std::move(reachable);
  facts["unreachable"] = std::move(unreachable);
  return make_check_item("network", CheckZone::Play, any ? CheckPresence::Detected : CheckPresence::NotDetected,
                         std::move(facts));
}

EnvironmentCheckItemV1 observe_windows_version(const EnvironmentDefaults& defaults) {
  std::optional<std::string> values[3];
  const char* names[3] = {"ProductName", "DisplayVersion", "CurrentBuildNumber"};
  if (defaults.registry) {
    for (int i = 0; i < 3; ++i) {
      values[i] = defaults.registry->read_string_value(RegistryHive::LocalMachine, kWindowsVersionKey, names[i]);
    }
  }
  json::Value facts = json::Value::object();
  if (!values[0] && !values[1] && !values[2]) {
    facts["registryKey"] = "HKLM\\" + std::string(kWindowsVersionKey);
    return make_check_item("windows", CheckZone::Play, CheckPresence::NotDetected, std::move(facts));
  }
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
  facts["productName"] = text_or_null(values[0]);
  facts["displayVersion"] = text_or_null(values[1]);
  facts["build"] = text_or_null(values[2]);
  return make_check_item("windows", CheckZone::Play, CheckPresence::Detected, std::move(facts));
}

EnvironmentCheckItemV1 observe_display_adapters(const EnvironmentDefaults& defaults) {
  json::Value gpus = json::Value::array();
  for (int i = 0; i < 10; ++i) {
    char subkey[8];
    std::snprintf(subkey, sizeof subkey, "%04d", i);
    if (auto desc = read_display_adapter_driver_desc(defaults, subkey)) gpus.push_back(std::move(*desc));
  }
  const bool any = !gpus.empty();
  json::Value facts = json::Value::object();
  facts["gpus"] = std::move(gpus);
  return make_check_item("gpu", CheckZone::Play, any ? CheckPresence::Detected : CheckPresence::NotDetected,
                         std::move(facts));
}

}  // namespace kiv::orchestrator
