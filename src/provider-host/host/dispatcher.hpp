// The request dispatcher: answers the handshake, checks the common members
// of a request and hands it to its method family (see method_routes.hpp).
// It keeps no state between frames: no handshake is required first, and a
// handshake may be repeated.
#pragma once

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

// Decides the answer to one accepted frame (version "0.1", non-empty frame
// id). Fails only with a store failure that must end the host.
DispatchResult dispatch_frame(HostState& state, const InboundFrame& frame);

}  // namespace kiv::provider_host
