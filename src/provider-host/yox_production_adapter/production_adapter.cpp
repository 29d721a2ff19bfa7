#include "provider-host/yox_production_adapter/production_adapter.hpp"

#include <utility>

#include "common/result.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"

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
}

bool YoxProductionAdapter::ensure_unity_licensing_client() const {
  UnityHubLaunchTarget target = UnityHubLaunchTarget::none();
  if (services_.hub_locator) target = resolve_unity_hub_launch_target(services_.hub_locator().facts);
  return services_.hub_startup->start_unity_hub_for_licensing_client(std::move(target));
}

}  // namespace kiv::provider_host
