// Which services each method family's handlers are given: the one place
// that opens the host state for the route families. The dispatcher hands
// every request here once its common members passed.
#pragma once

#include "provider-host/host/dispatcher.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

// Serves one request of `family`. A task-store failure is returned only by
// the host methods family.
DispatchResult serve_method_family(MethodFamily family, HostState& state, const RequestContext& request);

}  // namespace kiv::provider_host
