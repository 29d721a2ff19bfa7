/*
 * Decides from a frame's kind and payload whether the production worker threads answer it, reading
 * the frame without changing it.
 */
#include "provider-host/host/yox_read_workers.hpp"

namespace kiv::provider_host {

namespace {

bool member_is(const json::Value& object, const char* key, std::string_view text) {
  const auto it = object.find(key);
  // The type is tested before get_ref, which throws on a value that is not a string; a missing
  // member simply does not match.
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

}  // namespace

bool is_yox_read_query_frame(const InboundFrame& frame) {
  // Member lookups below rely on the payload being an object.
  if (frame.kind != "request" || !frame.payload.is_object()) return false;
  const json::Value& payload = frame.payload;
  return member_is(payload, "contractVersion", "0.1") && member_is(payload, "kind", "query") &&
         (member_is(payload, "method", "yox.production.list") ||
          member_is(payload, "method", "yox.production.recipeMaterialPlan"));
}

bool is_yox_worker_frame(const InboundFrame& frame) {
  return is_yox_read_query_frame(frame) ||
         is_request_of(frame, {"yox.production.exportShareImage", "yox.production.readShareImage"});
}

}  // namespace kiv::provider_host
