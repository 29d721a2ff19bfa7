// The "packages." method router. Without a package backend every request of
// the family answers "kiv.packages.unavailable", whatever its method. With
// one, the method name is matched byte for byte against the seventeen
// methods of the family ("kiv.provider.unknown_method" otherwise) and the
// request goes to its route. The router also accepts four commands itself:
// "packages.removeRepo", "packages.registerLocalPackage",
// "packages.applyRemove" and "packages.applyInstall".
//
// Always a plain response; error envelopes of the family never carry
// params.
#pragma once

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"
#include "provider-host/host/method_table.hpp"
#include "provider-host/packages_routes/packages_context.hpp"
#include "provider-host/protocol/dispatch_outcome.hpp"

namespace kiv::provider_host {

// What the family's handlers are given: the package backend and the
// registered projects' context (which may be absent).
struct PackagesRouteServices {
  const std::shared_ptr<project_manager::PackagesBackend>& backend;
  const PackagesContextPtr& context;
};
using PackagesMethodRow = MethodRow<const PackagesRouteServices, json::Value>;
std::span<const PackagesMethodRow> packages_method_table();

DispatchOutcome handle_packages_methods(
    const std::shared_ptr<project_manager::PackagesBackend>& backend,
    const PackagesContextPtr& context, const json::Value& payload, std::string_view method,
    std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
