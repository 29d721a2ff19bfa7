#include "orchestrator/environment/environment_snapshot.hpp"

#include "common/codec_io.hpp"
#include "orchestrator/environment/machine_checks.hpp"
#include "orchestrator/environment/steam.hpp"
#include "orchestrator/environment/unity_hub_location.hpp"
#include "orchestrator/environment/vr_runtimes.hpp"

namespace kiv::orchestrator {

std::vector<EnvironmentCheckItemV1> observe_environment_zone(const EnvironmentObserver& observer, CheckZone zone) {
  const EnvironmentDefaults& d = observer.defaults;
  std::vector<EnvironmentCheckItemV1> items;
  if (zone == CheckZone::Play) {
    items.push_back(observe_steam_install(d));
    items.push_back(observe_vrchat_install(d));
    for (auto& item : observe_vr_runtimes(d)) items.push_back(std::move(item));
    items.push_back(observe_network(d));
    items.push_back(observe_windows_version(d));
    items.push_back(observe_display_adapters(d));
    items.push_back(observe_disk_space(d.home_folder, CheckZone::Play));
  } else {
    if (!observer.process_runner || !observer.vcc_settings_reader) {
      fatal("the environment observer has no process runner or no VCC settings reader");
    }
    items.push_back(locate_unity_hub_installation(d));
    items.push_back(observe_unity_editors(d));
    items.push_back(observe_vpm(d, *observer.process_runner));
    items.push_back(observe_vcc(d, *observer.vcc_settings_reader));
    items.push_back(observe_disk_space(d.home_folder, CheckZone::Create));
  }
  return items;
}

EnvironmentSnapshot build_environment_snapshot(const EnvironmentObserver& observer) {
  EnvironmentSnapshot snapshot;
  snapshot.items = observe_environment_zone(observer, CheckZone::Play);
  for (auto& item : observe_environment_zone(observer, CheckZone::Create)) snapshot.items.push_back(std::move(item));
  if (!observer.clock) fatal("the environment observer has no clock");
  snapshot.captured_at = observer.clock->format_now_rfc3339_millis();
  return snapshot;
}

json::Value environment_snapshot_to_json(const EnvironmentSnapshot& snapshot) {
  json::Value out = json::Value::object();
  out["capturedAt"] = snapshot.captured_at;
  json::Value items = json::Value::array();
  for (const auto& item : snapshot.items) items.push_back(json::to_value(item));
  out["items"] = std::move(items);
  return out;
}

}  // namespace kiv::orchestrator
