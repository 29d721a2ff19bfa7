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

namespace detail_downloads_listing {

json::Value list_completed_downloads(const AcquisitionService& service, const MethodCall& call) {
  const json::Value& payload = call.payload;
  if (payload.is_object()) {
    const auto params = payload.find("params");
    if (params != payload.end() && (!params->is_object() || !params->empty())) {
      return build_error_response_envelope(call.request_id, call.correlation_id, "kiv.downloads.invalid_params",
                                           "errors.downloads.invalidParams", "validation", {});
    }
  }
  auto rows = zov_store::list_completed_downloads(*service.library);
  if (!rows) {
    return build_error_response_envelope(call.request_id, call.correlation_id, "kiv.warehouse.store_failed",
                                         "errors.warehouse.storeFailed", "internal", {});
  }
  json::Value downloads = json::Value::array();
  for (const auto& row : *rows) downloads.push_back(json::to_value(row));
  json::Value result = json::Value::object();
  result["downloads"] = std::move(downloads);
  return build_operation_result_response(call.request_id, call.method, std::move(result));
}

constexpr DownloadsMethodRow kDownloadsMethods[] = {
    {"downloads.listCompleted", MethodKind::Query, HostService::Warehouse, "", list_completed_downloads},
};

}  // namespace detail_downloads_listing

std::span<const DownloadsMethodRow> downloads_method_table() { return detail_downloads_listing::kDownloadsMethods; }

json::Value handle_downloads_request(const AcquisitionService* service, std::string_view method,
                                     const json::Value& payload, std::string_view request_id,
                                     std::string_view correlation_id) {
  if (service == nullptr || !service->library) {
    return family_unavailable_response(MethodFamily::Downloads, request_id, correlation_id);
  }
  const DownloadsMethodRow* row = find_method_row(downloads_method_table(), method);
  if (row == nullptr) return unknown_method_response(request_id, correlation_id);
  return row->handle(*service, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
