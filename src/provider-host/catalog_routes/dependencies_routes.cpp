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

}  // namespace detail_dependencies_routes

json::Value handle_dependencies_request(const AcquisitionService* service, std::string_view method,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id) {
  using detail_dependencies_routes::refusal_response;
  const DependencyQueryService* queries = service != nullptr ? service->dependency_queries.get() : nullptr;
  if (queries == nullptr || !queries->is_available()) {
    return family_unavailable_response(MethodFamily::Dependencies, request_id, correlation_id);
  }
  const bool lookup = method == "dependencies.lookup";
  if (!lookup && method != "dependencies.listByProduct") return unknown_method_response(request_id, correlation_id);
  const auto params = payload.is_object() ? payload.find("params") : payload.end();
  if (!payload.is_object() || params == payload.end()) return catalog_invalid_params_response(request_id, correlation_id);

  if (lookup) {
    auto read = parse_dependencies_lookup_params(*params);
    if (!read) return catalog_invalid_params_response(request_id, correlation_id);
    auto matches = queries->lookup(*read);
    if (!matches) return refusal_response(request_id, correlation_id, matches.error());
    return build_operation_result_response(request_id, method, json::to_value(*matches));
  }
  auto product_id = parse_dependencies_list_by_product_params(*params);
  if (!product_id) return catalog_invalid_params_response(request_id, correlation_id);
  auto listed = queries->list_by_product(*product_id);
  if (!listed) return refusal_response(request_id, correlation_id, listed.error());
  if (!*listed) {
    return build_error_response_envelope(request_id, correlation_id, "kiv.catalog.product_not_found",
                                         "errors.catalog.productNotFound", "validation", {});
  }
  return build_operation_result_response(request_id, method, json::to_value(**listed));
}

}  // namespace kiv::provider_host
