/*
 * Picks the handler for a frame by its kind and builds the replies that need no method family. A
 * request is read into a context, checked for its contract version and passed to the family its
 * method routes to; the two shutdown kinds go to their own handlers together with the wait turns.
 * A store failure comes back as a failed result, which answer_task_store_failure turns into a
 * reply to the same frame.
 */
#include "provider-host/host/dispatcher.hpp"

#include <string>

#include "provider-host/host/family_routes.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/shutdown.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace {

// The member `key` of `payload` when the payload is an object and the
// member a string.
const std::string* dispatcher_string_member(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return nullptr;
  // Points into the payload, so the result must not outlive it. The string test above is what lets
  // get_ref succeed.
  return &it->get_ref<const std::string&>();
}

std::string string_member_or(const json::Value& payload, const char* key, const char* fallback) {
  const std::string* text = dispatcher_string_member(payload, key);
  return text ? *text : std::string(fallback);
}

json::Value handshake_reply(const HostState& state) {
  json::Value reply = json::Value::object();
  reply["contractVersion"] = "0.1";
  reply["supportedContractVersions"] = json::Value::array({"0.1"});
  reply["providerBuildId"] = provider_build_id();
  reply["providerInstanceId"] = state.provider_instance_id;
  reply["downloadIngest"] = state.downloads != nullptr;
  return reply;
}

// Refuses nothing: a missing or non-string id becomes "invalid" and a missing method an empty
// name, so even a payload that is no object yields a context to answer an error with.
RequestContext request_context_of(const json::Value& payload) {
  return RequestContext{string_member_or(payload, "method", ""), payload,
                        string_member_or(payload, "requestId", "invalid"),
                        string_member_or(payload, "correlationId", "invalid")};
}

DispatchResult dispatch_request(HostState& state, const json::Value& payload) {
  // Read before the version check, because the refusal needs the ids.
  RequestContext request = request_context_of(payload);
  const std::string* contract = dispatcher_string_member(payload, "contractVersion");
  // An exact text match: a missing member, the JSON number 0.1 and the string "0.1.0" are all
  // refused.
  if (contract == nullptr || *contract != "0.1") {
    return DispatchOutcome::response(build_error_response_envelope(
        request.request_id, request.correlation_id, "kiv.provider.unsupported_contract",
        "errors.provider.unsupportedContract", "validation", {}));
  }

  return serve_method_family(route_method(request.method), state, request);
}

}  // namespace

json::Value code_object(std::string_view code) {
  json::Value out = json::Value::object();
  out["code"] = std::string(code);
  return out;
}

DispatchOutcome answer_task_store_failure(const InboundFrame& frame, const orchestrator::TaskStoreError& error) {
  if (frame.kind == "request") return respond_persistence_error(request_context_of(frame.payload), error);
  return DispatchOutcome::protocol_error(code_object("kiv.provider.persistence_failed"));
}

DispatchResult dispatch_frame(HostState& state, const InboundFrame& frame, const ShutdownWaitTurns* turns) {
  const std::string& kind = frame.kind;
  if (kind == "request") return dispatch_request(state, frame.payload);
  if (kind == "handshake") {
    // Only a null payload passes; an empty object is refused as well.
    if (!frame.payload.is_null()) {
      return DispatchOutcome::protocol_error(code_object("kiv.provider.invalid_handshake"));
    }
    return DispatchOutcome::response(handshake_reply(state));
  }
  if (kind == "prepare_shutdown") return handle_prepare_shutdown(state, frame.payload, turns);
  if (kind == "continue_shutdown") return handle_continue_shutdown(state, frame.payload, turns);
  return DispatchOutcome::response(code_object("kiv.provider.unknown_frame_kind"));
}

}  // namespace kiv::provider_host
