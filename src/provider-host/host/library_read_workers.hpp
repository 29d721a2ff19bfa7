// The library's reads that read every stored copy ("library.list",
// "library.productFiles", "library.removalPreview", "warehouse.listEntries")
// as the frame loop takes them: a large library takes them seconds, and one
// may wait for the kept listing of stored copies that a deleting task
// builds, so they are answered on a worker thread of their own while the
// loop goes on; each answer carries its request's frame id. A request that
// needs the answer of an earlier one is the front end's to order.
//
// One worker answers them in arrival order, so that no two such reads hold
// the library's rows at once. At most 16 wait and 17 are outstanding; beyond
// that a request is answered with its family's "busy" error (conflict: the
// family's code with "busy" for "unavailable", e.g. "kiv.library.busy").
// A request that breaks down, and every one still pending when the loop
// ends, is answered with the family's "unavailable" error.
#pragma once

#include <functional>
#include <memory>

#include "common/json.hpp"
#include "provider-host/host/request_workers.hpp"
#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

// Whether the library's read workers answer the frame: a request (kind
// "request", payload "contractVersion" "0.1") of one of the reads above,
// whatever its payload "kind" (their own checks answer a wrong one).
bool is_library_read_frame(const InboundFrame& frame);

// Starts the worker. `answer` answers one request payload with its response
// envelope (family_routes.hpp `library_read_answer`).
std::unique_ptr<RequestWorkers> spawn_library_read_workers(std::function<WorkerPayload(const json::Value&)> answer);

}  // namespace kiv::provider_host
