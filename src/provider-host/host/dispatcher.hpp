// The request dispatcher: answers the handshake, checks the common members
// of a request and hands it to its method family (see method_routes.hpp).
// It keeps no state between frames: no handshake is required first, and a
// handshake may be repeated.
#pragma once

#include <functional>
#include <string>

#include "common/result.hpp"
#include "orchestrator/sqlite_task_store/task_store_error.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/protocol/dispatch_outcome.hpp"
#include "provider-host/protocol/frame_codec.hpp"

namespace kiv::provider_host {

// The build identifier the handshake reports: the version, and the commit
// the build was given ("0.1.0+<12 hex digits>"; "0.1.0" without one).
// Defined in a unit the build generates (cmake/build_identity.cpp.in).
const char* provider_build_id();

using DispatchResult = Result<DispatchOutcome, orchestrator::TaskStoreError>;

// What the frame loop does while a shutdown frame waits for the tasks that
// block the stop (no frame is read meanwhile): `write_gathered` writes what
// was gathered since (the task events, the answers of worker requests), in
// every turn of the wait, and `completion_written` tells whether the
// completion event of a task was among what it wrote.
struct ShutdownWaitTurns {
  std::function<void()> write_gathered;
  std::function<bool(const std::string& task_id)> completion_written;
};

// Decides the answer to one accepted frame (version "0.1", non-empty frame
// id). Fails only with a task-store failure that no family answered itself.
// A shutdown frame's wait takes its turns through `turns` (none: nothing is
// written while it waits).
DispatchResult dispatch_frame(HostState& state, const InboundFrame& frame, const ShutdownWaitTurns* turns = nullptr);

// The answer to a frame whose handling failed in the task store (a full
// disk, a broken file): a request gets the persistence error envelope of its
// request id ("kiv.provider.persistence_failed" or the code of the store
// error's kind), any other frame a protocol error with that code. The host
// keeps serving.
DispatchOutcome answer_task_store_failure(const InboundFrame& frame, const orchestrator::TaskStoreError& error);

}  // namespace kiv::provider_host
