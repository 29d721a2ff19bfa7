/*
 * Answers production read queries on a request pool. The overload that takes routes binds them
 * into a query function, and the other overload turns that function, the limits and two fallback
 * answers into the pool's settings. On a worker, the query picks method and ids out of the payload
 * and goes through the common production dispatch.
 */
#include "provider-host/yox_production_routes/read_worker_pool.hpp"

#include <string>
#include <utility>

#include "provider-host/host/request_workers.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

namespace detail_read_worker_pool {

// The first argument is unused; it is there to fit the pool's callback, as in the busy answer.
json::Value unavailable_response(std::string_view, std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.yox_production.unavailable",
                                       "errors.yoxProduction.unavailable", "unavailable", {});
}

json::Value busy_response(std::string_view, std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(
      request_id, correlation_id, "kiv.yox_production.busy", "errors.yoxProduction.failed", "conflict",
      {{"detail", std::string("The material read queue is full. Retry after pending reads finish.")}});
}

}  // namespace detail_read_worker_pool

json::Value execute_yox_read_query(const std::shared_ptr<const YoxProductionRoutes>& routes,
                                   const json::Value& payload) {
  namespace d = detail_read_worker_pool;
  // Stays empty when the payload is no object or its "method" is no text. The dispatch still runs
  // then, so the request gets an envelope instead of an exception.
  std::string method;
  if (payload.is_object()) {
    const auto it = payload.find("method");
    if (it != payload.end() && it->is_string()) method = it->get<std::string>();
  }
  return dispatch_yox_production_request(routes, method, payload, request_text_member_or_invalid(payload, "requestId"),
                                         request_text_member_or_invalid(payload, "correlationId"));
}

std::unique_ptr<YoxReadWorkers> spawn_yox_read_workers(YoxReadQuery query) {
  RequestWorkerSettings settings;
  settings.workers = kYoxReadWorkerCount;
  settings.queue_slots = kYoxReadQueueSlots;
  // Equals the queue slots plus the workers, 32 + 2 = 34: a full queue with both workers occupied.
  // Change the three constants together.
  settings.outstanding_limit = kYoxReadOutstandingLimit;
  settings.answer = std::move(query);
  settings.unavailable = detail_read_worker_pool::unavailable_response;
  settings.busy = detail_read_worker_pool::busy_response;
  return spawn_request_workers(std::move(settings));
}

std::unique_ptr<YoxReadWorkers> spawn_yox_read_workers(std::shared_ptr<const YoxProductionRoutes> routes) {
  // The lambda owns a share of the routes, which keeps them alive as long as the query exists.
  // Null routes are allowed, as the dispatch answers for them.
  return spawn_yox_read_workers(
      [routes = std::move(routes)](const json::Value& payload) { return execute_yox_read_query(routes, payload); });
}

}  // namespace kiv::provider_host
