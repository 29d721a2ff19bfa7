#include "provider-host/library_routes/library_download_routes.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_methods.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_library_download_routes {

json::Value library_error(std::string_view request_id, std::string_view correlation_id, std::string_view code) {
  // A refusal of the task runtime whose journal needs recovery is its own.
  if (code == orchestrator::task_errors::kJournalRecoveryRequiredCode) {
    return build_error_response_envelope(request_id, correlation_id, orchestrator::task_errors::journal_recovery_required());
  }
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.library." + std::string(code),
                                       "errors.library.downloadFailed", category, {});
}

}  // namespace detail_library_download_routes

json::Value handle_library_download_request(const LibraryRouteServices& services, MethodKind kind,
                                            const MethodCall& call) {
  using detail_library_download_routes::library_error;
  if (services.library_downloads == nullptr) {
    return family_unavailable_response(MethodFamily::Library, call.request_id, call.correlation_id);
  }
  const json::Value& payload = call.payload;
  if (!request_kind_is(payload, kind == MethodKind::Query ? "query" : "command")) {
    return library_error(call.request_id, call.correlation_id, "invalid_params");
  }
  static const json::Value kNoParams;
  auto params = payload.find("params");
  auto events = services.tasks.events;
  auto sink = [events](const orchestrator::TaskEvent& event) { events->push(event); };
  auto answer = acquisition::library_download::handle_library_download_methods(
      *services.library_downloads, call.method, params == payload.end() ? kNoParams : *params, sink);
  if (!answer) return library_error(call.request_id, call.correlation_id, answer.error());
  return build_ok_response_envelope(call.request_id, std::move(answer).value());
}

}  // namespace kiv::provider_host
