#include "provider-host/library_routes/library_download_routes.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/batch_methods.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_library_download_routes {

json::Value library_error(std::string_view request_id, std::string_view correlation_id, std::string_view code) {
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.library." + std::string(code),
                                       "errors.library.downloadFailed", category, {});
}

}  // namespace detail_library_download_routes

bool is_library_download_method(std::string_view method) {
  return method == "library.beginDownload" || method == "library.downloadStatus" ||
         method == "library.observeDownload";
}

json::Value handle_library_download_request(HostState& state, std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id) {
  using detail_library_download_routes::library_error;
  if (!is_library_download_method(method) || !state.library_downloads) {
    return family_unavailable_response(MethodFamily::Library, request_id, correlation_id);
  }
  const std::string_view expected_kind = method == "library.downloadStatus" ? "query" : "command";
  auto kind = payload.find("kind");
  if (kind == payload.end() || !kind->is_string() || kind->get_ref<const std::string&>() != expected_kind) {
    return library_error(request_id, correlation_id, "invalid_params");
  }
  static const json::Value kNoParams;
  auto params = payload.find("params");
  auto events = state.runtime_events;
  auto sink = [events](const orchestrator::TaskEvent& event) { events->push(event); };
  auto answer = acquisition::library_download::handle_library_download_methods(
      *state.library_downloads, method, params == payload.end() ? kNoParams : *params, sink);
  if (!answer) return library_error(request_id, correlation_id, answer.error());
  return build_ok_response_envelope(request_id, std::move(answer).value());
}

}  // namespace kiv::provider_host
