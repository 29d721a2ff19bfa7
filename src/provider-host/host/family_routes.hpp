// Which services each method family's handlers are given: the one place
// that opens the host state for the route families. The dispatcher hands
// every request here once its common members passed.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "common/json.hpp"

#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/request_workers.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/production_routes/production_routes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::provider_host {

// The answer of a request of `family` when `library` was found replaced or
// removed while in use: the family's store failure with the reason; none
// while the file is in place or when the family does not use the library.
// Every request of those families is checked so before it reads anything.
std::optional<json::Value> replaced_library_refusal(zov_store::ZovStore& library, MethodFamily family,
                                                    std::string_view request_id, std::string_view correlation_id);

// Serves one request of `family`. A task-store failure is returned only by
// the host methods family.
DispatchResult serve_method_family(MethodFamily family, HostState& state, const RequestContext& request);

// The services the host methods reach, as `state` holds them.
HostMethodServices host_method_services(HostState& state);

// The services the "library." rows name, as `state` holds them.
LibraryRouteServices library_route_services(HostState& state);

// The answer of a request of the library's lanes (library_read_workers.hpp:
// any request of the "library." and "warehouse." families), from its
// payload: the family's refusal of a replaced library file, else the
// family's handler, as the dispatcher serves it. It holds its own shares of
// the services it uses, taken from `state` once all are built: a worker may
// still run when the host is gone.
std::function<WorkerPayload(const json::Value& payload)> library_request_answer(HostState& state);

// The services the "production." rows name, as `state` holds them.
ProductionRouteServices production_route_services(HostState& state);

}  // namespace kiv::provider_host
