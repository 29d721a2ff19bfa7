// The first two steps of a material intake and the three read queries.
//
// "production.startInspection" inspects a material source folder for a
// target project and records the inspection; "production.requestPlan" turns
// a recorded inspection into a material intake plan recorded under two ids
// (a new "plan-" id and the plan's own "planId"). Both run inline as one
// production task. The queries read a recorded plan or inspection back as
// the front end's document, and a material-intake build record in its wire
// form; they write nothing.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "provider-host/production_routes/production_routes.hpp"

namespace kiv::provider_host {

struct ProductionJobsService;

ProductionAnswer handle_start_inspection(const ProductionRouteServices& services, const json::Value& payload, std::string_view command_id,
                                         std::string_view request_id, std::string_view correlation_id);

ProductionAnswer handle_request_plan(const ProductionRouteServices& services, const json::Value& payload, std::string_view command_id,
                                     std::string_view request_id, std::string_view correlation_id);

// {"contractVersion","taskId","state", and the document under `kind`}; the
// state is "unknown" when the record's task is gone.
ProductionAnswer respond_production_document(orchestrator::TaskStore& store, const json::Value& payload,
                                             std::string_view request_id, std::string_view kind,
                                             std::string_view param_name);

// {"contractVersion":"0.1","buildRecord": wire form}; any read failure of
// the record is "kiv.production.record_not_found".
ProductionAnswer respond_build_record(const ProductionJobsService& service, const json::Value& payload,
                                      std::string_view request_id);

}  // namespace kiv::provider_host
