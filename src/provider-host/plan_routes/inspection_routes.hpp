// The "inspection." family over the plan service: "inspection.requestRun"
// starts an inspection run as a task, "inspection.list" pages through the
// stored inspection evidence (newest first, with filters) and
// "inspection.get" answers one document. Any other name of the family, and
// a run without a task runtime, answer "kiv.inspection.unavailable".
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct PlanService;

// The family's methods over the plan service.
using InspectionMethodRow = MethodRow<const PlanService, json::Value>;
std::span<const InspectionMethodRow> inspection_method_table();

json::Value handle_inspection_request(const PlanService& service, std::string_view method, const json::Value& request,
                                      std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
