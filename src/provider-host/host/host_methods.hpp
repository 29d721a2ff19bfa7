// The host methods family: every request method that no other family
// claims, the empty method included. Known methods are served here; any
// other method is answered "kiv.provider.unknown_method".
#pragma once

#include "orchestrator/sqlite_task_store/task_store_error.hpp"
#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

// The family's methods. They work on the host's own state (the task store,
// the clock and, for the application snapshot, every service the
// capability table reads).
using HostMethodRow = MethodRow<HostState, DispatchResult>;
std::span<const HostMethodRow> host_method_table();

// Serves one request of the family. A task-store failure is returned; the
// dispatcher answers it with `respond_persistence_error`.
DispatchResult handle_application_environment_overlay_task_methods(HostState& state,
                                                                    const RequestContext& request);

// The error envelope "kiv.provider.unknown_method" ("errors.provider.unknownMethod",
// validation).
json::Value unknown_method_response(std::string_view request_id, std::string_view correlation_id);

// Answers a request whose task-store call failed: message key
// "errors.provider.persistence", no parameters, code and category by the
// store error's variant. The store error's own text is not sent.
DispatchOutcome respond_persistence_error(const RequestContext& request,
                                          const orchestrator::TaskStoreError& error);

}  // namespace kiv::provider_host
