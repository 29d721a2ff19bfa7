/*
 * Builds the shared adapter state and answers the few questions that depend on which services were
 * configured. The constructor stops the process when a required service or receipt check is
 * missing and fills in the optional ones, so later code can call those without testing them. The
 * library and the Unity Hub locator may stay absent, and the methods that use them handle that
 * case themselves.
 */
#include "provider-host/yox_production_adapter/production_adapter.hpp"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/result.hpp"
#include "orchestrator/time/monotonic_clock.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "project-manager/known_packages/known_packages.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "provider-host/yox_production_adapter/local_package_inputs.hpp"

namespace kiv::provider_host {

YoxProductionAdapter::YoxProductionAdapter(ProductionAdapterServices services) : services_(std::move(services)) {
  const auto& s = services_;
  const auto& c = s.checks;
  if (!s.hub_startup || !s.editor_verifier || !s.lock_probe || !s.process_runner || !s.wait_clock || !s.clock) {
    fatal("production adapter created without one of its services");
  }
  if (!c.read_texture_memory_report || !c.read_face_tracking_evidence || !c.read_outfit_removal_evidence ||
      !c.parse_optimizer_warnings || !c.parse_recipe_inspection_receipt || !c.check_footprint_evidence ||
      !c.check_bridge_preview_file || !c.read_line_facts_previews) {
    fatal("production adapter created without one of its receipt checks");
  }
  // The defaults are written into the stored services, so every reader of services() sees the same
  // clock, sleep and editor starter.
  if (!services_.exchange_clock) services_.exchange_clock = std::make_shared<orchestrator::SteadyMonotonicClock>();
  if (!services_.exchange_sleep) {
    services_.exchange_sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  }
  if (!services_.start_editor) {
    // The lambda captures its own shared pointer to the probe rather than the adapter, so a copy
    // of the function keeps the probe alive by itself.
    services_.start_editor = [probe = services_.lock_probe](std::string_view editor, std::string_view project) {
      return open_work_project_in_editor(*probe, editor, project);
    };
  }
}

std::string default_modular_avatar_index_url() {
  for (const project_manager::KnownPackage& row : project_manager::known_package_rows()) {
    if (row.package_id == "osmire.dev.modular-avatar") return std::string(row.repository_url);
  }
  // This runs as a default member value while the services struct is being built, where no error
  // can be returned, so a missing table row ends the process.
  fatal("the known-packages table has no Modular Avatar row");
}

Result<std::vector<orchestrator::ProductionSource>, orchestrator::AppErrorV1>
YoxProductionAdapter::list_local_package_inputs() {
  // The replacement listing wins even when a library is configured, and it bypasses the adapter's
  // input and hash caches.
  if (services_.list_local_inputs) return services_.list_local_inputs();
  if (!services_.library) {
    return Err(orchestrator::new_yox_production_error("operation_unavailable",
                                                      "list_local_package_inputs is not available in this build."));
  }
  return provider_host::list_local_package_inputs(
      LocalInputSources{*services_.library, local_inputs_, material_hashes_, services_.data_folder});
}

bool YoxProductionAdapter::ensure_unity_licensing_client() const {
  // Without a locator the target stays "none" and the start-up service is still asked; the
  // decision about what to do then is left to it.
  UnityHubLaunchTarget target = UnityHubLaunchTarget::none();
  if (services_.hub_locator) target = resolve_unity_hub_launch_target(services_.hub_locator().facts);
  return services_.hub_startup->start_unity_hub_for_licensing_client(std::move(target));
}

}  // namespace kiv::provider_host
