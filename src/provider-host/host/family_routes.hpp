// Which services each method family's handlers are given: the one place
// that opens the host state for the route families. The dispatcher hands
// every request here once its common members passed.
#pragma once

#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/production_routes/production_routes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

// Serves one request of `family`. A task-store failure is returned only by
// the host methods family.
DispatchResult serve_method_family(MethodFamily family, HostState& state, const RequestContext& request);

// The services the host methods reach, as `state` holds them.
HostMethodServices host_method_services(HostState& state);

// The services the "library." rows name, as `state` holds them.
LibraryRouteServices library_route_services(HostState& state);

// The services the "production." rows name, as `state` holds them.
ProductionRouteServices production_route_services(HostState& state);

}  // namespace kiv::provider_host
