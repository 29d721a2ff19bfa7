/*
 * Serves the download batch methods by checking the request kind, handing the parameters to the
 * library download service and wrapping its answer in an envelope. Task events raised on the way
 * go to the host's event queue through a sink. A refusal comes back as a short code, which becomes
 * an error envelope; two of the codes also get parameters that tell the front end which batch is
 * in the way and what to do about it.
 */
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

json::Value library_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                          const EnvelopeParams& params = {}) {
  // A refusal of the task runtime whose journal needs recovery is its own.
  if (code == orchestrator::task_errors::kJournalRecoveryRequiredCode) {
    // This code leaves as the task runtime's ready-made error, without the "kiv.library." prefix
    // and the download message key.
    return build_error_response_envelope(request_id, correlation_id, orchestrator::task_errors::journal_recovery_required());
  }
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.library." + std::string(code),
                                       "errors.library.downloadFailed", category, params);
}

// What the refusal of a batch left open by an earlier run tells the front
// end: which batch, why nothing more is recorded for it, and the way on.
EnvelopeParams left_batch_params(const json::Value& params) {
  // Stays empty when the request carries no textual "batchId", so the refusal can still be built
  // from malformed parameters.
  std::string batch_id;
  if (params.is_object()) {
    if (auto given = params.find("batchId"); given != params.end() && given->is_string()) batch_id = given->get<std::string>();
  }
  return {{"batchId", orchestrator::ParamValue(batch_id)},
          {"reason", orchestrator::ParamValue(std::string(
                         "the batch was left unfinished by an earlier run of the provider, so its browser downloads "
                         "are no longer followed: end it with \"task.requestCancellation\" of its batch id, then "
                         "download its files in a new batch"))}};
}

// What the refusal of a new batch for a file that another unfinished batch
// holds tells the front end: which batch holds it, in what state, and the
// way on.
EnvelopeParams holding_batch_params(const acquisition::library_download::HoldingBatch& holder) {
  // Uses the download service's own conversion, so the state is spelled as that service spells it
  // elsewhere.
  const std::string state = acquisition::library_download::convert_task_state_to_json_value(holder.state).get<std::string>();
  return {{"batchId", orchestrator::ParamValue(holder.batch_id)},
          {"state", orchestrator::ParamValue(state)},
          {"reason", orchestrator::ParamValue(acquisition::library_download::holding_batch_reason(holder))}};
}

}  // namespace detail_library_download_routes

json::Value handle_library_download_request(const LibraryRouteServices& services, MethodKind kind,
                                            const MethodCall& call) {
  using detail_library_download_routes::library_error;
  // Tested before the payload is looked at: without the service even a malformed request answers
  // "unavailable".
  if (services.library_downloads == nullptr) {
    return family_unavailable_response(MethodFamily::Library, call.request_id, call.correlation_id);
  }
  const json::Value& payload = call.payload;
  if (!request_kind_is(payload, kind == MethodKind::Query ? "query" : "command")) {
    return library_error(call.request_id, call.correlation_id, "invalid_params");
  }
  // Static, so that the reference bound to it below refers to a lasting value; a request without
  // "params" is passed on as JSON null.
  static const json::Value kNoParams;
  auto params = payload.find("params");
  auto events = services.tasks.events;
  // Captures its own copy of the queue handle instead of a reference to the services, so the sink
  // does not depend on this function's locals.
  auto sink = [events](const orchestrator::TaskEvent& event) { events->push(event); };
  const json::Value& given = params == payload.end() ? kNoParams : *params;
  // Filled in by the call below with details that the short error code cannot carry.
  acquisition::library_download::MethodRefusal refusal;
  auto answer = acquisition::library_download::handle_library_download_methods(*services.library_downloads,
                                                                                call.method, given, sink, &refusal);
  // The batch id comes from the request itself, since the code alone does not name the batch.
  if (!answer && answer.error() == "inspect_required") {
    return library_error(call.request_id, call.correlation_id, answer.error(),
                         detail_library_download_routes::left_batch_params(given));
  }
  // Without a holding batch in the refusal there is nothing to describe, and "file_busy" falls
  // through to the plain error below.
  if (!answer && answer.error() == "file_busy" && refusal.holding_batch) {
    return library_error(call.request_id, call.correlation_id, answer.error(),
                         detail_library_download_routes::holding_batch_params(*refusal.holding_batch));
  }
  if (!answer) return library_error(call.request_id, call.correlation_id, answer.error());
  return build_ok_response_envelope(call.request_id, std::move(answer).value());
}

}  // namespace kiv::provider_host
