#include "provider-host/host/library_read_workers.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_library_read_workers {

constexpr std::size_t kQueueSlots = 16;

json::Value unavailable(std::string_view method, std::string_view request_id, std::string_view correlation_id) {
  return family_unavailable_response(route_method(method), request_id, correlation_id);
}

json::Value busy(std::string_view method, std::string_view request_id, std::string_view correlation_id) {
  const UnavailableError family = family_unavailable_error(route_method(method));
  std::string code(family.code);
  code.replace(code.rfind("unavailable"), std::string_view("unavailable").size(), "busy");
  return build_error_response_envelope(
      request_id, correlation_id, code, family.message_key, "conflict",
      {{"detail", std::string("The library read queue is full. Retry after pending reads finish.")}});
}

}  // namespace detail_library_read_workers

bool is_library_read_frame(const InboundFrame& frame) {
  return is_request_of(frame, {"library.list", "library.productFiles", "library.removalPreview", "warehouse.listEntries"});
}

std::unique_ptr<RequestWorkers> spawn_library_read_workers(std::function<WorkerPayload(const json::Value&)> answer) {
  namespace d = detail_library_read_workers;
  RequestWorkerSettings settings;
  settings.workers = 1;
  settings.queue_slots = d::kQueueSlots;
  settings.outstanding_limit = d::kQueueSlots + 1;
  settings.answer = std::move(answer);
  settings.unavailable = d::unavailable;
  settings.busy = d::busy;
  return spawn_request_workers(std::move(settings));
}

}  // namespace kiv::provider_host
