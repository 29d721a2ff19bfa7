// The production workers: two threads that answer the read queries
// "yox.production.list" and "yox.production.recipeMaterialPlan" and the
// share-image methods away from the frame loop, through the same production
// dispatch the main thread uses (a request pool, see
// provider-host/host/request_workers.hpp).
//
// At most 32 requests wait in the read queue and at most 34 are outstanding
// (queued or running); beyond that a request is answered at once as busy
// ("kiv.yox_production.busy"). A request that breaks down inside a worker,
// and every request still pending at the closing, is answered
// "kiv.yox_production.unavailable".
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "common/json.hpp"
#include "provider-host/host/yox_read_workers.hpp"

namespace kiv::provider_host {

struct YoxProductionRoutes;

inline constexpr std::size_t kYoxReadQueueSlots = 32;
inline constexpr std::size_t kYoxReadWorkerCount = 2;
inline constexpr std::size_t kYoxReadOutstandingLimit = 34;

// Runs one read query (its request payload) and answers its response
// envelope. It may throw; the worker then answers the request's fallback.
using YoxReadQuery = std::function<json::Value(const json::Value& payload)>;

// The response envelope of one read query: the production dispatch of the
// payload's method with its request and correlation ids ("invalid" where
// the payload has none as text).
json::Value execute_yox_read_query(const std::shared_ptr<const YoxProductionRoutes>& routes,
                                   const json::Value& payload);

// Starts the two workers over `query`.
std::unique_ptr<YoxReadWorkers> spawn_yox_read_workers(YoxReadQuery query);

// Starts the two workers over the production dispatch of `routes`.
std::unique_ptr<YoxReadWorkers> spawn_yox_read_workers(std::shared_ptr<const YoxProductionRoutes> routes);

}  // namespace kiv::provider_host
