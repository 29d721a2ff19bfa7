#include "provider-host/library_routes/library_routes.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/download_service.hpp"
#include "acquisition/library_list.hpp"
#include "acquisition/product_files.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/library_routes/library_download_routes.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_library_routes {

namespace view = acquisition::library_view;

json::Value library_error(std::string_view request_id, std::string_view correlation_id, std::string_view code) {
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.library." + std::string(code),
                                       "errors.library.downloadFailed", category, {});
}

json::Value answer(std::string_view request_id, std::string_view correlation_id,
                   Result<json::Value, view::Code> result) {
  if (!result) return library_error(request_id, correlation_id, result.error());
  return build_ok_response_envelope(request_id, std::move(result).value());
}

Result<json::Value, view::Code> list_library(const LibraryViewService& service, const json::Value& params) {
  auto& store = *service.downloads->library_store;
  // The stored default, read on every request: the user may have changed it
  // since the last one.
  KIV_TRY(const auto mode, view::resolve_default_artifact_mode(store, service.configured_default_mode));
  const view::LibraryViewInputs inputs{store, service.managed_root, mode, *service.downloads,
                                       service.marketplace_host};
  return view::handle_library_list(inputs, params);
}

}  // namespace detail_library_routes

json::Value handle_library_request(HostState& state, std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id) {
  using namespace detail_library_routes;
  if (is_library_download_method(method)) {
    return handle_library_download_request(state, method, payload, request_id, correlation_id);
  }
  const LibraryViewService* service = state.library_views.get();
  const bool view_method = method == "library.list" || method == "library.productFiles";
  if (!view_method || service == nullptr || !service->downloads || !service->downloads->library_store) {
    return family_unavailable_response(MethodFamily::Library, request_id, correlation_id);
  }
  static const json::Value kNoParams;
  auto params_it = payload.find("params");
  const json::Value& params = params_it == payload.end() ? kNoParams : *params_it;
  auto kind = payload.find("kind");
  if (kind == payload.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "query") {
    return library_error(request_id, correlation_id, "invalid_params");
  }
  if (method == "library.list") return answer(request_id, correlation_id, list_library(*service, params));
  return answer(request_id, correlation_id,
                view::handle_library_product_files(params, *service->downloads->library_store, service->managed_root,
                                                   service->marketplace_host));
}

}  // namespace kiv::provider_host
