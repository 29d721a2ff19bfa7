// The production family's worker requests as the frame loop takes them: the
// read-only queries ("yox.production.list", "yox.production.recipeMaterialPlan")
// and the share-image methods, which decode, render and encode pictures,
// are answered on worker threads so that a slow one never holds up the
// loop. The workers come with the production service; the host state says
// how to start them.
#pragma once

#include "provider-host/host/request_workers.hpp"
#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

// The production family's pool: its read queries and share-image methods.
using YoxReadWorkers = RequestWorkers;

// Whether the frame is a production read query: kind "request", payload
// "contractVersion" "0.1", payload "kind" "query", and payload "method" one
// of the two read-only production methods.
bool is_yox_read_query_frame(const InboundFrame& frame);

// Whether the production workers answer the frame: a read query, or a
// request (kind "request", payload "contractVersion" "0.1") of one of the
// share-image methods, whatever its payload "kind" (their own checks answer
// a wrong one).
bool is_yox_worker_frame(const InboundFrame& frame);

}  // namespace kiv::provider_host
