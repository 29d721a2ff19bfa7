// The production side of start-up: the work-project adapter over this
// machine, the production service over the production data folder, the one
// Unity work lane on a task runtime, and the routes' state that the
// dispatcher, the read workers and the Unity licence check share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::provider_host {

struct ProductionReceiptChecks;

// The checks a production bridge receipt passes in the serving host: the
// production analyses' texture, footprint and parameter-budget bounds, the
// Recipes' evidence checks, the optimizer members and the preview files.
ProductionReceiptChecks production_receipt_checks();

// The routes' state over the production service of `parts` (with the
// production analyses and steps filled in where `parts` has none) and a new
// Unity work lane on `runtime` with the stored capacity.
Result<std::shared_ptr<const YoxProductionRoutes>, orchestrator::AppErrorV1> open_yox_production_routes(
    orchestrator::ProductionServiceParts parts, orchestrator::TaskRuntimePtr runtime,
    std::shared_ptr<const UnityWorkOperations> operations = nullptr);

struct YoxProductionHostInputs {
  // The production data folder ("yox-production" beside the data root).
  std::filesystem::path data_folder;
  // Where Unity Editors are installed.
  std::vector<std::filesystem::path> editors_roots;
  std::shared_ptr<const EditorVerifier> editor_verifier;
  // The library database the local package inputs come from (none: the
  // inputs are not available).
  std::shared_ptr<zov_store::ZovStore> library;
  std::shared_ptr<orchestrator::Clock> clock;
  orchestrator::TaskRuntimePtr runtime;
  // An Editor the user named besides those under the roots (none: only the
  // roots' Editors).
  std::optional<std::filesystem::path> editor_override;
};

// The routes' state of a serving host: the adapter over this machine's
// Unity installation, processes and files, the receipt checks of the
// production analyses and Recipes. A failure is the production service's
// refusal of the data folder, as text.
Result<std::shared_ptr<const YoxProductionRoutes>, std::string> build_host_yox_production_routes(
    YoxProductionHostInputs inputs);

}  // namespace kiv::provider_host
