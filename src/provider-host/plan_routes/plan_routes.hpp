// The "plan.", "job." and "record." method families over the plan service.
// Each request is answered on the dispatcher's thread with one envelope;
// "job.execute" accepts a plan-execution task and answers at once.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"
#include "provider-host/host/method_table.hpp"
#include "provider-host/plan_routes/plan_service.hpp"

namespace kiv::provider_host {

// "plan.list", "plan.get", "plan.approve"; other "plan." names are unknown
// methods.
// The "plan.", "job." and "record." families' methods, each over the plan
// service.
using PlanMethodRow = MethodRow<const PlanService, json::Value>;
std::span<const PlanMethodRow> plan_method_table();
std::span<const PlanMethodRow> job_method_table();
std::span<const PlanMethodRow> record_method_table();

json::Value handle_plan_request(const PlanService& service, std::string_view method, const json::Value& request,
                                std::string_view request_id, std::string_view correlation_id);

// "job.execute" only; everything else (and no task runtime) is
// "kiv.job.unavailable".
json::Value handle_job_request(const PlanService& service, std::string_view method, const json::Value& request,
                               std::string_view request_id, std::string_view correlation_id);

// "record.list", "record.get"; other "record." names are
// "kiv.record.unavailable".
json::Value handle_record_request(const PlanService& service, std::string_view method, const json::Value& request,
                                  std::string_view request_id, std::string_view correlation_id);

// "kiv.plan.store_failed" with the JSON writer's (or store's) text as "detail".
orchestrator::AppErrorV1 plan_store_failed_error(std::string_view correlation_id, std::string detail);

}  // namespace kiv::provider_host
