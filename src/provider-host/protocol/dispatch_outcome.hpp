// DispatchOutcome: what the dispatcher and every method handler decide, and
// so which frames the frame loop writes for one inbound frame.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct DispatchOutcome {
  // One "response" frame with the inbound frame id.
  struct Response {
    json::Value payload;
  };
  // One "protocol_error" frame with the inbound frame id.
  struct ProtocolError {
    json::Value payload;
  };
  // A "response" frame with the inbound frame id, then an "event" frame with
  // `event_frame_id`.
  struct ResponseThenEvent {
    std::string event_frame_id;
    json::Value response;
    json::Value event;
  };
  // The loop's shutdown sequence, ending with one "response" frame carrying
  // the payload; then the loop ends.
  struct Shutdown {
    json::Value payload;
  };

  std::variant<Response, ProtocolError, ResponseThenEvent, Shutdown> value;

  static DispatchOutcome response(json::Value payload) {
    return DispatchOutcome{Response{std::move(payload)}};
  }
  static DispatchOutcome protocol_error(json::Value payload) {
    return DispatchOutcome{ProtocolError{std::move(payload)}};
  }
  static DispatchOutcome response_then_event(std::string event_frame_id, json::Value response,
                                             json::Value event) {
    return DispatchOutcome{
        ResponseThenEvent{std::move(event_frame_id), std::move(response), std::move(event)}};
  }
  static DispatchOutcome shutdown(json::Value payload) {
    return DispatchOutcome{Shutdown{std::move(payload)}};
  }
};

// The fields of a "request" frame that the dispatcher reads once and hands
// to the method handlers. `request_id` and `correlation_id` are the payload's
// texts, or "invalid" when absent or not strings; `method` is empty when
// absent or not a string.
struct RequestContext {
  std::string method;
  const json::Value& payload;
  std::string request_id;
  std::string correlation_id;
};

// {"code": code}: the frame-level answers that are not envelopes.
json::Value code_object(std::string_view code);

}  // namespace kiv::provider_host
