#include "provider-host/download_routes/downloads_listing.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "provider-host/catalog_routes/operation_results.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "zov-store/completed_downloads.hpp"

namespace kiv::provider_host {

json::Value handle_downloads_request(const AcquisitionService* service, std::string_view method,
                                     const json::Value& payload, std::string_view request_id,
                                     std::string_view correlation_id) {
  if (service == nullptr || !service->library) {
    return family_unavailable_response(MethodFamily::Downloads, request_id, correlation_id);
  }
  if (method != "downloads.listCompleted") return unknown_method_response(request_id, correlation_id);
  if (payload.is_object()) {
    const auto params = payload.find("params");
    if (params != payload.end() && (!params->is_object() || !params->empty())) {
      return build_error_response_envelope(request_id, correlation_id, "kiv.downloads.invalid_params",
                                           "errors.downloads.invalidParams", "validation", {});
    }
  }
  auto rows = zov_store::list_completed_downloads(*service->library);
  if (!rows) {
    return build_error_response_envelope(request_id, correlation_id, "kiv.warehouse.store_failed",
                                         "errors.warehouse.storeFailed", "internal", {});
  }
  json::Value downloads = json::Value::array();
  for (const auto& row : *rows) downloads.push_back(json::to_value(row));
  json::Value result = json::Value::object();
  result["downloads"] = std::move(downloads);
  return build_operation_result_response(request_id, method, std::move(result));
}

}  // namespace kiv::provider_host
