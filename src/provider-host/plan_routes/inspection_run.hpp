// The inspection run: five dry-run bridge questions about one avatar in the
// managed Unity project, turned into an inspection evidence document (five
// dimensions with their checks, an overall status and a note) that is
// stored once under a time-ordered id.
//
// The project lock is held around the five questions, so no plan job or
// material change drives the project while it is inspected; a lock held by
// another owner fails the run and stores nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "orchestrator/records/bridge_records.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/packages_routes/inspection_handoff_bodies.hpp"

namespace kiv::unity_bridge {
class BridgeRunner;
}

namespace kiv::provider_host {

enum class InspectionDimensionKind : std::uint8_t { Functional, Performance, Dependencies, Lighting, UploadReadiness };
// "functional", "performance", "dependencies", "lighting", "upload_readiness".
std::string_view to_string(InspectionDimensionKind kind);

// One dimension entry {"kind","status","basis","checks"}; without a result
// the dimension is "unavailable" with basis "none".
json::Value build_inspection_dimension(InspectionDimensionKind kind, std::string_view basis,
                                       const std::optional<json::Value>& result);
// One check {"code","severity","message"[,"metrics"]} per diagnostic.
json::Value collect_inspection_checks(const json::Value& diagnostics);
// "fail" when a dimension failed, else "warn" when one warned or was
// unavailable, else "pass".
std::string overall_inspection_status(const json::Value& dimensions);

// The dry-run request of one question.
orchestrator::BridgeCommand new_inspection_bridge_request(std::string_view command_id, std::string_view run_label,
                                                          orchestrator::BridgeOperation operation,
                                                          std::string_view avatar_global_object_id);

// What every run shares: the evidence store, the bridge runner, the clock
// and the owner named in the project lock.
struct InspectionRunServices {
  std::shared_ptr<const orchestrator::InspectionEvidenceStore> store;
  std::shared_ptr<unity_bridge::BridgeRunner> bridge_runner;
  std::shared_ptr<const orchestrator::Clock> clock;
  std::string provider_instance_id;
};

// One run: the result {"kind":"inspection.requestRun","inspectionId",
// "overallStatus"} or the run's error.
Result<json::Value, orchestrator::AppErrorV1> run_inspection_bridge_task(const InspectionRunServices& services,
                                                                         const InspectionRunRequest& request);

}  // namespace kiv::provider_host
