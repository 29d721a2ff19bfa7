#include "provider-host/catalog_routes/dependencies_routes.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "provider-host/catalog_routes/operation_results.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/params/dependency_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_dependencies_routes {

json::Value refusal_response(std::string_view request_id, std::string_view correlation_id,
                             const DependencyQueryRefusal& refusal) {
  return build_error_response_envelope(request_id, correlation_id, refusal.code, refusal.message_key,
                                       refusal.category, {});
}

// The request's params; the family's entry checked that they are there.
const json::Value& dependency_params(const MethodCall& call) { return *call.payload.find("params"); }

json::Value lookup_dependencies(const DependencyQueryService& queries, const MethodCall& call) {
  auto read = parse_dependencies_lookup_params(dependency_params(call));
  if (!read) return catalog_invalid_params_response(call.request_id, call.correlation_id);
  auto matches = queries.lookup(*read);
  if (!matches) return refusal_response(call.request_id, call.correlation_id, matches.error());
  return build_operation_result_response(call.request_id, call.method, json::to_value(*matches));
}

json::Value list_dependencies_by_product(const DependencyQueryService& queries, const MethodCall& call) {
  auto product_id = parse_dependencies_list_by_product_params(dependency_params(call));
  if (!product_id) return catalog_invalid_params_response(call.request_id, call.correlation_id);
  auto listed = queries.list_by_product(*product_id);
  if (!listed) return refusal_response(call.request_id, call.correlation_id, listed.error());
  if (!*listed) {
    return build_error_response_envelope(call.request_id, call.correlation_id, "kiv.catalog.product_not_found",
                                         "errors.catalog.productNotFound", "validation", {});
  }
  return build_operation_result_response(call.request_id, call.method, json::to_value(**listed));
}

constexpr DependenciesMethodRow kDependenciesMethods[] = {
    {"dependencies.lookup", MethodKind::Query, HostService::DependencyQueries, "dependencies.queries",
     lookup_dependencies},
    {"dependencies.listByProduct", MethodKind::Query, HostService::DependencyQueries, "dependencies.queries",
     list_dependencies_by_product},
};

}  // namespace detail_dependencies_routes

std::span<const DependenciesMethodRow> dependencies_method_table() {
  return detail_dependencies_routes::kDependenciesMethods;
}

json::Value handle_dependencies_request(const AcquisitionService* service, std::string_view method,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id) {
  const DependencyQueryService* queries = service != nullptr ? service->dependency_queries.get() : nullptr;
  if (queries == nullptr || !queries->is_available()) {
    return family_unavailable_response(MethodFamily::Dependencies, request_id, correlation_id);
  }
  const DependenciesMethodRow* row = find_method_row(dependencies_method_table(), method);
  if (row == nullptr) return unknown_method_response(request_id, correlation_id);
  const auto params = payload.is_object() ? payload.find("params") : payload.end();
  if (!payload.is_object() || params == payload.end()) return catalog_invalid_params_response(request_id, correlation_id);
  return row->handle(*queries, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
