// The "dependencies." methods: the dependency observations recorded for one
// product ("dependencies.listByProduct") and a search of observations by
// dependency name across the catalog ("dependencies.lookup"). The route
// checks the request and shapes the answer; the observations come from the
// acquisition service's replaceable dependency query service. Without one,
// or while it is not available, every "dependencies." name answers
// "kiv.catalog.unavailable".
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct AcquisitionService;
class DependencyQueryService;

// The family's methods over the dependency query service.
using DependenciesMethodRow = MethodRow<const DependencyQueryService, json::Value>;
std::span<const DependenciesMethodRow> dependencies_method_table();

json::Value handle_dependencies_request(const AcquisitionService* service, std::string_view method,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id);

}  // namespace kiv::provider_host
